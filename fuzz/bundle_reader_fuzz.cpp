// Copyright 2026 The Brenvik Authors.
// Fuzzes the bundle reader: any bytes give a reader or a status, never a crash, a hang, an
// exception or a read outside the input. Every asset of a bundle that opens must read, with
// exactly the size its index entry gives, and be found by its name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/catalog/bundle_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::catalog;
  FormatResult<BundleReader> open =
      BundleReader::FromBytes(std::vector<std::uint8_t>(data, data + size), "fuzz");
  if (!open.ok()) {
    if (open.status().message().empty()) std::abort();
    return 0;
  }
  const BundleReader& reader = open.value();
  if (reader.file_size() != size) std::abort();
  for (const AssetEntry& entry : reader.assets()) {
    if (reader.Find(entry.name) != &entry) std::abort();
    FormatResult<std::vector<std::uint8_t>> bytes = reader.ReadAsset(entry);
    if (!bytes.ok() || bytes.value().size() != entry.size) std::abort();
    if (entry.offset + entry.size > size) std::abort();
  }
  if (reader.ReadAsset("\xff no such asset").ok()) std::abort();
  return 0;
}
