// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/bundle_writer.h"

#include <algorithm>

#include <simdjson.h>

#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

void StoreLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void StoreLe64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

FormatStatus BundleWriter::Add(std::string name, AssetKind kind, std::vector<std::uint8_t> bytes) {
  if (name.empty() || name.size() > kMaxAssetNameBytes) {
    return FormatStatus(FormatCode::kInvalidValue,
                        "asset name " + QuoteText(name) + " must hold 1 to " +
                            std::to_string(kMaxAssetNameBytes) + " bytes");
  }
  if (!simdjson::validate_utf8(name.data(), name.size())) {
    return FormatStatus(FormatCode::kInvalidValue,
                        "asset name " + QuoteText(name) + " is not valid UTF-8");
  }
  if (kind != AssetKind::kTextAsset && kind != AssetKind::kPrefab) {
    return FormatStatus(FormatCode::kInvalidValue,
                        "asset " + QuoteText(name) + " has an unknown kind");
  }
  if (names_.contains(name)) {
    return FormatStatus(FormatCode::kInvalidValue,
                        "asset name " + QuoteText(name) + " is already in the bundle");
  }
  names_.insert(name);
  assets_.push_back(Asset{std::move(name), kind, std::move(bytes)});
  return FormatStatus::Ok();
}

FormatStatus BundleWriter::Add(std::string name, AssetKind kind, std::string_view bytes) {
  return Add(std::move(name), kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> BundleWriter::Build() const {
  std::vector<const Asset*> sorted;
  sorted.reserve(assets_.size());
  for (const Asset& asset : assets_) sorted.push_back(&asset);
  std::sort(sorted.begin(), sorted.end(),
            [](const Asset* a, const Asset* b) { return a->name < b->name; });

  std::uint64_t index_size = 0;
  std::uint64_t data_size = 0;
  for (const Asset* asset : sorted) {
    index_size += kBundleIndexEntryFixedSize + asset->name.size();
    data_size += asset->bytes.size();
  }
  const std::uint64_t data_begin = kBundleHeaderSize + index_size;
  const std::uint64_t file_size = data_begin + data_size;

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(file_size));
  out.insert(out.end(), kBundleMagic.begin(), kBundleMagic.end());
  StoreLe32(out, kBundleFormatVersion);
  StoreLe32(out, static_cast<std::uint32_t>(sorted.size()));
  StoreLe64(out, index_size);
  StoreLe64(out, file_size);

  std::uint64_t offset = data_begin;
  for (const Asset* asset : sorted) {
    out.push_back(static_cast<std::uint8_t>(asset->kind));
    out.insert(out.end(), 3, 0);
    StoreLe32(out, static_cast<std::uint32_t>(asset->name.size()));
    StoreLe64(out, offset);
    StoreLe64(out, asset->bytes.size());
    out.insert(out.end(), asset->name.begin(), asset->name.end());
    offset += asset->bytes.size();
  }
  for (const Asset* asset : sorted) out.insert(out.end(), asset->bytes.begin(), asset->bytes.end());
  return out;
}

FormatStatus BundleWriter::WriteFile(const std::string& path) const {
  try {
    engine::file::WriteAllBytes(path, Build());
  } catch (const engine::FileError& e) {
    return FormatStatus(FormatCode::kIoError, e.what());
  }
  return FormatStatus::Ok();
}

}  // namespace brenvik::catalog
