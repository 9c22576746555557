// Copyright 2026 The Brenvik Authors.
// The loading screen and the code loader with the real backend facade, against the backend
// emulator on loopback: the start-up events land in the backend while a player is logged in.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"
#include "core/zip_utility.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/prefab.h"
#include "platform/engine/ui.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/metadata_image.h"
#include "startup/download_res_ui.h"
#include "startup/load_dll.h"
#include "startup/startup_services.h"

namespace {

// Loads a small start-up scene against the backend emulator and checks which load events arrive
// there, once with a working login and once with a refused one. Two fakes stand in for the content
// updater and the asset source, so the content step ends at once and the game module comes from
// memory. SetUp installs the fakes and the zip settings before a test loads its scene; the test
// then steps frames until a log line appears and reads the recorded events.
constexpr const char* kTestKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kTestIv = "oKGio6SlpqeoqaqrrK2urw==";

// Answers "no update" as soon as the content step starts.
class NoUpdateUpdater : public brenvik::startup::StartupContentUpdater {
 public:
  void SetUpdateInfo(Action callback) override { callback(); }
  void SetCallBack(SizeAction, Action, Action no_update, ProgressAction, Action) override {
    no_update_ = std::move(no_update);
  }
  // Calls what SetCallBack stored, so SetCallBack has to come first.
  void Init() override { no_update_(); }
  void DownloadAsset() override {}
  void SwitchBackToBakedCatalog(FlagAction, bool) override {}
  void SwitchBackToCatalogInResources(Action) override {}
  std::string GetRemoteLocation() override { return ""; }

 private:
  Action no_update_;
};

// The eight blobs and a game module, from memory.
class ModuleAssets : public brenvik::startup::StartupAssets {
 public:
  // No key fails here: "GameDataFile" gives the packed game module, and any other key gives a
  // metadata image with no exports, named after the key, so "abc" becomes library "abc.dll".
  Load LoadTextAssetSync(const std::string& key) override {
    auto asset = std::make_shared<brenvik::catalog::TextAsset>();
    asset->name = key;
    if (key == "GameDataFile") {
      asset->bytes = ZipUtility::CompressBytes2(brenvik::runtime::CompileModuleSource(
          "return { ['HotFix.App'] = { Main = function() Log.Info('main ran') end } }",
          "game.lua"));
    } else {
      brenvik::runtime::MetadataImage image{.library_name = key + ".dll", .exports = {}};
      brenvik::runtime::WriteMetadataImage(image, &asset->bytes);
    }
    return {.asset = asset, .error = {}, .release_handle = [] {}};
  }
  void ReleaseAsset(const std::shared_ptr<const brenvik::catalog::TextAsset>&) override {}
};

constexpr const char* kScene = R"({"name": "Startup", "objects": [
  {"name": "Canvas", "components": [{"type": "Canvas"}], "children": [
    {"name": "Bar", "components": [{"type": "Slider"}]},
    {"name": "Text", "components": [{"type": "Text"}]}]},
  {"name": "Loader", "components": [{"type": "LoadDll"}]},
  {"name": "Loading", "components": [{"type": "DownloadResUI", "fields": {
    "loadDll": "Loader", "showText": "Canvas/Text", "progressSlider": "Canvas/Bar"}}]}]})";

class StartupLoginTest : public playfab_test::PlayFabTest {
 protected:
  void SetUp() override {
    PlayFabTest::SetUp();
    brenvik::engine::BuildSettings::Set("ZipUtility.key", kTestKey);
    brenvik::engine::BuildSettings::Set("ZipUtility.iv", kTestIv);
    ZipUtility::ResetKeysForTesting();
    brenvik::engine::RegisterUiComponents();
    // The setters get raw pointers to members of this fixture, so TearDown must set them back to
    // null before the fixture is destroyed.
    DownloadResUI::SetContentUpdaterForTesting(&updater_);
    LoadDll::SetAssetsForTesting(&assets_);
  }
  void TearDown() override {
    DownloadResUI::SetContentUpdaterForTesting(nullptr);
    LoadDll::SetAssetsForTesting(nullptr);
    PlayFabTest::TearDown();
    brenvik::engine::BuildSettings::Clear();
    ZipUtility::ResetKeysForTesting();
  }

  // Short frames, so that the login's 5 s on the manual clock outlast its real round trips.
  bool RunFramesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // A frame moves the engine by 1 ms and is followed by a sleep of at least 1 ms, so 5 s of
      // engine time takes 5000 frames and no less than 5 s of real time.
      engine_->StepFrame(0.001);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  NoUpdateUpdater updater_;
  ModuleAssets assets_;
};

TEST_F(StartupLoginTest, LoginPlayfabAndLoadGameDllAreRecordedWhileLoggedIn) {
  engine_->LoadScene(brenvik::engine::SceneAsset::Parse(kScene, "startup.scene"));
  // LoadGameDll is the later of the two expected events, so its success line is the one to wait
  // for.
  ASSERT_TRUE(RunFramesUntil([&] {
    return log_->Contains("[PlayfabAnalytics] TrackLoadEvent Success:LoadGameDll");
  })) << ::testing::PrintToString(Lines());
  EXPECT_TRUE(PlayFabManager::IsLoggedIn);
  EXPECT_FALSE(log_->Contains("Manual Timeout"));
  EXPECT_TRUE(log_->Contains("main ran"));
  std::vector<std::string> steps;
  for (const auto& event : Events()) steps.push_back(event["Body"]["SubName"].get<std::string>());
  // The exact comparison fails on a missing event, an extra one or a changed order.
  EXPECT_EQ(steps, (std::vector<std::string>{"LoginPlayfab", "LoadGameDll"}));
}

TEST_F(StartupLoginTest, FailedLoginRecordsNothingAndStillEntersTheGame) {
  // The error has to be in place before the scene loads, because the login starts from there.
  InjectError("/Client/LoginWithCustomID", 10, 1001, "AccountNotFound", "refused");
  engine_->LoadScene(brenvik::engine::SceneAsset::Parse(kScene, "startup.scene"));
  ASSERT_TRUE(RunFramesUntil([&] { return log_->Contains("main ran"); }))
      << ::testing::PrintToString(Lines());
  // The wait above ends at the module's own log line, so this gives a stray event time to show up
  // before the test claims there was none.
  Settle();
  EXPECT_FALSE(PlayFabManager::IsLoggedIn);
  // Shows that the login ended through the refusal and not by running out of time.
  EXPECT_FALSE(log_->Contains("Manual Timeout"));
  EXPECT_TRUE(Events().empty());
}

}  // namespace
