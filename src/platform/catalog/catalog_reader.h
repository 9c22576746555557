// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/catalog/catalog_format.h"
#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Reads a catalog file (docs/catalog-format.md) with simdjson's On-Demand parser and checks
// every rule of the format before it hands the catalog back. A catalog comes from outside
// (the content server, the cache folder), so any input gets either a Catalog or a status
// whose message names the origin, the location (index and primary key) and the rule.
//
// Checked, among others: valid JSON and UTF-8, the format name and version, required fields
// and their types, no field twice in one object, provider "bundle" or "asset", bundle data
// present exactly for bundles, hashes of 64 lowercase hex digits, bundle names and bundle
// primary keys that are safe file names (engine::file::IsSafeFileName, since they become
// path components; at most 255 bytes), well-formed placeholders in addresses, primary keys
// unique, dependencies naming bundle locations, an asset depending on at least one bundle,
// keys and labels non-empty and not repeated within a location.
//
// Fields this version does not know are skipped, so that a later version can add some.
//
// Thread-safe: a read borrows the one parser kept between reads, or makes its own while another
// read holds it.

// Inputs above this size are refused with kTooLarge rather than read.
inline constexpr std::size_t kMaxCatalogBytes = std::size_t{512} << 20;

// Reads a catalog from its bytes; `origin` names the input in messages (a file name).
// Returns the Catalog, or kMalformed / kUnsupportedVersion / kInvalidValue / kTooLarge.
FormatResult<Catalog> ReadCatalog(std::string_view bytes, std::string_view origin = "catalog");

// Reads the catalog file at `path`. kIoError when it cannot be read; otherwise as above, with
// the path as origin.
FormatResult<Catalog> ReadCatalogFile(const std::string& path);

}  // namespace brenvik::catalog
