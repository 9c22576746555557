// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace brenvik::engine {

// Hands work from worker threads to the main thread. `Post` may be called from any thread; the
// frame loop calls `RunPending` on the main thread at the start of each frame, which runs what
// was posted before that call, in posting order. Work posted while RunPending runs waits for
// the next frame.
//
// This is the only door from a worker thread into the main thread: platform code that finishes
// work elsewhere (HTTP transfers, say) posts its completion here, so callbacks, routines and
// task continuations always run on the main thread.
class Dispatcher {
 public:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void Post(std::function<void()> work);
  // Runs the work posted so far; returns how many items ran. An exception thrown by an item is
  // caught and logged as an error, and the remaining items still run.
  int RunPending();
  bool HasPending() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> queue_;
};

}  // namespace brenvik::engine
