// Copyright 2026 The Brenvik Authors.
#include "secrets.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace brenvik::tools::emulator {
namespace {

// Wraps OpenSSL's random source, SHA-256 and base64 encoder so that callers deal in text. Random
// bytes and digests both pass through one hex helper, and RandomId is RandomHex in capitals.
// Failures of the random source or digest throw, so no caller receives a partial secret.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return text;
}

std::string Sha256(const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(data, size, digest, &digest_size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return Hex(digest, digest_size);
}

}  // namespace

std::string RandomHex(std::size_t byte_count) {
  std::vector<unsigned char> bytes(byte_count);
  // Zero bytes skip the call, as an empty vector may have a null data pointer, and give an empty
  // string.
  if (byte_count > 0 && RAND_bytes(bytes.data(), static_cast<int>(byte_count)) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return Hex(bytes.data(), bytes.size());
}

std::string RandomId(std::size_t byte_count) {
  std::string id = RandomHex(byte_count);
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return id;
}

std::string Sha256Hex(std::string_view data) { return Sha256(data.data(), data.size()); }

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  return Sha256(data.data(), data.size());
}

std::string Base64(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * (6 / 3) = 8.
  // EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator and
  // is not counted in its result.
  std::string text(4 * ((data.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                      static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace brenvik::tools::emulator
