// Copyright 2026 The Brenvik Authors.
#include "content/aa_download_state.h"

// Maps a raw state number to text by matching each enumerator's underlying value; taking an
// integer lets ClearCachedCatalog log whatever number the preferences hold without casting it
// first.
std::string AADownloadStateName(std::int32_t value) {
  switch (value) {
    case static_cast<std::int32_t>(AADownloadState::None):
      return "None";
    case static_cast<std::int32_t>(AADownloadState::UpdateCatalogFailed):
      return "UpdateCatalogFailed";
    case static_cast<std::int32_t>(AADownloadState::UpdateCatalogSucceed):
      return "UpdateCatalogSucceed";
    case static_cast<std::int32_t>(AADownloadState::DownloadSucceed):
      return "DownloadSucceed";
    default:
      return std::to_string(value);
  }
}
