// Copyright 2026 The Brenvik Authors.
// Times the catalog reader on a catalog of 50,000 locations (about 20 MB) and, for scale,
// nlohmann::json parsing the same bytes into a document. Goal: the reader under 100 ms and at
// least 20 times faster than the document parse. Also shows the floor under the reader:
// copying the bytes into a padded buffer and walking every value with simdjson On-Demand,
// with no check and nothing kept.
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
#include <simdjson.h>

#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_hash.h"

namespace {

using brenvik::catalog::CatalogData;
using brenvik::catalog::LocationData;
using brenvik::catalog::ProviderKind;

// Builds a synthetic catalog in memory, writes it out as JSON text once, then times three ways of
// going through that same text: the checked reader, a bare simdjson walk and a full nlohmann
// parse. Building and writing finish before the first clock starts, so only reading is measured.
// TimeRuns calls each lambda repeatedly and reduces the durations to a Timing, while the lambdas
// leave their counts in locals of main for the report. The goals are judged on the medians.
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
  // Each round adds one bundle and its assets, so 50,000 / (4 + 1) = 10,000 rounds give 50,000
  // locations. The division rounds down: a kLocations that is not a multiple of 5 yields slightly
  // fewer.
  const int bundles = kLocations / (kAssetsPerBundle + 1);
  for (int b = 0; b < bundles; ++b) {
    const std::string group = groups[b % 5];
    // Hashing the index, rather than drawing random bytes, gives the same catalog each time the
    // program runs, so separate runs can be compared.
    const std::string hash = brenvik::catalog::Sha256Hex(std::to_string(b));
    LocationData bundle;
    // For b = 7 the group is groups[7 % 5], "ui", and the key is "ui_assets_all_00007_" plus the
    // first 32 of the hash's 64 hex digits, then ".bundle".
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
    // Moved only after the inner loop, because each asset copies bundle.primary_key. In the list a
    // bundle therefore follows the assets that depend on it.
    data.locations.push_back(std::move(bundle));
  }
  return data;
}

namespace od = simdjson::ondemand;

// Visits every value of `value`; returns how many there are, 0 on an error.
std::size_t WalkValues(od::value value) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return 0;
  // Containers count themselves as well as their contents, and object keys are not counted:
  // {"a":[1,2]} gives 1 for the object, 1 for the array and 2 for the numbers, 4 in all.
  std::size_t count = 1;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return 0;
    for (auto field : object) {
      od::field f;
      if (std::move(field).get(f) != simdjson::SUCCESS) return 0;
      count += WalkValues(f.value());
    }
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) return 0;
    for (auto element : array) {
      od::value e;
      if (std::move(element).get(e) != simdjson::SUCCESS) return 0;
      count += WalkValues(e);
    }
  } else {
    // The scalar was already counted above and its token is not empty, so this adds 0. The call
    // makes the walk touch the raw text without decoding a number or string.
    count += value.raw_json_token().empty() ? 1 : 0;
  }
  return count;
}

struct Timing {
  double median = 0;  // ms
  double best = 0;    // ms; steadier than the median on a busy machine
};

// The end time is taken after `run` returns, so destroying what the callable holds locally is part
// of the measured time. `runs` must be at least 1, or there would be no time to pick; main clamps
// it.
template <typename F>
Timing TimeRuns(int runs, F&& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 9 runs the median is index 4, the true middle. With an even count it is the upper of the
  // two middle times, so 2 runs report the slower one.
  return Timing{times[times.size() / 2], times.front()};
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number becomes 0 in atoi and is raised to 1 here.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  auto written = brenvik::catalog::WriteCatalog(MakeCatalog());
  if (!written.ok()) {
    std::fprintf(stderr, "cannot build the catalog: %s\n", written.status().ToString().c_str());
    return 1;
  }
  const std::string& text = written.value();

  std::size_t locations = 0;
  const Timing ours = TimeRuns(runs, [&] {
    auto read = brenvik::catalog::ReadCatalog(text, "bench catalog");
    if (!read.ok()) {
      std::fprintf(stderr, "read failed: %s\n", read.status().ToString().c_str());
      std::exit(1);
    }
    locations = read.value().size();
  });
  // Kept outside the lambda so that its internal buffers are reused: the first run pays for
  // allocating them, later ones do not.
  od::parser parser;
  std::size_t values = 0;
  const Timing floor = TimeRuns(runs, [&] {
    // On-Demand needs readable padding after the input, hence the copy. The document and its
    // values point into this buffer, so it must outlive them.
    simdjson::padded_string padded(text);
    od::document document;
    od::value root;
    if (parser.iterate(padded).get(document) != simdjson::SUCCESS ||
        document.get_value().get(root) != simdjson::SUCCESS) {
      std::fprintf(stderr, "simdjson walk failed\n");
      std::exit(1);
    }
    values = WalkValues(root);
  });
  std::size_t elements = 0;
  // The slow parse gets a third of the runs, but at least one: 9 gives 3, and 2 gives 1 rather
  // than 0.
  const Timing document = TimeRuns(std::max(1, runs / 3), [&] {
    nlohmann::json parsed = nlohmann::json::parse(text);
    elements = parsed["locations"].size();
  });

  // Above 1 means the reader is faster: medians of 2000 ms and 80 ms give 25, which meets the 20x
  // goal. A missed goal is only printed; the exit code stays 0.
  const double ratio = document.median / ours.median;
  std::printf("catalog: %zu locations, %.1f MB\n", locations, text.size() / 1e6);
  std::printf("catalog reader (simdjson On-Demand, checked): %8.1f ms (median of %d, best %.1f)\n",
              ours.median, runs, ours.best);
  std::printf("nlohmann::json::parse (%zu locations):       %8.1f ms (median of %d, best %.1f)\n",
              elements, document.median, std::max(1, runs / 3), document.best);
  std::printf("floor: copy and simdjson walk (%zu values):   %8.1f ms (median of %d, best %.1f)\n",
              values, floor.median, runs, floor.best);
  std::printf("ratio: %.1fx (of the best times: %.1fx)\n", ratio, document.best / ours.best);
  std::printf("goal: reader under 100 ms: %s; at least 20x faster: %s\n",
              ours.median < 100.0 ? "met" : "MISSED", ratio >= 20.0 ? "met" : "MISSED");
  return 0;
}
