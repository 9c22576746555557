// Copyright 2026 The Brenvik Authors.
#include "platform/engine/time.h"

#include "platform/engine/engine.h"

namespace brenvik::engine {
namespace {

// Answers each time query from the current Engine, looked up anew on every call, with a neutral
// value when there is none. Clock durations count microseconds, so 1500000 becomes 1.5 seconds.
// The conversion is done in double, and float results are narrowed last.
double Seconds(Clock::Duration d) { return static_cast<double>(d.count()) / 1e6; }

}  // namespace

float Time::RealtimeSinceStartup() { return static_cast<float>(RealtimeSinceStartupAsDouble()); }
double Time::RealtimeSinceStartupAsDouble() {
  Engine* e = Engine::Current();
  return e ? Seconds(e->RealTime()) : 0.0;
}
float Time::GameTime() { return static_cast<float>(GameTimeAsDouble()); }
double Time::GameTimeAsDouble() {
  Engine* e = Engine::Current();
  return e ? Seconds(e->GameTime()) : 0.0;
}
float Time::DeltaTime() {
  Engine* e = Engine::Current();
  return e ? static_cast<float>(Seconds(e->DeltaTime())) : 0.0f;
}
float Time::UnscaledDeltaTime() {
  Engine* e = Engine::Current();
  return e ? static_cast<float>(Seconds(e->UnscaledDeltaTime())) : 0.0f;
}
float Time::TimeScale() {
  Engine* e = Engine::Current();
  // Without an engine the scale reads as 1, normal speed, not 0, which would mean stopped.
  return e ? e->TimeScale() : 1.0f;
}
void Time::SetTimeScale(float scale) {
  // Without an engine the value is dropped, not kept for a later one.
  if (Engine* e = Engine::Current()) e->SetTimeScale(scale);
}
std::uint64_t Time::FrameCount() {
  Engine* e = Engine::Current();
  return e ? e->FrameCount() : 0;
}

}  // namespace brenvik::engine
