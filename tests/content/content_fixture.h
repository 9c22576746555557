// Copyright 2026 The Brenvik Authors.
#pragma once

// The fixture of the content updater's tests: an Engine on the manual clock, an AppEnvironment
// in a temporary folder (installed version, built-in catalog resources, shipped content
// settings and bundle list), the engine's web request client, a running content catalog
// system, and the AddressableSystem component on an object. Remote catalog operations are
// replaced by FakeOperations that the test completes by hand, so each road runs in a known
// order; the log is captured and the "[AAS]" lines compared exactly.

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "appupdate/update_package_manager.h"
#include "backend/playfab_manager.h"
#include "content/addressable_system.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/engine/application.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/engine/preferences.h"
#include "platform/net/http_client.h"
#include "support/temp_dir.h"

namespace content_test {

namespace fs = std::filesystem;
namespace catalog = brenvik::catalog;
namespace engine = brenvik::engine;

inline constexpr const char* kDefaultRemoteLoadPath = "http://127.0.0.1:9/Kestrel";

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using brenvik::test_support::TempDir;

// A main catalog "Kestrel" whose remote files sit under the base address placeholder, with one
// bundle location per name in `bundles` (labelled "AUTO_UPDATE") and one asset in the first.
inline std::string CatalogText(const std::vector<std::string>& bundles,
                               const std::string& remote_base = "{AddressableInfo.BaseUrl}") {
  catalog::CatalogData data;
  data.catalog_id = "Kestrel";
  data.remote_hash = catalog::RemoteLocationData{"MainCatalogRemoteHash",
                                                 remote_base + "/catalog_Kestrel.hash"};
  data.remote_catalog = catalog::RemoteLocationData{"MainCatalogRemoteCatalog",
                                                    remote_base + "/catalog_Kestrel.json"};
  for (const std::string& name : bundles) {
    catalog::LocationData bundle;
    bundle.primary_key = name;
    bundle.internal_id = remote_base + "/" + name;
    bundle.provider = catalog::ProviderKind::kBundle;
    bundle.labels = {"AUTO_UPDATE"};
    bundle.data = catalog::BundleData{name, catalog::Sha256Hex(name), 100};
    data.locations.push_back(bundle);
  }
  if (!bundles.empty()) {
    catalog::LocationData asset;
    asset.primary_key = "GameDataFile";
    asset.internal_id = "GameDataFile";
    asset.provider = catalog::ProviderKind::kAsset;
    asset.dependencies = {bundles.front()};
    data.locations.push_back(asset);
  }
  auto written = catalog::WriteCatalog(data);
  if (!written.ok()) throw std::runtime_error(written.status().ToString());
  return written.value();
}

// An operation of the content catalog system that the test completes by hand. Handlers
// registered after completion run at the start of the next frame, as the real system does.
class FakeScheduler : public catalog::internal::OperationScheduler {
 public:
  explicit FakeScheduler(engine::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  void PostToNextFrame(std::function<void()> work) override { dispatcher_.Post(std::move(work)); }
  void Wait(catalog::internal::Operation&) override {
    throw std::logic_error("the fake operations cannot be waited for");
  }
  bool DefersHandlersOf(const catalog::internal::Operation&) const override { return false; }

 private:
  engine::Dispatcher& dispatcher_;
};

template <class T>
struct FakeOperation {
  std::shared_ptr<catalog::internal::TypedOperation<T>> op;
  catalog::AsyncOperationHandle<T> Handle() const { return catalog::AsyncOperationHandle<T>(op); }
  void Succeed(T value) { op->Succeed(std::move(value)); }
  void Fail(const std::string& error = "failed on purpose") { op->Fail(error); }
  bool Released() const { return op->IsReleased(); }
};

// The remote operations as the fake answers them: each call records its argument and hands
// out a new operation, completed by the test.
struct FakeOperations {
  explicit FakeOperations(engine::Dispatcher& dispatcher)
      : scheduler(std::make_shared<FakeScheduler>(dispatcher)) {}

  template <class T>
  FakeOperation<T> Make() {
    return FakeOperation<T>{std::make_shared<catalog::internal::TypedOperation<T>>(scheduler)};
  }

  AddressableSystem::CatalogOperationsForTesting Install() {
    AddressableSystem::CatalogOperationsForTesting ops;
    ops.check = [this] {
      checks.push_back(Make<std::vector<std::string>>());
      return checks.back().Handle();
    };
    ops.update = [this](const std::vector<std::string>& ids) {
      updated_ids.push_back(ids);
      updates.push_back(Make<catalog::Empty>());
      return updates.back().Handle();
    };
    ops.size = [this](const std::string& label) {
      size_labels.push_back(label);
      sizes.push_back(Make<std::int64_t>());
      return sizes.back().Handle();
    };
    ops.download = [this](const std::string& label) {
      download_labels.push_back(label);
      downloads.push_back(Make<catalog::Empty>());
      downloads.back().op->SetProgressSource([this] { return progress; });
      return downloads.back().Handle();
    };
    return ops;
  }

  // Ends the operations still running, as a system that shuts down does: a pending
  // operation holds its handlers, and they hold the operation.
  void AbandonPending() {
    auto abandon = [](auto& ops) {
      for (auto& fake : ops) {
        if (!fake.op->IsDone()) fake.op->Abandon("test over");
      }
    };
    abandon(checks);
    abandon(updates);
    abandon(sizes);
    abandon(downloads);
  }

  // Abandons what still runs and forgets every operation made so far.
  void Reset() {
    AbandonPending();
    checks.clear();
    updates.clear();
    sizes.clear();
    downloads.clear();
  }

  std::shared_ptr<FakeScheduler> scheduler;
  std::vector<FakeOperation<std::vector<std::string>>> checks;
  std::vector<FakeOperation<catalog::Empty>> updates;
  std::vector<std::vector<std::string>> updated_ids;
  std::vector<FakeOperation<std::int64_t>> sizes;
  std::vector<std::string> size_labels;
  std::vector<FakeOperation<catalog::Empty>> downloads;
  std::vector<std::string> download_labels;
  catalog::DownloadStatus progress;  // what a running download reports
};

// What the five callbacks received, in order.
struct CallbackLog {
  std::vector<std::string> events;
  std::vector<std::int64_t> sizes;
  std::vector<std::pair<float, float>> progress;

  AddressableSystem::SizeAction NeedUpdate() {
    return [this](std::int64_t size) {
      events.push_back("need_update");
      sizes.push_back(size);
    };
  }
  AddressableSystem::Action Complete() {
    return [this] { events.push_back("complete"); };
  }
  AddressableSystem::Action NoUpdate() {
    return [this] { events.push_back("no_update"); };
  }
  AddressableSystem::ProgressAction Progress() {
    return [this](float percent, float total) { progress.emplace_back(percent, total); };
  }
  AddressableSystem::Action Failed() {
    return [this] { events.push_back("failed"); };
  }
};

class ContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlayFabManager::ResetForTesting();
    UpdatePackageManager::ResetForTesting();
    UpdatePackageManager::SetPromptLoaderForTesting(
        [](const std::string&) -> std::shared_ptr<const engine::Prefab> { return nullptr; });
    AddressableInfo::BaseUrl.reset();
    engine_ = std::make_unique<engine::Engine>();
    http_ = std::make_unique<brenvik::net::HttpClient>(engine_->dispatcher());
    AddressableSystem::SetWebRequestClient(http_.get());
    fakes_ = std::make_unique<FakeOperations>(engine_->dispatcher());
    AddressableSystem::SetCatalogOperationsForTesting(fakes_->Install());
    WriteShippedContent(CatalogText({"shipped_a.bundle"}));
    Launch("1.1.0");
  }

  void TearDown() override {
    Stop();
    fakes_->AbandonPending();
    AddressableSystem::SetCatalogOperationsForTesting({});
    AddressableSystem::SetWebRequestClient(nullptr);
    http_.reset();
    engine_.reset();
    UpdatePackageManager::ResetForTesting();
    PlayFabManager::ResetForTesting();
    engine::BuildSettings::Clear();
    AddressableInfo::BaseUrl.reset();
  }

  fs::path AppFolder() const { return dir_.path() / "app"; }
  fs::path DataFolder() const { return dir_.path() / data_subfolder_; }
  fs::path Shipped() const { return AppFolder() / "StreamingAssets"; }
  fs::path CacheFolder() const { return DataFolder() / "catalog_cache"; }
  fs::path CachedCatalog() const { return CacheFolder() / "catalog_Kestrel.json"; }
  fs::path CachedHash() const { return CacheFolder() / "catalog_Kestrel.hash"; }
  fs::path BakCatalog() const { return CacheFolder() / "catalog_Kestrel_Bak.json"; }
  fs::path BakHash() const { return CacheFolder() / "catalog_Kestrel_Bak.hash"; }

  // The built-in resources, the shipped settings and an empty bundle list.
  void WriteShippedContent(const std::string& catalog_text) {
    builtin_catalog_ = catalog_text;
    builtin_hash_ = catalog::Sha256Hex(catalog_text);
    WriteFile(AppFolder() / "Resources" / "catalog_Kestrel_json.txt", builtin_catalog_);
    WriteFile(AppFolder() / "Resources" / "catalog_Kestrel_hash.txt", builtin_hash_);
    WriteFile(Shipped() / "catalog_Kestrel.json", builtin_catalog_);
    WriteFile(Shipped() / "catalog_Kestrel.hash", builtin_hash_);
    catalog::ContentSettings settings;
    settings.main_catalog = {"Kestrel", "catalog_Kestrel.json", "catalog_Kestrel.hash",
                             "{AddressableInfo.BaseUrl}/catalog_Kestrel.json",
                             "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
    fs::create_directories(Shipped());
    auto status = catalog::WriteContentSettingsFile(
        settings, (Shipped() / std::string(catalog::kContentSettingsFileName)).string());
    if (!status.ok()) throw std::runtime_error(status.ToString());
    WriteFile(Shipped() / "BuiltinBundles" / "AssetBundleNames.json", "[]");
  }
  void RemoveBuiltinResources() {
    fs::remove(AppFolder() / "Resources" / "catalog_Kestrel_json.txt");
    fs::remove(AppFolder() / "Resources" / "catalog_Kestrel_hash.txt");
  }

  // A launch of the installed `version` on the same folders: the stored preferences are read
  // again from the file, the component and the content catalog system are new.
  void Launch(const std::string& version, const std::string& culture = "en-US",
              engine::NetworkReachability reachability =
                  engine::NetworkReachability::ReachableViaLocalAreaNetwork) {
    Stop();
    nlohmann::json settings = {{"app", {{"version", version}}},
                               {"build", {{"Addressables.DefaultRemoteLoadPath",
                                           default_remote_load_path_}}}};
    WriteFile(AppFolder() / "settings.json", settings.dump());
    engine::AppEnvironmentOptions options;
    options.app_folder = AppFolder().string();
    options.data_folder = DataFolder().string();
    options.culture = culture;
    options.reachability = reachability;
    options.device_id = "0123456789abcdef0123456789abcdef";
    options.open_urls_externally = false;
    app_ = std::make_unique<engine::AppEnvironment>(std::move(options));
    catalog::ContentCatalogSystem::Options catalog_options;
    catalog_options.shipped_folder = Shipped().string();
    catalog_options.data_folder = DataFolder().string();
    catalog_options.dispatcher = &engine_->dispatcher();
    catalog_options.http = http_.get();
    catalog_options.catalog_public_key = catalog_public_key_;
    catalogs_ = std::make_unique<catalog::ContentCatalogSystem>(catalog_options);
    aa_ = engine::GameObject::Create("AddressableSystem")->AddComponent<AddressableSystem>();
    log_->Clear();
  }
  void Stop() {
    if (aa_ != nullptr) {
      engine::Destroy(aa_->gameObject());
      engine_->StepFrame(0.016);
      aa_ = nullptr;
    }
    catalogs_.reset();
    if (app_) {
      engine::PlayerPrefs::Save();
      app_.reset();
    }
  }

  // Ends the launch as a kill would: of the stored preferences only what was flushed to their
  // file survives (Stop saves them, as an orderly exit does).
  void Kill() {
    const fs::path prefs = DataFolder() / "prefs.json";
    const bool flushed = fs::exists(prefs);
    const std::string text = flushed ? ReadFile(prefs) : std::string();
    Stop();
    if (flushed) {
      WriteFile(prefs, text);
    } else {
      fs::remove(prefs);
    }
  }

  void SetCallBacks() {
    aa_->SetCallBack(calls_.NeedUpdate(), calls_.Complete(), calls_.NoUpdate(), calls_.Progress(),
                     calls_.Failed());
  }

  // The stored preferences as the next launch reads them from the file.
  engine::PreferencesStore StoredOnDisk() const {
    return engine::PreferencesStore((DataFolder() / "prefs.json").string());
  }
  std::int32_t StoredState() const { return StoredOnDisk().GetInt("Project_Catalog_State", 0); }

  void Frame() { engine_->StepFrame(0.016); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Steps frames until `done` answers true; false when it did not within 10 s of real time
  // (answers of real sockets and files travel through the HTTP worker).
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // The content updater's lines ("[AAS]"), in order.
  std::vector<std::string> AasLines() const {
    std::vector<std::string> lines;
    for (const auto& text : log_->Texts()) {
      if (text.rfind("[AAS]", 0) == 0) lines.push_back(text);
    }
    return lines;
  }
  std::vector<engine::LogEntry> AasEntries() const {
    std::vector<engine::LogEntry> entries;
    for (const auto& entry : log_->Entries()) {
      if (entry.text.rfind("[AAS]", 0) == 0) entries.push_back(entry);
    }
    return entries;
  }

  TempDir dir_;
  engine::ScopedLogCapture log_;
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<brenvik::net::HttpClient> http_;
  std::unique_ptr<FakeOperations> fakes_;
  std::unique_ptr<engine::AppEnvironment> app_;
  std::unique_ptr<catalog::ContentCatalogSystem> catalogs_;
  AddressableSystem* aa_ = nullptr;
  CallbackLog calls_;
  std::string default_remote_load_path_ = kDefaultRemoteLoadPath;  // for the next Launch
  fs::path data_subfolder_ = "data";  // the data folder under dir_, for the next Launch
  std::string catalog_public_key_;  // the catalog system's key for the next Launch; none: refused
  std::string builtin_catalog_;
  std::string builtin_hash_;
};

}  // namespace content_test
