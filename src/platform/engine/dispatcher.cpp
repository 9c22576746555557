// Copyright 2026 The Brenvik Authors.
#include "platform/engine/dispatcher.h"

#include <exception>
#include <string>

#include "platform/engine/log.h"

namespace brenvik::engine {

// Passes closures from other threads to the frame loop through a vector guarded by one mutex.
// Running swaps the whole vector out under the lock and calls the items after releasing it, so an
// item may post again without deadlock and posting threads are not held up by slow items.
void Dispatcher::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

int Dispatcher::RunPending() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (auto& work : batch) {
    try {
      if (work) work();
    } catch (const std::exception& e) {
      Log::Error(std::string("Unhandled error in a main-thread completion: ") + e.what());
    } catch (...) {
      Log::Error("Unhandled error in a main-thread completion");
    }
  }
  // Empty functions and items that threw are counted too.
  return static_cast<int>(batch.size());
}

bool Dispatcher::HasPending() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

}  // namespace brenvik::engine
