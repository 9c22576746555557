// Copyright 2026 The Brenvik Authors.
// The gate with its default prompt loader: the sample prompt asset loaded synchronously through
// a running content catalog system, from a shipped bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appupdate/ui_em_update.h"
#include "appupdate/update_package_manager.h"
#include "gate_test_world.h"
#include "platform/catalog/bundle_writer.h"
#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/engine/preferences.h"

namespace {

namespace catalog = brenvik::catalog;
using brenvik::engine::LogLevel;
using gate_test::GateWorld;

// Builds real shipped content on disk, starts a catalog system on it and runs the update gate
// against that system. WriteShippedContent writes a bundle, a catalog describing it and the
// settings that name the catalog. The test then repeats the same steps for each row: initialize,
// step a frame, call CheckAppVersion, and compare the answers, the prompt and the log. One
// GateWorld serves every row, so each row has to remove its prompt and stored date before the next
// begins.
constexpr const char* kStart = "[AppUpdate] CheckAppVersion Start";

// Shipped content in `folder`: the settings, the main catalog pair and one bundle holding a
// note and, when `with_prompt`, the prompt asset under "UI_EM_Update".
void WriteShippedContent(const std::filesystem::path& folder, bool with_prompt) {
  // The ASSERT macros below return from the function they stand in, which is why this helper
  // returns void.
  std::filesystem::create_directories(folder / "BuiltinBundles");
  catalog::BundleWriter writer;
  writer.Add("ui_note", catalog::AssetKind::kTextAsset, std::string_view("note"));
  const std::string prompt = gate_test::SamplePromptText();
  if (with_prompt) writer.Add("UI_EM_Update", catalog::AssetKind::kPrefab, prompt);
  const std::vector<std::uint8_t> bundle = writer.Build();
  brenvik::engine::file::WriteAllBytes((folder / "BuiltinBundles" / "ui_bundle").string(), bundle);

  catalog::CatalogData data;
  data.catalog_id = "Kestrel";
  catalog::LocationData ui_bundle;
  ui_bundle.primary_key = "ui_bundle";
  ui_bundle.internal_id = "BuiltinBundles/ui_bundle";
  // Hash and size are taken from the same bytes that were written to disk, so the catalog entry
  // agrees with the bundle file.
  ui_bundle.data = catalog::BundleData{"ui_bundle", catalog::Sha256Hex(bundle), bundle.size()};
  data.locations.push_back(ui_bundle);
  for (const char* key : {"ui_note", "UI_EM_Update"}) {
    // Without the prompt, its key is left out of the catalog as well as the bundle, so the row
    // tests an unknown key, not a damaged bundle.
    if (!with_prompt && std::string_view(key) == "UI_EM_Update") continue;
    catalog::LocationData asset;
    asset.primary_key = key;
    asset.internal_id = key;
    asset.provider = catalog::ProviderKind::kAsset;
    // Must equal the bundle location's primary_key above, since this is what ties the asset to the
    // bundle holding it.
    asset.dependencies = {"ui_bundle"};
    data.locations.push_back(asset);
  }
  catalog::ContentSettings settings;
  settings.main_catalog = catalog::MainCatalogSettings{
      "Kestrel", "catalog_Kestrel.json", "catalog_Kestrel.hash",
      "http://content.invalid/catalog_Kestrel.json", "http://content.invalid/catalog_Kestrel.hash"};
  ASSERT_TRUE(
      catalog::WriteContentSettingsFile(settings, (folder / "content_settings.json").string())
          .ok());
  ASSERT_TRUE(catalog::WriteCatalogFiles(data, (folder / "catalog_Kestrel.json").string(),
                                         (folder / "catalog_Kestrel.hash").string())
                  .ok());
}

TEST(PromptFromCatalogTest, GateLoadsThePromptThroughTheRunningCatalogSystem) {
  struct Row {
    const char* word;
    bool with_prompt;
    std::vector<bool> answers;
    bool shown;
  };
  // A forced update answers true at once, with or without the prompt. A choice stays unanswered
  // while its prompt is up, and answers false when the prompt cannot load.
  const Row rows[] = {
      {"force", true, {true}, true},
      {"choice", true, {}, true},
      {"force", false, {true}, false},  // the start-up stops with no prompt on screen
      {"choice", false, {false}, false},
  };
  GateWorld world;
  // Replaces the fake loader that GateWorld's constructor installed, so loaded_keys and
  // prompt_asset play no part here.
  UpdatePackageManager::SetPromptLoaderForTesting(nullptr);  // the catalog system's load
  gate_test::TempDir content;
  int run = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.word) + (row.with_prompt ? " with" : " without") + " the asset");
    // Each row gets its own numbered folder, 0 to 3, so neither shipped files nor cached data
    // carry over.
    const auto folder = content.path() / std::to_string(run++);
    WriteShippedContent(folder / "shipped", row.with_prompt);
    catalog::ContentCatalogSystem::Options options;
    options.shipped_folder = (folder / "shipped").string();
    options.data_folder = (folder / "data").string();
    catalog::ContentCatalogSystem system(options);
    auto init = catalog::ContentCatalogSystem::Initialize();
    world.engine.StepFrame(0.1);
    ASSERT_EQ(init.Status(), catalog::AsyncOperationStatus::kSucceeded) << init.Error();
    // Drops what the catalog start-up logged, because the row later expects the gate's start line
    // to be the sole info entry.
    world.log->Clear();
    // Clears the date a previous row may have stored, so the IsUpdateCheckedToday check below
    // speaks for this row.
    brenvik::engine::PlayerPrefs::DeleteKey("update_check_date");

    std::vector<bool> answers;
    // For the first row the config reads {"UpdateData": {"GooglePlay": {"1.0": "force"}}}; the key
    // 1.0 applies to GateWorld's default installed version 1.0.0.
    UpdatePackageManager::CheckAppVersion(
        std::make_shared<const std::map<std::string, std::string>>(
            std::map<std::string, std::string>{
                {"KEY_FORCE_UPDATE_CONFIG",
                 std::string(R"({"UpdateData": {"GooglePlay": {"1.0": ")") + row.word +
                     R"("}}})"}}),
        [&](bool flag) { answers.push_back(flag); });

    EXPECT_EQ(answers, row.answers);
    UI_EM_Update* prompt = GateWorld::Prompt();
    ASSERT_EQ(prompt != nullptr, row.shown);
    if (prompt != nullptr) {
      EXPECT_EQ(prompt->content->text(),
                "A new version of the game is waiting for you on Google Play.");
      EXPECT_EQ(prompt->obj_Late->activeSelf(), std::string_view(row.word) == "choice");
      brenvik::engine::Destroy(prompt->gameObject());
    }
    // The gate writes its start line only; a failed load is the catalog system's to report.
    EXPECT_EQ(world.log->Texts(LogLevel::kInfo), std::vector<std::string>{kStart});
    EXPECT_TRUE(UpdatePackageManager::IsUpdateCheckedToday());
    // Destroy takes effect at the end of a frame. Without this step the next row's Prompt() could
    // find the old prompt.
    world.engine.StepFrame(0.1);
  }
}

}  // namespace
