// Copyright 2026 The Brenvik Authors.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace brenvik::engine {

// Frame-stepped routines: C++20 coroutines that a behaviour starts and the frame loop steps.
//
//   Routine DownloadAssets() {
//     auto op = catalog.DownloadDependencies(label);
//     while (!op.IsDone()) { ReportProgress(op.PercentComplete()); co_await NextFrame{}; }
//     co_await Until(op);          // any object with `bool IsDone() const`
//     co_await ReadVersionFile();  // another Routine: runs it, resumes when it ends
//   }
//   behaviour->StartCoroutine(DownloadAssets());
//
// A Routine does nothing until Behaviour::StartCoroutine takes it: that call runs the routine's
// first steps inside itself, up to its first pause, and the engine runs the later steps in the
// routine step of later frames (see engine.h for the frame order). A pause whose condition
// already holds (WaitUntil, Until, an awaited routine that ends at once) does not pause.
// A routine ends when its body returns, when it is stopped, when its behaviour is destroyed,
// or when an exception escapes it: that exception is caught and logged as an error by the
// engine and ends only this routine. Main thread only.
class [[nodiscard]] Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  // Shared by every routine of one started chain (the outer routine and those it awaits).
  struct Wait {
    enum class Kind { kNone, kNextFrame, kCondition };
    Kind kind = Kind::kNone;
    std::uint64_t paused_in_frame = 0;  // never resumed in the frame that paused it
    std::function<bool()> condition;    // kCondition: resume once it answers true
  };
  struct Chain {
    std::coroutine_handle<> leaf;  // the innermost running routine: the one to resume
    Wait wait;
  };

  struct promise_type {
    Chain* chain = nullptr;  // set when the routine is started or awaited; owned by the engine
    std::coroutine_handle<> parent;  // the routine awaiting this one, if any
    std::exception_ptr error;

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(Handle h) noexcept {
        auto& p = h.promise();
        if (p.parent) {
          p.chain->leaf = p.parent;
          return p.parent;
        }
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }
  };

  Routine() = default;
  Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Routine& operator=(Routine&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Routine() {
    if (handle_) handle_.destroy();
  }
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;

  // Awaiting a routine from another routine runs it at once (up to its first pause) and resumes
  // the awaiting one when it ends; an exception escaping it is rethrown in the awaiting one.
  struct Awaiter {
    Handle inner;
    bool await_ready() const noexcept { return !inner || inner.done(); }
    std::coroutine_handle<> await_suspend(Handle outer) noexcept {
      auto& p = inner.promise();
      p.chain = outer.promise().chain;
      p.parent = outer;
      p.chain->leaf = inner;
      return inner;
    }
    void await_resume() const {
      if (inner && inner.promise().error) std::rethrow_exception(inner.promise().error);
    }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

  // Hands the coroutine frame over (to the engine). The Routine is empty afterwards.
  Handle Release() { return std::exchange(handle_, {}); }

 private:
  explicit Routine(Handle handle) : handle_(handle) {}
  Handle handle_;
};

namespace routine_internal {
std::uint64_t CurrentFrameCount();
}  // namespace routine_internal

// Pauses the routine until the routine step of the next frame.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const {
    auto* chain = h.promise().chain;
    chain->wait.kind = Routine::Wait::Kind::kNextFrame;
    chain->wait.paused_in_frame = routine_internal::CurrentFrameCount();
    chain->wait.condition = nullptr;
  }
  void await_resume() const noexcept {}
};

// Pauses the routine until `condition` answers true; it is tested once now (no pause when true)
// and then once per frame in the routine step, from the next frame on. An exception thrown by the
// condition ends the routine like one thrown by the routine itself.
class WaitUntil {
 public:
  explicit WaitUntil(std::function<bool()> condition) : condition_(std::move(condition)) {}
  bool await_ready() const { return !condition_ || condition_(); }
  void await_suspend(Routine::Handle h) {
    auto* chain = h.promise().chain;
    chain->wait.kind = Routine::Wait::Kind::kCondition;
    chain->wait.paused_in_frame = routine_internal::CurrentFrameCount();
    chain->wait.condition = std::move(condition_);
  }
  void await_resume() const noexcept {}

 private:
  std::function<bool()> condition_;
};

// Pauses the routine until `operation.IsDone()` answers true. `operation` is copied (platform
// operation handles are cheap shared handles); a pointer or smart pointer to an operation is
// copied as a pointer, and the pointee must then outlive the wait.
template <class Operation>
WaitUntil Until(Operation operation) {
  if constexpr (requires(const Operation& op) { op.IsDone(); }) {
    return WaitUntil([op = std::move(operation)] { return static_cast<bool>(op.IsDone()); });
  } else {
    static_assert(
        requires(const Operation& op) { op->IsDone(); },
        "Until(op) needs an operation with `bool IsDone() const`");
    return WaitUntil([op = std::move(operation)] { return op && static_cast<bool>(op->IsDone()); });
  }
}

// Names a started routine, to stop it. Zero means none (a routine that ended inside
// StartCoroutine also hands back a handle, which is simply no longer running).
struct RoutineHandle {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const RoutineHandle&) const = default;
};

}  // namespace brenvik::engine
