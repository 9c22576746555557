// Copyright 2026 The Brenvik Authors.
// Fuzzes the catalog reader: any bytes give a Catalog or a status, never a crash, a hang or an
// exception. A catalog that reads is then looked up by every key and label it has (the index
// maps must agree with the locations), and written back: what the writer accepts must read.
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
  if (!read.ok()) {
    if (read.status().message().empty()) std::abort();
    return 0;
  }
  const Catalog& catalog = read.value();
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
