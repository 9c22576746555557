// Copyright 2026 The Brenvik Authors.
#pragma once

// The content catalog system: what the start-up layer asks of the engine's content pipeline.
//
// A catalog lists locations: bundles (files holding named assets) and assets inside bundles,
// each with a primary key, the address it is loaded from (its internal identifier), its
// dependencies, keys and labels. The system initialises from the catalog it finds in its own
// cache folder (else the one shipped in the application), loads assets by key from shipped,
// cached or remote bundles, checks the remote copies of its catalogs for changes, updates them,
// measures and downloads everything under a label into the bundle cache, and removes cached
// bundles that no loaded catalog references.
//
// Main flow of a start-up:
//   1. Initialize(): read the settings in the shipped content folder ("content_settings.json"),
//      take the values of the placeholders of the remote paths by name from the reflection
//      registry (a static text field "Type.Field"; when no such field is registered, or it
//      holds no text, the settings' own default), load the cached or shipped main catalog.
//   2. SetInternalIdTransform(hook): from now on every address goes through the hook.
//   3. CheckForCatalogUpdates() → UpdateCatalogs(ids) → GetDownloadSize(label) →
//      DownloadDependencies(label), each a handle that completes once.
//   4. LoadTextAsset(key) / LoadPrefab(key), also with WaitForCompletion().
//
// Addresses. A location's address is its internal identifier with its placeholders expanded,
// then passed through the hook when one is set. For a bundle, an address that is an http(s)
// URL is served from the bundle cache ("<BundleCacheFolder()>/<bundle name>/<hash>/__data")
// when the bundle was downloaded there; a file:// URL or an absolute path is opened as it is;
// a relative path is taken inside the shipped content folder (a ".." component is refused).
// Every bundle is checked when it is opened (bundle_reader.h): a damaged bundle fails the load,
// it never crashes it.
//
// Trust. Catalogs shipped in the app and the cache pair are trusted as installed. A remote
// catalog is taken only when it matches the checked hash and its Ed25519 signature (the
// ".sig" file beside the remote hash, catalog_signature.h) verifies with the app's public key
// (Options::catalog_public_key); without a key every remote catalog is refused. A downloaded
// catalog may name only http(s) remote files, and http(s) or shipped bundles.
//
// Threading: every call and every completion handler runs on the main thread. Work on local
// files is done inside the starting call; its handlers run at the start of the next frame
// (through the engine's dispatcher). Transfers run on the HTTP layer's worker thread.
//
// Usage:
//   ContentCatalogSystem::Options options;
//   options.shipped_folder = Application::streamingAssetsPath();
//   options.data_folder = Application::persistentDataPath();
//   options.dispatcher = &engine.dispatcher();
//   ContentCatalogSystem system(options);            // becomes the running instance
//   auto init = ContentCatalogSystem::Initialize();
//   init.OnCompleted([](auto h) { ... h.Status() ... ContentCatalogSystem::Release(h); });
//
// --- Notes for maintainers ---
// The running instance, its list of loaded catalogs, each catalog's hash location and each
// location's name and address are registered with the reflection registry under the member
// names below, because the content updater reads them by name. Renaming one of them breaks
// that read: keep these names stable. The registered type names are "ContentCatalogSystem",
// "LoadedCatalog" and "ResourceLocation".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/catalog/async_operation.h"

namespace brenvik::engine {
class Dispatcher;
class Prefab;
}  // namespace brenvik::engine
namespace brenvik::net {
class HttpClient;
}
namespace brenvik::reflection {
class Type;
}

namespace brenvik::catalog {

class Catalog;

// A text asset: a named array of bytes.
struct TextAsset {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Bundle request options: what a bundle location carries as its data.
struct BundleRequestOptions {
  std::string bundle_name;
  std::string hash;  // 64 lowercase hex digits: SHA-256 of the bundle file
  std::int64_t size = 0;
};

// A location as the location hook sees it (placeholders of the internal identifier already
// expanded).
class ResourceLocation {
 public:
  const std::string& PrimaryKey() const { return m_PrimaryKey; }
  const std::string& InternalId() const { return m_InternalId; }
  const std::string& ProviderId() const { return m_ProviderId; }  // "bundle", "asset", "hash"
  // Bundle request options for bundle locations; none for every other location.
  const BundleRequestOptions* Data() const { return m_Data ? &*m_Data : nullptr; }

  // Registered for reflection: private "m_Name" (the location's internal name: its primary
  // key, or for a catalog's remote file its fixed name) and private "m_InternalId" (its
  // address).
  std::string m_Name;
  std::string m_PrimaryKey;
  std::string m_InternalId;
  std::string m_ProviderId;
  std::optional<BundleRequestOptions> m_Data;
  std::vector<std::string> m_Dependencies;

 private:
  static const reflection::Type& kReflectedType;
};

// Maps a location to the address it is loaded from.
using InternalIdTransform = std::function<std::string(const ResourceLocation&)>;

struct Empty {};

// One loaded catalog. Registered for reflection: public property "HashLocation" (the
// location of this catalog's remote hash file, or none).
class LoadedCatalog {
 public:
  const std::string& Id() const { return id_; }
  std::shared_ptr<ResourceLocation> HashLocation() const { return hash_location_; }
  // The local file it was loaded from.
  const std::string& Path() const { return path_; }

 private:
  friend class ContentCatalogSystem;
  static const reflection::Type& kReflectedType;
  std::string id_;
  std::string path_;
  std::string cached_hash_;  // from the hash file beside the catalog file; empty when none
  std::shared_ptr<ResourceLocation> hash_location_;
  std::shared_ptr<ResourceLocation> remote_catalog_location_;
  std::shared_ptr<const Catalog> catalog_;
};

class ContentCatalogSystem {
 public:
  struct Options {
    std::string shipped_folder;  // the folder of content shipped in the application
    std::string data_folder;     // the application's writable data folder
    // Where next-frame work is posted; not owned, must outlive the system. When null, the
    // current Engine's dispatcher (the constructor throws std::invalid_argument without one).
    engine::Dispatcher* dispatcher = nullptr;
    // Not owned; must outlive the system, and post its answers to `dispatcher` (the waits of
    // WaitForCompletion pump that one). Null: the remote operations answer failed.
    net::HttpClient* http = nullptr;
    int max_parallel_downloads = 6;
    // Where the boot id is read; a bundle cache left unsynced in another boot is checked at
    // initialisation (bundle_cache_check.h). Tests point it elsewhere.
    std::string boot_id_file = "/proc/sys/kernel/random/boot_id";
    // The public key that remote catalogs must be signed with (catalog_signature.h): the text
    // of the app's build setting "Addressables.CatalogPublicKey". Empty or not a key: every
    // remote catalog is refused (the update check fails, saying why).
    std::string catalog_public_key;
  };

  // The name of the system's own cache folder inside the data folder.
  static constexpr const char* kCacheFolderName = "catalog_cache";
  // The name of the bundle cache folder inside the data folder.
  static constexpr const char* kBundleCacheFolderName = "bundle_cache";
  // The name that the main catalog's remote hash location bears.
  static constexpr const char* kMainCatalogRemoteHashName = "MainCatalogRemoteHash";

  // Becomes the running instance until destroyed; one at a time (a second one while the first
  // lives throws std::logic_error). Destroying it abandons the operations still running: their
  // handles answer failed and their handlers never run.
  explicit ContentCatalogSystem(Options options);
  ~ContentCatalogSystem();
  ContentCatalogSystem(const ContentCatalogSystem&) = delete;
  ContentCatalogSystem& operator=(const ContentCatalogSystem&) = delete;

  // The running instance, or null.
  static ContentCatalogSystem* RunningInstance();

  // --- the operations the system uses; all act on the running instance ---
  // Without a running instance, each of them throws std::logic_error.

  // Reads the settings and loads the main catalog: the cache pair in CatalogCacheFolder() when
  // both files are there and the catalog reads, else the copy shipped in RuntimePath() under
  // the same file name. Fails (with the reason in Error(), also logged) when the settings
  // cannot be read or no catalog can be loaded. Completes inside the call.
  static AsyncOperationHandle<Empty> Initialize();
  // Loads the asset found by `key` (a primary key or a further key) in the loaded catalogs
  // (the first one that has it, in load order): opens its bundles and reads it. Completes
  // inside the call when its bundles are local files; a bundle at a remote address that is not
  // in the bundle cache is downloaded into it first (checked like DownloadDependencies), and
  // the load completes in a later frame (WaitForCompletion waits for it). Fails when no asset
  // location has the key, a bundle cannot be fetched, is missing or damaged, or the asset is of
  // the other kind (a prefab asked as a text asset or the reverse) or, for a prefab, not a
  // valid prefab.
  static AsyncOperationHandle<std::shared_ptr<const TextAsset>> LoadTextAsset(
      const std::string& key);
  static AsyncOperationHandle<std::shared_ptr<const engine::Prefab>> LoadPrefab(
      const std::string& key);
  // Releases a handle: its result is dropped, and the bundles its load opened are closed once
  // nothing else loaded from them is held. Releasing twice or a default handle does nothing.
  template <typename T>
  static void Release(AsyncOperationHandle<T>& handle) {
    if (auto op = handle.Operation()) op->Release();
  }
  // Releases the load that answered `asset` (the latest one not released yet); an asset that
  // no unreleased load answered is ignored.
  static void ReleaseAsset(const std::shared_ptr<const TextAsset>& asset);
  static void ReleaseAsset(const std::shared_ptr<const engine::Prefab>& asset);

  static std::string RuntimePath();         // the shipped content folder
  static std::string CatalogCacheFolder();  // data folder + "/" + kCacheFolderName
  static std::string BundleCacheFolder();   // data folder + "/" + kBundleCacheFolderName
  // One hook at a time; setting replaces; an empty function removes it. A hook that throws
  // fails the load that called it.
  static void SetInternalIdTransform(InternalIdTransform hook);

  // Forgets every loaded catalog (assets already loaded stay usable).
  static void ClearLoadedCatalogs();
  // Reads the catalog file at `local_path` (its hash file, when present beside it, is
  // remembered as the catalog's cached hash) and adds it to the loaded catalogs. A catalog
  // with the id of a loaded one replaces it. Fails when the file cannot be read or is not a
  // valid catalog. Completes inside the call.
  static AsyncOperationHandle<Empty> LoadContentCatalog(const std::string& local_path);

  // The identifiers of the loaded catalogs whose remote hash differs from the cached one. It
  // fetches each catalog's remote hash and, for a changed one, its signature file; it fails
  // when one cannot be read, or at once when there is no valid catalog public key (Options)
  // while a catalog has a remote hash.
  static AsyncOperationHandle<std::vector<std::string>> CheckForCatalogUpdates(bool auto_release);
  // Downloads the catalogs of `ids` (each checked first) and writes them into the cache. Each
  // must match the remote hash and verify against the signature that the check fetched, and
  // may name only http(s) remote files and http(s) or shipped bundles; else it fails and
  // nothing is written.
  static AsyncOperationHandle<Empty> UpdateCatalogs(const std::vector<std::string>& ids,
                                                    bool auto_release);
  static AsyncOperationHandle<std::int64_t> GetDownloadSize(const std::string& label);
  static AsyncOperationHandle<Empty> DownloadDependencies(const std::string& label,
                                                          bool auto_release);
  // Removes cached bundles that no loaded catalog references.
  static AsyncOperationHandle<bool> CleanBundleCache();

  // The loaded catalogs, in load order.
  const std::vector<std::shared_ptr<LoadedCatalog>>& LoadedCatalogsForTesting() const {
    return m_LoadedCatalogs;
  }
  // How many bundles are open now.
  std::size_t OpenBundleCountForTesting() const;

 private:
  struct State;
  class Scheduler;
  struct Download;
  friend struct State;
  static const reflection::Type& kReflectedType;

  static ContentCatalogSystem& Running();
  // After the catalogs are loaded: checks the bundle cache when the machine restarted before
  // the last download's files were on storage (bundle_cache_check.h).
  void CheckBundleCache();
  template <typename T>
  static AsyncOperationHandle<std::shared_ptr<const T>> Load(const std::string& key);

  // Registered for reflection: private static "s_RunningInstance" and private instance
  // "m_LoadedCatalogs" (a list of LoadedCatalog). The shared pointer does not own the system.
  static std::shared_ptr<ContentCatalogSystem> s_RunningInstance;
  std::vector<std::shared_ptr<LoadedCatalog>> m_LoadedCatalogs;
  Options options_;
  std::shared_ptr<State> state_;  // shared so that release hooks can tell it is gone
};

}  // namespace brenvik::catalog
