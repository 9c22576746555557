// Copyright 2026 The Brenvik Authors.
#pragma once

#include <atomic>
#include <chrono>

namespace brenvik::engine {

// The engine's source of time: a monotonic reading in microseconds, and a way to wait for a
// later reading. The frame loop reads it once per frame; awaited task delays count in it.
class Clock {
 public:
  using Duration = std::chrono::microseconds;
  virtual ~Clock() = default;
  // Monotonic; the epoch is arbitrary (the engine counts from its first reading).
  virtual Duration Now() const = 0;
  // Returns once Now() >= `deadline` (at once when it already is).
  virtual void SleepUntil(Duration deadline) = 0;
};

// Time that moves only when told: tests step the engine frame by frame with it. SleepUntil
// jumps straight to the deadline, so Engine::Run on a manual clock runs as fast as it can.
// Advance and Now may be called from any thread.
class ManualClock : public Clock {
 public:
  Duration Now() const override { return Duration(now_us_.load()); }
  void SleepUntil(Duration deadline) override;
  void Advance(Duration by);

 private:
  std::atomic<long long> now_us_{0};
};

// Wall time from std::chrono::steady_clock, for the app.
class SteadyClock : public Clock {
 public:
  Duration Now() const override;
  void SleepUntil(Duration deadline) override;
};

}  // namespace brenvik::engine
