// Copyright 2026 The Brenvik Authors.
// Fuzzes the packed-module unpacker: any bytes give the module back or a ZipUtilityError with a
// message, never a crash, a hang, another exception or a read outside the input.
//
// The first byte picks the layer the rest is aimed at: 'C' hands the bytes to DecompressBytes2
// as they are (the cipher layer: lengths and padding), anything else seals them first under the
// same key, so that the gzip layer sees the fuzzer's bytes as its member. Whatever unpacks must
// pack and unpack to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/zip_utility.h"
#include "platform/codec/aes.h"
#include "platform/engine/build_settings.h"

namespace {

// A key and IV for fuzzing only (32 and 16 bytes of 0x01 .. 0x20 and 0x21 .. 0x30).
constexpr const char* kKey = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr const char* kIv = "ISIjJCUmJygpKissLS4vMA==";

std::vector<std::uint8_t> KeyBytes(std::uint8_t first, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  brenvik::engine::BuildSettings::Set("ZipUtility.key", kKey);
  brenvik::engine::BuildSettings::Set("ZipUtility.iv", kIv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brenvik::codec::kAes256KeySize;
  using brenvik::codec::kAesBlockSize;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> packed;
  if (data[0] == 'C') {
    packed.assign(rest.begin(), rest.end());
  } else {
    static const std::vector<std::uint8_t> key = KeyBytes(0x01, kAes256KeySize);
    static const std::vector<std::uint8_t> iv = KeyBytes(0x21, kAesBlockSize);
    packed = brenvik::codec::Aes256CbcEncrypt(
        std::span<const std::uint8_t, kAes256KeySize>(key.data(), kAes256KeySize),
        std::span<const std::uint8_t, kAesBlockSize>(iv.data(), kAesBlockSize), rest);
  }
  std::vector<std::uint8_t> module;
  try {
    module = ZipUtility::DecompressBytes2(packed);
  } catch (const ZipUtilityError& e) {
    if (e.what()[0] == '\0') std::abort();
    return 0;
  }
  if (ZipUtility::DecompressBytes2(ZipUtility::CompressBytes2(module)) != module) std::abort();
  return 0;
}
