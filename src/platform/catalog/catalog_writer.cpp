// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_writer.h"

#include <algorithm>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/content_hash.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

using nlohmann::json;

// The sort must come first, because std::unique removes only neighbouring repeats: {"b", "a", "b"}
// becomes {"a", "b"}.
void SortUnique(std::vector<std::string>& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// Drops repeats, keeping the first of each: the order of dependencies means something.
void DropRepeats(std::vector<std::string>& texts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (auto& text : texts) {
    // insert copies the text into `seen` before it is moved out, so later repeats still compare
    // against an intact copy: {"b", "a", "b"} keeps {"b", "a"}.
    if (seen.insert(text).second) kept.push_back(std::move(text));
  }
  texts = std::move(kept);
}

json Remote(const RemoteLocationData& remote) {
  return json{{"internalName", remote.internal_name}, {"address", remote.address}};
}

// Empty lists and absent bundle data leave their field out instead of writing an empty one. The
// order of the assignments doesn't matter: nlohmann's default object keeps its keys sorted.
json LocationJson(const LocationData& location) {
  json out;
  out["primaryKey"] = location.primary_key;
  out["internalId"] = location.internal_id;
  out["provider"] = std::string(ProviderName(location.provider));
  if (!location.dependencies.empty()) out["dependencies"] = location.dependencies;
  if (!location.keys.empty()) out["keys"] = location.keys;
  if (!location.labels.empty()) out["labels"] = location.labels;
  if (location.data) {
    out["data"] = json{{"bundleName", location.data->bundle_name},
                       {"hash", location.data->hash},
                       {"size", location.data->size}};
  }
  return out;
}

std::string Dump(const json& value) {
  // Strict UTF-8: invalid text throws, and the caller turns that into a status.
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict);
}

}  // namespace

FormatResult<std::string> WriteCatalog(const CatalogData& data) {
  // Normalises a copy, so the caller's data keeps its order and repeats.
  CatalogData sorted = data;
  for (LocationData& location : sorted.locations) {
    SortUnique(location.keys);
    std::erase(location.keys, location.primary_key);
    SortUnique(location.labels);
    DropRepeats(location.dependencies);
  }
  // Stable, so locations with equal primary keys stay in input order. Dependencies are texts, not
  // positions, so moving locations around leaves them valid.
  std::stable_sort(
      sorted.locations.begin(), sorted.locations.end(),
      [](const LocationData& a, const LocationData& b) { return a.primary_key < b.primary_key; });

  std::string out;
  try {
    // The root's fields in sorted order, with "locations" written by hand so that each
    // location gets a line of its own.
    out += "{\"catalogId\":" + Dump(json(sorted.catalog_id));
    out += ",\"format\":" + Dump(json(std::string(kCatalogFormatName)));
    out += ",\"formatVersion\":" + std::to_string(kCatalogFormatVersion);
    out += ",\"locations\":[";
    for (std::size_t i = 0; i < sorted.locations.size(); ++i) {
      // The separator goes before each location, so no comma trails the last one. Two locations
      // give "[\nA,\nB\n]" and an empty list gives "[]".
      out += i == 0 ? "\n" : ",\n";
      out += Dump(LocationJson(sorted.locations[i]));
    }
    out += sorted.locations.empty() ? "]" : "\n]";
    // Both remotes are optional and come after "locations", which keeps the handwritten root in
    // sorted order; a new root field has to be slotted in by name.
    if (sorted.remote_catalog) out += ",\"remoteCatalog\":" + Dump(Remote(*sorted.remote_catalog));
    if (sorted.remote_hash) out += ",\"remoteHash\":" + Dump(Remote(*sorted.remote_hash));
    out += "}\n";
  } catch (const json::exception& e) {
    return FormatStatus(
        FormatCode::kInvalidValue,
        std::string("catalog to write holds a text that is not valid UTF-8 (") + e.what() + ")");
  }

  // The parsed catalog is dropped; just the status matters. Rules that span locations are thus
  // enforced by the reader and not repeated here.
  FormatResult<Catalog> check = ReadCatalog(out, "catalog to write");
  if (!check.ok()) return check.status();
  return out;
}

FormatResult<std::string> WriteCatalogFiles(const CatalogData& data,
                                            const std::string& catalog_path,
                                            const std::string& hash_path) {
  FormatResult<std::string> bytes = WriteCatalog(data);
  if (!bytes.ok()) return bytes.status();
  // Hashes the same string that is written below, so the hash file matches the catalog byte for
  // byte.
  std::string hash = Sha256Hex(bytes.value());
  try {
    // A failure here skips the hash write, so the old hash file stays untouched.
    engine::file::WriteAllText(catalog_path, bytes.value());
    engine::file::WriteAllText(hash_path, hash);
  } catch (const engine::FileError& e) {
    return FormatStatus(FormatCode::kIoError, e.what());
  }
  return hash;
}

std::string HashFileNameFor(std::string_view catalog_file_name) {
  constexpr std::string_view kJson = ".json";
  std::string name(catalog_file_name);
  // The match is case-sensitive: "a.json" gives "a.hash", while "a.JSON" gives "a.JSON.hash".
  if (name.size() >= kJson.size() && name.ends_with(kJson)) {
    name.resize(name.size() - kJson.size());
  }
  return name + ".hash";
}

}  // namespace brenvik::catalog
