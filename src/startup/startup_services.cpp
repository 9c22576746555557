// Copyright 2026 The Brenvik Authors.
#include "startup/startup_services.h"

#include <utility>

#include "backend/playfab_manager.h"
#include "content/addressable_system.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/ref.h"

namespace brenvik::startup {
namespace {

// Holds no state: each call goes to a static function of PlayFabManager, so one shared instance
// serves all callers.
class FacadeBackend final : public StartupBackend {
 public:
  void Login(Action onSuccess, ErrorAction onFailed) override {
    PlayFabManager::Login(std::move(onSuccess), std::move(onFailed));
  }
  void TrackLoadEvent(const std::string& subEventName) override {
    PlayFabManager::TrackLoadEvent(subEventName);
  }
};

class CatalogAssets final : public StartupAssets {
 public:
  Load LoadTextAssetSync(const std::string& key) override {
    using catalog::ContentCatalogSystem;
    Load load;
    auto handle = ContentCatalogSystem::LoadTextAsset(key);
    // Blocks until the load has ended, which is why the asset and the error can be read straight
    // afterwards.
    load.asset = handle.WaitForCompletion();
    if (load.asset == nullptr) {
      // Gives every failed load a reason even when the handle has none, so the code loader's line
      // can read: "AOTDataFile3" could not be loaded: not found.
      load.error = handle.Error().empty() ? std::string("not found") : handle.Error();
    }
    // The closure keeps its own copy of the handle, so the release still works after this function
    // has returned. `mutable` lets that copy be passed to Release as non-const.
    load.release_handle = [handle]() mutable { ContentCatalogSystem::Release(handle); };
    return load;
  }
  void ReleaseAsset(const std::shared_ptr<const catalog::TextAsset>& asset) override {
    catalog::ContentCatalogSystem::ReleaseAsset(asset);
  }
};

// Forwards to the scene's AddressableSystem while the engine keeps it; once it has been
// destroyed (the scene torn down), the calls do nothing.
class AddressableSystemUpdater final : public StartupContentUpdater {
 public:
  // Keeps an engine Ref instead of the reference itself, so each call below can test whether the
  // component still exists.
  explicit AddressableSystemUpdater(AddressableSystem& updater) : updater_(&updater) {}

  void SetUpdateInfo(Action callback) override {
    // When the updater is gone the callback is dropped without being run, so the continuation that
    // depends on it does not happen.
    if (auto* updater = updater_.get()) updater->SetUpdateInfo(std::move(callback));
  }
  void SetCallBack(SizeAction OnCheckCompleteNeedUpdate, Action OnCompleteDownload,
                   Action OnCheckCompleteNoUpdate, ProgressAction OnUpdate,
                   Action OnDownloadFailed) override {
    if (auto* updater = updater_.get()) {
      updater->SetCallBack(std::move(OnCheckCompleteNeedUpdate), std::move(OnCompleteDownload),
                           std::move(OnCheckCompleteNoUpdate), std::move(OnUpdate),
                           std::move(OnDownloadFailed));
    }
  }
  void Init() override {
    if (auto* updater = updater_.get()) updater->Init();
  }
  void DownloadAsset() override {
    if (auto* updater = updater_.get()) updater->DownloadAsset();
  }
  void SwitchBackToBakedCatalog(FlagAction callback, bool loadContentCatalog) override {
    // A destroyed updater reports nothing here, not even `false`; a caller must not read silence
    // as a failed switch.
    if (auto* updater = updater_.get()) {
      updater->SwitchBackToBakedCatalog(std::move(callback), loadContentCatalog);
    }
  }
  void SwitchBackToCatalogInResources(Action callback) override {
    if (auto* updater = updater_.get())
      updater->SwitchBackToCatalogInResources(std::move(callback));
  }
  // Calls a static function, so unlike the other methods it still answers after the scene's
  // updater is destroyed.
  std::string GetRemoteLocation() override { return AddressableSystem::GetRemoteLocation(); }

 private:
  brenvik::engine::Ref<AddressableSystem> updater_;
};

}  // namespace

StartupBackend& FacadeStartupBackend() {
  // Built on the first call and kept until the process exits, so callers may hold the returned
  // reference.
  static FacadeBackend backend;
  return backend;
}

StartupAssets& CatalogStartupAssets() {
  static CatalogAssets assets;
  return assets;
}

std::unique_ptr<StartupContentUpdater> MakeStartupContentUpdater(AddressableSystem& updater) {
  // The caller owns only this wrapper; the scene component stays with the engine.
  return std::make_unique<AddressableSystemUpdater>(updater);
}

}  // namespace brenvik::startup
