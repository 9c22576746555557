// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string>
#include <string_view>

#include "platform/catalog/catalog_format.h"
#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Writes catalogs for the content build.
//
// The bytes depend on the data alone, never on time, the machine or the order the build
// enumerated its inputs: locations are sorted by primary key (byte order), keys and labels
// are sorted and repeats dropped (a key equal to the primary key too), repeated dependencies
// are dropped keeping the first, object fields are in sorted order, there are no time stamps,
// and each location sits on a line of its own so that catalogs diff well.
//
// The writer holds its output to the reader's rules: it reads back what it wrote and refuses
// data the reader would refuse, so a written catalog always reads.

// The catalog bytes for `data`, or kInvalidValue / kMalformed naming what breaks a rule (the
// message then refers to locations by their sorted position and primary key).
FormatResult<std::string> WriteCatalog(const CatalogData& data);

// Writes the catalog to `catalog_path` and its hash file (Sha256Hex of the catalog bytes, no
// line break) to `hash_path`, each atomically, the catalog first. Returns the hash. kIoError
// when a file cannot be written.
FormatResult<std::string> WriteCatalogFiles(const CatalogData& data,
                                            const std::string& catalog_path,
                                            const std::string& hash_path);

// The hash file's name for a catalog file's name: "catalog_Kestrel.json" ->
// "catalog_Kestrel.hash". A name that does not end in ".json" gets ".hash" appended.
std::string HashFileNameFor(std::string_view catalog_file_name);

}  // namespace brenvik::catalog
