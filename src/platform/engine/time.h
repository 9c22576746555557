// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>

namespace brenvik::engine {

// Time as scene code sees it, read from Engine::Current(); all zero without an engine. Real
// time is read from the clock at each call; the other values change once per frame, at its
// start. Floats are 32-bit seconds, as scene code keeps
// them; the double variants are exact to the microsecond.
//
// - Real time runs with the engine's clock from the engine's creation: not scaled, not paused.
// - Game time advances each frame by the frame's real duration times the time scale.
//
// Main thread only.
class Time {
 public:
  // Real seconds from the engine's creation to now (read from the clock at each call).
  static float RealtimeSinceStartup();
  static double RealtimeSinceStartupAsDouble();
  // Game seconds from the engine's creation to the start of the current frame.
  static float GameTime();
  static double GameTimeAsDouble();
  // The current frame's duration in game time (real duration times the time scale).
  static float DeltaTime();
  // The current frame's real duration.
  static float UnscaledDeltaTime();
  // 1 by default; 0 stops game time (and so delayed calls by name). A negative or non-finite
  // value is refused with an error line.
  static float TimeScale();
  static void SetTimeScale(float scale);
  // Frames run so far; 0 before the first frame, 1 during the first.
  static std::uint64_t FrameCount();
};

}  // namespace brenvik::engine
