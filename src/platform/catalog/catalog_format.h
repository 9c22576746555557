// Copyright 2026 The Brenvik Authors.
#pragma once

// The content catalog format: what a catalog holds, in memory, once read.
//
// A catalog is a JSON file (docs/catalog-format.md) that lists the content the catalog system
// can load. Each entry is a location:
//
//   - a bundle location stands for one bundle file: its primary key names the bundle (and its
//     file among the shipped bundles), its internal identifier is the address it is loaded
//     from (a remote address may start with "{AddressableInfo.BaseUrl}", see placeholders.h),
//     and its data are the bundle request options: the bundle's name, the hex SHA-256 of the
//     bundle file and its size in bytes. The bundle cache keeps a downloaded bundle at
//     "<cache folder>/<bundle name>/<hash>/__data", which is why name and hash are checked
//     as path components when the catalog is read.
//   - an asset location stands for one asset inside a bundle: its internal identifier is the
//     asset's name in the bundle, and its dependencies name bundle locations, the first being
//     the bundle that holds the asset.
//
// A location is found by its primary key, by any of its further keys, and by its labels
// ("AUTO_UPDATE"). The catalog also carries the addresses of its own remote copy and of the
// remote hash file, each with a fixed internal name; the runtime finds the main catalog's
// remote hash by the name kMainCatalogRemoteHashName.
//
// Flow: the content build fills a CatalogData and hands it to WriteCatalog (catalog_writer.h),
// which sorts it and writes reproducible bytes; the hash file holds Sha256Hex of those bytes
// (content_hash.h). The runtime reads the file with ReadCatalog (catalog_reader.h) into a
// Catalog, which every rule of the format has been checked on, and looks locations up in it.
//
// Threads: a Catalog is immutable once read, so any thread may read it; the reader itself
// keeps no shared state.
//
//   FormatResult<Catalog> read = ReadCatalogFile(cache_path);
//   if (!read.ok()) return Fail(read.status());
//   const Catalog& catalog = read.value();
//   for (std::uint32_t index : catalog.FindByLabel("AUTO_UPDATE")) {
//     const Location& location = catalog.location(index);
//     if (location.data) Download(location.internal_id, location.data->hash);
//   }
//
// ---- Notes for maintainers ----
// - A Catalog's texts are string_views into storage that the Catalog owns: the input bytes
//   themselves for texts written without escapes (most of them), an arena of large chunks
//   for the unescaped copies of the others. Reading tens of MB thus costs a few allocations
//   instead of one per text. Moving a Catalog keeps every view valid; copying is deleted.
//   A catalog read in runs keeps each run's keys, labels and dependencies where the run put
//   them (run_texts_, run_dependencies_); the locations' spans point there.
// - The index maps (TextIndex: flat, open addressing) hold views into the same storage. The
//   reader builds the one of labels, and the one of primary keys only for a catalog whose
//   locations are not in primary key order (the writer's order, searched by bisection). The
//   one of further keys is built on the first FindByKey (once, under a std::once_flag, so
//   concurrent readers stay safe), since the runtime looks few keys up and the reader
//   already checks keys within a location.
// - Keep this header, catalog_reader.cpp, catalog_writer.cpp and docs/catalog-format.md in
//   step: a rule is only real when the reader enforces it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalog/text_index.h"

namespace brenvik::catalog {

inline constexpr std::string_view kCatalogFormatName = "brenvik.catalog";
inline constexpr int kCatalogFormatVersion = 1;

// Internal names of the main catalog's remote locations. The runtime looks the main catalog's
// remote hash file up by kMainCatalogRemoteHashName.
inline constexpr std::string_view kMainCatalogRemoteHashName = "MainCatalogRemoteHash";
inline constexpr std::string_view kMainCatalogRemoteCatalogName = "MainCatalogRemoteCatalog";

// What loads a location. Written as "bundle" or "asset" in the file.
enum class ProviderKind : std::uint8_t {
  kBundle = 0,  // a whole bundle file
  kAsset = 1,   // one asset inside a bundle
};

std::string_view ProviderName(ProviderKind kind);  // "bundle", "asset"

// ---- A catalog as read: views into the Catalog's own storage ----

// The data of a bundle location: its bundle request options.
struct BundleInfo {
  std::string_view bundle_name;  // a safe file name
  std::string_view hash;         // 64 lowercase hex digits: SHA-256 of the bundle file
  std::uint64_t size = 0;        // bytes of the bundle file
};

struct Location {
  std::string_view primary_key;
  std::string_view internal_id;
  ProviderKind provider = ProviderKind::kBundle;
  // Indices into Catalog::locations() of bundle locations; for an asset the first one is the
  // bundle that holds it. Empty for a bundle location.
  std::span<const std::uint32_t> dependencies;
  // Further keys the location is found by, besides its primary key; sorted, unique.
  std::span<const std::string_view> keys;
  std::span<const std::string_view> labels;  // sorted, unique
  std::optional<BundleInfo> data;            // set exactly for bundle locations
};

// A remote file of the catalog: its internal name and its address (may hold placeholders).
struct RemoteLocation {
  std::string_view internal_name;
  std::string_view address;
};

class CatalogParser;

// A catalog as read and checked by ReadCatalog. Immutable; move-only.
class Catalog {
 public:
  Catalog();
  ~Catalog();
  Catalog(Catalog&&) noexcept;
  Catalog& operator=(Catalog&&) noexcept;
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  std::string_view catalog_id() const { return catalog_id_; }
  // The remote hash file and the remote copy of this catalog; absent for a catalog that has
  // no remote copy.
  const std::optional<RemoteLocation>& remote_hash() const { return remote_hash_; }
  const std::optional<RemoteLocation>& remote_catalog() const { return remote_catalog_; }

  std::span<const Location> locations() const { return locations_; }
  std::size_t size() const { return locations_.size(); }
  // `index` < size().
  const Location& location(std::uint32_t index) const { return locations_[index]; }

  // The location with this primary key, or nullptr.
  const Location* FindByPrimaryKey(std::string_view primary_key) const;
  // Indices of the locations found by `key` (a primary key or a further key), in catalog
  // order; empty when none.
  std::vector<std::uint32_t> FindByKey(std::string_view key) const;
  // Indices of the locations with this label, in catalog order; empty when none.
  std::span<const std::uint32_t> FindByLabel(std::string_view label) const;
  // Every label of the catalog, in the order first seen.
  std::span<const std::string_view> labels() const { return label_names_; }

 private:
  friend class CatalogParser;

  static constexpr std::uint32_t kNoEntry = 0xffffffffu;
  // The further keys' index, built on the first FindByKey (catalog_format.cpp).
  struct KeyIndex;

  std::string_view Store(std::string_view text);
  // The index of the location with this primary key, or kNoEntry.
  std::uint32_t IndexOf(std::string_view primary_key) const;

  std::unique_ptr<char[]> input_;  // the bytes read, which most texts point into
  std::vector<std::unique_ptr<char[]>> arena_;
  std::size_t arena_used_ = 0;      // bytes used in arena_.back()
  std::size_t arena_capacity_ = 0;  // size of arena_.back()

  std::string_view catalog_id_;
  std::optional<RemoteLocation> remote_hash_;
  std::optional<RemoteLocation> remote_catalog_;
  std::vector<Location> locations_;
  std::vector<std::uint32_t> dependency_storage_;
  std::vector<std::string_view> key_storage_;
  std::vector<std::string_view> label_storage_;
  // The same for a catalog read in runs, one of each per run.
  std::vector<std::vector<std::string_view>> run_texts_;
  std::vector<std::vector<std::uint32_t>> run_dependencies_;

  // Locations in primary key order (as the writer puts them) are found by binary search;
  // others through by_primary_key_, which is left empty for sorted ones.
  bool sorted_by_primary_key_ = true;
  TextIndex by_primary_key_;             // primary key -> location
  std::unique_ptr<KeyIndex> key_index_;  // null only in a moved-from Catalog
  TextIndex label_ids_;                  // label -> index into label_names_ and label_locations_
  std::vector<std::string_view> label_names_;
  std::vector<std::vector<std::uint32_t>> label_locations_;
};

// ---- A catalog to write: owned values, as the content build fills them ----

struct BundleData {
  std::string bundle_name;
  std::string hash;  // Sha256Hex of the bundle file
  std::uint64_t size = 0;
  bool operator==(const BundleData&) const = default;
};

struct LocationData {
  std::string primary_key;
  std::string internal_id;
  ProviderKind provider = ProviderKind::kBundle;
  std::vector<std::string> dependencies;  // primary keys of bundle locations, in order
  std::vector<std::string> keys;          // further keys; order and repeats do not matter
  std::vector<std::string> labels;        // order and repeats do not matter
  std::optional<BundleData> data;         // required for bundles, absent for assets
  bool operator==(const LocationData&) const = default;
};

struct RemoteLocationData {
  std::string internal_name;
  std::string address;
  bool operator==(const RemoteLocationData&) const = default;
};

struct CatalogData {
  std::string catalog_id;
  std::optional<RemoteLocationData> remote_hash;
  std::optional<RemoteLocationData> remote_catalog;
  std::vector<LocationData> locations;  // any order; the writer sorts by primary key
  bool operator==(const CatalogData&) const = default;
};

// The owned form of a read catalog (locations in file order, dependencies as primary keys).
CatalogData ToCatalogData(const Catalog& catalog);

}  // namespace brenvik::catalog
