// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::runtime {

// Answer of reading, writing or registering a metadata image. The numbers are stable: they are
// logged and reported, so new codes go at the end of their group and none is ever renumbered.
enum class MetadataResult : int {
  kOk = 0,

  // The image itself (reading and writing).
  kBadMagic = 1,            // the first bytes are not "BRMI"
  kUnsupportedVersion = 2,  // a format version this reader does not know
  kTruncated = 3,           // fewer bytes than the header and its lengths promise
  kBadChecksum = 4,         // the CRC-32 does not match the bytes
  kMalformed = 5,           // lengths disagree, trailing bytes, reserved field not zero
  kInvalidName = 6,         // a name is empty, too long, not UTF-8 or holds control characters
  kDuplicateExport = 7,     // the same export name twice in one image

  // Registration with the runtime.
  kUnsupportedMode = 20,    // a registration mode the runtime does not know
  kAlreadyRegistered = 21,  // consistent mode, and the library is registered already
  kOutOfMemory = 22,        // memory ran out while reading the image or storing its record
};

// Short lower-case name of a result for log lines ("ok", "bad magic", ...); "unknown" for a
// number outside the set.
std::string_view MetadataResultName(MetadataResult result);

// Supplementary metadata for one ahead-of-time compiled library: its file name and the names
// it exports. The byte layout is described in docs/metadata-image-format.md.
struct MetadataImage {
  std::string library_name;
  std::vector<std::string> exports;  // in image order; no duplicates

  bool operator==(const MetadataImage&) const = default;
};

inline constexpr std::uint16_t kMetadataImageVersion = 1;
// The longest library or export name, in bytes (names are stored with a 16-bit length).
inline constexpr std::size_t kMaxMetadataNameBytes = 0xFFFF;

// Reads an image. On kOk stores the library name and its exports in `*image`; on any other
// code leaves `*image` unchanged. Accepts any bytes: never throws, never reads past `bytes`.
MetadataResult ReadMetadataImage(std::span<const std::uint8_t> bytes,
                                 MetadataImage* image) noexcept;

// Writes `image` in the current format version. On kOk replaces `*bytes` with the image; on
// kInvalidName, kDuplicateExport or kMalformed (more exports than the format can count) leaves
// `*bytes` unchanged. What it writes, ReadMetadataImage reads back equal.
MetadataResult WriteMetadataImage(const MetadataImage& image, std::vector<std::uint8_t>* bytes);

}  // namespace brenvik::runtime
