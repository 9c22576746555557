// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::tools {

// One byte range of a file: `length` bytes from `start`.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeAnswer {
  kWhole,          // serve the whole file (no usable single range was asked for)
  kPartial,        // serve `range` with 206
  kUnsatisfiable,  // answer 416
};

// Reads a Range header for a file of `size` bytes. Single ranges in bytes only:
//   "bytes=a-b"  bytes a to b (b cut to the last byte); 416 when a is past the end
//   "bytes=a-"   from a to the end; 416 when a is past the end
//   "bytes=-n"   the last n bytes (all of a shorter file); 416 when n is 0 or the file empty
// Anything else (several ranges, another unit, a > b, text that is not a range) is ignored,
// as HTTP allows, and the whole file is served. Sets `range` only for kPartial.
RangeAnswer ParseRangeHeader(std::string_view header, std::uint64_t size, ByteRange& range);

}  // namespace brenvik::tools
