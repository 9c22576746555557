// Copyright 2026 The Brenvik Authors.
// The built-in bundle list read and the location hook.
#include "content/addressable_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_fixture.h"

namespace content_test {
namespace {

using engine::LogLevel;

catalog::ResourceLocation BundleLocation(const std::string& key, const std::string& name,
                                         const std::string& hash) {
  catalog::ResourceLocation location;
  location.m_Name = key;
  location.m_PrimaryKey = key;
  location.m_InternalId = "http://cdn.example/Kestrel/" + key;
  location.m_ProviderId = "bundle";
  location.m_Data = catalog::BundleRequestOptions{name, hash, 100};
  return location;
}

class BuiltinBundlesTest : public ContentTest {
 protected:
  // Reads the list and answers whether the continuation ran.
  bool ReadList() {
    bool continued = false;
    aa_->SetupBuiltinAssetBundlesForTesting([&] { continued = true; });
    EXPECT_TRUE(RunUntil([&] { return continued; }));
    return continued;
  }
  fs::path ListFile() const { return Shipped() / "BuiltinBundles" / "AssetBundleNames.json"; }
};

TEST_F(BuiltinBundlesTest, ListBodyBecomesTheListOnlyWhenItIsAnArrayOfTexts) {
  struct Case {
    const char* body;
    std::vector<std::string> list;
  };
  const Case cases[] = {
      {R"(["ui_a.bundle", "Game_b.bundle"])", {"ui_a.bundle", "Game_b.bundle"}},
      {"[]", {}},
      {"", {}},
      {"null", {}},
      {R"({"ui_a.bundle": 1})", {}},
      {R"(["ui_a.bundle", 1])", {}},
      {"[\"ui_a.bundle\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WriteFile(ListFile(), c.body);
    log_->Clear();
    ASSERT_TRUE(ReadList());
    EXPECT_EQ(aa_->BundleCacheListForTesting(), c.list);
    EXPECT_TRUE(AasLines().empty());
  }
}

TEST_F(BuiltinBundlesTest, MissingListLogsTheErrorTextRightAfterErrorAndGoesOn) {
  WriteFile(ListFile(), R"(["ui_a.bundle"])");
  ASSERT_TRUE(ReadList());
  fs::remove(ListFile());
  log_->Clear();
  ASSERT_TRUE(ReadList());
  EXPECT_TRUE(aa_->BundleCacheListForTesting().empty());
  const auto entries = AasEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  const std::string prefix = "[AAS] SetupBuiltinAssetBundles Error";
  ASSERT_GT(entries[0].text.size(), prefix.size());
  EXPECT_EQ(entries[0].text.substr(0, prefix.size()), prefix);
  EXPECT_NE(entries[0].text[prefix.size()], ' ');  // no separator
}

// The content catalog system going away while the list is read: the list is kept, the hook
// cannot be installed, and the start-up goes on.
TEST_F(BuiltinBundlesTest, CatalogSystemGoneDuringTheReadStillContinues) {
  WriteFile(ListFile(), R"(["ui_a.bundle"])");
  bool continued = false;
  aa_->SetupBuiltinAssetBundlesForTesting([&] { continued = true; });
  ASSERT_FALSE(continued);  // the request answers in a later frame
  catalogs_.reset();
  ASSERT_TRUE(RunUntil([&] { return continued; }));
  EXPECT_EQ(aa_->BundleCacheListForTesting(), std::vector<std::string>{"ui_a.bundle"});
  EXPECT_EQ(AasLines(), std::vector<std::string>{
                            "[AAS] SetupBuiltinAssetBundles Error : "
                            "no content catalog system is running"});
}

TEST_F(BuiltinBundlesTest, HookAnswersShippedThenCachedThenOwnAddress) {
  WriteFile(ListFile(), R"(["ui_a.bundle", "Core_c.bundle"])");
  ASSERT_TRUE(ReadList());
  const std::string hash = std::string(64, 'a');
  const fs::path bundle_cache = DataFolder() / "bundle_cache";
  WriteFile(bundle_cache / "ui_a.bundle" / hash / "__data", "cached too");
  WriteFile(bundle_cache / "game_b.bundle" / hash / "__data", "cached");
  WriteFile(bundle_cache / "old_d.bundle" / std::string(64, 'b') / "__data", "other hash");
  WriteFile(bundle_cache / "core_c.bundle" / hash / "__data", "cached, list differs in case");
  const std::string shipped = (Shipped() / "BuiltinBundles").string();
  const std::string cached = bundle_cache.string();

  struct Case {
    catalog::ResourceLocation location;
    std::string expected;
  };
  catalog::ResourceLocation asset;
  asset.m_PrimaryKey = "GameDataFile";
  asset.m_InternalId = "GameDataFile";
  asset.m_ProviderId = "asset";
  // An asset location whose primary key is also a list entry: only bundle locations are sent
  // to the shipped folder or the cache.
  catalog::ResourceLocation listed_asset = asset;
  listed_asset.m_PrimaryKey = "ui_a.bundle";
  listed_asset.m_InternalId = "ui_a.bundle";
  catalog::ResourceLocation escaping = BundleLocation("x.bundle", "..", hash);
  WriteFile(bundle_cache / hash / "__data", "outside its folder");
  const Case cases[] = {
      // in the list: the shipped file, even though the cache holds one
      {BundleLocation("ui_a.bundle", "ui_a.bundle", hash), shipped + "/ui_a.bundle"},
      // not in the list, cached under its hash
      {BundleLocation("game_b.bundle", "game_b.bundle", hash),
       cached + "/game_b.bundle/" + hash + "/__data"},
      // the list's entry differs in letter case: the cache
      {BundleLocation("core_c.bundle", "core_c.bundle", hash),
       cached + "/core_c.bundle/" + hash + "/__data"},
      // only another hash cached: its own address
      {BundleLocation("old_d.bundle", "old_d.bundle", hash),
       "http://cdn.example/Kestrel/old_d.bundle"},
      // not downloaded
      {BundleLocation("new_e.bundle", "new_e.bundle", hash),
       "http://cdn.example/Kestrel/new_e.bundle"},
      // not a bundle location
      {asset, "GameDataFile"},
      // not a bundle location, though its key is listed
      {listed_asset, "ui_a.bundle"},
      // a bundle name that would leave the cache folder is never made a path
      {escaping, "http://cdn.example/Kestrel/x.bundle"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(aa_->InternalIdTransformFuncForTesting(c.location), c.expected)
        << c.location.m_PrimaryKey;
  }
}

TEST_F(BuiltinBundlesTest, ListCountsOnlyOnceItsReadHasEnded) {
  const std::string hash = std::string(64, 'c');
  WriteFile(DataFolder() / "bundle_cache" / "ui_a.bundle" / hash / "__data", "cached");
  WriteFile(ListFile(), R"(["ui_a.bundle"])");
  auto location = BundleLocation("ui_a.bundle", "ui_a.bundle", hash);
  EXPECT_EQ(aa_->InternalIdTransformFuncForTesting(location),
            (DataFolder() / "bundle_cache" / "ui_a.bundle" / hash / "__data").string());
  ASSERT_TRUE(ReadList());
  EXPECT_EQ(aa_->InternalIdTransformFuncForTesting(location),
            (Shipped() / "BuiltinBundles" / "ui_a.bundle").string());
}

}  // namespace
}  // namespace content_test
