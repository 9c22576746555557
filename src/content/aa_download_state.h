// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string>

// The catalog update state, stored as a 32-bit integer under "Project_Catalog_State".
// AddressableSystem writes it (see addressable_system.h for every transition) and reads it once
// per launch, in the launch-time restore check, which acts on UpdateCatalogSucceed alone.
enum class AADownloadState : std::int32_t {
  None = 0,                  // no catalog update pending: the cached catalog was seeded or restored
  UpdateCatalogFailed = 1,   // the last catalog update failed
  UpdateCatalogSucceed = 2,  // catalogs updated; the labelled download is not confirmed yet
  DownloadSucceed = 3,       // nothing left to download, or downloaded and version recorded
};

// The state's name as log lines print it ("None", "UpdateCatalogSucceed", ...); a stored value
// that is none of the four prints as its decimal digits ("7", "-1").
std::string AADownloadStateName(std::int32_t value);
inline std::string AADownloadStateName(AADownloadState state) {
  return AADownloadStateName(static_cast<std::int32_t>(state));
}
