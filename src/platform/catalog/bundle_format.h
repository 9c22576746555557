// Copyright 2026 The Brenvik Authors.
#pragma once

// The bundle format: one file holding named assets (docs/bundle-format.md).
//
// A bundle starts with a fixed header, then an index of its assets, then the assets' bytes.
// The index sits at a known place (right after the header) and says where each asset's bytes
// are, so a reader reads header and index once and each asset only when asked for it.
//
//   offset  size  field (integers little-endian)
//   0       8     magic "BRVKBNDL"
//   8       4     format version (1)
//   12      4     number of assets
//   16      8     index size in bytes; the index starts at offset 32
//   24      8     size of the whole file in bytes
//
// Each index entry: kind (1 byte), 3 zero bytes, name length (4), offset of the asset's bytes
// from the start of the file (8), their size (8), then the name (UTF-8, 1 to 1024 bytes).
// Entries are sorted by name in byte order, each name once. The bytes of the assets follow
// the index, in index order, with nothing between them.
//
// An asset is a text asset (its bytes, as the catalog system hands them to code: metadata
// blobs, the packed game module) or a prefab (the JSON of an object hierarchy,
// docs/prefab-format.md, kept as bytes; the bundle does not look inside).
//
// BundleWriter (bundle_writer.h) writes them, reproducibly; BundleReader (bundle_reader.h)
// checks them on open and reads assets on demand.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvik::catalog {

inline constexpr std::array<char, 8> kBundleMagic = {'B', 'R', 'V', 'K', 'B', 'N', 'D', 'L'};
inline constexpr std::uint32_t kBundleFormatVersion = 1;
inline constexpr std::size_t kBundleHeaderSize = 32;
inline constexpr std::size_t kBundleIndexEntryFixedSize = 24;  // before the name
inline constexpr std::size_t kMaxAssetNameBytes = 1024;

// What an asset's bytes are. Stored as one byte; 0 and unknown values are refused.
enum class AssetKind : std::uint8_t {
  kTextAsset = 1,  // bytes handed out as they are
  kPrefab = 2,     // prefab JSON (an object hierarchy), kept as bytes
};

std::string_view AssetKindName(AssetKind kind);  // "text", "prefab"

// One asset of a bundle, as its index describes it.
struct AssetEntry {
  std::string name;
  AssetKind kind = AssetKind::kTextAsset;
  std::uint64_t offset = 0;  // from the start of the file
  std::uint64_t size = 0;
};

}  // namespace brenvik::catalog
