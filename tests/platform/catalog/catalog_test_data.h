// Copyright 2026 The Brenvik Authors.
#pragma once

// Canned catalogs for the catalog format tests.

#include <algorithm>
#include <string>

#include "platform/catalog/catalog_format.h"
#include "platform/catalog/content_hash.h"

namespace brenvik::catalog::testing {

inline BundleData Bundle(const std::string& name, std::uint64_t size) {
  return BundleData{name, Sha256Hex(name), size};
}

// A main catalog as the start-up uses it: two remote bundles, the code module and metadata
// blobs in one, the update prompt in the other, every bundle under "AUTO_UPDATE".
inline CatalogData SampleCatalog() {
  CatalogData data;
  data.catalog_id = "Kestrel";
  data.remote_hash = RemoteLocationData{std::string(kMainCatalogRemoteHashName),
                                        "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
  data.remote_catalog = RemoteLocationData{std::string(kMainCatalogRemoteCatalogName),
                                           "{AddressableInfo.BaseUrl}/catalog_Kestrel.json"};

  LocationData code;
  code.primary_key = "code_bundle";
  code.internal_id = "{AddressableInfo.BaseUrl}/code_bundle.bundle";
  code.provider = ProviderKind::kBundle;
  code.labels = {"AUTO_UPDATE"};
  code.data = Bundle("code_bundle", 4096);

  LocationData ui;
  ui.primary_key = "ui_bundle";
  ui.internal_id = "{AddressableInfo.BaseUrl}/ui_bundle.bundle";
  ui.provider = ProviderKind::kBundle;
  ui.labels = {"AUTO_UPDATE", "UI"};
  ui.data = Bundle("ui_bundle", 512);

  LocationData game;
  game.primary_key = "GameDataFile";
  game.internal_id = "GameDataFile";
  game.provider = ProviderKind::kAsset;
  game.dependencies = {"code_bundle"};

  LocationData prompt;
  prompt.primary_key = "UI_EM_Update";
  prompt.internal_id = "UI_EM_Update";
  prompt.provider = ProviderKind::kAsset;
  prompt.dependencies = {"ui_bundle", "code_bundle"};
  prompt.keys = {"ui/update_prompt"};
  prompt.labels = {"UI"};

  data.locations = {code, ui, game, prompt};
  for (int i = 0; i < 8; ++i) {
    LocationData blob;
    blob.primary_key = "AOTDataFile" + std::to_string(i);
    blob.internal_id = blob.primary_key;
    blob.provider = ProviderKind::kAsset;
    blob.dependencies = {"code_bundle"};
    blob.keys = {"aot"};
    data.locations.push_back(blob);
  }
  return data;
}

// `data` as WriteCatalog orders it: locations by primary key.
inline CatalogData Sorted(CatalogData data) {
  std::sort(
      data.locations.begin(), data.locations.end(),
      [](const LocationData& a, const LocationData& b) { return a.primary_key < b.primary_key; });
  for (auto& location : data.locations) {
    std::sort(location.keys.begin(), location.keys.end());
    std::sort(location.labels.begin(), location.labels.end());
  }
  return data;
}

}  // namespace brenvik::catalog::testing
