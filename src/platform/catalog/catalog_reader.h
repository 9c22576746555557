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
// A catalog of 1 MiB or more laid out as the writer lays it out (one location per line) is read
// in runs of about 512 KiB on up to 8 threads of the read's own, which end before the call
// returns; the result, every index and every error are those of a read in one run, which any
// other input gets (catalog_reader.cpp, "Reading in runs").
//
// Thread-safe: a read borrows parsers kept between reads, or makes its own while other reads
// hold them.

// Inputs above this size are refused with kTooLarge rather than read.
inline constexpr std::size_t kMaxCatalogBytes = std::size_t{512} << 20;

// Reads a catalog from its bytes; `origin` names the input in messages (a file name).
// Returns the Catalog, or kMalformed / kUnsupportedVersion / kInvalidValue / kTooLarge.
FormatResult<Catalog> ReadCatalog(std::string_view bytes, std::string_view origin = "catalog");

// Reads the catalog file at `path`. kIoError when it cannot be read; otherwise as above, with
// the path as origin.
FormatResult<Catalog> ReadCatalogFile(const std::string& path);

// ReadCatalog with the size of the runs a large input is read in (0: always in one run), for
// tests and fuzzing: either way must give the same catalog or the same error. Sets
// `*read_in_runs`, when given, to whether the catalog came from a read in runs.
FormatResult<Catalog> ReadCatalogForTesting(std::string_view bytes, std::string_view origin,
                                            std::size_t run_bytes, bool* read_in_runs = nullptr);

}  // namespace brenvik::catalog
