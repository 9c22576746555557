// Copyright 2026 The Brenvik Authors.
// Times the catalog reader against nlohmann::json parsing the same bytes into a document, on
// catalogs of 50,000 locations (about 20 MB) and 200,000 locations (about 78 MB), the two
// alternating run by run so that both see the same machine. Goals: at least 20 times faster
// than the document parse at both sizes, and 200,000 locations under 100 ms.
//
// Then the peak memory of reading a catalog of about 200 MB from a file (goal: at most twice
// its size): a fresh process (this program again, with --read) reads the file with
// ReadCatalogFile and reports its peak resident size (VmHWM of /proc/self/status, reset
// through /proc/self/clear_refs just before the read), printed beside that of a process that
// reads an empty catalog.
//
//   build/bench/catalog_read_bench [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_hash.h"
#include "platform/engine/file_system.h"

namespace {

using brenvik::catalog::CatalogData;
using brenvik::catalog::LocationData;
using brenvik::catalog::ProviderKind;

constexpr int kAssetsPerBundle = 4;  // a fifth of the locations are bundles

// A catalog shaped like a game's: bundles per content group, assets with long project paths,
// a GUID key each, two labels; `locations` of them in all.
CatalogData MakeCatalog(int locations) {
  CatalogData data;
  data.catalog_id = "Kestrel";
  data.remote_hash = brenvik::catalog::RemoteLocationData{
      "MainCatalogRemoteHash", "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
  data.remote_catalog = brenvik::catalog::RemoteLocationData{
      "MainCatalogRemoteCatalog", "{AddressableInfo.BaseUrl}/catalog_Kestrel.json"};
  const char* groups[] = {"characters", "environment", "ui", "audio", "effects"};
  const int bundles = locations / (kAssetsPerBundle + 1);
  data.locations.reserve(static_cast<std::size_t>(locations));
  for (int b = 0; b < bundles; ++b) {
    const std::string group = groups[b % 5];
    const std::string hash = brenvik::catalog::Sha256Hex(std::to_string(b));
    LocationData bundle;
    bundle.primary_key = fmt::format("{}_assets_all_{:06}_{}.bundle", group, b, hash.substr(0, 32));
    bundle.internal_id = "{AddressableInfo.BaseUrl}/Android/" + bundle.primary_key;
    bundle.provider = ProviderKind::kBundle;
    bundle.labels = {"AUTO_UPDATE", group};
    bundle.data = brenvik::catalog::BundleData{bundle.primary_key, hash,
                                               static_cast<std::uint64_t>(100'000 + b * 37)};
    for (int a = 0; a < kAssetsPerBundle; ++a) {
      LocationData asset;
      asset.primary_key =
          fmt::format("Assets/Content/{}/Pack_{:06}/Prefabs/Item_{:05}_{}_Variant_Final.prefab",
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

std::string WrittenCatalog(int locations) {
  auto written = brenvik::catalog::WriteCatalog(MakeCatalog(locations));
  if (!written.ok()) {
    std::fprintf(stderr, "cannot build the catalog: %s\n", written.status().ToString().c_str());
    std::exit(1);
  }
  return std::move(written).value();
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <typename F>
double Milliseconds(F&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Times the reader and the document parse on `locations` locations, alternating; returns
// whether the goals are met.
bool CompareWithDocumentParse(int locations, int runs, double time_goal_ms) {
  const std::string text = WrittenCatalog(locations);
  std::vector<double> ours;
  std::vector<double> peer;
  std::size_t read_locations = 0;
  std::size_t parsed_locations = 0;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(Milliseconds([&] {
      auto read = brenvik::catalog::ReadCatalog(text, "bench catalog");
      if (!read.ok()) {
        std::fprintf(stderr, "read failed: %s\n", read.status().ToString().c_str());
        std::exit(1);
      }
      read_locations = read.value().size();
    }));
    peer.push_back(Milliseconds([&] {
      nlohmann::json parsed = nlohmann::json::parse(text);
      parsed_locations = parsed["locations"].size();
    }));
  }
  const double ours_ms = Median(ours);
  const double peer_ms = Median(peer);
  const double ratio = peer_ms / ours_ms;
  std::printf("catalog of %zu locations, %.1f MB (medians of %d alternating runs):\n",
              read_locations, text.size() / 1e6, runs);
  std::printf("  catalog reader (simdjson On-Demand, checked): %8.1f ms (best %.1f)\n", ours_ms,
              *std::min_element(ours.begin(), ours.end()));
  std::printf("  nlohmann::json::parse (%zu locations):    %8.1f ms (best %.1f)\n",
              parsed_locations, peer_ms, *std::min_element(peer.begin(), peer.end()));
  bool met = ratio >= 20.0;
  std::printf("  ratio: %.1fx; goal at least 20x: %s", ratio, met ? "met" : "MISSED");
  if (time_goal_ms > 0) {
    const bool in_time = ours_ms < time_goal_ms;
    std::printf("; under %.0f ms: %s", time_goal_ms, in_time ? "met" : "MISSED");
    met = met && in_time;
  }
  std::printf("\n");
  return met;
}

// The peak resident size of this process in KB since the last ResetPeakMemory, or -1.
long PeakKilobytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  }
  std::fclose(status);
  return peak;
}

bool ResetPeakMemory() {
  std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  const bool done = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && done;
}

// Runs this program with --read `path` and returns the peak resident size in KB it reports,
// or -1.
long PeakKilobytesOfReading(const char* self, const std::string& path) {
  const std::string command = std::string("'") + self + "' --read '" + path + "'";
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long peak = -1;
  if (std::fscanf(child, "%ld", &peak) != 1) peak = -1;
  return ::pclose(child) == 0 ? peak : -1;
}

bool MeasurePeakMemory(const char* self) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("catalog_read_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string large = (dir / "large.json").string();
  const std::string empty = (dir / "empty.json").string();
  // 510,000 locations make about 200 MB.
  const std::string text = WrittenCatalog(510'000);
  const double megabytes = text.size() / 1e6;
  brenvik::engine::file::WriteAllText(large, text);
  CatalogData no_locations;
  no_locations.catalog_id = "Empty";
  brenvik::engine::file::WriteAllText(empty, brenvik::catalog::WriteCatalog(no_locations).value());
  const long base_kb = PeakKilobytesOfReading(self, empty);
  const long peak_kb = PeakKilobytesOfReading(self, large);
  std::filesystem::remove_all(dir);
  if (base_kb < 0 || peak_kb < 0) {
    std::fprintf(stderr, "the reading process failed\n");
    return false;
  }
  const double peak_mb = peak_kb * 1024 / 1e6;
  const double ratio = peak_mb / megabytes;
  std::printf("catalog file of %.1f MB read by ReadCatalogFile in a fresh process:\n", megabytes);
  std::printf("  peak resident size: %.1f MB (a process reading an empty catalog: %.1f MB)\n",
              peak_mb, base_kb * 1024 / 1e6);
  std::printf("  %.2fx the catalog's size; goal at most 2x: %s\n", ratio,
              ratio <= 2.0 ? "met" : "MISSED");
  return ratio <= 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    // The peak is counted from here, so that what the process held before does not count.
    if (!ResetPeakMemory()) return 1;
    auto read = brenvik::catalog::ReadCatalogFile(argv[2]);
    if (!read.ok()) {
      std::fprintf(stderr, "read failed: %s\n", read.status().ToString().c_str());
      return 1;
    }
    std::printf("%ld\n", PeakKilobytes());
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  bool met = CompareWithDocumentParse(50'000, runs, 0);
  met = CompareWithDocumentParse(200'000, runs, 100.0) && met;
  met = MeasurePeakMemory(argv[0]) && met;
  std::printf("all goals: %s\n", met ? "met" : "MISSED");
  return 0;
}
