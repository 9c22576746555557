// Copyright 2026 The Brenvik Authors.
#pragma once

// Handles on the asynchronous operations of the content catalog system
// (content_catalog_system.h is the entry header; include that one).
//
// An operation answers once: it completes with a status (succeeded or failed), an error text
// when it failed and, for typed operations, a result. Its completion handlers run on the main
// thread:
//   - a handler registered before completion runs when the operation completes: in the frame
//     step that delivers the last transfer's answer, or inside WaitForCompletion() when that
//     call is waiting for this operation;
//   - a handler registered after completion runs at the start of the next frame (through the
//     engine's dispatcher), never inside the call that registers it.
// Handlers of one operation run in the order they were registered, each exactly once. An
// exception thrown by a handler is caught and logged as an error; the other handlers still run.
//
// An operation started with auto-release releases itself once its handlers have run; when it
// completed before any handler was registered (work done inside the starting call), the
// release waits for the next frame, so handlers registered right after the call still run.
// Releasing drops the result (Result() answers a default value afterwards); status and error
// stay readable. Releasing twice, or releasing a default handle, does nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace brenvik::catalog {

enum class AsyncOperationStatus { kNone = 0, kSucceeded = 1, kFailed = 2 };

// Bytes of a download under way.
struct DownloadStatus {
  std::int64_t total_bytes = 0;
  std::int64_t downloaded_bytes = 0;
  bool is_done = false;
  // downloaded / total, weighted by bytes, below 1.0 until done and 1.0 once done; 0 while
  // the total is 0 and not done.
  float Percent() const;
};

namespace internal {

class Operation;

// What an operation needs of the system that runs it: a way to reach the next frame and a way
// to block until it completes. Owned by the system; operations hold it weakly, so a handle that
// outlives the system still answers its questions.
class OperationScheduler {
 public:
  virtual ~OperationScheduler() = default;
  // Runs `work` at the start of the next frame, on the main thread.
  virtual void PostToNextFrame(std::function<void()> work) = 0;
  // Blocks until `operation` completes (see AsyncOperationHandle::WaitForCompletion).
  virtual void Wait(Operation& operation) = 0;
  // True when `operation`'s handlers must wait for the next frame: the main thread is blocked
  // in a WaitForCompletion for another operation.
  virtual bool DefersHandlersOf(const Operation& operation) const = 0;
};

// The shared state of one operation. Main thread only, except GetDownloadStatus, whose
// progress source reads atomic byte counters.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  explicit Operation(std::weak_ptr<OperationScheduler> scheduler);
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  bool IsDone() const { return status_ != AsyncOperationStatus::kNone; }
  bool IsReleased() const { return released_; }
  AsyncOperationStatus Status() const { return status_; }
  const std::string& Error() const { return error_; }
  // Downloads: from the progress source while running. Others: 0 bytes, done flag.
  DownloadStatus GetDownloadStatus() const;
  float PercentComplete() const;

  void AddCompletionHandler(std::function<void()> handler);
  void Wait();
  void Release();

  // --- for the system that runs the operation ---
  void SetAutoRelease(bool auto_release) { auto_release_ = auto_release; }
  // Polled by GetDownloadStatus until the operation completes; the last reading is kept.
  void SetProgressSource(std::function<DownloadStatus()> source);
  void Fail(std::string error);
  // Ends the operation with a failure without running its handlers (the system shuts down).
  void Abandon(std::string error);
  // Runs once, when the operation is released (after its result was dropped).
  void SetReleaseHook(std::function<void()> hook) { release_hook_ = std::move(hook); }

 protected:
  void Succeed();
  virtual void DropResult() {}

 private:
  void Complete(AsyncOperationStatus status, std::string error);
  void RunHandlers(std::vector<std::function<void()>> handlers);
  void ScheduleFlush();
  void Flush();

  std::weak_ptr<OperationScheduler> scheduler_;
  AsyncOperationStatus status_ = AsyncOperationStatus::kNone;
  std::string error_;
  bool released_ = false;
  bool auto_release_ = false;
  bool release_after_flush_ = false;
  bool flush_scheduled_ = false;
  std::vector<std::function<void()>> handlers_;       // registered before completion
  std::vector<std::function<void()>> late_handlers_;  // registered after; run by Flush
  std::function<DownloadStatus()> progress_source_;
  std::function<void()> release_hook_;
  DownloadStatus final_progress_;
};

template <typename T>
class TypedOperation final : public Operation {
 public:
  using Operation::Operation;

  void Succeed(T value) {
    result_ = std::move(value);
    Operation::Succeed();
  }
  // The result once succeeded and not released; a default T otherwise.
  const T& Result() const {
    return Status() == AsyncOperationStatus::kSucceeded && !IsReleased() ? result_ : Default();
  }
  static const T& Default() {
    static const T kDefault{};
    return kDefault;
  }

 private:
  void DropResult() override { result_ = T{}; }
  T result_{};
};

}  // namespace internal

// A handle on an asynchronous operation (see the note at the top of this file). Copies share
// the operation. A default handle is not valid, never done, and answers defaults.
template <typename T>
class AsyncOperationHandle {
 public:
  AsyncOperationHandle() = default;
  // `op` must be an internal::TypedOperation<T> (the system makes them).
  explicit AsyncOperationHandle(std::shared_ptr<internal::Operation> op) : op_(std::move(op)) {}

  // False for a default handle and once the operation was released.
  bool IsValid() const { return op_ != nullptr && !op_->IsReleased(); }
  bool IsDone() const { return op_ != nullptr && op_->IsDone(); }
  AsyncOperationStatus Status() const { return op_ ? op_->Status() : AsyncOperationStatus::kNone; }
  // The result once succeeded; a default T otherwise (failed, running, released).
  const T& Result() const {
    return op_ ? static_cast<const internal::TypedOperation<T>&>(*op_).Result()
               : internal::TypedOperation<T>::Default();
  }
  // Why the operation failed; empty when it did not.
  std::string Error() const { return op_ ? op_->Error() : std::string(); }
  // 0 to 1. Downloads: DownloadStatus::Percent(). Other operations: 0 until done, then 1.
  float PercentComplete() const { return op_ ? op_->PercentComplete() : 0.0f; }
  DownloadStatus GetDownloadStatus() const {
    return op_ ? op_->GetDownloadStatus() : DownloadStatus{};
  }
  // Runs `handler` once with this handle, on the main thread (see the note at the top). An
  // empty handler or a default handle is ignored.
  void OnCompleted(std::function<void(AsyncOperationHandle<T>)> handler) const {
    if (!op_ || !handler) return;
    op_->AddCompletionHandler(
        [op = op_, handler = std::move(handler)] { handler(AsyncOperationHandle<T>(op)); });
  }
  // Blocks the main thread until the operation completes, then answers Result(). Work on local
  // files is done by then already; transfers are driven inside the wait (the system pumps its
  // own HTTP answers), so the call returns once the last transfer has answered, which the HTTP
  // layer's stall and connect bounds guarantee. Handlers of this operation run inside the
  // call; handlers of other operations that complete meanwhile wait for the next frame. While
  // it waits for a transfer the call runs the dispatcher's pending work (that is how the
  // answer arrives): other work that was already posted when the wait began, such as another
  // component's HTTP answer, may run inside it.
  const T& WaitForCompletion() const {
    if (op_) op_->Wait();
    return Result();
  }

  std::shared_ptr<internal::Operation> Operation() const { return op_; }

 private:
  std::shared_ptr<internal::Operation> op_;
};

}  // namespace brenvik::catalog
