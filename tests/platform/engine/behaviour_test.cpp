// Copyright 2026 The Brenvik Authors.
#include "platform/engine/behaviour.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace brenvik::engine {
namespace {

// Checks when lifecycle hooks fire: test behaviours append "object.hook" strings to this shared
// list, and tests compare the whole list, so order, repeats and extra calls all count. Awake is
// expected inside AddComponent, while Start, Update and OnDestroy are expected from StepFrame.
// Tests clear the list again where the setup's own Awake entries would spoil an exact comparison.
std::vector<std::string> g_events;

class Recorder : public Behaviour {
 public:
  void Awake() override { Note("Awake"); }
  void Start() override { Note("Start"); }
  void Update() override { Note("Update"); }
  void OnDestroy() override { Note("OnDestroy"); }

 protected:
  // Reads the owner's name at call time, so the OnDestroy entry depends on the object still
  // existing while that hook runs.
  void Note(const std::string& hook) { g_events.push_back(gameObject()->name() + "." + hook); }
};

// Adds a Recorder to a new object from its first Update.
class Spawner : public Recorder {
 public:
  void Update() override {
    Note("Update");
    // Without this flag each frame would add another object, and the second frame would log an
    // extra "Spawned.Awake".
    if (!spawned_) {
      spawned_ = true;
      GameObject::Create("Spawned")->AddComponent<Recorder>();
    }
  }

 private:
  bool spawned_ = false;
};

// Derives from Behaviour directly, so it leaves no entries in g_events and shows up only in the
// log.
class Thrower : public Behaviour {
 public:
  void Awake() override { throw std::runtime_error("awake broke"); }
  void Update() override { throw std::runtime_error("update broke"); }
};

// Destroys its own object in Awake, as a duplicate singleton does.
class SelfDestroyer : public Recorder {
 public:
  void Awake() override {
    Note("Awake");
    Destroy(gameObject());
  }
};

class BehaviourTest : public ::testing::Test {
 protected:
  // Needed even though tests clear the list themselves: engine_ is torn down after the previous
  // test's body, and OnDestroy hooks can still append then.
  void SetUp() override { g_events.clear(); }
  Engine engine_;
};

TEST_F(BehaviourTest, AwakeRunsInsideAddComponent) {
  GameObject* go = GameObject::Create("Go");
  auto* r = go->AddComponent<Recorder>();
  EXPECT_EQ(g_events, std::vector<std::string>{"Go.Awake"});
  EXPECT_TRUE(r->IsAwake());
  EXPECT_FALSE(r->IsStarted());
}

TEST_F(BehaviourTest, StartRunsInTheNextFrameBeforeTheFirstUpdate) {
  GameObject::Create("Go")->AddComponent<Recorder>();
  g_events.clear();
  engine_.StepFrame(0.1);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
  // inside the braces.
  EXPECT_EQ(g_events, (std::vector<std::string>{"Go.Start", "Go.Update"}));
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Go.Start", "Go.Update", "Go.Update"}));
}

TEST_F(BehaviourTest, ComponentAddedDuringUpdateStartsInTheFollowingFrame) {
  GameObject::Create("Spawner")->AddComponent<Spawner>();
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Spawner.Awake", "Spawner.Start", "Spawner.Update",
                                                "Spawned.Awake"}));
  g_events.clear();
  engine_.StepFrame(0.1);
  // "Spawned.Start" precedes "Spawner.Update" because pending Starts run before the frame's
  // Updates, even for an object created later.
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"Spawned.Start", "Spawner.Update", "Spawned.Update"}));
}

TEST_F(BehaviourTest, InactiveObjectsGetNoStartOrUpdate) {
  GameObject* go = GameObject::Create("Go");
  go->AddComponent<Recorder>();
  go->SetActive(false);
  g_events.clear();
  engine_.StepFrames(3, 0.1);
  EXPECT_TRUE(g_events.empty());
  go->SetActive(true);
  engine_.StepFrame(0.1);
  // The pending Start survives three skipped frames, and the missed Updates are not made up: one
  // Start, one Update.
  EXPECT_EQ(g_events, (std::vector<std::string>{"Go.Start", "Go.Update"}));
}

TEST_F(BehaviourTest, AnExceptionInAHookIsLoggedAndTheFrameGoesOn) {
  // Must exist before AddComponent, because Thrower's Awake throws inside that call.
  ScopedLogCapture log;
  GameObject* go = GameObject::Create("Broken");
  go->AddComponent<Thrower>();
  go->AddComponent<Recorder>();
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Broken.Awake", "Broken.Start", "Broken.Update"}));
  EXPECT_TRUE(log->Contains(LogLevel::kError,
                            "Unhandled error in Thrower.Awake of \"Broken\": awake broke"));
  EXPECT_TRUE(log->Contains(LogLevel::kError,
                            "Unhandled error in Thrower.Update of \"Broken\": update broke"));
}

TEST_F(BehaviourTest, DestroyInAwakeStopsEveryLaterHook) {
  GameObject* go = GameObject::Create("Dup");
  go->AddComponent<SelfDestroyer>();
  // Tracks the object's life, which the raw pointer cannot: it turns false once the object is
  // gone.
  Ref<GameObject> ref = go;
  EXPECT_TRUE(ref);  // until the end of the frame
  engine_.StepFrame(0.1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"Dup.Awake", "Dup.OnDestroy"}));
  EXPECT_FALSE(ref);
}

TEST_F(BehaviourTest, AddComponentOnAnObjectBeingDestroyedRunsNoHooks) {
  GameObject* go = GameObject::Create("Doomed");
  Destroy(go);
  auto* late = go->AddComponent<Recorder>();
  Ref<Recorder> ref = late;
  EXPECT_TRUE(late->IsPendingDestroy());
  engine_.StepFrame(0.1);
  // Not even OnDestroy is logged, since this component's Awake never ran.
  EXPECT_TRUE(g_events.empty());
  EXPECT_FALSE(ref);
}

}  // namespace
}  // namespace brenvik::engine
