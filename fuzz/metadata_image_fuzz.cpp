// Copyright 2026 The Brenvik Authors.
// Fuzzes the metadata image reader and the runtime's registration: any bytes, never a crash, a
// hang or an exception. The checksum stops most mutations early, so each input is also read a
// second time with its last four bytes replaced by the right CRC-32, which lets the fuzzer reach
// the body's lengths and names.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/runtime/metadata_image.h"
#include "platform/runtime/runtime.h"

namespace {

void Check(std::span<const std::uint8_t> bytes) {
  using brenvik::runtime::MetadataImage;
  using brenvik::runtime::MetadataResult;
  MetadataImage image;
  if (brenvik::runtime::ReadMetadataImage(bytes, &image) != MetadataResult::kOk) return;
  // What was read writes back to the very same bytes.
  std::vector<std::uint8_t> written;
  if (brenvik::runtime::WriteMetadataImage(image, &written) != MetadataResult::kOk ||
      written.size() != bytes.size() ||
      !std::equal(written.begin(), written.end(), bytes.begin())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  Check(bytes);
  if (size >= 16) {
    std::vector<std::uint8_t> fixed(data, data + size);
    const uLong crc = crc32_z(0L, fixed.data(), size - 4);
    for (int i = 0; i < 4; ++i) fixed[size - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    Check(fixed);
    brenvik::runtime::Runtime runtime;
    runtime.RegisterMetadata(fixed, brenvik::runtime::MetadataMode::kSuperset);
    runtime.RegisterMetadata(fixed, brenvik::runtime::MetadataMode::kConsistent);
  }
  return 0;
}
