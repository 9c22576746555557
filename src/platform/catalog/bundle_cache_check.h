// Copyright 2026 The Brenvik Authors.
#pragma once

// The bundle cache's check after a restart. Downloads move bundles into the cache without a
// flush of their own, under an unsynced marker in the cache folder
// (DownloadRequest::unsynced_marker in platform/net/http_types.h); the marker goes once one
// barrier has put them all on storage. A marker that holds another boot id than the current
// one means the machine went down before that barrier: any bundle of the cache may be cut,
// empty or missing. Such a launch checks every cached "<bundle name>/<hash>/__data" before
// the catalog system uses it (its SHA-256 against the folder's hash, and its size against a
// loaded catalog's when one names it), removes those that fail and every part file, makes the
// removals durable, and then removes the marker. A missing bundle is downloaded again like any
// other that is not cached.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace brenvik::catalog {

// The marker's file name inside the bundle cache folder.
inline constexpr const char* kUnsyncedMarkerName = ".unsynced";

struct BundleCacheCheck {
  bool ran = false;  // a marker from another boot was found
  int checked = 0;   // cached bundles looked at
  int removed = 0;   // bundles and part files removed
};

// `sizes`: the sizes the loaded catalogs give, by bundle name and hash. `boot_id_file`: where
// the current boot id is read (net::kBootIdFile outside tests). Main thread, at
// initialisation; reads every cached bundle when it runs. Never throws.
BundleCacheCheck CheckBundleCacheAfterRestart(
    const std::string& cache_folder, const std::string& boot_id_file,
    const std::map<std::pair<std::string, std::string>, std::uint64_t>& sizes);

}  // namespace brenvik::catalog
