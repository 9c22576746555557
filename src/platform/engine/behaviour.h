// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/engine/component.h"
#include "platform/engine/routine.h"

namespace brenvik::engine {

// Base of scene components: the engine calls its hooks.
//
// - Awake(): the creation hook. Runs once: inside AddComponent when the object is active in
//   the hierarchy, otherwise when the object first becomes active; for objects of a prefab or a
//   scene, once all of its objects exist and their fields are set.
// - Start(): once, in the first frame after Awake (never in the frame step that ran Awake),
//   before the first Update; only while the object is active in the hierarchy.
// - Update(): every frame while the object is active in the hierarchy, after Start.
// - OnDestroy(): at the end of the frame in which the behaviour or its object was destroyed,
//   when Awake had run; also when the Engine is torn down.
// No hook runs once Destroy was called, except OnDestroy. An exception escaping a hook is
// caught and logged as an error; the frame goes on.
//
// Main thread only.
class Behaviour : public Component {
 public:
  Behaviour() = default;

  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnDestroy() {}

  // True once Awake has run (or been skipped because the behaviour was destroyed first).
  bool IsAwake() const { return awake_; }
  bool IsStarted() const { return started_; }

  // --- Delayed calls by name, counted in game time (scaled by Time's time scale) ---
  // Calls the method registered as `method_name` for this behaviour's type (BRENVIK_INVOCABLE,
  // invoke.h) in the first frame whose game time is at least now + `delay_seconds`; a delay of
  // 0 or less means the next frame. An unknown name logs an error and schedules nothing.
  // Cancelled when the behaviour is destroyed. Never calls the method inside this call.
  void Invoke(std::string_view method_name, float delay_seconds);
  // Cancels every pending delayed call of this behaviour, or those of one method name.
  void CancelInvoke();
  void CancelInvoke(std::string_view method_name);
  bool IsInvoking(std::string_view method_name) const;

  // --- Frame-stepped routines (routine.h) ---
  // Runs `routine` up to its first pause inside this call, then steps it on later frames until
  // it ends, it is stopped, or this behaviour is destroyed. An empty Routine does nothing.
  RoutineHandle StartCoroutine(Routine routine);
  // Stops one routine of this behaviour (with any routine it is awaiting); a handle of a routine
  // that ended, or of another behaviour's routine, is ignored. Safe to call from inside the
  // routine itself: it then ends at its next pause.
  void StopCoroutine(RoutineHandle handle);
  void StopAllCoroutines();

 private:
  friend class Engine;
  friend class GameObject;

  bool awake_ = false;
  bool started_ = false;
  std::uint64_t awake_frame_ = 0;  // frame count when Awake ran: Start waits for a later frame
};

}  // namespace brenvik::engine
