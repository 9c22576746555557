// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: the Content-Range header of a 206 answer.

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenvik::net::detail {

struct ContentRange {
  std::uint64_t first = 0;             // first byte position, inclusive
  std::uint64_t last = 0;              // last byte position, inclusive
  std::optional<std::uint64_t> total;  // complete length; nullopt for "*"
  bool operator==(const ContentRange&) const = default;
};

// Parses "bytes <first>-<last>/<total or *>" (white space allowed around the value and after
// "bytes"). Returns nullopt for anything else, for first > last, for last >= total, for
// numbers that do not fit 64 bits, and for the unsatisfied form "bytes */<total>".
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace brenvik::net::detail
