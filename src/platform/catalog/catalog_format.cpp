// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_format.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace brenvik::catalog {
namespace {

// Texts are copied into chunks of this size (or one chunk of their own when larger), so a
// catalog of tens of MB needs tens of allocations for its texts.
constexpr std::size_t kArenaChunkSize = 1 << 20;

}  // namespace

std::string_view ProviderName(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::kBundle:
      return "bundle";
    case ProviderKind::kAsset:
      return "asset";
  }
  // Reached only when `kind` holds a value that is neither enumerator, such as a cast 2; without
  // this return the function would run off its end, which is undefined behavior.
  return "bundle";
}

// Chains the locations that share a further key through indices into one flat vector. If locations
// 0 and 3 both carry "a" and no other keys exist, entries are {0, kNoEntry} and {3, 0}, and heads
// maps "a" to 1.
struct Catalog::KeyIndex {
  struct Entry {
    std::uint32_t location;
    std::uint32_t next;  // index into entries, or kNoEntry
  };
  // A once_flag can be neither moved nor copied, so the index sits behind a pointer that lets the
  // Catalog move.
  std::once_flag built;
  TextIndex heads;  // further key -> its last entry in entries
  std::vector<Entry> entries;
};

Catalog::Catalog() : key_index_(std::make_unique<KeyIndex>()) {}
// Defaulted here rather than in the header because destroying key_index_ needs the complete
// KeyIndex.
Catalog::~Catalog() = default;
Catalog::Catalog(Catalog&&) noexcept = default;
Catalog& Catalog::operator=(Catalog&&) noexcept = default;

// The returned view stays valid while the arena holds its chunk: chunks never grow, and growing
// arena_ moves only the pointers to them.
std::string_view Catalog::Store(std::string_view text) {
  // Before the first chunk exists, an empty text would pass the capacity test below and reach
  // arena_.back() on an empty vector.
  if (text.empty()) return {};
  // Used never exceeds capacity, so the subtraction cannot wrap. A 600-byte text with 576 bytes
  // left opens a new chunk, and those 576 stay unused.
  if (text.size() > arena_capacity_ - arena_used_) {
    std::size_t size = std::max(kArenaChunkSize, text.size());
    arena_.push_back(std::make_unique_for_overwrite<char[]>(size));
    arena_capacity_ = size;
    arena_used_ = 0;
  }
  char* out = arena_.back().get() + arena_used_;
  std::memcpy(out, text.data(), text.size());
  arena_used_ += text.size();
  return std::string_view(out, text.size());
}

std::uint32_t Catalog::IndexOf(std::string_view primary_key) const {
  if (!sorted_by_primary_key_) {
    const std::uint32_t* found = by_primary_key_.Find(primary_key);
    return found == nullptr ? kNoEntry : *found;
  }
  auto at = std::lower_bound(
      locations_.begin(), locations_.end(), primary_key,
      [](const Location& location, std::string_view key) { return location.primary_key < key; });
  // The search yields the first key not less than the one sought: looking for "b" among "a" and
  // "c" lands on "c", hence the equality test.
  if (at == locations_.end() || at->primary_key != primary_key) return kNoEntry;
  return static_cast<std::uint32_t>(at - locations_.begin());
}

const Location* Catalog::FindByPrimaryKey(std::string_view primary_key) const {
  const std::uint32_t found = IndexOf(primary_key);
  return found == kNoEntry ? nullptr : &locations_[found];
}

std::vector<std::uint32_t> Catalog::FindByKey(std::string_view key) const {
  std::vector<std::uint32_t> out;
  if (const std::uint32_t found = IndexOf(key); found != kNoEntry) out.push_back(found);
  if (key_index_ == nullptr) return out;
  KeyIndex& index = *key_index_;
  // Concurrent first callers wait here until the index is complete; later calls only read it.
  std::call_once(index.built, [&] {
    std::size_t keys = 0;
    for (const Location& location : locations_) keys += location.keys.size();
    index.heads.Reserve(keys);
    index.entries.reserve(keys);
    for (std::uint32_t at = 0; at < locations_.size(); ++at) {
      for (std::string_view further : locations_[at].keys) {
        auto entry = static_cast<std::uint32_t>(index.entries.size());
        auto [head, added] = index.heads.Insert(further, entry);
        // For a known key, *head still names the previous entry, so it must be read as `next`
        // before the new entry overwrites it.
        index.entries.push_back(KeyIndex::Entry{at, added ? kNoEntry : *head});
        *head = entry;
      }
    }
  });
  if (const std::uint32_t* head = index.heads.Find(key)) {
    for (std::uint32_t entry = *head; entry != kNoEntry; entry = index.entries[entry].next) {
      out.push_back(index.entries[entry].location);
    }
  }
  // Entries are chained newest first, and the primary key's location can sit anywhere among
  // them; no location appears twice (its keys never repeat its primary key).
  std::sort(out.begin(), out.end());
  return out;
}

// The span points into the Catalog's own storage and must not outlive it.
std::span<const std::uint32_t> Catalog::FindByLabel(std::string_view label) const {
  const std::uint32_t* id = label_ids_.Find(label);
  if (id == nullptr) return {};
  return label_locations_[*id];
}

// Copies every text, so the result does not depend on the catalog's lifetime.
CatalogData ToCatalogData(const Catalog& catalog) {
  CatalogData out;
  out.catalog_id = std::string(catalog.catalog_id());
  auto remote = [](const std::optional<RemoteLocation>& in) -> std::optional<RemoteLocationData> {
    if (!in) return std::nullopt;
    return RemoteLocationData{std::string(in->internal_name), std::string(in->address)};
  };
  out.remote_hash = remote(catalog.remote_hash());
  out.remote_catalog = remote(catalog.remote_catalog());
  out.locations.reserve(catalog.size());
  for (const Location& location : catalog.locations()) {
    LocationData data;
    data.primary_key = std::string(location.primary_key);
    data.internal_id = std::string(location.internal_id);
    data.provider = location.provider;
    for (std::uint32_t dependency : location.dependencies) {
      // Indices hold only for this catalog's order, so dependencies become primary keys, in their
      // original order because an asset's first one is its holding bundle.
      data.dependencies.emplace_back(catalog.location(dependency).primary_key);
    }
    data.keys.assign(location.keys.begin(), location.keys.end());
    data.labels.assign(location.labels.begin(), location.labels.end());
    if (location.data) {
      data.data = BundleData{std::string(location.data->bundle_name),
                             std::string(location.data->hash), location.data->size};
    }
    out.locations.push_back(std::move(data));
  }
  return out;
}

}  // namespace brenvik::catalog
