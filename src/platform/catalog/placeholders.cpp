// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/placeholders.h"

#include <optional>

namespace brenvik::catalog {
namespace {

// Finds placeholders such as "{A.B}" in a text and checks, lists or replaces them.
// CheckPlaceholders, PlaceholderNames and ExpandPlaceholders share one scan: find the next "{",
// let NameLength measure the name behind it, then continue just past the "}". The first malformed
// placeholder ends the scan with the status from BadSyntax, and no partial result is returned.
bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentifierChar(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Length of the placeholder's name starting at `text[begin]` (just after "{") up to, not
// including, its "}", or nullopt when what follows is not a well-formed placeholder.
std::optional<std::size_t> NameLength(std::string_view text, std::size_t begin) {
  std::size_t i = begin;
  int parts = 0;
  while (true) {
    // Runs at the start of each part, so "{}", "{A.}" and "{A..B}" all fail here, as does a text
    // that ends after "{" or ".".
    if (i >= text.size() || !IsIdentifierStart(text[i])) return std::nullopt;
    while (i < text.size() && IsIdentifierChar(text[i])) ++i;
    ++parts;
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '}') break;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
  // A name needs at least one dot: "{A}" has one part and is refused, "{A.B}" has two and gives
  // length 3.
  if (parts < 2) return std::nullopt;
  return i - begin;
}

FormatStatus BadSyntax(std::string_view text, std::size_t at) {
  return FormatStatus(FormatCode::kMalformed, "bad placeholder at offset " + std::to_string(at) +
                                                  " in \"" + std::string(text) +
                                                  "\" (write {Name.Field})");
}

}  // namespace

FormatStatus CheckPlaceholders(std::string_view text) {
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i)) {
    auto length = NameLength(text, i + 1);
    if (!length) return BadSyntax(text, i);
    // Skips the name and both braces: for "{A.B}/x" the length is 3, so the search resumes at
    // offset 5, on the "/".
    i += *length + 2;
  }
  return FormatStatus::Ok();
}

bool HasPlaceholders(std::string_view text) { return text.find('{') != std::string_view::npos; }

FormatResult<std::vector<std::string>> PlaceholderNames(std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i)) {
    auto length = NameLength(text, i + 1);
    if (!length) return BadSyntax(text, i);
    std::string name(text.substr(i + 1, *length));
    bool seen = false;
    // A linear search keeps the names in order of first appearance without a second container.
    for (const std::string& known : names) seen = seen || known == name;
    if (!seen) names.push_back(std::move(name));
    i += *length + 2;
  }
  return names;
}

FormatResult<std::string> ExpandPlaceholders(std::string_view text, const PlaceholderTable& table) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', done)) {
    auto length = NameLength(text, i + 1);
    if (!length) return BadSyntax(text, i);
    std::string_view name = text.substr(i + 1, *length);
    // The table's std::less<> comparator allows this lookup by string_view without building a
    // std::string.
    auto found = table.find(name);
    if (found == table.end()) {
      return FormatStatus(FormatCode::kNotFound, "no value for placeholder {" + std::string(name) +
                                                     "} in \"" + std::string(text) + "\"");
    }
    out.append(text.substr(done, i - done));
    out.append(found->second);
    // `done` is an offset into `text`, not `out`, so a "{" inside an inserted value is not
    // expanded again.
    done = i + *length + 2;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace brenvik::catalog
