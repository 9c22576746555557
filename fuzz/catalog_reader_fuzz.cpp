// Copyright 2026 The Brenvik Authors.
// Fuzzes the catalog reader: any bytes give a Catalog or a status, never a crash, a hang or an
// exception, and the same one whether read in one run or in runs. A catalog that reads is then
// looked up by every key and label it has (the index maps must agree with the locations), and
// written back: what the writer accepts must read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::catalog;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FormatResult<Catalog> read = ReadCatalog(bytes, "fuzz");
  // Read in runs of a few bytes (so that any line may start one), the same bytes must give
  // the same catalog or the same error.
  FormatResult<Catalog> in_runs = ReadCatalogForTesting(bytes, "fuzz", 16);
  if (read.ok() != in_runs.ok()) std::abort();
  if (!read.ok()) {
    if (read.status().message().empty()) std::abort();
    if (read.status().message() != in_runs.status().message()) std::abort();
    return 0;
  }
  const Catalog& catalog = read.value();
  if (!(ToCatalogData(catalog) == ToCatalogData(in_runs.value()))) std::abort();
  for (std::uint32_t i = 0; i < catalog.size(); ++i) {
    const Location& location = catalog.location(i);
    if (catalog.FindByPrimaryKey(location.primary_key) != &location) std::abort();
    for (std::uint32_t dependency : location.dependencies) {
      if (dependency >= catalog.size() || !catalog.location(dependency).data) std::abort();
    }
    for (std::string_view key : location.keys) {
      bool found = false;
      for (std::uint32_t index : catalog.FindByKey(key)) found = found || index == i;
      if (!found) std::abort();
    }
    for (std::string_view label : location.labels) {
      bool found = false;
      for (std::uint32_t index : catalog.FindByLabel(label)) found = found || index == i;
      if (!found) std::abort();
    }
  }
  FormatResult<std::string> written = WriteCatalog(ToCatalogData(catalog));
  if (written.ok() && !ReadCatalog(written.value(), "rewritten").ok()) std::abort();
  return 0;
}
