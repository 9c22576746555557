// Copyright 2026 The Brenvik Authors.
#pragma once

// What the gate's scenario tests share: an engine driven by hand, an app environment on a
// temporary folder (installed version and store links chosen by the test, links recorded, not
// opened), a platform info component, the prompt loader seam answering a prefab text or
// nothing, and the engine log.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "appupdate/ui_em_update.h"
#include "appupdate/update_package_manager.h"
#include "core/platform_manager.h"
#include "core/platform_type.h"
#include "platform/engine/application.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/engine/ui.h"
#include "support/temp_dir.h"

namespace gate_test {

inline constexpr const char* kAppStoreLink = "https://apps.example/app/id100";
inline constexpr const char* kGooglePlayLink = "https://play.example/details?id=com.example.game";
inline constexpr const char* kAmazonLink = "https://amazon.example/dp/B0EXAMPLE1";

// The prompt asset shipped with the sample content, as text.
inline std::string SamplePromptText() {
  std::filesystem::path root = BRENVIK_APPUPDATE_TEST_SOURCE_DIR;
  if (const char* dir = std::getenv("BRENVIK_SOURCE_DIR"); dir != nullptr && *dir != 0) {
    root = dir;
  }
  const auto path = root / "samples" / "content" / "prefabs" / "UI_EM_Update.prefab.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using brenvik::test_support::TempDir;

// Member order matters: the engine outlives everything that holds objects of it.
class GateWorld {
 public:
  explicit GateWorld(const std::string& version = "1.0.0",
                     PlatformType target = PlatformType::GooglePlay) {
    brenvik::engine::RegisterUiComponents();
    UI_EM_Update::Register();
    Brenvik::Framework::Core::Platform::PlatformManager::storeName.clear();
    Brenvik::Framework::Core::Platform::PlatformManager::nowLink.reset();
    UpdatePackageManager::ResetForTesting();

    const auto app = dir_.path() / "app";
    std::filesystem::create_directories(app);
    const nlohmann::json settings = {{"app", {{"version", version}}},
                                     {"build",
                                      {{"Store.AppStoreLink", kAppStoreLink},
                                       {"Store.GooglePlayLink", kGooglePlayLink},
                                       {"Store.AmazonLink", kAmazonLink}}}};
    std::ofstream(app / "settings.json") << settings.dump();
    brenvik::engine::AppEnvironmentOptions options;
    options.app_folder = app.string();
    options.data_folder = (dir_.path() / "data").string();
    options.open_urls_externally = false;
    environment_ = std::make_unique<brenvik::engine::AppEnvironment>(std::move(options));

    platform = brenvik::engine::GameObject::Create("PlatformManager")
                   ->AddComponent<Brenvik::Framework::Core::Platform::PlatformManager>();
    platform->TargetPlatform = target;

    InstallPromptLoader();
  }

  ~GateWorld() {
    UpdatePackageManager::ResetForTesting();
    Brenvik::Framework::Core::Platform::PlatformManager::storeName.clear();
    Brenvik::Framework::Core::Platform::PlatformManager::nowLink.reset();
    environment_.reset();
    brenvik::engine::BuildSettings::Clear();
  }

  GateWorld(const GateWorld&) = delete;
  GateWorld& operator=(const GateWorld&) = delete;

  // Forgets the rules parsed last, as a new launch would, keeping the test's seams.
  void ResetGate() {
    UpdatePackageManager::ResetForTesting();
    InstallPromptLoader();
  }

  // The prompt on screen, or nullptr.
  static UI_EM_Update* Prompt() { return brenvik::engine::FindFirstObjectByType<UI_EM_Update>(); }
  static std::vector<std::string> OpenedLinks() {
    return brenvik::engine::Application::OpenedUrlsForTesting();
  }

  brenvik::engine::Engine engine;
  brenvik::engine::ScopedLogCapture log;

 private:
  void InstallPromptLoader() {
    UpdatePackageManager::SetPromptLoaderForTesting(
        [this](const std::string& key) -> std::shared_ptr<const brenvik::engine::Prefab> {
          loaded_keys.push_back(key);
          if (!prompt_asset) return nullptr;
          return std::make_shared<brenvik::engine::Prefab>(
              brenvik::engine::Prefab::Parse(*prompt_asset, "UI_EM_Update.prefab.json"));
        });
  }

  TempDir dir_;
  std::unique_ptr<brenvik::engine::AppEnvironment> environment_;

 public:
  Brenvik::Framework::Core::Platform::PlatformManager* platform = nullptr;
  // What the prompt loader answers: a prefab text, or nothing (the asset does not load).
  std::optional<std::string> prompt_asset = SamplePromptText();
  std::vector<std::string> loaded_keys;
};

}  // namespace gate_test
