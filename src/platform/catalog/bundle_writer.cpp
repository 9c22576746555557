// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/bundle_writer.h"

#include <algorithm>
#include <cstring>

#include <simdjson.h>

#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

// Writes into a buffer sized up front: plain stores at a cursor instead of vector inserts,
// which also keeps GCC 12's -Wstringop-overflow false positives on inserts out of the way.
class ByteCursor {
 public:
  explicit ByteCursor(std::vector<std::uint8_t>& out) : out_(out) {}

  // Does no bounds check: Build must size the buffer for exactly what it writes. Empty input
  // returns early because its pointer may be null, which memcpy does not allow.
  void Bytes(const void* data, std::size_t size) {
    if (size == 0) return;
    std::memcpy(out_.data() + at_, data, size);
    at_ += size;
  }
  void Zeros(std::size_t size) { at_ += size; }  // the buffer starts zeroed
  void Le32(std::uint32_t value) { LeN(value, 4); }
  void Le64(std::uint64_t value) { LeN(value, 8); }

 private:
  void LeN(std::uint64_t value, int size) {
    // Lowest byte first on any host: 258 written with size 4 gives 02 01 00 00.
    for (int i = 0; i < size; ++i) out_[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  std::vector<std::uint8_t>& out_;
  std::size_t at_ = 0;
};

}  // namespace

// All checks come before the first change, so a refused asset leaves the writer as it was. They
// match the reader's rules for names and kinds.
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
  // The set takes its copy first, because the next line moves `name` away.
  names_.insert(name);
  assets_.push_back(Asset{std::move(name), kind, std::move(bytes)});
  return FormatStatus::Ok();
}

FormatStatus BundleWriter::Add(std::string name, AssetKind kind, std::string_view bytes) {
  return Add(std::move(name), kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> BundleWriter::Build() const {
  // Sorts pointers, so the assets' bytes are not copied and the writer stays unchanged. Names are
  // unique, so the order is fully determined even though std::sort is not stable.
  std::vector<const Asset*> sorted;
  sorted.reserve(assets_.size());
  for (const Asset& asset : assets_) sorted.push_back(&asset);
  std::sort(sorted.begin(), sorted.end(),
            [](const Asset* a, const Asset* b) { return a->name < b->name; });

  // Sizes are summed first because the header and the offsets come before the data. For "a" with 5
  // bytes and "bc" with 10, the index takes 25 + 26 = 51 bytes, data begins at 32 + 51 = 83 and
  // the file has 98 bytes.
  std::uint64_t index_size = 0;
  std::uint64_t data_size = 0;
  for (const Asset* asset : sorted) {
    index_size += kBundleIndexEntryFixedSize + asset->name.size();
    data_size += asset->bytes.size();
  }
  const std::uint64_t data_begin = kBundleHeaderSize + index_size;
  const std::uint64_t file_size = data_begin + data_size;

  std::vector<std::uint8_t> out(static_cast<std::size_t>(file_size));
  ByteCursor cursor(out);
  cursor.Bytes(kBundleMagic.data(), kBundleMagic.size());
  cursor.Le32(kBundleFormatVersion);
  cursor.Le32(static_cast<std::uint32_t>(sorted.size()));
  cursor.Le64(index_size);
  cursor.Le64(file_size);

  std::uint64_t offset = data_begin;
  for (const Asset* asset : sorted) {
    const std::uint8_t kind = static_cast<std::uint8_t>(asset->kind);
    cursor.Bytes(&kind, 1);
    // Reserved bytes; the reader refuses an entry where they are not zero.
    cursor.Zeros(3);
    cursor.Le32(static_cast<std::uint32_t>(asset->name.size()));
    cursor.Le64(offset);
    cursor.Le64(asset->bytes.size());
    cursor.Bytes(asset->name.data(), asset->name.size());
    // Gives each asset the place right after the one before it: in the example above, "a" gets
    // offset 83 and "bc" gets 88.
    offset += asset->bytes.size();
  }
  // Must walk the same sorted order as the index loop, or the recorded offsets would point at
  // other assets' bytes.
  for (const Asset* asset : sorted) cursor.Bytes(asset->bytes.data(), asset->bytes.size());
  return out;
}

// Turns a FileError into a status; other exceptions, such as a failed allocation in Build, pass
// through to the caller.
FormatStatus BundleWriter::WriteFile(const std::string& path) const {
  try {
    engine::file::WriteAllBytes(path, Build());
  } catch (const engine::FileError& e) {
    return FormatStatus(FormatCode::kIoError, e.what());
  }
  return FormatStatus::Ok();
}

}  // namespace brenvik::catalog
