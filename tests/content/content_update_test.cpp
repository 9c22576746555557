// Copyright 2026 The Brenvik Authors.
// A whole content step against the real content catalog system: content version 1 built into
// the app, version 2 on the content server on loopback, the update found, downloaded and
// recorded, and the roll-back after a download that fails its check.
#include "content/addressable_system.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/codec/ed25519.h"
#include "tools/content_build/content_build.h"
#include "tools/content_server/content_server.h"

namespace content_test {
namespace {

using engine::PlayerPrefs;

// Two groups: one shipped in the app, one published only and labelled for the update.
std::string Manifest(int res_version, int seed) {
  nlohmann::json manifest = {
      {"format", "brenvik.content-manifest"},
      {"formatVersion", 1},
      {"catalogId", "Kestrel"},
      {"resVersion", res_version},
      {"groups",
       {{{"name", "core"},
         {"mode", "builtin"},
         {"labels", nlohmann::json::array()},
         {"entries", {{{"key", "Greeting"}, {"kind", "text"}, {"file", "greeting.txt"}}}}},
        {{"name", "levels"},
         {"mode", "remote"},
         {"labels", {"AUTO_UPDATE"}},
         {"entries",
          {{{"key", "LevelArt"}, {"kind", "generated"}, {"size", 300000}, {"seed", seed}}}}}}}};
  return manifest.dump(2);
}

class ContentUpdateTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    AddressableSystem::SetCatalogOperationsForTesting({});  // the real catalog system
    const fs::path settings = dir_.path() / "build-settings.json";
    WriteFile(settings, R"({"app": {"version": "1.1.0"}, "build": {
        "ZipUtility.key": "Vzp5UWtnuQKL6QB7eiAeuXW3dPDIzEWVWQCMv1vdjvc=",
        "ZipUtility.iv": "CRxU8Xn/zlkvqcfoz/DeAA=="}})");
    // The studio signs the remote catalog; the app holds the public key.
    const auto key = brenvik::codec::GenerateEd25519KeyPair();
    WriteFile(SigningKeyFile(), key.private_key_pem);
    catalog_public_key_ = catalog::CatalogPublicKeyText(key.public_key);
    v1_ = Build("v1", 1, 1, true);
    v2_ = Build("v2", 2, 2, false);
    server_ = std::make_unique<brenvik::tools::ContentServer>(v2_.remote_output + "/..");
    const auto started = server_->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.error;
    base_ = "http://127.0.0.1:" + std::to_string(started.port);
    default_remote_load_path_ = base_ + "/Kestrel";
    fs::remove_all(DataFolder());
    Launch("1.1.0");
  }
  void TearDown() override {
    ContentTest::TearDown();
    server_.reset();
  }

  brenvik::tools::ContentBuildOutput Build(const std::string& name, int res_version, int seed,
                                           bool into_app) {
    const fs::path source = dir_.path() / ("src-" + name);
    WriteFile(source / "manifest.json", Manifest(res_version, seed));
    WriteFile(source / "greeting.txt", "hello");
    brenvik::tools::ContentBuildOptions options;
    options.source_folder = source.string();
    options.output_folder = (dir_.path() / ("out-" + name)).string();
    options.settings_file = (dir_.path() / "build-settings.json").string();
    if (into_app) options.app_folder = AppFolder().string();
    options.signing_key_file = SigningKeyFile().string();
    auto built = brenvik::tools::BuildContent(options);
    if (!built.ok()) throw std::runtime_error(built.status.ToString());
    return built.output;
  }
  fs::path SigningKeyFile() const { return dir_.path() / "catalog-signing-key.pem"; }
  const brenvik::tools::BuiltBundle& Levels(const brenvik::tools::ContentBuildOutput& out) {
    for (const auto& bundle : out.bundles) {
      if (bundle.group == "levels") return bundle;
    }
    throw std::logic_error("no levels bundle");
  }
  fs::path CachedBundle(const brenvik::tools::BuiltBundle& bundle) const {
    return DataFolder() / "bundle_cache" / bundle.group / bundle.hash / "__data";  // by bundle name
  }

  // The loading screen's side of the content step, up to the first ending callback.
  void StartContentStep() {
    // Init runs inside the callback because the remote base address is settled by then; the
    // callbacks are registered before Init so that no ending is missed.
    aa_->SetUpdateInfo([this] {
      SetCallBacks();
      aa_->Init();
    });
    ASSERT_TRUE(RunUntil([&] { return !calls_.events.empty(); }));
  }
  // Counts events in total, so it needs exactly one from StartContentStep before it and a cleared
  // log in a second round.
  void Download() {
    aa_->DownloadAsset();
    ASSERT_TRUE(RunUntil([&] { return calls_.events.size() == 2; }));
  }

  brenvik::tools::ContentBuildOutput v1_;
  brenvik::tools::ContentBuildOutput v2_;
  std::unique_ptr<brenvik::tools::ContentServer> server_;
  std::string base_;
};

TEST_F(ContentUpdateTest, UpdateIsFoundDownloadedAndRecorded) {
  StartContentStep();
  const auto& levels = Levels(v2_);
  ASSERT_EQ(calls_.events, std::vector<std::string>{"need_update"});
  // The update size is that of the levels bundle alone, since the core group ships in the app.
  EXPECT_EQ(calls_.sizes, std::vector<std::int64_t>{static_cast<std::int64_t>(levels.size)});
  // State 2 means the catalog is updated but its bundles are not yet in. The backup then holds the
  // shipped catalog and the cache the published one, which is what a roll-back needs.
  EXPECT_EQ(StoredState(), 2);
  EXPECT_EQ(ReadFile(BakCatalog()), ReadFile(AppFolder() / "Resources" / "catalog_Kestrel_json.txt"));
  EXPECT_EQ(ReadFile(CachedCatalog()), ReadFile(fs::path(v2_.remote_output) / "catalog_Kestrel.json"));

  Download();
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "complete"}));
  EXPECT_FALSE(calls_.progress.empty());
  for (const auto& report : calls_.progress) {
    // Progress reports stay below 1.0, as the end is told by "complete". The second value is the
    // total in bytes, compared as float, which is exact for whole numbers up to 16,777,216.
    EXPECT_GE(report.first, 0.0f);
    EXPECT_LT(report.first, 1.0f);
    EXPECT_EQ(report.second, static_cast<float>(levels.size));
  }
  EXPECT_TRUE(fs::exists(CachedBundle(levels)));
  EXPECT_EQ(StoredState(), 3);
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 2);
  const auto lines = AasLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[AAS] 对比Catalog 数量大于0"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[AAS] UpdateVersionInfo : " + base_ + "/Kestrel/res_version.txt"),
            lines.end());
  EXPECT_EQ(lines.back(), "[AAS] CatalogState 变更 : DownloadSucceed");

  // The next launch finds nothing new.
  calls_ = CallbackLog();
  // The callback log is emptied before this launch, because StartContentStep stops waiting as soon
  // as it holds any event.
  Launch("1.1.0");
  StartContentStep();
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
}

TEST_F(ContentUpdateTest, CorruptBundleIsNeverCachedAndTheBackupComesBack) {
  const auto& levels = Levels(v2_);
  // Only the bundle's path is corrupted, so the catalog update still succeeds and the failure
  // falls in the download.
  server_->CorruptPath("/Kestrel/" + levels.primary_key, 1000);
  StartContentStep();
  ASSERT_EQ(calls_.events, std::vector<std::string>{"need_update"});
  Download();
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "failed"}));
  EXPECT_FALSE(fs::exists(CachedBundle(levels)));
  // The state stays at 2 rather than moving to 3, so the stored state still marks the update as
  // unfinished.
  EXPECT_EQ(StoredState(), 2);

  std::vector<bool> restored;
  aa_->SwitchBackToBakedCatalog([&](bool flag) { restored.push_back(flag); }, true);
  ASSERT_TRUE(RunUntil([&] { return !restored.empty(); }));
  EXPECT_EQ(restored, std::vector<bool>{true});
  EXPECT_EQ(ReadFile(CachedCatalog()), ReadFile(AppFolder() / "Resources" / "catalog_Kestrel_json.txt"));
  EXPECT_EQ(StoredState(), 0);
}

TEST_F(ContentUpdateTest, MissingVersionFileFailsTheDownloadedUpdate) {
  server_->FailPath("/Kestrel/res_version.txt", 404);
  StartContentStep();
  Download();
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "failed"}));
  EXPECT_TRUE(fs::exists(CachedBundle(Levels(v2_))));
  EXPECT_EQ(AasLines().back(), "[AAS] UpdateVersionInfo failed");
  EXPECT_EQ(StoredState(), 2);
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 0);

  // The loading screen rolls back; the next launch, with the file served, has nothing left to
  // download and still records the version of the catalogs it updated.
  std::vector<bool> restored;
  aa_->SwitchBackToBakedCatalog([&](bool flag) { restored.push_back(flag); }, true);
  ASSERT_TRUE(RunUntil([&] { return !restored.empty(); }));
  ASSERT_EQ(restored, std::vector<bool>{true});
  server_->ClearFaults();
  calls_ = CallbackLog();
  Launch("1.1.0");
  StartContentStep();
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 2);
  EXPECT_EQ(StoredState(), 3);
  EXPECT_EQ(ReadFile(CachedCatalog()),
            ReadFile(fs::path(v2_.remote_output) / "catalog_Kestrel.json"));
}

// Killed at the instant the content catalog system has written the updated catalog pair and
// before the update handler stored its state: the next launch restores the backup, updates
// again and downloads.
TEST_F(ContentUpdateTest, KilledBetweenTheCatalogWriteAndItsStateUpdatesAgainNextLaunch) {
  catalog::AsyncOperationHandle<catalog::Empty> real_update;
  AddressableSystem::CatalogOperationsForTesting ops;
  ops.update = [&](const std::vector<std::string>& ids) {
    real_update = catalog::ContentCatalogSystem::UpdateCatalogs(ids, true);
    fakes_->updates.push_back(fakes_->Make<catalog::Empty>());  // never answers the handler
    return fakes_->updates.back().Handle();
  };
  AddressableSystem::SetCatalogOperationsForTesting(ops);
  aa_->SetUpdateInfo([this] {
    SetCallBacks();
    aa_->Init();
  });
  ASSERT_TRUE(RunUntil([&] { return real_update.IsDone(); }));
  ASSERT_EQ(real_update.Status(), catalog::AsyncOperationStatus::kSucceeded);
  ASSERT_EQ(ReadFile(CachedCatalog()),
            ReadFile(fs::path(v2_.remote_output) / "catalog_Kestrel.json"));
  EXPECT_EQ(StoredState(), 0);
  EXPECT_TRUE(calls_.events.empty());
  Kill();

  AddressableSystem::SetCatalogOperationsForTesting({});
  Launch("1.1.0");
  StartContentStep();
  const auto lines = AasLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded"),
            lines.end());
  ASSERT_EQ(calls_.events, std::vector<std::string>{"need_update"});
  Download();
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "complete"}));
  EXPECT_TRUE(fs::exists(CachedBundle(Levels(v2_))));
  EXPECT_EQ(StoredState(), 3);
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 2);
}

// A data folder whose own path holds ".json": every cache file stays inside it, and the
// update lands as in any other folder.
TEST_F(ContentUpdateTest, DataFolderWhosePathHoldsJsonSeedsAndUpdatesInPlace) {
  data_subfolder_ = fs::path("my.json.d") / "data";
  PlayFabManager::IsFirstOpen = true;  // the first launch seeds and checks nothing
  Launch("1.1.0");
  StartContentStep();
  ASSERT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  EXPECT_EQ(ReadFile(CachedHash()),
            ReadFile(AppFolder() / "Resources" / "catalog_Kestrel_hash.txt"));

  PlayFabManager::IsFirstOpen = false;
  calls_ = CallbackLog();
  Launch("1.1.0");
  StartContentStep();
  ASSERT_EQ(calls_.events, std::vector<std::string>{"need_update"});
  Download();
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "complete"}));
  const fs::path remote = v2_.remote_output;
  EXPECT_EQ(ReadFile(CachedCatalog()), ReadFile(remote / "catalog_Kestrel.json"));
  EXPECT_EQ(ReadFile(CachedHash()), ReadFile(remote / "catalog_Kestrel.hash"));
  EXPECT_TRUE(fs::exists(CachedBundle(Levels(v2_))));
  EXPECT_EQ(StoredState(), 3);
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 2);

  // The next launch neither seeds again nor finds anything new.
  calls_ = CallbackLog();
  Launch("1.1.0");
  StartContentStep();
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  for (const std::string& line : AasLines()) {
    EXPECT_EQ(line.find("TryDeCompressCatalogInResources"), std::string::npos) << line;
  }
  EXPECT_TRUE(fs::exists(CachedBundle(Levels(v2_))));
  // Nothing was written beside the data folder.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "my.json.d")) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"data"});
  EXPECT_FALSE(fs::exists(dir_.path() / "my.hash.d"));
}

TEST_F(ContentUpdateTest, ServerDownMeansNoUpdate) {
  // Stopping the server after the launch makes the check itself fail. That is reported as
  // "no_update", not "failed", so the player goes on with the shipped content.
  server_->Stop();
  StartContentStep();
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  EXPECT_EQ(AasLines().back(),
            "[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded");
  EXPECT_EQ(StoredState(), 0);
}

// A remote catalog that is not signed with the app's key is never used: unsigned (or an app
// without the key), the check fails; signed with another key, the catalog update fails. Either
// way the start-up goes on with no update on the catalog it seeded.
TEST_F(ContentUpdateTest, RemoteCatalogWithoutAValidSignatureMeansNoUpdate) {
  const fs::path signature = fs::path(v2_.remote_output) / "catalog_Kestrel.sig";
  const std::string good_signature = ReadFile(signature);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::int32_t state;
    std::string last_line;
  };
  const std::string check_failed =
      "[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded";
  const std::vector<Case> cases = {
      {"no signature on the server", [&] { fs::remove(signature); }, 0, check_failed},
      {"an app without the public key", [&] { catalog_public_key_.clear(); }, 0, check_failed},
      {"signed with another key",
       [&] {
         const auto other = brenvik::codec::GenerateEd25519KeyPair();
         const std::string catalog = ReadFile(fs::path(v2_.remote_output) / "catalog_Kestrel.json");
         WriteFile(
             signature,
             catalog::SignatureText(brenvik::codec::Ed25519Sign(
                 other.private_key_pem,
                 std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(catalog.data()), catalog.size()))));
       },
       1, "[AAS] CatalogState 变更 : UpdateCatalogFailed"},
  };
  const std::string key = catalog_public_key_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(signature, good_signature);
    catalog_public_key_ = key;
    fs::remove_all(DataFolder());
    c.arrange();
    calls_ = CallbackLog();
    Launch("1.1.0");
    StartContentStep();
    EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
    EXPECT_EQ(AasLines().back(), c.last_line);
    EXPECT_EQ(StoredState(), c.state);
    EXPECT_EQ(ReadFile(CachedCatalog()),
              ReadFile(AppFolder() / "Resources" / "catalog_Kestrel_json.txt"));
  }
}

}  // namespace
}  // namespace content_test
