// Copyright 2026 The Brenvik Authors.
#include "tools/content_server/byte_range.h"

#include <optional>

namespace brenvik::tools {
namespace {

// Decimal digits only; numbers too large for 64 bits saturate, which keeps their meaning
// ("past any end") without overflow.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is the overflow check solved for `value`, so it cannot overflow itself. Once
    // saturated, `value` fails it for every later digit and stays at the maximum, while the loop
    // still rejects a non-digit further on.
    if (value > (UINT64_MAX - digit) / 10) {
      value = UINT64_MAX;
    } else {
      value = value * 10 + digit;
    }
  }
  return value;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Folds only `a`, so `b` must be given in lower case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

RangeAnswer ParseRangeHeader(std::string_view header, std::uint64_t size, ByteRange& range) {
  header = Trim(header);
  const std::size_t equals = header.find('=');
  if (equals == std::string_view::npos) return RangeAnswer::kWhole;
  if (!EqualsIgnoringCase(Trim(header.substr(0, equals)), "bytes")) return RangeAnswer::kWhole;
  std::string_view spec = Trim(header.substr(equals + 1));
  if (spec.find(',') != std::string_view::npos) return RangeAnswer::kWhole;
  // The first dash splits the text. In "1-2-3" the second part is "2-3", which ParseNumber
  // rejects, so the whole file is served.
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::kWhole;
  std::string_view first_text = Trim(spec.substr(0, dash));
  std::string_view last_text = Trim(spec.substr(dash + 1));

  if (first_text.empty()) {  // suffix: the last n bytes
    std::optional<std::uint64_t> suffix = ParseNumber(last_text);
    if (!suffix) return RangeAnswer::kWhole;
    if (*suffix == 0 || size == 0) return RangeAnswer::kUnsatisfiable;
    // For a file of 200 bytes, "-50" gives start 150 and length 50, and "-500" is cut to start 0
    // and length 200.
    const std::uint64_t length = *suffix < size ? *suffix : size;
    range = ByteRange{size - length, length};
    return RangeAnswer::kPartial;
  }
  std::optional<std::uint64_t> first = ParseNumber(first_text);
  if (!first) return RangeAnswer::kWhole;
  std::uint64_t last = UINT64_MAX;
  if (!last_text.empty()) {
    std::optional<std::uint64_t> parsed = ParseNumber(last_text);
    // Tested before the size, so "200-100" is ignored even for a 50-byte file instead of being
    // answered with 416.
    if (!parsed || *parsed < *first) return RangeAnswer::kWhole;
    last = *parsed;
  }
  if (*first >= size) return RangeAnswer::kUnsatisfiable;
  // The check above has ruled out a size of 0, so `size - 1` cannot wrap. For 100 bytes, "90-200"
  // ends at 99 and has length 10.
  if (last > size - 1) last = size - 1;
  range = ByteRange{*first, last - *first + 1};
  return RangeAnswer::kPartial;
}

}  // namespace brenvik::tools
