// Copyright 2026 The Brenvik Authors.
#include "wire_time.h"

#include <fmt/format.h>

namespace brenvik::tools::emulator {
namespace {

// Reads exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, int count, int& out) {
  // The length is checked before any character is read. On failure `pos` and `out` keep their
  // values.
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += static_cast<std::size_t>(count);
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string FormatTime(TimePoint time) {
  using namespace std::chrono;
  // Rounds down rather than toward zero, so times before 1970 still have a non-negative time of
  // day: -1 ms is 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> clock{time - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Padding to three digits matters: 5 ms must read ".005", not ".5".
  if (clock.subseconds().count() != 0) text += fmt::format(".{:03}", clock.subseconds().count());
  text += 'Z';
  return text;
}

std::optional<TimePoint> ParseTime(std::string_view text) {
  using namespace std::chrono;
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
      !Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  int millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the third are consumed but dropped, not rounded: ".2509" gives 250.
      if (digits < 3) millis = millis * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (digits == 0) return std::nullopt;
    // Scales short fractions up to milliseconds: ".5" goes 5, 50, 500.
    for (int i = digits; i < 3; ++i) millis *= 10;
  }
  int offset_minutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int zone_hours = 0, zone_minutes = 0;
    if (!Digits(text, pos, 2, zone_hours) || !Expect(text, pos, ':') ||
        !Digits(text, pos, 2, zone_minutes) || zone_hours > 23 || zone_minutes > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes together: "-05:30" is -330.
    offset_minutes = sign * (zone_hours * 60 + zone_minutes);
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;
  const year_month_day ymd{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // Catches dates such as 30 February before they are converted to a day count. Second 60 is
  // refused too.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Local time minus its offset is UTC: 10:00 at "+02:00" becomes 08:00.
  return TimePoint(sys_days{ymd}) + hours{hour} + minutes{minute} + seconds{second} +
         milliseconds{millis} - minutes{offset_minutes};
}

}  // namespace brenvik::tools::emulator
