// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::tools::emulator {

// The emulator keeps time in UTC milliseconds.
using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

// UTC ISO-8601 text: "2024-05-01T10:00:00Z", or with milliseconds ("...00.250Z") when the
// time has any.
std::string FormatTime(TimePoint time);

// Parses "YYYY-MM-DDTHH:MM:SS" with optional fractional seconds (any number of digits, kept to
// the millisecond) and a zone of "Z" or "+HH:MM"/"-HH:MM". Nullopt for anything else, out of
// range fields included.
std::optional<TimePoint> ParseTime(std::string_view text);

inline std::int64_t ToMillis(TimePoint time) { return time.time_since_epoch().count(); }
inline TimePoint FromMillis(std::int64_t millis) {
  return TimePoint(std::chrono::milliseconds(millis));
}

}  // namespace brenvik::tools::emulator
