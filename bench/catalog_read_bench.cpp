// Copyright 2026 The Brenvik Authors.
// Times the catalog reader on a catalog of 50,000 locations (about 20 MB) and, for scale,
// nlohmann::json parsing the same bytes into a document. Goal: the reader under 100 ms and at
// least 20 times faster than the document parse.
//
//   build/bench/catalog_read_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_hash.h"

namespace {

using brenvik::catalog::CatalogData;
using brenvik::catalog::LocationData;
using brenvik::catalog::ProviderKind;

constexpr int kLocations = 50'000;
constexpr int kAssetsPerBundle = 4;  // 10,000 bundles, 40,000 assets

// A catalog shaped like a game's: bundles per content group, assets with long project paths,
// a GUID key each, two labels.
CatalogData MakeCatalog() {
  CatalogData data;
  data.catalog_id = "Kestrel";
  data.remote_hash = brenvik::catalog::RemoteLocationData{
      "MainCatalogRemoteHash", "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
  data.remote_catalog = brenvik::catalog::RemoteLocationData{
      "MainCatalogRemoteCatalog", "{AddressableInfo.BaseUrl}/catalog_Kestrel.json"};
  const char* groups[] = {"characters", "environment", "ui", "audio", "effects"};
  const int bundles = kLocations / (kAssetsPerBundle + 1);
  for (int b = 0; b < bundles; ++b) {
    const std::string group = groups[b % 5];
    const std::string hash = brenvik::catalog::Sha256Hex(std::to_string(b));
    LocationData bundle;
    bundle.primary_key = fmt::format("{}_assets_all_{:05}_{}.bundle", group, b, hash.substr(0, 32));
    bundle.internal_id = "{AddressableInfo.BaseUrl}/Android/" + bundle.primary_key;
    bundle.provider = ProviderKind::kBundle;
    bundle.labels = {"AUTO_UPDATE", group};
    bundle.data = brenvik::catalog::BundleData{bundle.primary_key, hash,
                                               static_cast<std::uint64_t>(100'000 + b * 37)};
    for (int a = 0; a < kAssetsPerBundle; ++a) {
      LocationData asset;
      asset.primary_key =
          fmt::format("Assets/Content/{}/Pack_{:05}/Prefabs/Item_{:05}_{}_Variant_Final.prefab",
                      group, b, a, group);
      asset.internal_id = asset.primary_key;
      asset.provider = ProviderKind::kAsset;
      asset.dependencies = {bundle.primary_key};
      asset.keys = {brenvik::catalog::Sha256Hex(asset.primary_key).substr(0, 32)};
      asset.labels = {"AUTO_UPDATE", group};
      data.locations.push_back(std::move(asset));
    }
    data.locations.push_back(std::move(bundle));
  }
  return data;
}

template <typename F>
double MedianMilliseconds(int runs, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  auto written = brenvik::catalog::WriteCatalog(MakeCatalog());
  if (!written.ok()) {
    std::fprintf(stderr, "cannot build the catalog: %s\n", written.status().ToString().c_str());
    return 1;
  }
  const std::string& text = written.value();

  std::size_t locations = 0;
  const double ours = MedianMilliseconds(runs, [&] {
    auto read = brenvik::catalog::ReadCatalog(text, "bench catalog");
    if (!read.ok()) {
      std::fprintf(stderr, "read failed: %s\n", read.status().ToString().c_str());
      std::exit(1);
    }
    locations = read.value().size();
  });
  std::size_t elements = 0;
  const double document = MedianMilliseconds(std::max(1, runs / 3), [&] {
    nlohmann::json parsed = nlohmann::json::parse(text);
    elements = parsed["locations"].size();
  });

  const double ratio = document / ours;
  std::printf("catalog: %zu locations, %.1f MB\n", locations, text.size() / 1e6);
  std::printf("catalog reader (simdjson On-Demand, checked): %8.1f ms (median of %d)\n", ours,
              runs);
  std::printf("nlohmann::json::parse (%zu locations):       %8.1f ms (median of %d)\n", elements,
              document, std::max(1, runs / 3));
  std::printf("ratio: %.1fx\n", ratio);
  std::printf("goal: reader under 100 ms: %s; at least 20x faster: %s\n",
              ours < 100.0 ? "met" : "MISSED", ratio >= 20.0 ? "met" : "MISSED");
  return 0;
}
