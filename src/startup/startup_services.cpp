// Copyright 2026 The Brenvik Authors.
#include "startup/startup_services.h"

#include <utility>

#include "backend/playfab_manager.h"
#include "content/addressable_system.h"
#include "platform/catalog/content_catalog_system.h"

namespace brenvik::startup {
namespace {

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
    load.asset = handle.WaitForCompletion();
    if (load.asset == nullptr) {
      load.error = handle.Error().empty() ? std::string("not found") : handle.Error();
    }
    load.release_handle = [handle]() mutable { ContentCatalogSystem::Release(handle); };
    return load;
  }
  void ReleaseAsset(const std::shared_ptr<const catalog::TextAsset>& asset) override {
    catalog::ContentCatalogSystem::ReleaseAsset(asset);
  }
};

class AddressableSystemUpdater final : public StartupContentUpdater {
 public:
  explicit AddressableSystemUpdater(AddressableSystem& updater) : updater_(updater) {}

  void SetUpdateInfo(Action callback) override { updater_.SetUpdateInfo(std::move(callback)); }
  void SetCallBack(SizeAction OnCheckCompleteNeedUpdate, Action OnCompleteDownload,
                   Action OnCheckCompleteNoUpdate, ProgressAction OnUpdate,
                   Action OnDownloadFailed) override {
    updater_.SetCallBack(std::move(OnCheckCompleteNeedUpdate), std::move(OnCompleteDownload),
                         std::move(OnCheckCompleteNoUpdate), std::move(OnUpdate),
                         std::move(OnDownloadFailed));
  }
  void Init() override { updater_.Init(); }
  void DownloadAsset() override { updater_.DownloadAsset(); }
  void SwitchBackToBakedCatalog(FlagAction callback, bool loadContentCatalog) override {
    updater_.SwitchBackToBakedCatalog(std::move(callback), loadContentCatalog);
  }
  void SwitchBackToCatalogInResources(Action callback) override {
    updater_.SwitchBackToCatalogInResources(std::move(callback));
  }
  std::string GetRemoteLocation() override { return AddressableSystem::GetRemoteLocation(); }

 private:
  AddressableSystem& updater_;  // not owned
};

}  // namespace

StartupBackend& FacadeStartupBackend() {
  static FacadeBackend backend;
  return backend;
}

StartupAssets& CatalogStartupAssets() {
  static CatalogAssets assets;
  return assets;
}

std::unique_ptr<StartupContentUpdater> MakeStartupContentUpdater(AddressableSystem& updater) {
  return std::make_unique<AddressableSystemUpdater>(updater);
}

}  // namespace brenvik::startup
