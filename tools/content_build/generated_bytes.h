// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <vector>

namespace brenvik::tools {

// The bytes of a "generated" manifest entry: `size` bytes that depend on `seed` and
// `extra_seed` alone, the same on every machine, so big demo bundles need no files in the
// source folder and a build stays reproducible.
//
// The stream is SplitMix64 started at seed XOR (extra_seed * 0xD1B54A32D192ED03), each 64-bit
// output written little-endian, the last one cut to fit. An extra seed of 0 leaves the stream
// of `seed` as it is; any other value changes every generated bundle (the demo uses it to make
// remote content that differs from the shipped one).
std::vector<std::uint8_t> GenerateBytes(std::uint64_t size, std::uint64_t seed,
                                        std::uint64_t extra_seed = 0);

}  // namespace brenvik::tools
