// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/wire_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brenvik::backend_client::detail {
namespace {

using namespace std::chrono;

// Pins the conversion between wire time text and UtcTime in both directions. A table of texts
// fixes what ParseUtcTime accepts and what it refuses with nullopt, and a second test fixes the
// text FormatUtcTime writes. Its last check sends formatted text back through the parser, so the
// two functions have to agree on fractions of a second.
TEST(WireTimeTest, ParsesTheTextsAnswersCarry) {
  const UtcTime base = sys_days(year(2024) / 5 / 1) + hours(10);
  struct Case {
    const char* text;
    std::optional<UtcTime> expected;
  };
  // A zone offset is subtracted to reach UTC: 12:30 at +02:30 and 08:00 at -02:00 both give 10:00.
  // Digits beyond nanoseconds are accepted but do not count.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00Z", base},
      {"2024-05-01t10:00:00z", base},
      {"2024-05-01T10:00:00", base},  // no zone: UTC
      {"2024-05-01T10:00:00.250Z", base + milliseconds(250)},
      {"2024-05-01T10:00:00.123456789123Z", base + nanoseconds(123456789)},
      {"2024-05-01T12:30:00+02:30", base},
      {"2024-05-01T08:00:00-02:00", base},
      {"2024-02-29T00:00:00Z", sys_days(year(2024) / 2 / 29)},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10:00:60Z", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01T10:00:00+0200", std::nullopt},
      {"2024-05-01T10:00:00Z ", std::nullopt},
      {"2024-05-01 10:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUtcTime(c.text), c.expected);
  }
}

TEST(WireTimeTest, FormatsWholeSecondsAndMilliseconds) {
  const UtcTime base = sys_days(year(2024) / 5 / 1) + hours(10);
  EXPECT_EQ(FormatUtcTime(base), "2024-05-01T10:00:00Z");
  // The fraction is zero-padded to three digits; 5 ms written as .5 would read back as 500 ms.
  EXPECT_EQ(FormatUtcTime(base + milliseconds(5)), "2024-05-01T10:00:00.005Z");
  EXPECT_EQ(ParseUtcTime(FormatUtcTime(base + milliseconds(999))), base + milliseconds(999));
}

}  // namespace
}  // namespace brenvik::backend_client::detail
