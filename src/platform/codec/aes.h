// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/codec/errors.h"

namespace brenvik::codec {

inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kAesBlockSize = 16;

// Borrowed for the call only; nothing is kept afterwards.
using Aes256Key = std::span<const std::uint8_t, kAes256KeySize>;
using AesIv = std::span<const std::uint8_t, kAesBlockSize>;

// Encrypts `plain` (any length, empty included) with AES-256 in CBC mode, the first block
// chained to `iv`, after PKCS#7 padding of 1 to 16 bytes (a whole block when the length is a
// multiple of 16). The result holds 16 * (floor(n / 16) + 1) bytes for n plain bytes.
// Throws CodecError (kInternal) only when the cipher cannot be set up.
std::vector<std::uint8_t> Aes256CbcEncrypt(Aes256Key key, AesIv iv,
                                           std::span<const std::uint8_t> plain);

// Decrypts what Aes256CbcEncrypt wrote and removes the padding. Throws CodecError with
// kBadCipherLength when `cipher` is empty or not a whole number of blocks, kBadPadding when
// the last block's padding is not valid PKCS#7 (a wrong key or IV's last block, or damaged
// data, nearly always), and kInternal when the cipher cannot be set up. A wrong IV alone
// changes only the first block and is not detected here.
std::vector<std::uint8_t> Aes256CbcDecrypt(Aes256Key key, AesIv iv,
                                           std::span<const std::uint8_t> cipher);

// Overwrites `bytes` with zeros in a way the compiler cannot drop, for buffers that held keys.
void SecureWipe(std::span<std::uint8_t> bytes);

}  // namespace brenvik::codec
