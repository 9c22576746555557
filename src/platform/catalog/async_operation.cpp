// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/async_operation.h"

#include <cmath>
#include <exception>

#include "platform/engine/log.h"

namespace brenvik::catalog {

float DownloadStatus::Percent() const {
  // Tested before the byte counts, so a finished operation that moved no bytes still answers 1.
  if (is_done) return 1.0f;
  if (total_bytes <= 0 || downloaded_bytes <= 0) return 0.0f;
  float fraction =
      static_cast<float>(static_cast<double>(downloaded_bytes) / static_cast<double>(total_bytes));
  // Rounding to float can reach 1.0 a few bytes before the end: 1.0 means done.
  const float below_one = std::nextafter(1.0f, 0.0f);
  // The cap also covers a count past the total: 120 of 100 bytes answers just under 1.0.
  return fraction < below_one ? fraction : below_one;
}

namespace internal {

Operation::Operation(std::weak_ptr<OperationScheduler> scheduler)
    : scheduler_(std::move(scheduler)) {}

Operation::~Operation() = default;

DownloadStatus Operation::GetDownloadStatus() const {
  if (!IsDone() && progress_source_) {
    DownloadStatus status = progress_source_();
    // The operation's own status decides this flag, whatever the source reported.
    status.is_done = false;
    return status;
  }
  DownloadStatus status = final_progress_;
  status.is_done = IsDone();
  return status;
}

float Operation::PercentComplete() const { return GetDownloadStatus().Percent(); }

void Operation::AddCompletionHandler(std::function<void()> handler) {
  if (!handler) return;
  if (!IsDone()) {
    handlers_.push_back(std::move(handler));
    return;
  }
  late_handlers_.push_back(std::move(handler));
  ScheduleFlush();
}

// Returns at once when the scheduler is gone, so the operation may still be running afterwards.
void Operation::Wait() {
  if (IsDone()) return;
  if (auto scheduler = scheduler_.lock()) scheduler->Wait(*this);
}

void Operation::Release() {
  if (released_) return;
  // Set before the hook runs, so a hook that releases again returns at once.
  released_ = true;
  DropResult();
  if (auto hook = std::move(release_hook_)) {
    release_hook_ = nullptr;
    hook();
  }
}

void Operation::SetProgressSource(std::function<DownloadStatus()> source) {
  progress_source_ = std::move(source);
}

void Operation::Fail(std::string error) {
  Complete(AsyncOperationStatus::kFailed, std::move(error));
}

void Operation::Succeed() { Complete(AsyncOperationStatus::kSucceeded, std::string()); }

// Handlers made by OnCompleted hold a pointer to this operation; clearing both lists breaks that
// cycle as well as dropping the calls.
void Operation::Abandon(std::string error) {
  if (IsDone()) return;
  if (progress_source_) final_progress_ = progress_source_();
  progress_source_ = nullptr;
  status_ = AsyncOperationStatus::kFailed;
  error_ = std::move(error);
  handlers_.clear();
  late_handlers_.clear();
}

void Operation::Complete(AsyncOperationStatus status, std::string error) {
  // The first outcome stands: a Fail after a Succeed changes nothing.
  if (IsDone()) return;
  // The last reading must be taken before the source is dropped, since GetDownloadStatus answers
  // from it from now on.
  if (progress_source_) final_progress_ = progress_source_();
  progress_source_ = nullptr;
  status_ = status;
  error_ = std::move(error);
  // Keep this operation alive while its handlers run: one of them may drop the last handle.
  std::shared_ptr<Operation> self = shared_from_this();
  auto scheduler = scheduler_.lock();
  // The status is already set, so a handler that registers another one sends it to the late list
  // for the next frame, not into the list being run.
  std::vector<std::function<void()>> handlers = std::move(handlers_);
  handlers_.clear();
  if (handlers.empty()) {
    // Nothing was waiting: handlers registered from now on run at the next frame, and so
    // does an auto-release, so that they still see the result.
    if (auto_release_) {
      release_after_flush_ = true;
      ScheduleFlush();
    }
    return;
  }
  if (scheduler && scheduler->DefersHandlersOf(*this)) {
    // The late list fills only after completion, so these go in ahead of later registrations and
    // keep their order.
    for (auto& handler : handlers) late_handlers_.push_back(std::move(handler));
    if (auto_release_) release_after_flush_ = true;
    ScheduleFlush();
    return;
  }
  RunHandlers(std::move(handlers));
  // Comes after the handlers because releasing drops the result they read.
  if (auto_release_) Release();
}

void Operation::RunHandlers(std::vector<std::function<void()>> handlers) {
  for (auto& handler : handlers) {
    try {
      handler();
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("[Catalog] completion handler raised: ") + e.what());
    } catch (...) {
      engine::Log::Error("[Catalog] completion handler raised an unknown error");
    }
  }
}

void Operation::ScheduleFlush() {
  // One posted flush serves every handler added before it runs.
  if (flush_scheduled_) return;
  auto scheduler = scheduler_.lock();
  if (!scheduler) return;  // no frame loop any more: nothing can run the handlers
  flush_scheduled_ = true;
  // The posted work shares ownership, so the operation lives until the flush even if every handle
  // is dropped.
  scheduler->PostToNextFrame([self = shared_from_this()] { self->Flush(); });
}

void Operation::Flush() {
  // Cleared before the handlers run, so one that registers another handler schedules a fresh
  // flush.
  flush_scheduled_ = false;
  std::vector<std::function<void()>> handlers = std::move(late_handlers_);
  late_handlers_.clear();
  RunHandlers(std::move(handlers));
  // A handler registered during this flush runs a frame later, after the release, and finds a
  // default result.
  if (release_after_flush_) {
    release_after_flush_ = false;
    Release();
  }
}

}  // namespace internal
}  // namespace brenvik::catalog
