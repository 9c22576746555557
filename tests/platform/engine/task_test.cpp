// Copyright 2026 The Brenvik Authors.
#include "platform/engine/task.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"

namespace brenvik::engine {
namespace {

using std::chrono::milliseconds;

// The backend's answer wait: test a flag, pause 100 ms, test again.
Task<int> PollUntilAnswered(const bool* answered, std::vector<double>* resumed_at) {
  // The result counts the pauses. The flag is read only between pauses, so an answer that arrives
  // during one is noticed when that pause ends.
  int pauses = 0;
  while (!*answered) {
    co_await Delay(milliseconds(100));
    resumed_at->push_back(Time::RealtimeSinceStartupAsDouble());
    ++pauses;
  }
  co_return pauses;
}

Task<int> FailAfterADelay() {
  // The delay moves the throw into a later frame step, so the caller first gets a task that is
  // still pending.
  co_await Delay(milliseconds(100));
  throw std::runtime_error("record refused");
}

Task<int> Immediate(int value) { co_return value; }

Task<int> Slow() {
  // No test steps the clock this far, so the task stays paused until it is freed.
  co_await Delay(std::chrono::hours(1));
  co_return 1;
}

Task<std::string> Chain(Task<int> first) {
  int value = co_await first;
  co_await Delay(milliseconds(1000));
  co_return "got " + std::to_string(value);
}

Task<std::string> CatchInner() {
  try {
    co_await FailAfterADelay();
  } catch (const std::exception& e) {
    // Returning from the handler makes this task succeed, with the inner error turned into text.
    co_return std::string("caught ") + e.what();
  }
  co_return "no error";
}

Task<void> Forever(int* ticks) {
  while (true) {
    co_await Delay(milliseconds(100));
    ++*ticks;
  }
}

// Notices its destruction: a local of a task frame.
struct Sentinel {
  bool* freed;
  ~Sentinel() { *freed = true; }
};

Task<void> HoldsSentinel(bool* freed) {
  // The sentinel lives in the coroutine frame, so its flag tells when that frame is destroyed.
  Sentinel sentinel{freed};
  co_await Delay(std::chrono::hours(1));
}

class TaskTest : public ::testing::Test {
 protected:
  Engine engine_;
};

TEST_F(TaskTest, HundredMillisecondLoopResumesExactlyWhenDue) {
  bool answered = false;
  std::vector<double> resumed_at;
  Task<int> task = PollUntilAnswered(&answered, &resumed_at);
  EXPECT_FALSE(task.IsCompleted());
  // Frames of 40 ms: the pauses end at 100 and 200 ms of clock time, resumed in the frames at
  // 120 and 200 ms (the first frame at or after the due time).
  engine_.StepFrames(2, 0.04);  // 80 ms
  EXPECT_TRUE(resumed_at.empty());
  engine_.StepFrame(0.04);  // 120 ms
  EXPECT_EQ(resumed_at, std::vector<double>{0.12});
  engine_.StepFrame(0.04);  // 160 ms: the second pause started at 120 ms, due at 220 ms
  engine_.StepFrame(0.06);  // 220 ms
  EXPECT_EQ(resumed_at, (std::vector<double>{0.12, 0.22}));
  // Setting the flag does not wake the task. The third pause began at 220 ms and is due at 320 ms,
  // which is when the flag is read.
  answered = true;
  engine_.StepFrame(0.099);  // 319 ms: not yet
  EXPECT_FALSE(task.IsCompleted());
  engine_.StepFrame(0.001);  // 320 ms
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  // The pauses ended at 120, 220 and 320 ms, which makes 3.
  EXPECT_EQ(task.Result(), 3);
}

TEST_F(TaskTest, DelaysCountOnTheClockNotInGameTime) {
  // A time scale of 0 stops game time, yet the 100 ms delay must still end after 0.1 s on the
  // real-time clock.
  Time::SetTimeScale(0.0f);
  bool never = false;
  std::vector<double> resumed_at;
  Task<int> task = PollUntilAnswered(&never, &resumed_at);
  engine_.StepFrame(0.1);
  EXPECT_EQ(resumed_at, std::vector<double>{0.1});
}

TEST_F(TaskTest, AFaultedTaskKeepsItsException) {
  Task<int> task = FailAfterADelay();
  engine_.StepFrame(0.1);
  ASSERT_TRUE(task.IsCompleted());
  EXPECT_TRUE(task.IsFaulted());
  EXPECT_FALSE(task.IsCompletedSuccessfully());
  ASSERT_NE(task.Exception(), nullptr);
  // Result rethrows the stored exception with its own type.
  EXPECT_THROW(task.Result(), std::runtime_error);
}

TEST_F(TaskTest, ResultBeforeCompletionIsALogicError) {
  Task<int> task = FailAfterADelay();
  // Asking too early throws logic_error, which is unrelated to the task's own runtime_error, so
  // the two cases can be told apart.
  EXPECT_THROW(task.Result(), std::logic_error);
  // A default-constructed task has no coroutine behind it, and its state can still be queried.
  Task<int> empty;
  EXPECT_FALSE(empty.IsCompleted());
  EXPECT_EQ(empty.Exception(), nullptr);
}

TEST_F(TaskTest, AwaitingTasksPassesResultsAndExceptions) {
  // Immediate(7) is already complete, so Chain goes straight on to its one-second delay. That
  // delay is due after the two steps of 0.1 s and 0.9 s.
  Task<std::string> chained = Chain(Immediate(7));
  Task<std::string> caught = CatchInner();
  engine_.StepFrame(0.1);
  EXPECT_TRUE(caught.IsCompletedSuccessfully());
  EXPECT_EQ(caught.Result(), "caught record refused");
  EXPECT_FALSE(chained.IsCompleted());
  engine_.StepFrame(0.9);
  ASSERT_TRUE(chained.IsCompleted());
  EXPECT_EQ(chained.Result(), "got 7");
}

TEST_F(TaskTest, ADroppedTaskRunsToItsEnd) {
  int ticks = 0;
  // The counter is a parameter and not a capture: captures live in the lambda object, while
  // parameters are kept in the coroutine frame.
  auto counted = [](int* ticks) -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      co_await Delay(milliseconds(100));
      ++*ticks;
    }
  };
  (void)counted(&ticks);  // fire and forget
  // Five frames are more than the three delays need, so a loop that ran on would show as extra
  // ticks.
  engine_.StepFrames(5, 0.1);
  EXPECT_EQ(ticks, 3);
}

TEST(TaskTeardownTest, TasksStillPausedAtTeardownAreFreedWithoutResuming) {
  bool freed = false;
  int ticks = 0;
  {
    Engine engine;
    (void)HoldsSentinel(&freed);
    (void)Forever(&ticks);
    // The slow task is held through the waiting one alone, so teardown has to deal with a chain of
    // paused tasks.
    Task<std::string> waiting = Chain(Slow());  // awaits a task that is paused
    engine.StepFrame(0.1);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(freed);
    EXPECT_FALSE(waiting.IsCompleted());
  }
  EXPECT_TRUE(freed);  // the frame's locals were destroyed (LeakSanitizer checks the rest)
  // The count is still 1, so teardown freed the endless loop without running another step of it.
  EXPECT_EQ(ticks, 1);
}

Task<std::unique_ptr<int>> MakeBox(int value) {
  co_await Delay(milliseconds(10));
  co_return std::make_unique<int>(value);
}

Task<int> Unbox() {
  // A unique_ptr cannot be copied, so this line compiles only if co_await hands the result over by
  // move.
  std::unique_ptr<int> box = co_await MakeBox(9);
  co_return *box;
}

TEST_F(TaskTest, AMoveOnlyResultMovesToTheAwaitingTask) {
  Task<int> task = Unbox();
  engine_.StepFrame(0.01);
  ASSERT_TRUE(task.IsCompletedSuccessfully());
  EXPECT_EQ(task.Result(), 9);
}

TEST_F(TaskTest, ATaskCanBeAwaitedByOneTaskAtATime) {
  Task<int> slow = Slow();
  // Both waiters receive copies of the same handle and so await one underlying task. The second is
  // refused at its co_await, and the error ends up in its own task instead of being thrown at the
  // caller.
  auto waiter = [](Task<int> t) -> Task<int> { co_return co_await t; };
  Task<int> first = waiter(slow);
  Task<int> second = waiter(slow);
  EXPECT_FALSE(first.IsCompleted());
  ASSERT_TRUE(second.IsFaulted());
  EXPECT_THROW(second.Result(), std::logic_error);
}

TEST(TaskWithoutEngineTest, ADelayFailsTheTaskAndPlainTasksStillRun) {
  Task<int> plain = Immediate(5);
  EXPECT_EQ(plain.Result(), 5);
  // Without an engine the delay itself fails with logic_error, so the runtime_error after it is
  // never reached.
  Task<int> delayed = FailAfterADelay();
  ASSERT_TRUE(delayed.IsFaulted());
  EXPECT_THROW(delayed.Result(), std::logic_error);
}

}  // namespace
}  // namespace brenvik::engine
