// Copyright 2026 The Brenvik Authors.
#include "tools/content_server/byte_range.h"

#include <gtest/gtest.h>

namespace brenvik::tools {
namespace {

// Feeds ParseRangeHeader one header text and file size per row and checks the answer it returns,
// then, for kPartial alone, the start and length it left in the out parameter. Positions count
// from 0 and the end is inclusive, so "bytes=2-5" of 10 bytes starts at 2 and is 5 - 2 + 1 = 4
// long.
TEST(ByteRangeTest, ReadsSingleRanges) {
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeAnswer answer;
    std::uint64_t start;
    std::uint64_t length;
  };
  // An end past the file is cut to it: "bytes=5-100" of 10 leaves 10 - 5 = 5 bytes. A suffix
  // counts from the end, so "bytes=-4" starts at 10 - 4 = 6.
  const Case cases[] = {
      {"bytes=0-0", 10, RangeAnswer::kPartial, 0, 1},
      {"bytes=0-9", 10, RangeAnswer::kPartial, 0, 10},
      {"bytes=2-5", 10, RangeAnswer::kPartial, 2, 4},
      {"bytes=5-100", 10, RangeAnswer::kPartial, 5, 5},
      {"bytes=9-", 10, RangeAnswer::kPartial, 9, 1},
      {"bytes=-4", 10, RangeAnswer::kPartial, 6, 4},
      {"bytes=-40", 10, RangeAnswer::kPartial, 0, 10},
      {"Bytes = 2 - 3 ", 10, RangeAnswer::kPartial, 2, 2},
      {"bytes=0-99999999999999999999999", 10, RangeAnswer::kPartial, 0, 10},
      {"bytes=10-", 10, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=10-20", 10, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 10, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=-0", 10, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAnswer::kUnsatisfiable, 0, 0},
      {"bytes=-1", 0, RangeAnswer::kUnsatisfiable, 0, 0},
      // Ignored: the whole file.
      {"bytes=5-2", 10, RangeAnswer::kWhole, 0, 0},
      {"bytes=0-1,3-4", 10, RangeAnswer::kWhole, 0, 0},
      {"items=0-1", 10, RangeAnswer::kWhole, 0, 0},
      {"bytes=a-b", 10, RangeAnswer::kWhole, 0, 0},
      {"bytes=1", 10, RangeAnswer::kWhole, 0, 0},
      {"bytes=-", 10, RangeAnswer::kWhole, 0, 0},
      {"bytes=+1-2", 10, RangeAnswer::kWhole, 0, 0},
      {"", 10, RangeAnswer::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // No row expects 77, so a kPartial answer that leaves the range unset fails below.
    ByteRange range{77, 77};
    EXPECT_EQ(ParseRangeHeader(c.header, c.size, range), c.answer);
    if (c.answer == RangeAnswer::kPartial) {
      EXPECT_EQ(range.start, c.start);
      EXPECT_EQ(range.length, c.length);
    }
  }
}

}  // namespace
}  // namespace brenvik::tools
