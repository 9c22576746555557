// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalog/bundle_format.h"
#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Reads a bundle (bundle_format.h). Opening reads and checks the header and the whole index:
// magic, version, the recorded file size against the real one, the asset count against the
// index size, each entry inside the index, known kinds, zero reserved bytes, every asset's
// bytes after the index and inside the file, names of 1 to 1024 bytes of valid UTF-8, sorted
// and each once. A bundle that fails any check is refused with a status; no input crashes the
// reader or makes it read outside the file.
//
// The assets' bytes are read only when asked for, from the file (pread) or from the bytes the
// reader was given. A file that shrinks after it was opened gives kTruncated on read.
//
// Move-only. The const methods may be called from several threads at once.
//
//   auto open = BundleReader::OpenFile(path);
//   if (!open.ok()) return Fail(open.status());
//   auto bytes = open.value().ReadAsset("GameDataFile");
class BundleReader {
 public:
  class Source;  // where the bytes come from: a file or a buffer

  // kIoError when the file cannot be opened; kMalformed (not a bundle, broken index),
  // kUnsupportedVersion, kTruncated (shorter than its header says) otherwise.
  static FormatResult<BundleReader> OpenFile(const std::string& path);
  // The same checks over bytes in memory; `origin` names them in messages.
  static FormatResult<BundleReader> FromBytes(std::vector<std::uint8_t> bytes,
                                              std::string origin = "bundle");

  BundleReader(BundleReader&&) noexcept;
  BundleReader& operator=(BundleReader&&) noexcept;
  BundleReader(const BundleReader&) = delete;
  BundleReader& operator=(const BundleReader&) = delete;
  ~BundleReader();

  // The assets, sorted by name.
  std::span<const AssetEntry> assets() const { return assets_; }
  // The asset of this name, or nullptr.
  const AssetEntry* Find(std::string_view name) const;
  // The asset's bytes. kNotFound for an unknown name; kIoError or kTruncated when the file
  // cannot be read (changed since it was opened).
  FormatResult<std::vector<std::uint8_t>> ReadAsset(std::string_view name) const;
  // `entry` must be one of assets().
  FormatResult<std::vector<std::uint8_t>> ReadAsset(const AssetEntry& entry) const;

  std::uint64_t file_size() const { return file_size_; }
  const std::string& origin() const { return origin_; }

 private:
  BundleReader(std::unique_ptr<Source> source, std::string origin);
  static FormatResult<BundleReader> Open(std::unique_ptr<Source> source, std::string origin);

  std::unique_ptr<Source> source_;
  std::string origin_;
  std::uint64_t file_size_ = 0;
  std::vector<AssetEntry> assets_;
};

}  // namespace brenvik::catalog
