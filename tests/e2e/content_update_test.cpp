// Copyright 2026 The Brenvik Authors.
// Whole start-ups of the sample app, each launch a `brenvik run` process, against the content
// server and the backend emulator on loopback: the first launch, the update with its download,
// and what a broken download, version file, bundle or server does to the cached catalog.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/nginx_server.h"
#include "e2e/support/startup_world.h"
#include "support/require_tool.h"

namespace {

namespace fs = std::filesystem;
using brenvik::e2e::CountOf;
using brenvik::e2e::Launch;
using brenvik::e2e::NginxServer;
using brenvik::e2e::StartupWorld;
using brenvik::tools::BuiltBundle;
using brenvik::tools::ContentBuildOutput;

constexpr const char* kModuleLine = "[info] Kestrel: the game module is running";
constexpr const char* kSeeded = "[AAS] TryDeCompressCatalogInResources Succeeded";
constexpr const char* kNoUpdate = "[AAS] 不需要更新";
constexpr const char* kUpdateNeeded = "[AAS] 需要更新";
constexpr const char* kDownloadComplete = "[AAS] 下载完成";
constexpr const char* kDownloadFailed = "[AAS] 下载失败 开始回退catalog版本";
constexpr const char* kRolledBack = "[AAS] SwitchBackToBakedCatalog Succeeded";
constexpr const char* kResVersion2 = "[AAS] 资源版本号更新成功 res_version = 2";
constexpr const char* kLabel = "AUTO_UPDATE";

bool Labelled(const BuiltBundle& bundle) {
  return std::find(bundle.labels.begin(), bundle.labels.end(), kLabel) != bundle.labels.end();
}

class ContentUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<StartupWorld>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    shipped_ = world_->BuildApp();
    // Version 2: every generated bundle changes, the resource version is 2.
    remote_ = world_->BuildRemote("v2", {.res_version = 2, .extra_seed = 2, .source = {}});
    world_->StartContentServer(remote_);
    world_->StartEmulator();
  }

  // The "AUTO_UPDATE" bundles of version 2: a first launch downloads none, so the update
  // downloads them all (the text bundle is the same in both versions).
  std::vector<BuiltBundle> ChangedBundles() const {
    std::vector<BuiltBundle> changed;
    for (const auto& bundle : remote_.bundles) {
      if (Labelled(bundle)) changed.push_back(bundle);
    }
    return changed;
  }
  // The biggest changed bundle: the one the faults go on.
  BuiltBundle BigBundle() const {
    auto changed = ChangedBundles();
    return *std::max_element(changed.begin(), changed.end(),
                             [](const auto& a, const auto& b) { return a.size < b.size; });
  }
  std::string PathOf(const BuiltBundle& bundle) const { return world_->BundlePath(remote_, bundle); }
  std::string HashPath() const { return "/" + remote_.catalog_id + "/catalog_" + remote_.catalog_id + ".hash"; }
  std::string VersionPath() const { return "/" + remote_.catalog_id + "/res_version.txt"; }

  // A launch that must hand over (exit 0 with the module's line).
  Launch HandOver(const std::string& name, const std::vector<std::string>& args = {}) {
    Launch launch = world_->RunLaunch(name, args);
    EXPECT_TRUE(launch.exit.ok()) << name << ": " << launch.exit.Describe() << "\n" << launch.output;
    EXPECT_EQ(CountOf(launch.output, kModuleLine), 1) << name << "\n" << launch.output;
    return launch;
  }
  void FirstLaunch() {
    const Launch first = HandOver("launch1");
    ASSERT_TRUE(first.exit.ok());
    ASSERT_NE(first.output.find(kSeeded), std::string::npos) << first.output;
    ASSERT_NE(first.output.find(kNoUpdate), std::string::npos) << first.output;
  }
  void ExpectDownloaded(const Launch& launch) {
    EXPECT_NE(launch.output.find(kUpdateNeeded), std::string::npos) << launch.output;
    EXPECT_NE(launch.output.find(kResVersion2), std::string::npos) << launch.output;
    EXPECT_NE(launch.output.find(kDownloadComplete), std::string::npos) << launch.output;
    EXPECT_EQ(launch.output.find(kDownloadFailed), std::string::npos) << launch.output;
    EXPECT_EQ(world_->StoredInt("Project_Catalog_ResVersion"), 2);
    for (const auto& bundle : ChangedBundles()) {
      EXPECT_TRUE(world_->BundleCached(bundle)) << bundle.primary_key;
    }
  }
  void ExpectRolledBack(const Launch& launch) {
    EXPECT_NE(launch.output.find(kDownloadFailed), std::string::npos) << launch.output;
    EXPECT_NE(launch.output.find(kRolledBack), std::string::npos) << launch.output;
    EXPECT_EQ(launch.output.find(kDownloadComplete), std::string::npos) << launch.output;
    EXPECT_EQ(world_->StoredInt("Project_Catalog_ResVersion"), 0);
  }

  std::unique_ptr<StartupWorld> world_;
  ContentBuildOutput shipped_;
  ContentBuildOutput remote_;
};

TEST_F(ContentUpdateTest, FirstLaunchSeedsAndChecksNothing) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  EXPECT_EQ(world_->content_server().RequestCount(HashPath()), 0);
  for (const auto& bundle : ChangedBundles()) {
    EXPECT_EQ(world_->content_server().RequestCount(PathOf(bundle)), 0) << bundle.primary_key;
  }
  EXPECT_EQ(world_->StoredInt("network_is_first_open"), 1);
  EXPECT_EQ(world_->StoredInt("Project_Catalog_ResVersion"), 0);
}

TEST_F(ContentUpdateTest, SecondLaunchDownloadsTheChangedBundlesOnce) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  const Launch update = HandOver("launch2");
  ExpectDownloaded(update);
  EXPECT_NE(update.output.find("M/"), std::string::npos) << "no download line\n" << update.output;
  // The third launch finds its cache up to date: nothing is fetched again, not seeded again.
  const Launch third = HandOver("launch3");
  EXPECT_NE(third.output.find(kNoUpdate), std::string::npos) << third.output;
  EXPECT_EQ(third.output.find(kSeeded), std::string::npos) << third.output;
  for (const auto& bundle : ChangedBundles()) {
    EXPECT_EQ(world_->content_server().RequestCount(PathOf(bundle)), 1) << bundle.primary_key;
  }
}

// A content server that publishes version 2 without the studio's signature changes nothing:
// the check fails, no bundle is fetched, and the game starts on the shipped catalog. Signed
// again, the next launch updates.
TEST_F(ContentUpdateTest, UnsignedRemoteCatalogIsNeverUsed) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  const auto state = world_->StoredInt("Project_Catalog_State");
  const ContentBuildOutput unsigned_v2 = world_->BuildRemote(
      "v2", {.res_version = 2, .extra_seed = 2, .source = {}, .unsigned_catalog = true});
  ASSERT_FALSE(fs::exists(fs::path(unsigned_v2.remote_output) / "catalog_Kestrel.sig"));
  const Launch refused = HandOver("unsigned");
  EXPECT_NE(refused.output.find(kNoUpdate), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("catalog update check: signature of \"Kestrel\""),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find(kUpdateNeeded), std::string::npos) << refused.output;
  for (const auto& bundle : ChangedBundles()) {
    EXPECT_EQ(world_->content_server().RequestCount(PathOf(bundle)), 0) << bundle.primary_key;
  }
  EXPECT_EQ(world_->StoredInt("Project_Catalog_State"), state) << "no backup, no state change";

  world_->BuildRemote("v2", {.res_version = 2, .extra_seed = 2, .source = {}});
  ExpectDownloaded(HandOver("signed"));
}

TEST_F(ContentUpdateTest, NginxServesTheUpdate) {
  BRENVIK_REQUIRE_TOOL(NginxServer::Available(), "nginx");
  NginxServer nginx(world_->dir() / "nginx", fs::path(remote_.remote_output).parent_path());
  ASSERT_TRUE(nginx.Start()) << nginx.error();
  world_->SetRemoteLoadPath(nginx.BaseUrl() + "/" + remote_.catalog_id);
  world_->StartEmulator();  // get_addressable_url answers nginx's address now
  world_->content_server().Stop();
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  ExpectDownloaded(HandOver("launch2"));
}

// Against nginx, slowed down so that the launch can be killed with half a bundle on disk: the
// next launch restores the backup at start, updates again and resumes the bundle with a range
// request instead of fetching it whole.
TEST_F(ContentUpdateTest, NginxResumesADownloadKilledHalfWay) {
  BRENVIK_REQUIRE_TOOL(NginxServer::Available(), "nginx");
  const fs::path root = fs::path(remote_.remote_output).parent_path();
  world_->content_server().Stop();
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  const BuiltBundle bundle = BigBundle();
  {
    NginxServer slow(world_->dir() / "nginx-slow", root, "4m");
    ASSERT_TRUE(slow.Start()) << slow.error();
    world_->SetRemoteLoadPath(slow.BaseUrl() + "/" + remote_.catalog_id);
    world_->StartEmulator();
    auto launch = world_->StartLaunch("killed");
    ASSERT_TRUE(launch.WaitForOutput(kUpdateNeeded, StartupWorld::kLaunchBound)) << launch.Output();
    // Wait for a few MB of the big bundle in its part file, then kill the launch.
    const auto deadline = std::chrono::steady_clock::now() + StartupWorld::kLaunchBound;
    std::uintmax_t part_size = 0;
    while (part_size < (4u << 20) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(world_->data_dir(), error);
           !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".part" && it->path().string().find(bundle.hash) != std::string::npos) {
          part_size = fs::file_size(it->path(), error);
        }
      }
    }
    ASSERT_GE(part_size, 4u << 20) << launch.Output();
    ASSERT_LT(part_size, bundle.size) << launch.Output();
    launch.Signal(SIGKILL);
    launch.Wait(std::chrono::seconds(10));
  }
  NginxServer nginx(world_->dir() / "nginx", root);
  ASSERT_TRUE(nginx.Start()) << nginx.error();
  world_->SetRemoteLoadPath(nginx.BaseUrl() + "/" + remote_.catalog_id);
  world_->StartEmulator();
  const Launch next = HandOver("after-kill");
  EXPECT_NE(next.output.find("[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded"),
            std::string::npos)
      << next.output;
  ExpectDownloaded(next);
  // One request for the big bundle, for the rest of it.
  const std::string log = nginx.AccessLog();
  const std::string uri = "/" + remote_.catalog_id + "/" + bundle.primary_key;
  EXPECT_EQ(CountOf(log, uri + " "), 1) << log;
  EXPECT_NE(log.find(uri + " 206 bytes="), std::string::npos) << log;
}

// A download or a version file that fails rolls the catalog back to the backup and hands over;
// the next launch, with the fault gone, updates the catalog again. After a failed bundle it
// downloads; after a failed version file the checked bundles are already in the cache, so it
// has nothing left to download and reads the version file all the same.
TEST_F(ContentUpdateTest, FailedDownloadOrVersionFileRollsBack) {
  struct Case {
    const char* what;
    bool on_version_file;
    int status;
    const char* line;
  };
  const Case cases[] = {
      {"a bundle answers 500", false, 500, nullptr},
      {"res_version.txt answers 404", true, 404, "[AAS] UpdateVersionInfo failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(world_->data_dir());
    ASSERT_NO_FATAL_FAILURE(FirstLaunch());
    const std::string path = c.on_version_file ? VersionPath() : PathOf(BigBundle());
    world_->content_server().FailPath(path, c.status);
    const Launch failed = HandOver(std::string("failed-") + (c.on_version_file ? "version" : "bundle"));
    ExpectRolledBack(failed);
    if (c.line != nullptr) {
      EXPECT_NE(failed.output.find(c.line), std::string::npos) << failed.output;
    }
    world_->content_server().ClearFaults();
    const Launch after = HandOver(std::string("after-") + (c.on_version_file ? "version" : "bundle"));
    if (c.on_version_file) {
      EXPECT_NE(after.output.find("[AAS] 对比Catalog 数量大于0"), std::string::npos) << after.output;
      EXPECT_NE(after.output.find(kNoUpdate), std::string::npos) << after.output;
      EXPECT_EQ(after.output.find(kDownloadFailed), std::string::npos) << after.output;
      EXPECT_NE(after.output.find(kResVersion2), std::string::npos) << after.output;
      EXPECT_EQ(world_->StoredInt("Project_Catalog_ResVersion"), 2);
      EXPECT_EQ(world_->StoredInt("Project_Catalog_State"), 3);
      for (const auto& bundle : ChangedBundles()) EXPECT_TRUE(world_->BundleCached(bundle));
    } else {
      ExpectDownloaded(after);
    }
  }
}

// A bundle whose bytes on the server are wrong (one byte changed, or the file cut short) fails
// its check: it never enters the cache, the download fails and the catalog rolls back.
TEST_F(ContentUpdateTest, CorruptOrTruncatedBundleIsNeverUsed) {
  struct Case {
    const char* what;
    bool truncate;
  };
  const Case cases[] = {{"one byte inverted", false}, {"cut to half its size", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(world_->data_dir());
    ASSERT_NO_FATAL_FAILURE(FirstLaunch());
    const BuiltBundle bundle = BigBundle();
    const fs::path file = fs::path(remote_.remote_output) / bundle.primary_key;
    const fs::path saved = world_->dir() / "saved.bundle";
    fs::copy_file(file, saved, fs::copy_options::overwrite_existing);
    if (c.truncate) {
      fs::resize_file(file, bundle.size / 2);
    } else {
      world_->content_server().CorruptPath(PathOf(bundle), bundle.size / 3);
    }
    const Launch failed = HandOver(c.truncate ? "truncated" : "corrupt");
    ExpectRolledBack(failed);
    EXPECT_FALSE(world_->BundleCached(bundle));
    world_->content_server().ClearFaults();
    fs::copy_file(saved, file, fs::copy_options::overwrite_existing);
  }
}

// Killed after the catalog update, before the download finished: the next launch restores the
// backup at start, starts cleanly, and updates again.
TEST_F(ContentUpdateTest, KilledDuringTheDownloadRestoresTheBackupNextLaunch) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  const std::string stalled = PathOf(BigBundle());
  world_->content_server().StallPath(stalled, 1 << 20);
  auto launch = world_->StartLaunch("killed");
  ASSERT_TRUE(launch.WaitForOutput(kUpdateNeeded, StartupWorld::kLaunchBound)) << launch.Output();
  // Kill it once the stalled bundle's transfer has begun: mid-download for certain.
  const auto deadline = std::chrono::steady_clock::now() + StartupWorld::kLaunchBound;
  while (world_->content_server().RequestCount(stalled) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(world_->content_server().RequestCount(stalled), 0) << launch.Output();
  launch.Signal(SIGKILL);
  EXPECT_EQ(launch.Wait(std::chrono::seconds(10)).signal, SIGKILL);
  world_->content_server().ClearFaults();
  world_->content_server().ReleaseStalls();

  const Launch next = HandOver("after-kill");
  EXPECT_NE(next.output.find("[AAS] 上一次更新状态：UpdateCatalogSucceed"), std::string::npos)
      << next.output;
  EXPECT_NE(next.output.find("[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded"),
            std::string::npos)
      << next.output;
  ExpectDownloaded(next);
}

// A server that stops sending in the middle of a bundle fails the transfer within the stall
// bound (lowered to 2 s here; 30 s on a user's machine) instead of hanging the start-up: the
// download fails, the catalog rolls back, the game starts.
TEST_F(ContentUpdateTest, StalledTransferFailsWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  const BuiltBundle bundle = BigBundle();
  world_->content_server().StallPath(PathOf(bundle), 1 << 20);
  const auto started = std::chrono::steady_clock::now();
  auto launch = world_->StartLaunch("stalled", {}, {{"BRENVIK_STALL_TIMEOUT_SECONDS", "2"}});
  const auto exit = launch.Wait(std::chrono::seconds(40));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string output = launch.Output();
  ASSERT_TRUE(exit.ok()) << exit.Describe() << "\n" << output;
  ExpectRolledBack(Launch{exit, output});
  EXPECT_EQ(CountOf(output, kModuleLine), 1) << output;
  EXPECT_FALSE(world_->BundleCached(bundle));
  // Well under the default bound of 30 s: the lowered bound ended the transfer.
  EXPECT_LT(seconds, 25.0) << output;
}

TEST_F(ContentUpdateTest, ContentServerDownMeansNoUpdate) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  world_->content_server().Stop();
  const Launch offline_server = HandOver("server-down");
  EXPECT_NE(offline_server.output.find(
                "[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded"),
            std::string::npos)
      << offline_server.output;
  EXPECT_NE(offline_server.output.find(kNoUpdate), std::string::npos) << offline_server.output;
  EXPECT_EQ(offline_server.output.find(kUpdateNeeded), std::string::npos) << offline_server.output;
}

// An upgraded app (a newer version with its own shipped catalog) seeds the cache again.
TEST_F(ContentUpdateTest, AppUpgradeSeedsAgain) {
  ASSERT_NO_FATAL_FAILURE(FirstLaunch());
  ExpectDownloaded(HandOver("launch2"));
  world_->BuildApp({.res_version = 2, .extra_seed = 2, .source = {}});
  world_->SetAppVersion("1.1.0");
  const Launch upgraded = HandOver("upgraded");
  EXPECT_NE(upgraded.output.find(std::string(kSeeded) +
                                 " Last CatalogVersion = 1.0.0 Current InstalledVersion = 1.1.0"),
            std::string::npos)
      << upgraded.output;
  EXPECT_NE(upgraded.output.find(kNoUpdate), std::string::npos) << upgraded.output;
  EXPECT_EQ(world_->StoredInt("Project_Catalog_ResVersion"), 0);
}

}  // namespace
