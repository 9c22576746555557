// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace brenvik::engine {

// Awaitable tasks: C++20 coroutines that start at once, run on the main thread and end with a
// result or an exception.
//
//   Task<bool> CheckAndBind() {
//     bool answered = false;
//     client.Login(..., [&] { answered = true; });
//     while (!answered) co_await Delay(std::chrono::milliseconds(100));
//     co_return true;
//   }
//   Task<bool> t = CheckAndBind();   // runs up to its first pause inside the call
//   bool linked = co_await t;        // from another task; or poll t.IsCompleted()
//
// - A task body runs inside the call that creates it, up to its first pause; it pauses only in
//   `co_await Delay(d)` (resumed in the task-delay step of the first frame whose clock reading
//   is at least d after the pause; the main thread runs frames meanwhile) and in `co_await
//   other_task` (resumed right when the other task ends, on the main thread).
// - A caller may drop the Task (fire and forget): the body still runs to its end. An exception
//   in a task that nobody observes is kept in the task and goes no further.
// - Delays count on the Engine's clock (the manual clock in tests). Tasks still paused when the
//   Engine is destroyed are freed then, without resuming them.
// Main thread only.
template <class T = void>
class Task;

namespace task_internal {
// The engine's registry of suspended task frames, and its delay queue (engine.cpp).
void* RegisterFrame(std::coroutine_handle<> frame);  // answers the engine, or nullptr
void UnregisterFrame(void* engine, std::coroutine_handle<> frame);
// Resumes `frame` in the task-delay step once `delay` has passed; throws std::logic_error when
// there is no engine.
void ScheduleDelay(std::chrono::microseconds delay, std::coroutine_handle<> frame);

template <class T>
struct State {
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  std::coroutine_handle<> continuation;
};

template <class T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();
  void* engine = nullptr;

  ~PromiseBase() {
    if (engine) UnregisterFrame(engine, frame);
  }
  std::suspend_never initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      std::shared_ptr<State<T>> state = h.promise().state;
      state->done = true;
      std::coroutine_handle<> next = std::exchange(state->continuation, {});
      h.destroy();  // the task's frame frees itself; the Task keeps only the state
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->error = std::current_exception(); }

  std::coroutine_handle<> frame;
};

template <class P>
concept TaskPromise = requires(P& p) {
  p.state->continuation;
};
}  // namespace task_internal

template <class T>
class [[nodiscard]] Task {
 public:
  using State = task_internal::State<T>;

  struct promise_type : task_internal::PromiseBase<T> {
    Task get_return_object() {
      auto h = std::coroutine_handle<promise_type>::from_promise(*this);
      this->frame = h;
      this->engine = task_internal::RegisterFrame(h);
      return Task(this->state);
    }
    template <class U>
    void return_value(U&& value) {
      this->state->value.emplace(std::forward<U>(value));
    }
  };

  Task() = default;

  // True once the task ended, with a result or failed.
  bool IsCompleted() const { return state_ && state_->done; }
  bool IsFaulted() const { return state_ && state_->done && state_->error != nullptr; }
  bool IsCompletedSuccessfully() const { return IsCompleted() && !IsFaulted(); }
  // The result. Throws the task's exception when it failed; std::logic_error when it has not
  // ended.
  const T& Result() const {
    Check();
    return *state_->value;
  }
  // The exception the task failed with, or nullptr.
  std::exception_ptr Exception() const { return state_ ? state_->error : nullptr; }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    template <task_internal::TaskPromise P>
    void await_suspend(std::coroutine_handle<P> h) {
      if (state->continuation)
        throw std::logic_error("a Task can be awaited by one task at a time");
      state->continuation = h;
      if (h.promise().engine == nullptr) h.promise().engine = task_internal::RegisterFrame(h);
    }
    T await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
      if constexpr (std::is_copy_constructible_v<T>) {
        return *state->value;
      } else {
        return std::move(*state->value);  // a move-only result goes to the awaiting task
      }
    }
  };
  // Awaits from another task. An invalid (default) Task throws std::logic_error.
  Awaiter operator co_await() const {
    if (!state_) throw std::logic_error("awaiting an empty Task");
    return Awaiter{state_};
  }

 private:
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void Check() const {
    if (!IsCompleted()) throw std::logic_error("Task has not completed");
    if (state_->error) std::rethrow_exception(state_->error);
  }
  std::shared_ptr<State> state_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  using State = task_internal::State<void>;

  struct promise_type : task_internal::PromiseBase<void> {
    Task get_return_object() {
      auto h = std::coroutine_handle<promise_type>::from_promise(*this);
      this->frame = h;
      this->engine = task_internal::RegisterFrame(h);
      return Task(this->state);
    }
    void return_void() {}
  };

  Task() = default;

  bool IsCompleted() const { return state_ && state_->done; }
  bool IsFaulted() const { return state_ && state_->done && state_->error != nullptr; }
  bool IsCompletedSuccessfully() const { return IsCompleted() && !IsFaulted(); }
  // Throws the task's exception when it failed; std::logic_error when it has not ended.
  void Result() const {
    if (!IsCompleted()) throw std::logic_error("Task has not completed");
    if (state_->error) std::rethrow_exception(state_->error);
  }
  std::exception_ptr Exception() const { return state_ ? state_->error : nullptr; }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    template <task_internal::TaskPromise P>
    void await_suspend(std::coroutine_handle<P> h) {
      if (state->continuation)
        throw std::logic_error("a Task can be awaited by one task at a time");
      state->continuation = h;
      if (h.promise().engine == nullptr) h.promise().engine = task_internal::RegisterFrame(h);
    }
    void await_resume() const {
      if (state->error) std::rethrow_exception(state->error);
    }
  };
  Awaiter operator co_await() const {
    if (!state_) throw std::logic_error("awaiting an empty Task");
    return Awaiter{state_};
  }

 private:
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// `co_await Delay(d)` inside a task: pauses it until d has passed on the engine's clock. A
// delay of zero or less does not pause. Without an Engine the await throws std::logic_error
// (which fails the task).
class Delay {
 public:
  template <class Rep, class Period>
  explicit Delay(std::chrono::duration<Rep, Period> d)
      : delay_(std::chrono::ceil<std::chrono::microseconds>(d)) {}
  bool await_ready() const noexcept { return delay_.count() <= 0; }
  template <task_internal::TaskPromise P>
  void await_suspend(std::coroutine_handle<P> h) const {
    task_internal::ScheduleDelay(delay_, h);
    // A task created before the Engine is registered now, so that teardown frees it too.
    if (h.promise().engine == nullptr) h.promise().engine = task_internal::RegisterFrame(h);
  }
  void await_resume() const noexcept {}

 private:
  std::chrono::microseconds delay_;
};

}  // namespace brenvik::engine
