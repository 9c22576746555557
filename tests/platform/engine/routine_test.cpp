// Copyright 2026 The Brenvik Authors.
#include "platform/engine/routine.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace brenvik::engine {
namespace {

// Checks when coroutine routines run, pause, resume and end as a Behaviour starts them and the
// Engine steps frames. Starting a routine runs it at once up to its first pause, and the later
// parts run inside StepFrame or StepFrames. The Runner routines append to this shared list, which
// the fixture clears before each of its tests, so comparing the whole list checks order and count
// together. Further tests cover errors, stopping, destruction and the freeing of paused routines
// at engine teardown.
std::vector<std::string> g_steps;

// A platform operation as the catalog or the web layer hands them out.
struct FakeOperation {
  // The flag is shared between copies. A routine takes the operation by value, so setting the flag
  // through the test's own copy is still seen by the waiting one.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  bool IsDone() const { return *done; }
};

class Runner : public Behaviour {
 public:
  // Noting the frame number shows in which frame each pause ended. With 0 pauses the loop is
  // skipped and the routine never suspends.
  Routine Steps(int pauses) {
    g_steps.push_back("begin");
    for (int i = 0; i < pauses; ++i) {
      co_await NextFrame{};
      g_steps.push_back("frame " + std::to_string(Time::FrameCount()));
    }
    g_steps.push_back("end");
  }
  Routine WaitFor(FakeOperation op) {
    g_steps.push_back("sent");
    co_await Until(op);
    g_steps.push_back("answered in frame " + std::to_string(Time::FrameCount()));
  }
  // The throw comes after a pause, so it happens during a frame step and not inside
  // StartCoroutine.
  Routine Inner(bool fail) {
    g_steps.push_back("inner begin");
    co_await NextFrame{};
    if (fail) throw std::runtime_error("inner failed");
    g_steps.push_back("inner end");
  }
  // The try block surrounds the co_await, because an error of the inner routine is rethrown at
  // that point.
  Routine Outer(bool fail) {
    g_steps.push_back("outer begin");
    try {
      co_await Inner(fail);
    } catch (const std::exception& e) {
      g_steps.push_back(std::string("outer caught ") + e.what());
    }
    g_steps.push_back("outer end");
  }
  Routine Throws() {
    co_await NextFrame{};
    throw std::runtime_error("download broke");
  }
  // This routine has no end of its own, so each "tick" proves that it was still being resumed in
  // that frame.
  Routine Forever() {
    while (true) {
      co_await NextFrame{};
      g_steps.push_back("tick");
    }
  }
};

class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override { g_steps.clear(); }
  // The engine must be declared before runner_, so that it exists when the initialiser below
  // creates the game object. Each test gets a new fixture and so counts its frames from the start.
  Engine engine_;
  Runner* runner_ = GameObject::Create("Runner")->AddComponent<Runner>();
};

TEST_F(RoutineTest, FirstStepsRunInsideStartCoroutineUpToTheFirstPause) {
  runner_->StartCoroutine(runner_->Steps(2));
  EXPECT_EQ(g_steps, std::vector<std::string>{"begin"});
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"begin", "frame 1"}));
  // Frame 2 ends the last pause, and the routine runs on to "end" in that same frame.
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"begin", "frame 1", "frame 2", "end"}));
}

TEST_F(RoutineTest, ARoutineWithoutPausesEndsInsideTheCall) {
  runner_->StartCoroutine(runner_->Steps(0));
  EXPECT_EQ(g_steps, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(RoutineTest, UntilResumesInTheFirstFrameAfterTheOperationIsDone) {
  FakeOperation op;
  runner_->StartCoroutine(runner_->WaitFor(op));
  // The flag stays false through frames 1 to 3. It is set between frames, so the answer is noticed
  // in frame 4.
  engine_.StepFrames(3, 0.1);
  EXPECT_EQ(g_steps, std::vector<std::string>{"sent"});
  *op.done = true;
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"sent", "answered in frame 4"}));
}

TEST_F(RoutineTest, UntilAnOperationAlreadyDoneDoesNotPause) {
  FakeOperation op;
  *op.done = true;
  runner_->StartCoroutine(runner_->WaitFor(op));
  // Frame 0 means that no frame has been stepped: the routine ran through inside StartCoroutine.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"sent", "answered in frame 0"}));
}

TEST_F(RoutineTest, UntilAcceptsAPointerToAnOperation) {
  auto op = std::make_shared<FakeOperation>();
  int resumed = 0;
  struct Local : Behaviour {
    // The pointer is a by-value parameter, so the paused routine's frame shares ownership of the
    // operation.
    Routine Wait(std::shared_ptr<FakeOperation> op, int* resumed) {
      co_await Until(op);
      ++*resumed;
    }
  };
  auto* local = GameObject::Create()->AddComponent<Local>();
  local->StartCoroutine(local->Wait(op, &resumed));
  engine_.StepFrame(0.1);
  EXPECT_EQ(resumed, 0);
  *op->done = true;
  engine_.StepFrame(0.1);
  EXPECT_EQ(resumed, 1);
}

TEST_F(RoutineTest, AwaitingARoutineRunsItAndResumesWhenItEnds) {
  runner_->StartCoroutine(runner_->Outer(false));
  EXPECT_EQ(g_steps, (std::vector<std::string>{"outer begin", "inner begin"}));
  // One frame is enough for both: the inner routine ends and the outer one goes on without waiting
  // for another frame.
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps,
            (std::vector<std::string>{"outer begin", "inner begin", "inner end", "outer end"}));
}

TEST_F(RoutineTest, AnExceptionInAnAwaitedRoutineReachesTheAwaitingOne) {
  ScopedLogCapture log;
  runner_->StartCoroutine(runner_->Outer(true));
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"outer begin", "inner begin",
                                               "outer caught inner failed", "outer end"}));
  // An error that the awaiting routine catches counts as handled and must not be logged as well.
  EXPECT_TRUE(log->Texts(LogLevel::kError).empty());
}

TEST_F(RoutineTest, AnEscapingExceptionIsLoggedAndEndsOnlyThatRoutine) {
  ScopedLogCapture log;
  runner_->StartCoroutine(runner_->Throws());
  // This second routine is the control: it must tick in both frames although its neighbour failed
  // in the first.
  runner_->StartCoroutine(runner_->Forever());
  engine_.StepFrame(0.1);
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"tick", "tick"}));
  // The entry names the behaviour's type and its object. It appears once although two frames were
  // stepped, so the failed routine is not resumed again.
  EXPECT_EQ(log->Texts(LogLevel::kError),
            std::vector<std::string>{
                "Unhandled error in a routine of Runner on \"Runner\": download broke"});
}

TEST_F(RoutineTest, DestroyingTheBehaviourStopsItsRoutines) {
  // The Ref turns false once the behaviour is destroyed, which the raw pointer runner_ could not
  // tell.
  Ref<Runner> ref = runner_;
  runner_->StartCoroutine(runner_->Forever());
  engine_.StepFrame(0.1);
  Destroy(runner_->gameObject());
  engine_.StepFrame(0.1);  // no tick: the behaviour is being destroyed
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, std::vector<std::string>{"tick"});
  EXPECT_FALSE(ref);
}

TEST_F(RoutineTest, StopCoroutineAndStopAll) {
  // Two endless routines add two ticks per frame. Stopping one brings the total from 2 to 3 in the
  // next frame, and stopping all keeps it at 3.
  RoutineHandle a = runner_->StartCoroutine(runner_->Forever());
  runner_->StartCoroutine(runner_->Forever());
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps.size(), 2u);
  runner_->StopCoroutine(a);
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps.size(), 3u);
  runner_->StopAllCoroutines();
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps.size(), 3u);
}

TEST_F(RoutineTest, StoppingItselfTakesEffectAtItsNextPause) {
  // The handle is known only after the first steps ran, so the stop comes from a later step.
  struct SelfStopper : Behaviour {
    RoutineHandle handle;
    Routine Run() {
      co_await NextFrame{};
      g_steps.push_back("stopping");
      // The stop does not cut off the code that is running; it only keeps the routine from being
      // resumed after its next co_await.
      StopCoroutine(handle);
      g_steps.push_back("still running until the pause");
      co_await NextFrame{};
      g_steps.push_back("never");
    }
  };
  auto* s = GameObject::Create()->AddComponent<SelfStopper>();
  s->handle = s->StartCoroutine(s->Run());
  // The stop happens in frame 1. Frames 2 and 3 would bring out "never" if the routine were still
  // scheduled.
  engine_.StepFrames(3, 0.1);
  EXPECT_EQ(g_steps, (std::vector<std::string>{"stopping", "still running until the pause"}));
}

TEST_F(RoutineTest, WaitUntilTestsOncePerFrameFromTheNextFrame) {
  int tests = 0;
  bool ready = false;
  struct Waiter : Behaviour {
    Routine Run(int* tests, bool* ready) {
      // The lambda copies the two pointers, so it counts and reads the test's own variables, which
      // outlive the waiting.
      co_await WaitUntil([=] {
        ++*tests;
        return *ready;
      });
      g_steps.push_back("ready");
    }
  };
  auto* w = GameObject::Create()->AddComponent<Waiter>();
  w->StartCoroutine(w->Run(&tests, &ready));
  EXPECT_EQ(tests, 1);  // tested once inside the call
  engine_.StepFrames(2, 0.1);
  // One test inside the call and one in each of the two frames make 3.
  EXPECT_EQ(tests, 3);
  ready = true;
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_steps, std::vector<std::string>{"ready"});
}

// As a local of a routine it is destroyed with the coroutine frame, even when the routine is never
// resumed. It is built in place, since the destructor of a copy would set the flag too early.
struct Sentinel {
  bool* freed;
  ~Sentinel() { *freed = true; }
};

TEST(RoutineTeardownTest, RoutinesPausedAtTeardownAreFreedWithTheirAwaitedRoutines) {
  // Both flags live outside the engine's scope, because the sentinels write to them while the
  // engine is torn down.
  bool outer_freed = false;
  bool inner_freed = false;
  struct Holder : Behaviour {
    Routine Inner(bool* freed) {
      Sentinel s{freed};
      while (true) co_await NextFrame{};
    }
    Routine Outer(bool* outer, bool* inner) {
      Sentinel s{outer};
      // The outer routine is suspended here on an inner one that never ends, so freeing the outer
      // frame alone would leave the inner sentinel alive.
      co_await Inner(inner);
    }
  };
  {
    Engine engine;
    auto* h = GameObject::Create()->AddComponent<Holder>();
    h->StartCoroutine(h->Outer(&outer_freed, &inner_freed));
    engine.StepFrames(2, 0.1);
    EXPECT_FALSE(outer_freed);
  }
  EXPECT_TRUE(outer_freed);
  EXPECT_TRUE(inner_freed);
}

}  // namespace
}  // namespace brenvik::engine
