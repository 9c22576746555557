// Copyright 2026 The Brenvik Authors.
#include "platform/codec/base64.h"

#include <algorithm>

#include "platform/codec/aes.h"

namespace brenvik::codec {
namespace {

// The 6-bit value of a standard Base64 character, or -1.
int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::size_t> DecodeBase64(std::string_view text, std::span<std::uint8_t> out) {
  // Wipes the whole of `out`, including bytes already written from earlier groups, on each failing
  // path.
  const auto fail = [&]() -> std::optional<std::size_t> {
    SecureWipe(out);
    return std::nullopt;
  };
  if (text.size() % 4 != 0) return fail();
  std::size_t padding = 0;
  // Non-empty text has at least four characters here, so the index size - 2 is valid. "TQ==" gives
  // 2, "TWE=" gives 1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t decoded = text.size() / 4 * 3 - padding;
  // Checking the size before the loop is what keeps the writes to `out` below within bounds.
  if (decoded > out.size()) return fail();

  std::size_t written = 0;
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last = group + 4 == text.size();
    const std::size_t data_chars = last ? 4 - padding : 4;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int sextet = 0;
      if (i < data_chars) {
        sextet = SextetOf(text[group + i]);
        if (sextet < 0) return fail();  // '=' inside the text lands here too
      }
      // Padding positions shift in zeros, so each group fills 24 bits: "TWE=" becomes 0x4D6100, of
      // which the top two bytes, 0x4D and 0x61, are written.
      bits = bits << 6 | static_cast<std::uint32_t>(sextet);
    }
    const std::size_t bytes = data_chars - 1;  // 4 chars: 3 bytes, 3: 2, 2: 1
    for (std::size_t i = 0; i < bytes; ++i) {
      out[written++] = static_cast<std::uint8_t>(bits >> (16 - 8 * i));
    }
  }
  // Equals `decoded`; on success, bytes of `out` beyond this count keep their old contents.
  return written;
}

std::string EncodeBase64(std::span<const std::uint8_t> data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < data.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - at);
    std::uint32_t group = static_cast<std::uint32_t>(data[at]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(data[at + 1]) << 8;
    if (n > 2) group |= data[at + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace brenvik::codec
