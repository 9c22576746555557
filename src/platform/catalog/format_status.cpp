// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Turns status codes and raw input text into the strings shown in messages. FormatStatus::ToString
// builds its text from the name FormatCodeName gives, a colon and the stored message, so an ok
// status prints as plain "ok". QuoteText stands apart from both and makes one piece of input
// printable.
std::string_view FormatCodeName(FormatCode code) {
  switch (code) {
    case FormatCode::kOk:
      return "ok";
    case FormatCode::kIoError:
      return "io error";
    case FormatCode::kTooLarge:
      return "too large";
    case FormatCode::kMalformed:
      return "malformed";
    case FormatCode::kUnsupportedVersion:
      return "unsupported version";
    case FormatCode::kTruncated:
      return "truncated";
    case FormatCode::kInvalidValue:
      return "invalid value";
    case FormatCode::kNotFound:
      return "not found";
  }
  // Reached for a number that matches no enumerator, such as one cast from an int.
  return "unknown";
}

std::string QuoteText(std::string_view text) {
  constexpr std::size_t kMaxShown = 80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMaxShown; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as control bytes;
    // as it is, UTF-8 bytes pass through unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMaxShown) out += "...";
  out += "\"";
  return out;
}

std::string FormatStatus::ToString() const {
  if (ok()) return "ok";
  std::string text(FormatCodeName(code_));
  text += ": ";
  text += message_;
  return text;
}

}  // namespace brenvik::catalog
