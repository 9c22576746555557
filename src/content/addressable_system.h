// Copyright 2026 The Brenvik Authors.
#pragma once

// The content updater: brings the content catalog system's catalogs and the labelled content
// up to date during the start-up. Start here.
//
// AddressableSystem is a scene component of the start-up scene; the loading screen reaches it
// through its field AASystem and hears back through five callbacks. What it does, in order:
//   1. SetUpdateInfo(callback): fixes AddressableInfo::BaseUrl, the remote content base, from
//      the backend server function "get_addressable_url" (logged in, not the first launch) or
//      the default remote load path (build setting "Addressables.DefaultRemoteLoadPath").
//   2. SetCallBack(...) and Init(): the initialisation routine seeds the cached main catalog
//      pair ("catalog_Kestrel.json" and its ".hash" in the catalog cache folder) from the copy
//      built into the application when it is missing or the application was upgraded, restores
//      the backup when the last run stopped between a catalog update and its confirmed
//      download, and initialises the content catalog system.
//   3. Once initialised: reads the built-in bundle list ("BuiltinBundles/AssetBundleNames.json"
//      in the shipped content folder), installs the location hook, consults the app update
//      gate, checks the remote catalogs, backs up the cached pair, updates the catalogs and
//      measures the label "AUTO_UPDATE": update needed (with the size), or, with nothing left
//      to download, reads "res_version.txt" as in step 4 and reports no update (or failed).
//   4. DownloadAsset(): downloads the label with one progress report per frame, reads
//      "res_version.txt" next to the main catalog's remote hash file, stores the number and
//      reports complete, or reports failed; the loading screen then rolls back with
//      SwitchBackToBakedCatalog or, when that answers false, SwitchBackToCatalogInResources.
//
// The catalog update state (aa_download_state.h) in "Project_Catalog_State":
//   seeding, a restore (from the backup or the resources)        None
//   the catalog update failed                                    UpdateCatalogFailed
//   the catalog update succeeded                                 UpdateCatalogSucceed
//   then version stored, after the download or with none needed  DownloadSucceed
// Each write is logged ("[AAS] CatalogState 变更 : <name>") and flushed at once. A launch that
// finds UpdateCatalogSucceed restores the backup before the catalog system starts. So does a
// launch after a run killed during the catalog update itself: a key stored and flushed right
// after the backup, and removed by the next state write, marks that window.
//
// Threading: main thread only. Routines run their first steps inside the call that starts
// them (Init, DownloadAsset); completion handlers of the content catalog system, backend
// answers and web requests arrive on the main thread in later frames. Callbacks that fire
// "at once" (offline, first launch, SetUpdateInfo without a request) run before the starting
// call returns.
//
//   auto* aa = object->AddComponent<AddressableSystem>();      // Awake: the catalog folder
//   aa->SetUpdateInfo([aa] {
//     aa->SetCallBack(on_need_update, on_complete, on_no_update, on_progress, on_failed);
//     aa->Init();
//   });
//   // on_need_update: aa->DownloadAsset();  on_failed: aa->SwitchBackToBakedCatalog(cb, true);
//
// ----------------------------------------------------------------------------------------------
// Notes for maintainers
// - Nothing here times out or retries: every wait is on the platform, which bounds its own
//   transfers (stall and connect limits in the HTTP layer).
// - Failures never escape to the frame loop: each handler and routine catches, logs and falls
//   back on the road the start-up expects (no update, download failed, callback(false)).
// - Cache files are written through engine::file's atomic writes, so a kill in the middle of a
//   seeding or a restore leaves the old file or the new one, never half of one.
// - The remote content location is read by member name through ReflectionUtils from the
//   content catalog system's registered state (running instance, loaded catalogs, each one's
//   "HashLocation", the location's "m_Name" and "m_InternalId").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/aa_download_state.h"
#include "content/addressable_info.h"
#include "content/iaddressable_system.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/behaviour.h"
#include "platform/engine/routine.h"

namespace brenvik::net {
class HttpClient;
}

class AddressableSystem : public brenvik::engine::Behaviour, public IAddressableSystem {
 public:
  using FlagAction = std::function<void(bool flag)>;

  // The word that names the main catalog in its file and resource names.
  static constexpr const char* PlayerVersionOverride = "Kestrel";
  static constexpr const char* BuiltinBundlesDirectory = "BuiltinBundles";
  static constexpr const char* BuiltinBundlesJson = "AssetBundleNames.json";
  static constexpr const char* Project_Catalog_ResVersion = "Project_Catalog_ResVersion";
  static constexpr const char* Project_Catalog_ResVersionFileName = "res_version.txt";
  static constexpr const char* AAS_Label_AUTO_UPDATE = "AUTO_UPDATE";

  // Reads the default remote load path from the build settings (empty when unset).
  AddressableSystem();
  AddressableSystem(const AddressableSystem&) = delete;
  AddressableSystem& operator=(const AddressableSystem&) = delete;

  // Creation hook: the catalog cache folder, the data folder joined with the content catalog
  // system's own cache folder name.
  void Awake() override;

  // --- IAddressableSystem ---

  // Stores the callbacks: a non-empty argument replaces the stored one and an empty one keeps
  // it, except OnCheckCompleteNoUpdate, which is always stored (an empty one clears it).
  void SetCallBack(SizeAction OnCheckCompleteNeedUpdate, Action OnCompleteDownload,
                   Action OnCheckCompleteNoUpdate, ProgressAction OnUpdate,
                   Action OnDownloadFailed) final;

  // Starts the initialisation routine; seeding, the launch-time restore check, the events
  // "DeCompress" and "ClearCache" and the start of the catalog system's initialisation run
  // inside this call. Not guarded against a second call.
  void Init() final;

  // Starts the download of "AUTO_UPDATE". The first progress report can arrive before this
  // returns. Ends in the download-complete or the download-failed callback.
  void DownloadAsset() final;

  // Sets AddressableInfo::BaseUrl and calls `callback` exactly once: before returning when no
  // server function is asked (not logged in, or the first launch), else when the backend
  // answers. Logs nothing. `callback` must not be empty.
  void SetUpdateInfo(Action callback) final;

  // --- Roll-back, called by the loading screen after a failed download ---

  // Copies the backup pair over the cached pair. With both backup files present: state None,
  // then, when `loadContentCatalog`, clears the loaded catalogs and loads the cached catalog,
  // answering `callback(true)` when that load succeeds, false when it fails; without loading,
  // callback(true) before returning. A missing backup file answers callback(false) before
  // returning and leaves the state. `callback` may be empty; it runs exactly once, whatever it
  // raises: an exception from an answer before returning passes to the caller, one from the
  // answer after the load is the content catalog system's to log, as from any handler.
  void SwitchBackToBakedCatalog(FlagAction callback, bool loadContentCatalog);

  // Rewrites the cached pair from the copy built into the application (or logs an error when
  // it is missing), resets the version preferences and the state to None, then reloads the
  // cached catalog when one exists and calls `callback` once that load ends, whatever its
  // status; without a cached catalog, before returning. `callback` may be empty.
  void SwitchBackToCatalogInResources(Action callback);

  // The remote folder of the main catalog's remote hash file, up to and including its last
  // "/", or empty text (none loaded, or the read failed: logged). Never throws.
  static std::string GetRemoteLocation();

  // The engine's web request client used for the built-in bundle list and "res_version.txt".
  // Not owned; the app sets it before Init() and it must outlive every request. While none is
  // set, each request fails with the error text "no web request client".
  static void SetWebRequestClient(brenvik::net::HttpClient* http);

  // The prefix put before the built-in bundle list's path to form its URL: empty text.
  std::string WWWProtoHead() const { return std::string(); }

  // --- Test seams: the private steps, callable on their own ---
  bool TryDeCompressCatalogInResourcesForTesting() { return TryDeCompressCatalogInResources(); }
  void ClearCachedCatalogForTesting() { ClearCachedCatalog(); }
  void BakCurrentCatalogFileForTesting() { BakCurrentCatalogFile(); }
  void ChangeCatalogStateForTesting(AADownloadState state) { ChangeCatalogState(state); }
  std::string InternalIdTransformFuncForTesting(
      const brenvik::catalog::ResourceLocation& location) const {
    return InternalIdTransformFunc(location);
  }
  // Starts the built-in bundle list read with `callback` as its continuation.
  void SetupBuiltinAssetBundlesForTesting(Action callback);
  // Starts the gate consultation as the end of the bundle list read would.
  void CheckUpdateForTesting() { CheckUpdate(); }
  // Starts the resource version read.
  void UpdateResVersionForTesting(FlagAction callback);
  // Replaces the content catalog system's remote operations; an empty member keeps the real
  // one, and a default-constructed set restores them all.
  struct CatalogOperationsForTesting {
    std::function<brenvik::catalog::AsyncOperationHandle<std::vector<std::string>>()> check;
    std::function<brenvik::catalog::AsyncOperationHandle<brenvik::catalog::Empty>(
        const std::vector<std::string>& ids)>
        update;
    std::function<brenvik::catalog::AsyncOperationHandle<std::int64_t>(const std::string& label)>
        size;
    std::function<brenvik::catalog::AsyncOperationHandle<brenvik::catalog::Empty>(
        const std::string& label)>
        download;
  };
  static void SetCatalogOperationsForTesting(CatalogOperationsForTesting operations);
  const std::vector<std::string>& BundleCacheListForTesting() const { return _bundleCacheList; }
  std::int64_t TotalDownloadSizeForTesting() const { return totalDownloadSize; }
  const std::string& CatalogPathForTesting() const { return _catalogPath; }
  const std::string& DefaultRemoteLoadPathForTesting() const { return _defaultRemoteLoadPath; }

 private:
  using DownloadHandle = brenvik::catalog::AsyncOperationHandle<brenvik::catalog::Empty>;

  // Initialisation (start-up routine)
  brenvik::engine::Routine InitSystem();
  void OnInitAA(brenvik::catalog::AsyncOperationHandle<brenvik::catalog::Empty> handle);

  // Catalog cache life cycle
  bool TryDeCompressCatalogInResources();
  void ClearCachedCatalog();
  void BakCurrentCatalogFile();
  void ChangeCatalogState(AADownloadState state);
  std::string CachedCatalogFile() const;
  std::string CachedHashFile() const;
  std::string BakCatalogFile() const;
  std::string BakHashFile() const;

  // Built-in bundles and the location hook
  brenvik::engine::Routine SetupBuiltinAssetBundles(Action callback);
  std::string InternalIdTransformFunc(const brenvik::catalog::ResourceLocation& location) const;

  // Update check and labelled download
  void CheckUpdate();  // the gate consultation
  void OnOfflineGateAnswer(bool b);
  void OnRemoteConfig(std::shared_ptr<std::map<std::string, std::string>> dic);
  void OnOnlineGateAnswer(bool b);
  void CheckCatalogUpdate();
  void OnCheckCatalogUpdate(
      brenvik::catalog::AsyncOperationHandle<std::vector<std::string>> handle);
  void OnUpdateCatalogs(brenvik::catalog::AsyncOperationHandle<brenvik::catalog::Empty> updateHandle);
  void OnCheckDownload(brenvik::catalog::AsyncOperationHandle<std::int64_t> checkHandle);
  brenvik::engine::Routine DownloadAssets();
  void OnDownloadComplete(DownloadHandle downloadHandle);
  void OnResVersionAnswer(bool b);
  void OnNothingToDownloadResVersion(bool b);  // the version answer when the size was 0

  // Resource version file
  static std::string GetRemoteResVersionFileUrl();
  brenvik::engine::Routine UpdateResVersion(FlagAction callback);

  // Callbacks, each skipped when empty.
  void FireNoUpdate();
  void FireDownloadFailed();
  // Wraps a member handler for an answer that may arrive after this component is gone: the
  // wrapper then does nothing.
  template <class... Args>
  std::function<void(Args...)> Guarded(void (AddressableSystem::*handler)(Args...));
  bool IsAlive() const;

  std::string _defaultRemoteLoadPath;
  std::string _catalogNameInResources;
  std::string _catalogName;
  std::string _bakCatalogName;
  std::string _catalogPath;
  std::int64_t totalDownloadSize = 0;
  ProgressAction OnUpdate;
  SizeAction OnCheckCompleteUpdate;
  Action OnCheckCompleteNoUpdate;
  Action OnCompleteDownload;
  Action OnDownloadFailed;
  DownloadHandle downloadHandle;
  std::vector<std::string> _bundleCacheList;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with this component

  static constexpr const char* Project_Catalog_State = "Project_Catalog_State";
  static constexpr const char* Project_Catalog_Version = "Project_Catalog_AppVersion";
};
