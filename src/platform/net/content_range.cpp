// Copyright 2026 The Brenvik Authors.
#include "platform/net/content_range.h"

#include <charconv>

namespace brenvik::net::detail {
namespace {

// Parses the value of a Content-Range header into first, last and total without allocating.
// ParseContentRange trims the value, checks the unit, then eats the text from the left: TakeNumber
// strips each number and the parser strips the separator after it. A failure at any step returns
// nullopt, so a caller never gets a half-filled range.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Reads decimal digits at the start of `text`; at least one, all consumed from `text`.
std::optional<std::uint64_t> TakeNumber(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::uint64_t value = 0;
  // A number past 64 bits, such as 18446744073709551616, makes from_chars report an error, so it
  // is refused and not wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc() || end != text.data() + digits) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  std::string_view text = Trim(value);
  constexpr std::string_view kUnit = "bytes";
  // The `<=` guarantees a character after the unit, which makes the index text[kUnit.size()]
  // valid.
  if (text.size() <= kUnit.size() || text.substr(0, kUnit.size()) != kUnit ||
      !IsSpace(text[kUnit.size()])) {
    return std::nullopt;
  }
  text = Trim(text.substr(kUnit.size()));

  ContentRange range;
  const auto first = TakeNumber(text);
  if (!first || text.empty() || text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  const auto last = TakeNumber(text);
  if (!last || text.empty() || text.front() != '/') return std::nullopt;
  text.remove_prefix(1);
  range.first = *first;
  range.last = *last;
  if (text == "*") {
    range.total = std::nullopt;
  } else {
    const auto total = TakeNumber(text);
    // Leftover text refuses the value: "0-9/10x" leaves "x".
    if (!total || !text.empty()) return std::nullopt;
    range.total = *total;
  }
  if (range.first > range.last) return std::nullopt;
  // `last` is inclusive, so a total of 10 allows 9 at most.
  if (range.total && range.last >= *range.total) return std::nullopt;
  return range;
}

}  // namespace brenvik::net::detail
