// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::reflection {

// A member name as callers hand it over: a text, or null. Every way of writing null (nullptr,
// std::nullopt, a null `const char*`, an empty std::optional) gives a null name, so a null
// name can be reported as an error instead of reaching std::string_view's constructor.
//
// Holds a view: the text must outlive the MemberName, which a call argument always does.
class MemberName {
 public:
  MemberName(std::nullptr_t) {}   // NOLINT: implicit by design
  MemberName(std::nullopt_t) {}   // NOLINT
  MemberName(const char* text) {  // NOLINT
    if (text != nullptr) text_ = std::string_view(text);
  }
  MemberName(std::string_view text) : text_(text) {}                      // NOLINT
  MemberName(const std::string& text) : text_(std::string_view(text)) {}  // NOLINT
  MemberName(const std::optional<std::string>& text) {                    // NOLINT
    if (text.has_value()) text_ = std::string_view(*text);
  }
  MemberName(std::optional<std::string_view> text) : text_(text) {}  // NOLINT

  bool IsNull() const { return !text_.has_value(); }
  // The name; empty text when null.
  std::string_view View() const { return text_.value_or(std::string_view()); }

 private:
  std::optional<std::string_view> text_;
};

}  // namespace brenvik::reflection
