// Copyright 2026 The Brenvik Authors.
#include "platform/engine/engine.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/application.h"
#include "platform/engine/file_system.h"
#include "platform/engine/invoke.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/engine/preferences.h"
#include "platform/engine/task.h"
#include "support/temp_dir.h"

namespace brenvik::engine {
namespace {

using std::chrono::milliseconds;

// Drives an Engine by hand, through StepFrame or Run, and checks the order of work in a frame,
// scene changes, object queries, quitting and time. The Stepper callbacks append labels to this
// shared vector, so one comparison shows both which callbacks ran and in what order. The fixture
// empties it before each test. Tests that create game objects construct their Engine first,
// because creation throws without one, and its scope matters, because only one engine can exist at
// a time.
std::vector<std::string> g_events;

// The labels name the callback but not the object, so a test with two Steppers can tell them apart
// only by the expected sequence.
class Stepper : public Behaviour {
 public:
  void Start() override { g_events.push_back("start"); }
  void Update() override { g_events.push_back("update"); }
  void OnDestroy() override { g_events.push_back("destroy"); }
  void Fire() { g_events.push_back("invoke"); }
  // Makes Fire reachable by its name, as Invoke("Fire", 0.0f) needs.
  BRENVIK_INVOCABLE(Stepper, Fire);

  // Started before frame 1, the coroutine resumes within that frame, after the updates, not in the
  // frame that follows.
  Routine WaitAFrame() {
    co_await NextFrame{};
    g_events.push_back("routine");
  }
};

// A frame of 0.1 s moves the clock far past this 1 ms, so a single StepFrame is enough to finish
// the task.
Task<void> WaitOnClock() {
  co_await Delay(milliseconds(1));
  g_events.push_back("task");
}

class Tagged : public Behaviour {
 public:
  std::string tag;
};

class EngineTest : public ::testing::Test {
 protected:
  // The vector is a global and outlives the fixture; without this, labels from an earlier test in
  // the same process would break the exact comparisons.
  void SetUp() override { g_events.clear(); }
};

// Every kind of work is queued before frame 1; the frame runs them in the documented order.
TEST_F(EngineTest, OneFrameRunsItsStepsInOrder) {
  Engine engine;
  auto* stepper = GameObject::Create("Stepper")->AddComponent<Stepper>();
  auto* doomed = GameObject::Create("Doomed")->AddComponent<Stepper>();
  stepper->StartCoroutine(stepper->WaitAFrame());
  // A zero delay does not run Fire inside this call: "invoke" is recorded after "dispatch", which
  // is posted later.
  stepper->Invoke("Fire", 0.0f);
  Task<void> task = WaitOnClock();
  engine.dispatcher().Post([] { g_events.push_back("dispatch"); });
  engine.AddFrameObserver([] { g_events.push_back("observer"); });
  // Destroyed before its first frame, this Stepper never starts or updates. That is why the
  // expected list has a single "start" and "update", both from the other one, and the "destroy" is
  // this one's.
  Destroy(doomed->gameObject());

  engine.StepFrame(0.1);
  EXPECT_EQ(g_events, (std::vector<std::string>{"dispatch", "invoke", "start", "update", "routine",
                                                "task", "destroy", "observer"}));
  EXPECT_TRUE(task.IsCompletedSuccessfully());
}

TEST_F(EngineTest, OnlyOneEngineAtATimeAndCurrentFollowsIt) {
  EXPECT_EQ(Engine::Current(), nullptr);
  {
    Engine engine;
    EXPECT_EQ(Engine::Current(), &engine);
    // The failed constructor must leave the running engine registered, which the next check
    // confirms.
    EXPECT_THROW(Engine second, std::logic_error);
    EXPECT_EQ(Engine::Current(), &engine);
  }
  EXPECT_EQ(Engine::Current(), nullptr);
  EXPECT_THROW(GameObject::Create("x"), std::logic_error);
  Engine again;  // a new one after teardown
  EXPECT_EQ(Engine::Current(), &again);
}

// No frame is stepped, so neither Stepper has started, yet both get OnDestroy: one from the active
// scene and one from the persistent scene. The check sits outside the scope because the engine's
// destructor produces the events.
TEST_F(EngineTest, TeardownRunsOnDestroyOfAwakeBehaviours) {
  {
    Engine engine;
    GameObject::Create("A")->AddComponent<Stepper>();
    GameObject* persistent = GameObject::Create("P");
    persistent->AddComponent<Stepper>();
    DontDestroyOnLoad(persistent);
  }
  EXPECT_EQ(g_events, (std::vector<std::string>{"destroy", "destroy"}));
}

TEST_F(EngineTest, DontDestroyOnLoadKeepsTheObjectAcrossASceneLoad) {
  Engine engine;
  GameObject* keep = GameObject::Create("Keep");
  GameObject* keep_child = GameObject::Create("KeepChild");
  keep_child->SetParent(keep);
  keep->AddComponent<Stepper>();
  GameObject* drop = GameObject::Create("Drop");
  drop->AddComponent<Stepper>();
  // A Ref turns false once its object is destroyed, which a raw pointer could not show.
  Ref<GameObject> keep_ref = keep;
  Ref<GameObject> drop_ref = drop;

  // Applied to a child, it keeps the whole hierarchy of its root.
  DontDestroyOnLoad(keep_child);
  EXPECT_EQ(keep->scene(), engine.GetPersistentScene());
  EXPECT_EQ(keep_child->scene(), engine.GetPersistentScene());
  EXPECT_EQ(keep_child->parent(), keep);

  Scene* old_scene = engine.GetActiveScene();
  // The new scene is active as soon as this returns, while the objects of the old one live on
  // until the next frame ends.
  Scene* next = engine.LoadScene(SceneAsset::Parse(R"({"name": "Next"})", "next.scene"));
  EXPECT_EQ(engine.GetActiveScene(), next);
  EXPECT_EQ(next->name(), "Next");
  // The persistent scene is not listed among the loaded ones.
  EXPECT_EQ(engine.GetLoadedScenes(), std::vector<Scene*>{next});
  EXPECT_TRUE(drop_ref);  // destroyed at the end of the frame
  (void)old_scene;

  g_events.clear();
  engine.StepFrame(0.1);
  EXPECT_FALSE(drop_ref);
  EXPECT_TRUE(keep_ref);
  EXPECT_EQ(engine.FindObjectsByType<Stepper>().size(), 1u);
  // Only the kept behaviour started and updated; the dropped one was destroyed unstarted.
  EXPECT_EQ(g_events, (std::vector<std::string>{"start", "update", "destroy"}));
}

TEST_F(EngineTest, UnloadingTheActiveSceneLeavesAnEmptyActiveScene) {
  Engine engine;
  Scene* first = engine.GetActiveScene();
  EXPECT_EQ(first->name(), "Untitled");
  Scene* extra = engine.CreateScene("Extra");
  engine.UnloadScene(first);
  EXPECT_EQ(engine.GetActiveScene(), extra);
  engine.UnloadScene(extra);
  // Unloading the last scene makes the engine supply a fresh "Untitled" one. This is an ASSERT
  // because the next line dereferences the pointer.
  ASSERT_NE(engine.GetActiveScene(), nullptr);
  EXPECT_EQ(engine.GetActiveScene()->name(), "Untitled");
  EXPECT_EQ(engine.GetLoadedScenes().size(), 1u);
}

TEST_F(EngineTest, QueriesWalkScenesInOrderAndSkipInactiveOrDestroyed) {
  Engine engine;
  auto make = [](const char* name, const char* tag) {
    auto* t = GameObject::Create(name)->AddComponent<Tagged>();
    t->tag = tag;
    return t;
  };
  // Created first but moved to the persistent scene, so it comes last in the results: the active
  // scene is walked before the persistent one.
  Tagged* persistent = make("P", "persistent");
  DontDestroyOnLoad(persistent->gameObject());
  Tagged* first = make("A", "first");
  Tagged* hidden = make("B", "hidden");
  hidden->gameObject()->SetActive(false);
  GameObject* parent = GameObject::Create("C");
  Tagged* nested = make("D", "nested");
  nested->gameObject()->SetParent(parent);
  Tagged* doomed = make("E", "doomed");
  // No frame runs after this, yet both queries below already leave the component out, even the one
  // that includes inactive objects.
  Destroy(doomed);

  EXPECT_EQ(FindFirstObjectByType<Tagged>(), first);
  std::vector<std::string> tags;
  for (Tagged* t : FindObjectsByType<Tagged>()) tags.push_back(t->tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"first", "nested", "persistent"}));
  tags.clear();
  for (Tagged* t : FindObjectsByType<Tagged>(FindObjectsInactive::kInclude)) tags.push_back(t->tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"first", "hidden", "nested", "persistent"}));

  // With "first" inactive, the default search passes over it and "hidden" and stops at "nested";
  // including inactive objects brings "first" back.
  first->gameObject()->SetActive(false);
  EXPECT_EQ(FindFirstObjectByType<Tagged>(), nested);
  EXPECT_EQ(FindFirstObjectByType<Tagged>(FindObjectsInactive::kInclude), first);
}

TEST_F(EngineTest, RunStepsFramesUntilQuitIsRequested) {
  Engine engine;
  int frames = 0;
  engine.AddFrameObserver([&] {
    // The thirtieth frame requests the quit and is the last to run; the code given here becomes
    // the result of Run.
    if (++frames == 30) engine.RequestQuit(3);
  });
  EXPECT_EQ(engine.Run(), 3);
  EXPECT_EQ(frames, 30);
  EXPECT_EQ(Time::FrameCount(), 30u);
  // On a manual clock Run sleeps by advancing it: one target interval per frame.
  EXPECT_EQ(engine.RealTime(), 29 * Engine::kTargetFrameInterval);
  EXPECT_TRUE(engine.IsQuitRequested());
}

// The application quits in order when Run returns: stored preferences that scene code set
// without saving reach the file then, and nothing is written when nothing changed.
TEST_F(EngineTest, RunSavesChangedStoredPreferencesWhenTheApplicationQuits) {
  brenvik::test_support::TempDir dir;
  AppEnvironmentOptions options;
  options.app_folder = dir / "app";
  options.data_folder = dir / "data";
  options.open_urls_externally = false;
  // The environment outlives both engines, so they share its preferences store.
  AppEnvironment environment(std::move(options));
  const std::string prefs_file = file::Join(environment.data_folder(), "prefs.json");

  {
    Engine engine;
    EXPECT_FALSE(PlayerPrefs::HasKey("unsaved"));  // the store is read
    engine.AddFrameObserver([&] { engine.RequestQuit(0); });
    EXPECT_EQ(engine.Run(), 0);
    EXPECT_FALSE(file::Exists(prefs_file)) << "nothing changed, nothing written";
  }
  {
    Engine engine;
    int frames = 0;
    engine.AddFrameObserver([&] {
      if (++frames == 2) {
        PlayerPrefs::SetInt("unsaved", 1);
        PlayerPrefs::SetString("mirror", "text");
        // A nonzero exit code must not prevent the save.
        engine.RequestQuit(130);
      }
    });
    EXPECT_EQ(engine.Run(), 130);
  }
  // A separate store reads the file itself, so these values cannot come from the environment's
  // memory.
  PreferencesStore on_disk(prefs_file);
  EXPECT_EQ(on_disk.GetInt("unsaved", -1), 1);
  EXPECT_EQ(on_disk.GetString("mirror"), "text");
  EXPECT_FALSE(environment.preferences().HasUnsavedChanges());
}

TEST_F(EngineTest, WorkPostedFromAnotherThreadRunsAtTheNextFrameOnTheMainThread) {
  Engine engine;
  std::thread::id ran_on;
  std::thread worker(
      [&] { engine.dispatcher().Post([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  // A default thread id stands for no thread: although the worker has finished, posting alone has
  // run nothing.
  EXPECT_EQ(ran_on, std::thread::id());
  engine.StepFrame(0.016);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(EngineTest, FrameObserversCanBeRemovedAndTheirErrorsAreLogged) {
  ScopedLogCapture log;
  Engine engine;
  int calls = 0;
  const int id = engine.AddFrameObserver([&] { ++calls; });
  engine.AddFrameObserver([] { throw std::runtime_error("view broke"); });
  engine.StepFrame(0.1);
  engine.RemoveFrameObserver(id);
  engine.StepFrame(0.1);
  EXPECT_EQ(calls, 1);
  // The throwing observer stays registered, so it logs one error in each of the two frames.
  EXPECT_EQ(log->Texts(LogLevel::kError).size(), 2u);
  EXPECT_TRUE(log->Contains(LogLevel::kError, "Unhandled error in a frame observer: view broke"));
}

TEST_F(EngineTest, RunFrameInsideAFrameIsRefused) {
  ScopedLogCapture log;
  Engine engine;
  engine.AddFrameObserver([&] { engine.RunFrame(); });
  engine.StepFrame(0.1);
  // The nested call adds no frame to the count.
  EXPECT_EQ(engine.FrameCount(), 1u);
  EXPECT_TRUE(log->Contains(LogLevel::kError, "RunFrame called inside a frame; ignored"));
}

TEST_F(EngineTest, TimeAdvancesByTheStepAndGameTimeByTheScale) {
  Engine engine;
  EXPECT_EQ(Time::FrameCount(), 0u);
  engine.StepFrame(0.25);
  EXPECT_FLOAT_EQ(Time::RealtimeSinceStartup(), 0.25f);
  EXPECT_FLOAT_EQ(Time::DeltaTime(), 0.25f);
  Time::SetTimeScale(0.5f);
  // Real time becomes 0.25 + 0.1 = 0.35, but game time gains only 0.1 * 0.5 = 0.05 and reaches
  // 0.30.
  engine.StepFrame(0.1);
  EXPECT_DOUBLE_EQ(Time::RealtimeSinceStartupAsDouble(), 0.35);
  EXPECT_DOUBLE_EQ(Time::GameTimeAsDouble(), 0.30);
  EXPECT_FLOAT_EQ(Time::DeltaTime(), 0.05f);
  EXPECT_FLOAT_EQ(Time::UnscaledDeltaTime(), 0.1f);
  EXPECT_EQ(Time::FrameCount(), 2u);

  ScopedLogCapture log;
  // A negative scale is refused with one error and the former 0.5 stays in force.
  Time::SetTimeScale(-1.0f);
  EXPECT_FLOAT_EQ(Time::TimeScale(), 0.5f);
  EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u);
}

TEST_F(EngineTest, RealTimeIsReadLiveAndFrameTimesAtTheFrameStart) {
  Engine engine;
  float real_in_update = 0, game_in_update = 0;
  struct Slow : Behaviour {
    float* real;
    float* game;
    void Update() override {
      // Real time read after this is 0.1 + 0.5 = 0.6, while game time keeps the 0.1 fixed when the
      // frame began.
      Engine::Current()->manual_clock()->Advance(std::chrono::milliseconds(500));  // a long load
      *real = Time::RealtimeSinceStartup();
      *game = Time::GameTime();
    }
  };
  auto* slow = GameObject::Create()->AddComponent<Slow>();
  // Both pointers start uninitialised and Update writes through them, so they must be set before
  // the first frame.
  slow->real = &real_in_update;
  slow->game = &game_in_update;
  engine.StepFrame(0.1);
  EXPECT_FLOAT_EQ(real_in_update, 0.6f);
  EXPECT_FLOAT_EQ(game_in_update, 0.1f);
  // The next frame covers the blocked time too.
  engine.StepFrame(0.1);
  // 0.5 s blocked plus the 0.1 s step.
  EXPECT_FLOAT_EQ(Time::UnscaledDeltaTime(), 0.6f);
}

TEST_F(EngineTest, TimeReadsZeroWithoutAnEngine) {
  // Unlike object creation, time reads do not throw without an engine; the scale falls back to 1,
  // not 0.
  EXPECT_EQ(Time::RealtimeSinceStartup(), 0.0f);
  EXPECT_EQ(Time::FrameCount(), 0u);
  EXPECT_EQ(Time::TimeScale(), 1.0f);
}

TEST_F(EngineTest, MainThreadIsTheEnginesThread) {
  EXPECT_TRUE(IsMainThread());  // no engine: anywhere
  Engine engine;
  EXPECT_TRUE(IsMainThread());
  // Starts as true so that the check fails unless the thread really wrote its answer; the join
  // makes that write visible here.
  bool on_worker = true;
  std::thread([&] { on_worker = IsMainThread(); }).join();
  EXPECT_FALSE(on_worker);
}

}  // namespace
}  // namespace brenvik::engine
