// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/wire_time.h"

#include <cstdint>

#include <fmt/format.h>

namespace brenvik::backend_client::detail {
namespace {

using namespace std::chrono;

// Reads exactly `count` decimal digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, int count, int& out) {
  // Checked before the loop so that indexing never runs past the end of the text.
  if (pos + static_cast<std::size_t>(count) > text.size()) return false;
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The position and the output change only once every digit was accepted, so a failed read leaves
  // both as they were.
  pos += static_cast<std::size_t>(count);
  out = value;
  return true;
}

// Steps over one exact character. A mismatch or the end of the text leaves the position alone and
// ends the caller's || chain.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<UtcTime> ParseUtcTime(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!ReadDigits(text, pos, 4, y) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, mo) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, d)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!ReadDigits(text, pos, 2, h) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, mi) ||
      !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, s)) {
    return std::nullopt;
  }
  // Building the date checks nothing; ok() below refuses days the month lacks, such as 29 February
  // 2023.
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                            day(static_cast<unsigned>(d))};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are counted and skipped but not added, which keeps the value below
      // one second.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".25" leaves 25 after two digits, and seven more
    // steps make it 250000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }

  minutes offset{0};
  if (pos < text.size()) {
    const char zone = text[pos++];
    if (zone == 'Z' || zone == 'z') {
      // UTC
    } else if (zone == '+' || zone == '-') {
      int oh = 0, om = 0;
      if (!ReadDigits(text, pos, 2, oh) || !Expect(text, pos, ':') ||
          !ReadDigits(text, pos, 2, om) || oh > 23 || om > 59) {
        return std::nullopt;
      }
      offset = hours(oh) + minutes(om);
      if (zone == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
  }
  // Anything after the zone makes the whole text invalid.
  if (pos != text.size()) return std::nullopt;

  // The offset is how far local time runs ahead of UTC, so it is subtracted: 10:00:00+02:00
  // becomes 08:00:00 UTC.
  const auto local = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(nanos);
  return time_point_cast<system_clock::duration>(local - offset);
}

std::string FormatUtcTime(UtcTime time) {
  const auto millis = time_point_cast<milliseconds>(time);
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: one
  // millisecond before the epoch prints as 1969-12-31T23:59:59.999Z.
  const auto day_start = floor<days>(millis);
  const year_month_day date{day_start};
  const hh_mm_ss clock{millis - day_start};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Three padded digits, so 5 ms reads ".005"; anything finer than a millisecond was already cut.
  if (clock.subseconds().count() != 0) text += fmt::format(".{:03}", clock.subseconds().count());
  text += 'Z';
  return text;
}

}  // namespace brenvik::backend_client::detail
