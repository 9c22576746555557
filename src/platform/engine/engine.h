// Copyright 2026 The Brenvik Authors.
#pragma once

// The engine core: objects and components in scenes, one frame loop on the main thread, time,
// delayed calls by name, frame-stepped routines and awaitable tasks. Start here.
//
// What it does. An Engine owns the loaded scenes (each a list of root GameObjects, which own
// their children and components), a persistent scene for objects kept across scene loads, the
// Dispatcher through which worker threads hand work to the main thread, the delayed calls, the
// routines, the awaited task delays, the end-of-frame destroy queue and the frame observers.
// Scene code derives from Behaviour and gets named hooks (Awake, Start, Update, OnDestroy).
//
// One frame, in this order (RunFrame):
//   1. time: read the clock; real time and frame count advance, game time by the real duration
//      times the time scale;
//   2. the dispatcher's pending work (completions posted by worker threads);
//   3. delayed calls by name (Behaviour::Invoke) whose game time has come, earliest first;
//   4. Start of behaviours that are awake and active but not started (those awoken before this
//      frame began);
//   5. Update of started behaviours on active objects, in hierarchy order (scenes in load order,
//      the persistent scene last; depth first; components in the order they were added);
//   6. routines whose pause is over (NextFrame, WaitUntil, Until), in the order they started;
//   7. task delays (Delay in task.h) due on the clock, earliest first;
//   8. end-of-frame destruction: OnDestroy, then removal, of everything destroyed so far;
//   9. frame observers (the terminal view draws from one).
// Work added during a step (a new component, a delayed call due at once, a routine pausing for
// the next frame) waits for a later step or frame; nothing runs twice in one step.
//
// Threading. Everything here runs on the thread that created the Engine (the main thread);
// public entry points check it in debug builds (BRENVIK_DCHECK_MAIN_THREAD). Worker threads
// reach the main thread only through dispatcher().Post(). RequestQuit may be called anywhere.
//
// Clocks. A test builds `Engine engine;` (a ManualClock) and steps it: engine.StepFrame(0.1)
// advances the clock by 100 ms and runs one frame, so real time, game time and task delays
// move exactly as the test says. The app builds Engine(std::make_unique<SteadyClock>()) and
// calls Run(), which runs about 60 frames per second until RequestQuit.
//
//   Engine engine;                                     // one per process at a time
//   GameObject* go = GameObject::Create("Startup");
//   auto* ui = go->AddComponent<DownloadResUI>();      // Awake now
//   engine.StepFrame(0.1);                             // Start, then Update
//   engine.StepFrames(50, 0.1);                        // five more seconds
//
// ----------------------------------------------------------------------------------------------
// Notes for maintainers
// - Destroy never frees anything before step 8, so raw pointers handed out in a frame stay valid
//   to its end; unloading a scene also only queues its objects. Steps iterate over snapshots
//   (shared_ptr copies), so hooks may add, destroy and reparent freely.
// - A routine's coroutine frames belong to the Engine (RoutineRecord in engine.cpp); a task's
//   frame frees itself when the task ends, and the Engine keeps a registry of the frames still
//   suspended so that its destructor can free them. Teardown order: OnDestroy of every awake
//   behaviour, then routines, delayed calls and task frames, then the objects.
// - Times are kept as whole microseconds so that sums of frame durations are exact.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/behaviour.h"
#include "platform/engine/clock.h"
#include "platform/engine/component.h"
#include "platform/engine/dispatcher.h"
#include "platform/engine/game_object.h"
#include "platform/engine/main_thread.h"
#include "platform/engine/ref.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace brenvik::engine {

class Prefab;
class SceneAsset;

enum class LoadSceneMode { kSingle, kAdditive };
// Whether queries over the loaded scenes look at objects that are not active in the hierarchy.
enum class FindObjectsInactive { kExclude, kInclude };

// The engine of this process; see the note above. Not copyable, not movable.
class Engine {
 public:
  static constexpr std::chrono::microseconds kTargetFrameInterval{16667};  // ~60 per second
  static constexpr const char* kPersistentSceneName = "DontDestroyOnLoad";
  static constexpr const char* kFirstSceneName = "Untitled";

  // Makes this the current engine, with an empty active scene named "Untitled". `clock` nullptr
  // means a ManualClock. Throws std::logic_error when another Engine exists.
  explicit Engine(std::unique_ptr<Clock> clock = nullptr);
  // Runs OnDestroy of every awake behaviour, stops routines, drops delayed calls and frees the
  // frames of tasks still outstanding, then frees all objects. Must not run inside a frame.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of this process, or nullptr.
  static Engine* Current();

  Clock& clock() const;
  // The clock when it is a ManualClock (the default), else nullptr.
  ManualClock* manual_clock() const;
  Dispatcher& dispatcher() const;

  // --- Frames ---
  // Runs one frame at the clock's current reading (see the frame order above). Not re-entrant:
  // a call from inside a frame logs an error and does nothing.
  void RunFrame();
  // Waits `seconds` on the clock from its reading now (a ManualClock just advances by that
  // much), then runs one frame.
  void StepFrame(double seconds);
  void StepFrames(int count, double seconds_each);
  // Runs frames, one per kTargetFrameInterval at most, until RequestQuit; returns the exit
  // code given to RequestQuit. The dispatcher's work is picked up at the next frame. Before it
  // returns, the application quits: the current AppEnvironment's stored preferences are saved
  // when a value changed since their last save (AppEnvironment::SaveChangedPreferences).
  int Run();
  // Asks Run to return after the current frame. Any thread.
  void RequestQuit(int exit_code = 0);
  bool IsQuitRequested() const;
  bool IsInFrame() const;

  // Called after each frame, in the order added. An exception is logged and dropped.
  using FrameObserver = std::function<void()>;
  int AddFrameObserver(FrameObserver observer);  // answers an id for RemoveFrameObserver
  void RemoveFrameObserver(int id);

  // --- Scenes ---
  // New objects go to the active scene. Never nullptr.
  Scene* GetActiveScene() const;
  // Ignored (with an error line) unless `scene` is loaded; the persistent scene cannot be active.
  void SetActiveScene(Scene* scene);
  // Loaded scenes in load order, without the persistent scene.
  std::vector<Scene*> GetLoadedScenes() const;
  Scene* GetPersistentScene() const;
  // Adds an empty loaded scene (it does not become active).
  Scene* CreateScene(std::string name);
  // Builds the scene described by `asset` (prefab.h) and makes it active. kSingle first unloads
  // every loaded scene (not the persistent one). The new objects' Awake runs inside the call,
  // once all objects exist with their fields set. Throws PrefabError when a field is bad; then
  // nothing is unloaded and nothing is created.
  Scene* LoadScene(const SceneAsset& asset, LoadSceneMode mode = LoadSceneMode::kSingle);
  // Removes the scene from the loaded scenes at once and destroys its objects at the end of the
  // frame. Unloading the last loaded scene leaves a new empty active scene "Untitled". The
  // persistent scene cannot be unloaded.
  void UnloadScene(Scene* scene);

  // Builds a new hierarchy from `prefab` at the root of the active scene and returns its root;
  // Awake of its active behaviours runs inside the call. Throws PrefabError on a bad field.
  GameObject* Instantiate(const Prefab& prefab);

  // --- Queries over the loaded scenes, then the persistent scene ---
  // Objects in hierarchy order: scenes in load order, roots in order, depth first in child
  // order. Objects being destroyed are skipped. Inactive objects (and all below them) are
  // skipped unless `inactive` is kInclude. `visit` answers false to stop.
  void VisitObjects(FindObjectsInactive inactive,
                    const std::function<bool(GameObject*)>& visit) const;

  // The first component of type T in that order, or nullptr.
  template <class T>
  T* FindFirstObjectByType(FindObjectsInactive inactive = FindObjectsInactive::kExclude) const {
    T* found = nullptr;
    VisitObjects(inactive, [&](GameObject* go) {
      for (auto* c : go->GetAllComponents()) {
        if (c->IsPendingDestroy()) continue;
        if (auto* t = dynamic_cast<T*>(c)) {
          found = t;
          return false;
        }
      }
      return true;
    });
    return found;
  }
  // Every component of type T in that order.
  template <class T>
  std::vector<T*> FindObjectsByType(
      FindObjectsInactive inactive = FindObjectsInactive::kExclude) const {
    std::vector<T*> out;
    VisitObjects(inactive, [&](GameObject* go) {
      for (auto* c : go->GetAllComponents())
        if (auto* t = dynamic_cast<T*>(c); t != nullptr && !c->IsPendingDestroy()) out.push_back(t);
      return true;
    });
    return out;
  }

  // --- Time (time.h reads these) ---
  // The clock's reading now, counted from the engine's creation (it moves within a frame on a
  // real clock; a ManualClock moves only when told).
  Clock::Duration RealTime() const;
  // The rest are fixed at the start of each frame.
  Clock::Duration FrameStartRealTime() const;
  Clock::Duration GameTime() const;
  Clock::Duration DeltaTime() const;
  Clock::Duration UnscaledDeltaTime() const;
  float TimeScale() const;
  void SetTimeScale(float scale);
  std::uint64_t FrameCount() const;

  // --- Internal, for the engine's own classes ---
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Engine::Current()->FindFirstObjectByType<T>(), or nullptr without an engine.
template <class T>
T* FindFirstObjectByType(FindObjectsInactive inactive = FindObjectsInactive::kExclude) {
  Engine* engine = Engine::Current();
  return engine ? engine->FindFirstObjectByType<T>(inactive) : nullptr;
}
// Engine::Current()->FindObjectsByType<T>() (active objects by default), or empty.
template <class T>
std::vector<T*> FindObjectsByType(FindObjectsInactive inactive = FindObjectsInactive::kExclude) {
  Engine* engine = Engine::Current();
  return engine ? engine->FindObjectsByType<T>(inactive) : std::vector<T*>{};
}

}  // namespace brenvik::engine
