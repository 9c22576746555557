// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to the engine core (engine.cpp, game_object.cpp, behaviour.cpp, prefab.cpp): the
// Engine's private state. Nothing outside src/platform/engine includes this header.

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"

namespace brenvik::engine {

// One started routine chain. Owns the outer routine's frame (which owns the frames of the
// routines it awaits).
struct RoutineRecord {
  std::uint64_t id = 0;
  std::weak_ptr<Component> owner_alive;
  Behaviour* owner = nullptr;  // valid while owner_alive has not expired
  Routine::Handle top;
  Routine::Chain chain;
  bool running = false;  // being resumed now: stopping it waits until it pauses
  bool stopped = false;

  RoutineRecord() = default;
  RoutineRecord(const RoutineRecord&) = delete;
  RoutineRecord& operator=(const RoutineRecord&) = delete;
  ~RoutineRecord() { DestroyFrames(); }
  void DestroyFrames() {
    if (top) std::exchange(top, {}).destroy();
  }
  bool Finished() const { return !top || top.done(); }
};

struct PendingInvoke {
  std::weak_ptr<Component> target_alive;
  Behaviour* target = nullptr;
  std::string method;
  std::function<void(Behaviour*)> call;
  long long due_us = 0;
  std::uint64_t seq = 0;
};

struct PendingDelay {
  long long due_us = 0;
  std::uint64_t seq = 0;
  std::coroutine_handle<> frame;
};

struct Doomed {
  std::shared_ptr<GameObject> object;
  std::shared_ptr<Component> component;
};

struct Engine::State {
  Engine* engine = nullptr;
  std::unique_ptr<Clock> clock;
  ManualClock* manual = nullptr;
  Dispatcher dispatcher;
  std::thread::id thread;

  // Times in microseconds of the clock.
  long long start_us = 0;
  long long last_frame_us = 0;
  long long real_us = 0;
  long long game_us = 0;
  long long delta_us = 0;
  long long unscaled_delta_us = 0;
  std::uint64_t frame_count = 0;
  float time_scale = 1.0f;

  bool in_frame = false;
  bool tearing_down = false;
  std::atomic<bool> quit{false};
  std::atomic<int> exit_code{0};

  std::vector<std::unique_ptr<Scene>> scenes;  // loaded, in load order
  std::unique_ptr<Scene> persistent;
  Scene* active = nullptr;
  std::vector<std::unique_ptr<Scene>> unloaded;  // freed once their objects are destroyed

  std::vector<PendingInvoke> invokes;
  std::uint64_t next_invoke_seq = 1;
  std::vector<std::unique_ptr<RoutineRecord>> routines;
  std::uint64_t next_routine_id = 1;
  std::vector<PendingDelay> delays;
  std::uint64_t next_delay_seq = 1;
  std::unordered_set<void*> task_frames;  // suspended (or running) task coroutine frames
  std::vector<Doomed> destroy_queue;
  std::vector<std::pair<int, FrameObserver>> observers;
  int next_observer_id = 1;

  // --- Hooks ---
  // Runs Awake of the behaviours of `object` and its descendants that are now active in the
  // hierarchy and not yet awake (parents first).
  void AwakeTree(GameObject* object);
  void AwakeBehaviour(Behaviour* behaviour);
  // Calls a hook, logging an exception that escapes it.
  void CallHook(Behaviour* behaviour, const char* hook_name, void (Behaviour::*hook)());

  // --- Destruction ---
  static void MarkPending(GameObject* object);
  void QueueDestroy(GameObject* object);
  void QueueDestroy(Component* component);
  void RunDestroyQueue();
  void RemoveBehaviourWork(Behaviour* behaviour);  // routines and delayed calls

  // --- Routines ---
  RoutineHandle StartRoutine(Behaviour* owner, Routine routine);
  void StopRoutine(RoutineRecord& record);
  void ResumeRoutine(RoutineRecord& record);
  void RunRoutines();
  void CompactRoutines();

  // --- Frame steps ---
  void RunInvokes();
  void RunStarts();
  void RunUpdates();
  void RunDelays();
  void RunObservers();

  // --- Scenes ---
  Scene* NewScene(std::string name);
  void MoveRootToScene(GameObject* root, Scene* scene);
  void Teardown();
};

// Logs an error that escaped a hook, routine or callback: "<what> in <where>: <message>".
void LogEscapedError(std::string_view where, std::exception_ptr error);
// A readable name of a component's dynamic type (demangled, without namespaces).
std::string TypeNameOf(const Component& component);

}  // namespace brenvik::engine
