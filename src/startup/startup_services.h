// Copyright 2026 The Brenvik Authors.
#pragma once

// What the start-up components reach beyond their own scene objects through: the backend
// login and start-up events (StartupBackend), the content updater (StartupContentUpdater) and
// the content catalog system's synchronous text-asset loads (StartupAssets).
//
// In the app each of these forwards to the real thing: PlayFabManager, the scene's
// AddressableSystem and ContentCatalogSystem (download_res_ui.h and load_dll.h say which
// object holds which). Tests of the loading screen and the code loader install fakes through
// the components' ForTesting setters, so that the order of calls and every answer are theirs
// to choose.
//
// Main thread only, like the components that use them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace brenvik::backend_client {
struct BackendError;
}  // namespace brenvik::backend_client
namespace brenvik::catalog {
struct TextAsset;
}  // namespace brenvik::catalog
class AddressableSystem;

namespace brenvik::startup {

// The backend client as the loading screen and the code loader use it.
class StartupBackend {
 public:
  using Action = std::function<void()>;
  using ErrorAction = std::function<void(const backend_client::BackendError& error)>;

  virtual ~StartupBackend() = default;

  // Starts the player login; at most one of the callbacks runs, once, on the main thread,
  // possibly before Login returns.
  virtual void Login(Action onSuccess, ErrorAction onFailed) = 0;
  // Records a start-up milestone while a player is logged in. Never fails to the caller.
  virtual void TrackLoadEvent(const std::string& subEventName) = 0;
};

// The content updater as the loading screen uses it.
class StartupContentUpdater {
 public:
  using Action = std::function<void()>;
  using SizeAction = std::function<void(std::int64_t size)>;
  using ProgressAction = std::function<void(float percent, float tatalSize)>;
  using FlagAction = std::function<void(bool flag)>;

  virtual ~StartupContentUpdater() = default;

  // Sets the remote content base address, then calls `callback` once (possibly before the
  // call returns).
  virtual void SetUpdateInfo(Action callback) = 0;
  // Stores the five callbacks of the content step.
  virtual void SetCallBack(SizeAction OnCheckCompleteNeedUpdate, Action OnCompleteDownload,
                           Action OnCheckCompleteNoUpdate, ProgressAction OnUpdate,
                           Action OnDownloadFailed) = 0;
  // Starts the initialisation routine of the content step.
  virtual void Init() = 0;
  // Starts the download of the labelled content.
  virtual void DownloadAsset() = 0;
  // Restores the backed-up catalog (and loads it when asked), then calls `callback` once with
  // whether that worked.
  virtual void SwitchBackToBakedCatalog(FlagAction callback, bool loadContentCatalog) = 0;
  // Restores the catalog built into the application, then calls `callback` once.
  virtual void SwitchBackToCatalogInResources(Action callback) = 0;
  // The remote content location, or empty text. Never fails.
  virtual std::string GetRemoteLocation() = 0;
};

// The content catalog system as the code loader uses it.
class StartupAssets {
 public:
  // One synchronous load of a text asset.
  struct Load {
    // The asset, or nullptr when it could not be loaded.
    std::shared_ptr<const catalog::TextAsset> asset;
    // Why it could not be loaded; empty when it was.
    std::string error;
    // Releases the load by its handle; empty when there is nothing to release.
    std::function<void()> release_handle;
  };

  virtual ~StartupAssets() = default;

  // Loads the text asset under `key` and waits for it, blocking the main thread.
  virtual Load LoadTextAssetSync(const std::string& key) = 0;
  // Releases an asset loaded earlier.
  virtual void ReleaseAsset(const std::shared_ptr<const catalog::TextAsset>& asset) = 0;
};

// The real ones: PlayFabManager, ContentCatalogSystem. They live for the whole process.
StartupBackend& FacadeStartupBackend();
StartupAssets& CatalogStartupAssets();
// The content updater `updater` of the scene; it must outlive the result.
std::unique_ptr<StartupContentUpdater> MakeStartupContentUpdater(AddressableSystem& updater);

}  // namespace brenvik::startup
