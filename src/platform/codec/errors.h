// Copyright 2026 The Brenvik Authors.
#pragma once

#include <stdexcept>
#include <string>

namespace brenvik::codec {

// What went wrong in a codec call. The numbers are stable: add new codes at the end, never
// renumber or reuse one.
enum class CodecErrorCode {
  // The library failed to set up or ran out of memory; the input may be fine.
  kInternal = 1,
  // Decompression: the input does not start with a gzip header (a zlib-wrapped or raw deflate
  // stream included).
  kNotGzip = 2,
  // Decompression: the member stops before the end of its trailer.
  kTruncated = 3,
  // Decompression: the trailer's CRC-32 does not match the data.
  kBadCrc = 4,
  // Decompression: the trailer's length does not match the data.
  kBadLength = 5,
  // Decompression: the deflate data is damaged.
  kBadDeflate = 6,
  // Decryption: the ciphertext is empty or not a whole number of 16-byte blocks.
  kBadCipherLength = 7,
  // Decryption: the last block does not end in valid PKCS#7 padding (wrong key or damage).
  kBadPadding = 8,
  // Signing: the private key is not a PEM Ed25519 private key.
  kBadKey = 9,
};

// Raised by every codec call that fails. `what()` says what failed in a lower-case phrase
// without a trailing period, meant to follow a caller's prefix; it never holds key material or
// the data.
class CodecError : public std::runtime_error {
 public:
  CodecError(CodecErrorCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}

  CodecErrorCode code() const { return code_; }
  bool IsNotGzip() const { return code_ == CodecErrorCode::kNotGzip; }
  bool IsTruncated() const { return code_ == CodecErrorCode::kTruncated; }
  bool IsBadPadding() const { return code_ == CodecErrorCode::kBadPadding; }

 private:
  CodecErrorCode code_;
};

}  // namespace brenvik::codec
