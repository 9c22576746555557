// Copyright 2026 The Brenvik Authors.
#pragma once

// The byte packer of the game module: gzip, then AES-256-CBC.
//
// `ZipUtility::CompressBytes2` turns a byte array into the packed game-module format and
// `ZipUtility::DecompressBytes2` turns it back. The format, outermost layer first:
//
//   cipher layer       AES-256-CBC under the build's key and IV, PKCS#7 padding (1 to 16 bytes,
//                      a whole block when the plaintext is a multiple of 16, zero included).
//                      No magic, header, length, stored IV or MAC.
//   compression layer  one gzip member (flags 0, mtime 0, XFL 0, OS 3; deflate level 6, 32 KiB
//                      window, memory level 8, default strategy), or nothing at all for empty
//                      data.
//   data               the module's bytes.
//
// docs/packed-module-format.md describes the bytes in full.
//
// Packing: deflate the whole input into one gzip member, then encrypt the member in one pass.
// Unpacking: decrypt the whole input and check its padding, then inflate exactly one gzip
// member, check its CRC-32 and length, and ignore whatever follows the member.
//
// Threads: both operations may run at the same time on any thread; each call makes its own
// zlib stream and cipher context and keeps nothing afterwards. The key and IV are read from
// the build settings "ZipUtility.key" and "ZipUtility.iv" (standard Base64, 44 and 24
// characters) on first use, under a lock, and kept for the life of the process.
//
//   std::vector<std::uint8_t> packed = ZipUtility::CompressBytes2(module_bytes);
//   try {
//     std::vector<std::uint8_t> module = ZipUtility::DecompressBytes2(packed);
//   } catch (const ZipUtilityError& e) {
//     // wrong key, damaged data, bad settings
//   }
//
// ---- Notes for maintainers ----
// - The key and IV are secrets of the build. They are never literals in code, never logged and
//   never part of an error message. Their decoded bytes are wiped when they are dropped.
// - The gzip header is written from an explicit gz_header so that the OS byte is 3 on every
//   host, not whatever the local zlib was built with.
// - Unpacking inflates with windowBits 16+15 (gzip only). 32+15 would auto-detect and accept a
//   zlib-wrapped stream, which the format rejects.
// - A member cut before its trailer is an error: the CRC-32 and length cannot be checked, and a
//   partial module must never be run.
// - The gzip trailer's ISIZE sizes the first output buffer; it is only a hint (the member may
//   be followed by other bytes, or lie), believed up to a small factor of the input.
// - Unpacking inflates with libdeflate, and again with zlib when libdeflate fails, so that the
//   error names what is wrong (src/platform/codec/codec.h).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// Raised by ZipUtility for every failure: bad build settings, a packed array of the wrong
// length, a failed padding check, a plaintext that is not one whole gzip member, a CRC-32 or
// length mismatch, or a failure of zlib or OpenSSL. The message says which; it never holds key
// material.
class ZipUtilityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// All members are static; the constructor exists only because the type has always had one.
class ZipUtility {
 public:
  ZipUtility() = default;

  // Packs `inputData` (any length, empty included) into the packed game-module format and
  // returns the new array, whose length is 16 * (floor(g / 16) + 1) for a g-byte gzip member.
  // Equal inputs give equal bytes. Throws ZipUtilityError when the key settings are missing or
  // malformed, or when zlib or OpenSSL fails. Does not change `inputData`.
  //
  // There is no "no array" input to reject: a span always stands for an array, and an empty
  // span is an empty array (which packs to one block of padding).
  static std::vector<std::uint8_t> CompressBytes2(std::span<const std::uint8_t> inputData);

  // Unpacks `inputData` and returns the module's bytes (empty when the compression layer is
  // empty). Throws ZipUtilityError when the input is empty or not a multiple of 16 bytes, when
  // the padding check fails (wrong key or damaged data, nearly always), when the plaintext is
  // neither empty nor a gzip member (another IV, a zlib-wrapped or raw deflate stream), when the
  // member is damaged, stops before its trailer or fails its CRC-32 or length check, and when
  // the key settings are missing or malformed. Bytes after the first member are ignored. Does
  // not change `inputData`.
  static std::vector<std::uint8_t> DecompressBytes2(std::span<const std::uint8_t> inputData);

  // Forgets the decoded key and IV, so that the next call reads the build settings again.
  // Tests only. Calls already running keep the pair they started with.
  static void ResetKeysForTesting();
};
