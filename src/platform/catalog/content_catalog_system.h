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
//   1. Initialize(): read the settings in the shipped content folder, expand the remote paths
//      (their base comes, by name, from a static text of the system, looked up in the
//      reflection registry), load the cached or shipped main catalog.
//   2. SetInternalIdTransform(hook): from now on every bundle address goes through the hook.
//   3. CheckForCatalogUpdates() → UpdateCatalogs(ids) → GetDownloadSize(label) →
//      DownloadDependencies(label), each a handle that completes once.
//   4. LoadAssetSync(key) for the game module's bytes and the update prompt.
//
// Threading: every call and every completion handler runs on the main thread. Transfers run on
// the HTTP layer's worker thread and report back through the engine's dispatcher.
//
// Usage:
//   ContentCatalogSystem::Options options;
//   options.shipped_folder = Application::streamingAssetsPath();
//   options.data_folder = Application::persistentDataPath();
//   options.http = &http_client;
//   ContentCatalogSystem system(options);            // becomes the running instance
//   auto init = ContentCatalogSystem::Initialize();
//   init.OnCompleted([](auto h) { ... h.Status() ... ContentCatalogSystem::Release(h); });
//
// --- Notes for maintainers ---
// The running instance, its list of loaded catalogs, each catalog's hash location and each
// location's name and address are registered with the reflection registry under the member
// names below, because the content updater reads them by name. Renaming one of them breaks
// that read: keep these names stable.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::engine {
class Prefab;
}
namespace brenvik::net {
class HttpClient;
}

namespace brenvik::catalog {

enum class AsyncOperationStatus { kNone = 0, kSucceeded = 1, kFailed = 2 };

// Bytes of a download under way.
struct DownloadStatus {
  std::int64_t total_bytes = 0;
  std::int64_t downloaded_bytes = 0;
  bool is_done = false;
  // downloaded / total, 1.0 only once done; 0 while the total is 0 and not done.
  float Percent() const;
};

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

// A location as the location hook sees it.
class ResourceLocation {
 public:
  const std::string& PrimaryKey() const { return m_PrimaryKey; }
  const std::string& InternalId() const { return m_InternalId; }
  const std::string& ProviderId() const { return m_ProviderId; }
  // Bundle request options for bundle locations; none for every other location.
  const BundleRequestOptions* Data() const { return m_Data ? &*m_Data : nullptr; }

  // Registered for reflection: private "m_Name" (the location's internal name: its primary
  // key) and private "m_InternalId" (its address).
  std::string m_Name;
  std::string m_PrimaryKey;
  std::string m_InternalId;
  std::string m_ProviderId;
  std::optional<BundleRequestOptions> m_Data;
  std::vector<std::string> m_Dependencies;
};

using InternalIdTransform = std::function<std::string(const ResourceLocation&)>;

namespace internal {
class Operation;
}

// A handle on an asynchronous operation. Copies share the operation. An operation answers once:
// its completion handlers run on the main thread when it completes, or at the start of the next
// frame when it had already completed when the handler was registered; never inside the call
// that registers it.
template <typename T>
class AsyncOperationHandle {
 public:
  AsyncOperationHandle() = default;
  explicit AsyncOperationHandle(std::shared_ptr<internal::Operation> op) : op_(std::move(op)) {}

  bool IsValid() const;  // false for a default handle and after Release
  bool IsDone() const;
  AsyncOperationStatus Status() const;
  // The result once succeeded; a default T otherwise.
  const T& Result() const;
  // Why the operation failed; empty when it did not.
  std::string Error() const;
  float PercentComplete() const;
  DownloadStatus GetDownloadStatus() const;
  void OnCompleted(std::function<void(AsyncOperationHandle<T>)> handler);
  // Blocks the main thread until the operation completes, then answers Result().
  const T& WaitForCompletion();

  std::shared_ptr<internal::Operation> Operation() const { return op_; }

 private:
  std::shared_ptr<internal::Operation> op_;
};

struct Empty {};

// One loaded catalog. Registered for reflection: public property "HashLocation" (the
// location of this catalog's remote hash file, or none).
class LoadedCatalog {
 public:
  const std::string& Id() const { return id_; }
  std::shared_ptr<ResourceLocation> HashLocation() const { return hash_location_; }

 private:
  friend class ContentCatalogSystem;
  std::string id_;
  std::shared_ptr<ResourceLocation> hash_location_;
};

class ContentCatalogSystem {
 public:
  struct Options {
    std::string shipped_folder;       // the folder of content shipped in the application
    std::string data_folder;          // the application's writable data folder
    net::HttpClient* http = nullptr;  // not owned; must outlive the system
    int max_parallel_downloads = 6;
  };

  // The name of the system's own cache folder inside the data folder.
  static constexpr const char* kCacheFolderName = "catalog_cache";
  // The name that the main catalog's remote hash location bears.
  static constexpr const char* kMainCatalogRemoteHashName = "MainCatalogRemoteHash";

  // Becomes the running instance until destroyed; one at a time.
  explicit ContentCatalogSystem(Options options);
  ~ContentCatalogSystem();
  ContentCatalogSystem(const ContentCatalogSystem&) = delete;
  ContentCatalogSystem& operator=(const ContentCatalogSystem&) = delete;

  static ContentCatalogSystem* RunningInstance();

  // --- the operations the system uses; all act on the running instance ---
  static AsyncOperationHandle<Empty> Initialize();
  static AsyncOperationHandle<std::shared_ptr<const TextAsset>> LoadTextAsset(
      const std::string& key);
  static AsyncOperationHandle<std::shared_ptr<const engine::Prefab>> LoadPrefab(
      const std::string& key);
  // Release a handle (the operation's result is dropped when no one else holds it), or an
  // asset loaded earlier.
  template <typename T>
  static void Release(AsyncOperationHandle<T>& handle);
  static void ReleaseAsset(const std::shared_ptr<const TextAsset>& asset);
  static void ReleaseAsset(const std::shared_ptr<const engine::Prefab>& asset);

  static std::string RuntimePath();         // the shipped content folder
  static std::string CatalogCacheFolder();  // data folder + "/" + kCacheFolderName
  static std::string BundleCacheFolder();   // the bundle cache folder for writing
  // One hook at a time; setting replaces; an empty function removes it.
  static void SetInternalIdTransform(InternalIdTransform hook);

  static void ClearLoadedCatalogs();
  static AsyncOperationHandle<Empty> LoadContentCatalog(const std::string& local_path);

  // The identifiers of the loaded catalogs whose remote hash differs from the cached one.
  static AsyncOperationHandle<std::vector<std::string>> CheckForCatalogUpdates(bool auto_release);
  static AsyncOperationHandle<Empty> UpdateCatalogs(const std::vector<std::string>& ids,
                                                    bool auto_release);
  static AsyncOperationHandle<std::int64_t> GetDownloadSize(const std::string& label);
  static AsyncOperationHandle<Empty> DownloadDependencies(const std::string& label,
                                                          bool auto_release);
  // Removes cached bundles that no loaded catalog references.
  static AsyncOperationHandle<bool> CleanBundleCache();

 private:
  // Registered for reflection: private static "s_RunningInstance" and private instance
  // "m_LoadedCatalogs" (a list of LoadedCatalog).
  static ContentCatalogSystem* s_RunningInstance;
  std::vector<std::shared_ptr<LoadedCatalog>> m_LoadedCatalogs;
  Options options_;
};

}  // namespace brenvik::catalog
