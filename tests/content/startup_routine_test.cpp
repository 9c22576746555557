// Copyright 2026 The Brenvik Authors.
// The initialisation routine: seeding, the launch-time check, the catalog system's start, the
// bundle list read it triggers, and the removal of unreferenced bundles after a seeding.
#include "content/addressable_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_fixture.h"

namespace content_test {
namespace {

using engine::PlayerPrefs;

class StartupRoutineTest : public ContentTest {
 protected:
  fs::path BundleCache() const { return DataFolder() / "bundle_cache"; }
  fs::path StaleBundle() const {
    return BundleCache() / "stale.bundle" / std::string(64, 'e') / "__data";
  }
  fs::path ReferencedBundle() const {
    return BundleCache() / "shipped_a.bundle" / catalog::Sha256Hex("shipped_a.bundle") / "__data";
  }
  // Init, then frames until the gate consultation asked for the catalog check.
  void InitAndReachTheCheck() {
    SetCallBacks();
    aa_->Init();
    ASSERT_TRUE(RunUntil([&] { return fakes_->checks.size() == 1; }));
  }
};

TEST_F(StartupRoutineTest, SeedingLaunchRemovesUnreferencedBundlesAfterTheInitialisation) {
  WriteFile(StaleBundle(), "stale");
  WriteFile(ReferencedBundle(), "referenced");
  InitAndReachTheCheck();
  EXPECT_EQ(AasLines(),
            (std::vector<std::string>{
                "[AAS] TryDeCompressCatalogInResources Succeeded Last CatalogVersion = 1.1.0 "
                "Current InstalledVersion = 1.1.0",
                "[AAS] CatalogState 变更 : None", "[AAS] 上一次更新状态：None",
                "[AAS] 清理无引用的缓存"}));
  ASSERT_TRUE(RunUntil([&] { return !fs::exists(StaleBundle()); }));
  EXPECT_TRUE(fs::exists(ReferencedBundle()));
  EXPECT_EQ(ReadFile(CachedCatalog()), builtin_catalog_);
  ASSERT_EQ(catalogs_->LoadedCatalogsForTesting().size(), 1u);
  EXPECT_EQ(catalogs_->LoadedCatalogsForTesting()[0]->Path(), CachedCatalog().string());
}

TEST_F(StartupRoutineTest, LaunchWithoutSeedingRemovesNothing) {
  WriteFile(CachedCatalog(), builtin_catalog_);
  WriteFile(CachedHash(), builtin_hash_);
  PlayerPrefs::SetString("Project_Catalog_AppVersion", "1.1.0");
  WriteFile(StaleBundle(), "stale");
  InitAndReachTheCheck();
  Frames(5);
  EXPECT_EQ(AasLines(), std::vector<std::string>{"[AAS] 上一次更新状态：None"});
  EXPECT_TRUE(fs::exists(StaleBundle()));
}

// A run killed after its catalog update: the next launch puts the backup back before the
// content catalog system starts from its cache.
TEST_F(StartupRoutineTest, LaunchAfterAnInterruptedUpdateStartsFromTheBackup) {
  const std::string before = CatalogText({"shipped_a.bundle", "level_b.bundle"});
  const std::string updated = CatalogText({"shipped_a.bundle", "level_c.bundle"});
  WriteFile(BakCatalog(), before);
  WriteFile(BakHash(), catalog::Sha256Hex(before));
  WriteFile(CachedCatalog(), updated);
  WriteFile(CachedHash(), catalog::Sha256Hex(updated));
  PlayerPrefs::SetString("Project_Catalog_AppVersion", "1.1.0");
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  PlayerPrefs::Save();
  Launch("1.1.0");  // the next start

  InitAndReachTheCheck();
  EXPECT_EQ(AasLines(), (std::vector<std::string>{
                            "[AAS] 上一次更新状态：UpdateCatalogSucceed",
                            "[AAS] CatalogState 变更 : None",
                            "[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded"}));
  EXPECT_EQ(ReadFile(CachedCatalog()), before);
  EXPECT_EQ(ReadFile(CachedHash()), catalog::Sha256Hex(before));
  EXPECT_EQ(StoredState(), 0);
  ASSERT_EQ(catalogs_->LoadedCatalogsForTesting().size(), 1u);
  EXPECT_EQ(catalogs_->LoadedCatalogsForTesting()[0]->Path(), CachedCatalog().string());
}

TEST_F(StartupRoutineTest, FailedInitialisationStillReadsTheListAndChecks) {
  fs::remove(Shipped() / std::string(catalog::kContentSettingsFileName));
  WriteFile(Shipped() / "BuiltinBundles" / "AssetBundleNames.json", R"(["shipped_a.bundle"])");
  InitAndReachTheCheck();
  EXPECT_EQ(aa_->BundleCacheListForTesting(), std::vector<std::string>{"shipped_a.bundle"});
  EXPECT_TRUE(catalogs_->LoadedCatalogsForTesting().empty());
}

// Without a running content catalog system the start-up still reaches the update check, which
// then reports no update, instead of stopping in the bundle list read.
TEST_F(StartupRoutineTest, NoCatalogSystemStillReachesTheCheck) {
  catalogs_.reset();
  InitAndReachTheCheck();
  const std::string reason = "no content catalog system is running";
  const auto lines = AasLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"[AAS] InitSystem Error : " + reason,
                                      "[AAS] SetupBuiltinAssetBundles Error : " + reason}));
  EXPECT_TRUE(aa_->BundleCacheListForTesting().empty());
  for (const std::string& text : log_->Texts()) {
    EXPECT_EQ(text.find("Unhandled error"), std::string::npos) << text;
  }
}

TEST_F(StartupRoutineTest, CreationHookNamesTheCatalogCacheFolder) {
  EXPECT_EQ(aa_->CatalogPathForTesting(), CacheFolder().string());
  EXPECT_EQ(aa_->DefaultRemoteLoadPathForTesting(), kDefaultRemoteLoadPath);
  EXPECT_EQ(aa_->WWWProtoHead(), "");
}

}  // namespace
}  // namespace content_test
