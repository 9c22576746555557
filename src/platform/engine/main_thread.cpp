// Copyright 2026 The Brenvik Authors.
#include "platform/engine/main_thread.h"

#include <cstdio>
#include <cstdlib>

#include "platform/engine/engine.h"
#include "platform/engine/engine_state.h"

namespace brenvik::engine {

// Answers by comparing the calling thread with the one stored in the current engine's state;
// without an engine the test passes on any thread.
bool IsMainThread() {
  Engine* engine = Engine::Current();
  return engine == nullptr || engine->state().thread == std::this_thread::get_id();
}

namespace main_thread_internal {

void Fail(const char* file, int line, const char* function) {
  std::fprintf(stderr, "%s:%d: %s must run on the engine's main thread\n", file, line, function);
  std::abort();
}

}  // namespace main_thread_internal

namespace routine_internal {

// Reads 0 while there is no engine, so callers need not test for one first.
std::uint64_t CurrentFrameCount() {
  Engine* engine = Engine::Current();
  return engine ? engine->FrameCount() : 0;
}

}  // namespace routine_internal

}  // namespace brenvik::engine
