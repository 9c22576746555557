// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brenvik::tools::emulator {

// `byte_count` bytes from the system's cryptographic random source, as lower-case hex text
// (twice as long). Throws std::runtime_error when the source fails.
std::string RandomHex(std::size_t byte_count);

// A fresh identifier of upper-case hex text, `byte_count` random bytes long (account and entity
// identifiers: 8 bytes, 16 characters).
std::string RandomId(std::size_t byte_count = 8);

// SHA-256 of `data` as lower-case hex text (64 characters).
std::string Sha256Hex(std::string_view data);
std::string Sha256Hex(std::span<const std::uint8_t> data);

// Standard base64 (with padding) of `data`.
std::string Base64(std::span<const std::uint8_t> data);

}  // namespace brenvik::tools::emulator
