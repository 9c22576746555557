// Copyright 2026 The Brenvik Authors.
#include "tools/content_build/generated_bytes.h"

#include <algorithm>

namespace brenvik::tools {

// Fills a buffer eight bytes at a time: each round advances `state` by a fixed step, mixes a copy
// of it and stores the result low byte first.
std::vector<std::uint8_t> GenerateBytes(std::uint64_t size, std::uint64_t seed,
                                        std::uint64_t extra_seed) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::uint64_t state = seed ^ (extra_seed * 0xD1B54A32D192ED03ull);
  for (std::size_t offset = 0; offset < bytes.size(); offset += 8) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // With a size of 13 the second round starts at offset 8 and stores only 5 bytes.
    const std::size_t count = std::min<std::size_t>(8, bytes.size() - offset);
    for (std::size_t i = 0; i < count; ++i) {
      bytes[offset + i] = static_cast<std::uint8_t>(z >> (8 * i));
    }
  }
  return bytes;
}

}  // namespace brenvik::tools
