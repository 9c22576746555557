// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalog/bundle_format.h"
#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Collects named assets and writes them as one bundle (bundle_format.h).
//
// The output depends on the assets alone: they are written sorted by name whatever the order
// they were added in, and the file holds no time stamp or other outside value, so the same
// assets always give the same bytes (and the same hash in the catalog).
//
// Not thread-safe; one writer per bundle.
//
//   BundleWriter writer;
//   writer.Add("GameDataFile", AssetKind::kTextAsset, packed_module);
//   writer.Add("UI_EM_Update", AssetKind::kPrefab, prefab_json);
//   FormatStatus written = writer.WriteFile(out_path);
class BundleWriter {
 public:
  BundleWriter() = default;
  BundleWriter(const BundleWriter&) = delete;
  BundleWriter& operator=(const BundleWriter&) = delete;

  // Adds an asset. kInvalidValue, and nothing added, when the name is empty, longer than
  // kMaxAssetNameBytes, not valid UTF-8 or already added, or the kind is not one of AssetKind.
  FormatStatus Add(std::string name, AssetKind kind, std::vector<std::uint8_t> bytes);
  FormatStatus Add(std::string name, AssetKind kind, std::string_view bytes);

  std::size_t size() const { return assets_.size(); }

  // The bundle's bytes.
  std::vector<std::uint8_t> Build() const;
  // Writes the bundle to `path` atomically (a reader never sees half a bundle). kIoError when
  // it cannot be written.
  FormatStatus WriteFile(const std::string& path) const;

 private:
  struct Asset {
    std::string name;
    AssetKind kind;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Asset> assets_;
  std::set<std::string, std::less<>> names_;  // the names in assets_
};

}  // namespace brenvik::catalog
