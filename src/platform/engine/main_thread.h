// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::engine {

// True on the thread that created the current Engine, and on any thread when there is none.
bool IsMainThread();

namespace main_thread_internal {
[[noreturn]] void Fail(const char* file, int line, const char* function);
}  // namespace main_thread_internal

}  // namespace brenvik::engine

// Debug check at public entry points that must run on the frame loop's thread: aborts with a
// message naming the function when called from another thread. Compiled out under NDEBUG,
// unless BRENVIK_ENABLE_DCHECK is defined.
#if !defined(NDEBUG) || defined(BRENVIK_ENABLE_DCHECK)
#define BRENVIK_DCHECK_MAIN_THREAD()                                               \
  do {                                                                             \
    if (!::brenvik::engine::IsMainThread())                                        \
      ::brenvik::engine::main_thread_internal::Fail(__FILE__, __LINE__, __func__); \
  } while (false)
#else
#define BRENVIK_DCHECK_MAIN_THREAD() \
  do {                               \
  } while (false)
#endif
