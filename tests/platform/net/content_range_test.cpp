// Copyright 2026 The Brenvik Authors.
#include "platform/net/content_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenvik::net::detail {
namespace {

// Positions are zero-based and the last one is inclusive, so "0-99/100" is a whole file of 100
// bytes and 100 would already lie past its end. Any fault rejects the whole value; no partial
// range comes back.
TEST(ContentRangeTest, ParsesTheSatisfiedFormOnly) {
  struct Case {
    std::string value;
    // An empty outer optional means rejected. An empty size inside a range means that the total
    // was given as "*", so the last position has no end to be checked against.
    std::optional<ContentRange> expected;
  };
  const Case cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 40000-99999/100000", ContentRange{40000, 99999, 100000}},
      {"  bytes   5-5/6 ", ContentRange{5, 5, 6}},
      {"bytes 10-19/*", ContentRange{10, 19, std::nullopt}},
      {"bytes 18446744073709551614-18446744073709551614/18446744073709551615",
       ContentRange{18446744073709551614ull, 18446744073709551614ull, 18446744073709551615ull}},
      {"bytes */100", std::nullopt},      // the 416 form
      {"bytes 10-9/100", std::nullopt},   // first after last
      {"bytes 0-100/100", std::nullopt},  // last past the end
      {"bytes 0-99/", std::nullopt},
      {"bytes 0-99", std::nullopt},
      {"bytes -5-10/100", std::nullopt},
      {"bytes 0-99/100x", std::nullopt},
      {"bytes=0-99/100", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"bytes 99999999999999999999-1/2", std::nullopt},  // does not fit 64 bits
      {"", std::nullopt},
      {"bytes", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make leading spaces and the empty value visible in a failure message.
    SCOPED_TRACE("'" + c.value + "'");
    EXPECT_EQ(ParseContentRange(c.value), c.expected);
  }
}

}  // namespace
}  // namespace brenvik::net::detail
