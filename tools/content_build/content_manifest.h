// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/content_build/content_build_status.h"

namespace brenvik::tools {

// The content manifest: "<source folder>/manifest.json" names the catalog, the resource version
// and the groups of content, each group becoming one bundle (docs/content-build.md).
//
//   {"format": "brenvik.content-manifest", "formatVersion": 1,
//    "catalogId": "Kestrel", "resVersion": 1,
//    "groups": [{"name": "code", "mode": "builtin", "labels": [],
//                "entries": [{"key": "GameDataFile", "kind": "module", "file": "game/app.lua"}]}]}
//
// The reader checks everything that does not need the files themselves: the shape (and no
// unknown or repeated field, so that a typo is an error rather than a silent default), the
// kinds and modes, names that become file names or path parts, repeated group names and asset
// keys (the keys that a metadata entry expands to included), and the limits below. Whether the
// named files exist is the build's check.

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kManifestFormatName = "brenvik.content-manifest";
inline constexpr int kManifestFormatVersion = 1;

// Limits the reader holds a manifest to.
inline constexpr std::size_t kMaxNameBytes = 64;   // catalog id, group names
inline constexpr std::size_t kMaxKeyBytes = 1024;  // asset keys, labels (bundle limit)
inline constexpr std::uint64_t kMaxGeneratedBytes = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxManifestBytes = std::size_t{4} << 20;

// Where a group's bundle goes. Written "builtin" or "remote".
enum class GroupMode {
  kBuiltin,  // shipped in the app ("BuiltinBundles") and published on the content server
  kRemote,   // on the content server only
};

// What an entry's asset is made from. Written as the names in EntryKindName.
enum class EntryKind {
  kText,       // "text": a file's bytes, as a text asset
  kPrefab,     // "prefab": a prefab JSON file, as a prefab asset
  kModule,     // "module": a Lua source file, compiled, then packed: the game module
  kMetadata,   // "metadata": one metadata image per named library, keys <key>0 .. <key>N-1
  kGenerated,  // "generated": `size` bytes made from `seed` (big demo content)
};

std::string_view GroupModeName(GroupMode mode);  // "builtin", "remote"
std::string_view EntryKindName(EntryKind kind);  // "text", "prefab", ...

struct ManifestEntry {
  std::string key;  // the asset key; for kMetadata the prefix of the keys
  EntryKind kind = EntryKind::kText;
  std::string file;                    // kText, kPrefab, kModule: relative, "/"-separated
  std::vector<std::string> libraries;  // kMetadata: the libraries' file names, in key order
  std::uint64_t size = 0;              // kGenerated
  std::uint64_t seed = 0;              // kGenerated

  // The asset keys the entry makes: `key`, or for kMetadata `key` followed by 0 .. N-1.
  std::vector<std::string> AssetKeys() const;
};

struct ManifestGroup {
  std::string name;  // [A-Za-z0-9_-], 1 to kMaxNameBytes: it names the bundle and its file
  GroupMode mode = GroupMode::kRemote;
  std::vector<std::string> labels;  // sorted, each once
  std::vector<ManifestEntry> entries;
};

struct ContentManifest {
  std::string catalog_id;  // [A-Za-z0-9_-]: it names the catalog's files and remote folder
  std::int32_t res_version = 0;
  std::vector<ManifestGroup> groups;  // in manifest order
};

struct ContentManifestResult {
  ContentBuildStatus status;  // kOk, or kBadManifest naming the place and the rule
  ContentManifest manifest;   // meaningful only when status is ok
};

// Reads a manifest from its JSON text; `origin` names it in messages ("manifest.json").
ContentManifestResult ReadContentManifest(std::string_view json_text,
                                          std::string_view origin = kManifestFileName);

// True when `path` is a relative path of safe components ("game/app.lua"): not empty, no
// leading "/", no "\", no empty, "." or ".." component. The build also checks that the file,
// links resolved, lies inside the source folder.
bool IsSafeRelativePath(std::string_view path);

}  // namespace brenvik::tools
