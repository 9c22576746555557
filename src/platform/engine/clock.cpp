// Copyright 2026 The Brenvik Authors.
#include "platform/engine/clock.h"

#include <thread>

namespace brenvik::engine {

// Moves or waits out time for the two clocks: the manual one raises its atomic reading in a
// compare-exchange loop, so a concurrent advance past the deadline is not undone, while the steady
// one puts the thread to sleep.
void ManualClock::SleepUntil(Duration deadline) {
  long long current = now_us_.load();
  while (current < deadline.count() && !now_us_.compare_exchange_weak(current, deadline.count())) {
  }
}

void ManualClock::Advance(Duration by) {
  // Zero and negative steps are ignored, which keeps the reading monotonic.
  if (by.count() > 0) now_us_.fetch_add(by.count());
}

Clock::Duration SteadyClock::Now() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyClock::SleepUntil(Duration deadline) {
  const auto now = Now();
  if (deadline > now) std::this_thread::sleep_for(deadline - now);
}

}  // namespace brenvik::engine
