// Copyright 2026 The Brenvik Authors.
#include "platform/engine/invoke.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace brenvik::engine {
namespace {

// Exercises calls scheduled by method name with a delay in game time. Screen registers its methods
// with BRENVIK_INVOCABLE and notes each call in the shared g_calls list and in fields of its own.
// The tests schedule with Invoke, then step frames of chosen lengths, since a due call runs only
// within a frame.
std::vector<std::string> g_calls;

class Screen : public Behaviour {
 public:
  std::vector<double> login_game_times;
  int refreshes = 0;

  // Schedules from base-class code, so on a DerivedScreen the name must still lead to the
  // registration made in Screen.
  void Relogin() { Invoke("Login", 0.1f); }

 private:
  void Login() {
    g_calls.push_back("Login");
    login_game_times.push_back(Time::GameTimeAsDouble());
  }
  BRENVIK_INVOCABLE(Screen, Login);

 protected:
  virtual void Refresh() {
    g_calls.push_back("Refresh");
    ++refreshes;
  }
  BRENVIK_INVOCABLE(Screen, Refresh);
};

// Inherits "Login" and "Refresh"; registers its own "Refresh", which wins.
class DerivedScreen : public Screen {
 public:
  int derived_refreshes = 0;

 private:
  // Does not call the base version, so refreshes staying at 0 proves that the override alone ran.
  void Refresh() override { ++derived_refreshes; }
  BRENVIK_INVOCABLE(DerivedScreen, Refresh);
};

class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  Engine engine_;
  // Members are initialised in declaration order, so this must stay below engine_: the object is
  // created in that engine's scene.
  Screen* screen_ = GameObject::Create("Screen")->AddComponent<Screen>();
};

TEST_F(InvokeTest, RunsInTheFirstFrameWhoseGameTimeReachesTheDelay) {
  screen_->Invoke("Login", 0.1f);
  EXPECT_TRUE(screen_->IsInvoking("Login"));
  engine_.StepFrame(0.05);
  EXPECT_TRUE(screen_->login_game_times.empty());
  engine_.StepFrame(0.05);  // game time 0.1 exactly
  // Widened to double, 0.1f is slightly more than 0.1, yet the call has to run at game time 0.1.
  // Comparing the time with the widened delay directly would put it one frame late.
  EXPECT_EQ(screen_->login_game_times, std::vector<double>{0.1});
  EXPECT_FALSE(screen_->IsInvoking("Login"));
  engine_.StepFrames(5, 0.1);
  EXPECT_EQ(screen_->login_game_times.size(), 1u);  // once
}

TEST_F(InvokeTest, CountsInScaledGameTime) {
  Time::SetTimeScale(0.5f);
  screen_->Invoke("Login", 0.1f);
  engine_.StepFrame(0.1);  // 0.05 s of game time
  EXPECT_TRUE(screen_->login_game_times.empty());
  engine_.StepFrame(0.1);
  // Two frames of 0.1 s at scale 0.5 give 0.1 s of game time, while the real time below reaches
  // 0.2 s.
  EXPECT_EQ(screen_->login_game_times, std::vector<double>{0.1});
  EXPECT_DOUBLE_EQ(Time::RealtimeSinceStartupAsDouble(), 0.2);

  Time::SetTimeScale(0.0f);  // game time stops: the call waits
  screen_->Invoke("Login", 0.01f);
  engine_.StepFrames(10, 0.1);
  EXPECT_EQ(screen_->login_game_times.size(), 1u);
}

TEST_F(InvokeTest, ZeroDelayRunsInTheNextFrameNotInsideTheCall) {
  screen_->Invoke("Login", 0.0f);
  EXPECT_TRUE(screen_->login_game_times.empty());
  // Even a frame of zero length runs the call, as its due time has already been reached.
  engine_.StepFrame(0.0);
  EXPECT_EQ(screen_->login_game_times.size(), 1u);
}

TEST_F(InvokeTest, UnknownNameLogsAnErrorAndSchedulesNothing) {
  ScopedLogCapture log;
  screen_->Invoke("Logn", 0.1f);
  EXPECT_FALSE(screen_->IsInvoking("Logn"));
  // The error is logged by Invoke itself, before a frame is stepped.
  EXPECT_EQ(log->Texts(LogLevel::kError),
            std::vector<std::string>{"Invoke: Screen has no invocable method \"Logn\""});
  engine_.StepFrames(3, 0.1);
}

TEST_F(InvokeTest, DestroyCancelsPendingCalls) {
  screen_->Invoke("Login", 0.1f);
  Destroy(screen_->gameObject());
  engine_.StepFrame(0.2);  // due in this frame, but the behaviour is being destroyed
  engine_.StepFrame(0.2);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(InvokeTest, CancelInvokeByNameOrAll) {
  screen_->Invoke("Login", 0.1f);
  screen_->Invoke("Refresh", 0.1f);
  screen_->CancelInvoke("Login");
  engine_.StepFrame(0.1);
  EXPECT_TRUE(screen_->login_game_times.empty());
  EXPECT_EQ(screen_->refreshes, 1);
  screen_->Invoke("Login", 0.1f);
  screen_->Invoke("Refresh", 0.1f);
  screen_->CancelInvoke();
  engine_.StepFrame(0.1);
  EXPECT_TRUE(screen_->login_game_times.empty());
  // Still 1 from the first half: CancelInvoke without a name dropped both pending calls.
  EXPECT_EQ(screen_->refreshes, 1);
}

TEST_F(InvokeTest, DerivedTypesUseBaseNamesAndTheirOwnOverride) {
  auto* derived = GameObject::Create("Derived")->AddComponent<DerivedScreen>();
  derived->Relogin();
  derived->Invoke("Refresh", 0.0f);
  engine_.StepFrame(0.1);
  EXPECT_EQ(derived->login_game_times.size(), 1u);
  EXPECT_EQ(derived->derived_refreshes, 1);
  EXPECT_EQ(derived->refreshes, 0);
}

TEST_F(InvokeTest, CallsDueInTheSameFrameRunInDueOrder) {
  screen_->Invoke("Refresh", 0.05f);
  screen_->Invoke("Login", 0.02f);
  screen_->Invoke("Refresh", 0.02f);
  engine_.StepFrame(0.1);
  // All three are due by 0.1. Login and the second Refresh share the time 0.02 and keep the order
  // in which they were scheduled; the Refresh due at 0.05 was scheduled first but runs last.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"Login", "Refresh", "Refresh"}));
}

}  // namespace
}  // namespace brenvik::engine
