// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brenvik::codec {

// Decodes standard Base64 with padding (RFC 4648, alphabet A-Z a-z 0-9 + /) into `out` and
// returns the number of bytes written. The text must be a whole number of 4-character groups,
// with "=" only as the last one or two characters of the last group; no blanks or line breaks.
// Returns nullopt when the text is not such Base64 or decodes to more than `out.size()` bytes;
// `out` is then all zeros, so a half-decoded secret never stays behind. Empty text gives 0.
// (The unused low bits of the last character are not checked, as most decoders do.)
std::optional<std::size_t> DecodeBase64(std::string_view text, std::span<std::uint8_t> out);

// Encodes `data` as standard Base64 with padding, the form DecodeBase64 reads back.
std::string EncodeBase64(std::span<const std::uint8_t> data);

}  // namespace brenvik::codec
