// Copyright 2026 The Brenvik Authors.
// The gate consultation, the catalog check and update, the size query and the labelled
// download, against remote operations that the test completes by hand.
#include "content/addressable_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content_fixture.h"
#include "support/http_test_server.h"

namespace content_test {
namespace {

using engine::LogEntry;
using engine::LogLevel;
using engine::NetworkReachability;
using engine::PlayerPrefs;

// Stored by tests under the "update_check_data" preference. The rule names 1.1.0, the version
// Relaunch starts, so there it speaks about the running version.
constexpr const char* kForcedRules = R"({"UpdateData": {"AppStore": {"1.1.0": "force"}}})";

// Each remote operation stays open in fakes_ until the test calls Succeed or Fail on it, so a test
// can stop the road at any step and look at files, log and stored state there.
class UpdateCheckTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    SetCallBacks();
  }
  // Registers the callbacks again after Launch, so that calls_ goes on recording the events of the
  // new run.
  void Relaunch(NetworkReachability reachability) {
    Launch("1.1.0", "en-US", reachability);
    SetCallBacks();
  }
  // Runs the road up to the size query's answer.
  void UpdateCatalogsAndMeasure() {
    // The helper expects exactly one check, one update and one size query, so operations left by
    // an earlier pass must be dropped with fakes_->Reset() first. A failed ASSERT here returns
    // from the helper only, not from the calling test.
    aa_->CheckUpdateForTesting();
    ASSERT_EQ(fakes_->checks.size(), 1u);
    // The handler waiting on the check runs inside Succeed, so the catalog update is already open
    // on the next line without a frame in between. The update's answer opens the size query in the
    // same way.
    fakes_->checks[0].Succeed({"Kestrel"});
    ASSERT_EQ(fakes_->updates.size(), 1u);
    fakes_->updates[0].Succeed({});
    ASSERT_EQ(fakes_->sizes.size(), 1u);
  }
};

TEST_F(UpdateCheckTest, OfflineWithoutStoredRulesReportsNoUpdateBeforeReturning) {
  Relaunch(NetworkReachability::NotReachable);
  aa_->CheckUpdateForTesting();
  // No frame has run since the call, so the callback must have come from inside
  // CheckUpdateForTesting.
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  EXPECT_EQ(AasEntries(),
            (std::vector<LogEntry>{{LogLevel::kInfo, "[AAS] Network Not Reachable"}}));
  EXPECT_TRUE(fakes_->checks.empty());
}

TEST_F(UpdateCheckTest, OfflineFirstLaunchWithAStoredForcedRuleStopsSilently) {
  PlayFabManager::IsFirstOpen = true;
  PlayerPrefs::SetString("update_check_data", kForcedRules);
  Relaunch(NetworkReachability::NotReachable);
  aa_->CheckUpdateForTesting();
  // Silence is the expected result, so a few frames pass first to let a late callback or check
  // show itself.
  Frames(3);
  EXPECT_TRUE(calls_.events.empty());
  EXPECT_TRUE(fakes_->checks.empty());
}

// Uses the same first-open flag and stored forced rule as the offline case before it, but here the
// answer is no_update within the call: the rule has no say.
TEST_F(UpdateCheckTest, OnlineFirstLaunchGoesOnAtOnceWithoutAskingTheGate) {
  PlayFabManager::IsFirstOpen = true;
  PlayerPrefs::SetString("update_check_data", kForcedRules);
  aa_->CheckUpdateForTesting();
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  EXPECT_TRUE(log_->Texts().empty());  // neither the gate nor the content updater logged
  EXPECT_TRUE(fakes_->checks.empty());
}

TEST_F(UpdateCheckTest, OnlineWithoutLoginChecksTheCatalogsAllTheSame) {
  aa_->CheckUpdateForTesting();  // no title data: the gate answers go on
  EXPECT_EQ(fakes_->checks.size(), 1u);
  // The check is still unanswered, so nothing may have been reported yet.
  EXPECT_TRUE(calls_.events.empty());
}

TEST_F(UpdateCheckTest, CheckThatFailsOrFindsNothingReportsNoUpdateWithoutBackup) {
  struct Case {
    bool succeed;
    const char* line;
  };
  // The lines are compared character by character: the one for an empty list has two spaces after
  // the tag, the one for a failed check has one.
  for (const Case& c :
       {Case{true, "[AAS]  OnCheckCatalogUpdate Failed Reason: catalogs count = 0"},
        Case{false, "[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded"}}) {
    SCOPED_TRACE(c.line);
    // Drops the previous case's operations, so that checks[0] belongs to this case and the count
    // of one below holds.
    fakes_->Reset();
    calls_.events.clear();
    // Gives a backup something to copy. Without a cached catalog, the missing backup file checked
    // below would prove nothing.
    WriteFile(CachedCatalog(), "cached");
    aa_->CheckUpdateForTesting();
    log_->Clear();
    ASSERT_EQ(fakes_->checks.size(), 1u);
    if (c.succeed) {
      fakes_->checks[0].Succeed({});
    } else {
      fakes_->checks[0].Fail();
    }
    EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{{LogLevel::kInfo, c.line}}));
    EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
    EXPECT_FALSE(fs::exists(BakCatalog()));
    EXPECT_TRUE(fakes_->updates.empty());
    EXPECT_FALSE(fakes_->checks[0].Released());  // the check's handle is never released
  }
}

TEST_F(UpdateCheckTest, ChangedCatalogsAreBackedUpRightBeforeTheUpdate) {
  WriteFile(CachedCatalog(), "cached v1");
  WriteFile(CachedHash(), "hash v1");
  aa_->CheckUpdateForTesting();
  log_->Clear();
  fakes_->checks[0].Succeed({"Kestrel", "Extra"});
  EXPECT_EQ(AasEntries(),
            (std::vector<LogEntry>{{LogLevel::kInfo, "[AAS] 对比Catalog 数量大于0"}}));
  // The update is still open at this point, so the backup is shown to exist before the update has
  // finished and could have replaced the cached pair.
  EXPECT_EQ(ReadFile(BakCatalog()), "cached v1");
  EXPECT_EQ(ReadFile(BakHash()), "hash v1");
  // Both changed catalogs go into a single update call, in the order the check returned them.
  EXPECT_EQ(fakes_->updated_ids, (std::vector<std::vector<std::string>>{{"Kestrel", "Extra"}}));
  EXPECT_TRUE(calls_.events.empty());
}

TEST_F(UpdateCheckTest, FailedCatalogUpdateRecordsItsStateAndReportsNoUpdate) {
  aa_->CheckUpdateForTesting();
  fakes_->checks[0].Succeed({"Kestrel"});
  log_->Clear();
  fakes_->updates[0].Fail();
  EXPECT_EQ(AasLines(), std::vector<std::string>{"[AAS] CatalogState 变更 : UpdateCatalogFailed"});
  // The stored numbers seen in these tests are 0 for None, 1 for UpdateCatalogFailed, 2 for
  // UpdateCatalogSucceed and 3 for DownloadSucceed.
  EXPECT_EQ(StoredState(), 1);
  EXPECT_EQ(calls_.events, std::vector<std::string>{"no_update"});
  EXPECT_TRUE(fakes_->sizes.empty());
}

// A run killed at some instant of the update road: the next launch's restore check restores
// the backup exactly when the cached pair may be newer than what the stored state says.
TEST_F(UpdateCheckTest, KillDuringTheCatalogUpdateRestoresTheBackupNextLaunch) {
  // With kUpdateRunning the loop neither fails nor completes the update, so the run ends with the
  // operation open.
  enum class KilledAt { kUpdateRunning, kUpdateFailed, kUpdateSucceeded };
  struct Case {
    const char* what;
    KilledAt at;
    std::vector<LogEntry> lines;  // of the next launch's restore check
  };
  const LogEntry restored = {LogLevel::kWarning,
                             "[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded"};
  const LogEntry none = {LogLevel::kWarning, "[AAS] CatalogState 变更 : None"};
  const Case cases[] = {
      {"while the update runs, its pair already written",
       KilledAt::kUpdateRunning,
       {{LogLevel::kWarning, "[AAS] 上一次更新状态：DownloadSucceed"}, none, restored}},
      {"after the update failed",
       KilledAt::kUpdateFailed,
       {{LogLevel::kWarning, "[AAS] 上一次更新状态：UpdateCatalogFailed"}}},
      {"after the update succeeded",
       KilledAt::kUpdateSucceeded,
       {{LogLevel::kWarning, "[AAS] 上一次更新状态：UpdateCatalogSucceed"}, none, restored}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakes_->Reset();
    WriteFile(CachedCatalog(), "cached v1");
    WriteFile(CachedHash(), "hash v1");
    // A running update stores no state of its own. In the first case this older DownloadSucceed is
    // therefore what the next launch reads and logs, and the backup is restored all the same.
    aa_->ChangeCatalogStateForTesting(AADownloadState::DownloadSucceed);  // an earlier update
    aa_->CheckUpdateForTesting();
    fakes_->checks[0].Succeed({"Kestrel"});
    ASSERT_EQ(fakes_->updates.size(), 1u);
    // Has to come after the check's answer, which takes the backup. Written earlier, v2 would
    // itself be backed up, and a restore would look the same as none.
    WriteFile(CachedCatalog(), "cached v2");  // as the content catalog system writes it
    WriteFile(CachedHash(), "hash v2");
    if (c.at == KilledAt::kUpdateFailed) fakes_->updates[0].Fail();
    if (c.at == KilledAt::kUpdateSucceeded) fakes_->updates[0].Succeed({});
    Kill();
    Relaunch(NetworkReachability::ReachableViaLocalAreaNetwork);

    aa_->ClearCachedCatalogForTesting();

    EXPECT_EQ(AasEntries(), c.lines);
    // A single line only names the previous state; three lines also show the change to None and
    // the restore. So the failed update, with one line, keeps v2 and state 1, while the other two
    // cases go back to v1 and state 0.
    const bool restores = c.lines.size() > 1;
    EXPECT_EQ(ReadFile(CachedCatalog()), restores ? "cached v1" : "cached v2");
    EXPECT_EQ(ReadFile(CachedHash()), restores ? "hash v1" : "hash v2");
    EXPECT_EQ(StoredState(), restores ? 0 : 1);
    // The restore is done once: the launch after it finds nothing to restore.
    Kill();
    Relaunch(NetworkReachability::ReachableViaLocalAreaNetwork);
    aa_->ClearCachedCatalogForTesting();
    // The one line left is the report of the previous state; a second restore would add two more.
    EXPECT_EQ(AasLines().size(), 1u);
  }
}

// The size query's answer decides between no update and an update with its size. Below one
// byte the resource version of the updated catalogs is still read before the update counts as
// done: the bundles may have been cached by a run whose version read failed.
TEST_F(UpdateCheckTest, SizeBelowOneByteReadsTheVersionFileBeforeEndingTheUpdate) {
  struct Case {
    bool fails;
    std::int64_t size;
    const char* size_line;
    bool served;  // "res_version.txt" on the server, or 404
  };
  brenvik::testing::HttpTestServer server;
  const std::string version_url = server.Url("/Kestrel/res_version.txt");
  // A failed query is logged as size 0 and a negative size as it stands; both then take the same
  // road as a true 0. Only the last case, with no version file to read, ends in "failed".
  for (const Case& c : {Case{false, 0, "[AAS] GetDownloadSizeAsync 0", true},
                        Case{true, 0, "[AAS] GetDownloadSizeAsync 0", true},
                        Case{false, -5, "[AAS] GetDownloadSizeAsync -5", true},
                        Case{false, 0, "[AAS] GetDownloadSizeAsync 0", false}}) {
    SCOPED_TRACE(std::string(c.size_line) + (c.fails ? ", failed" : "") +
                 (c.served ? "" : ", no version file"));
    if (c.served) {
      server.SetFile("/Kestrel/res_version.txt", "17\n");
    } else {
      server.RemoveFile("/Kestrel/res_version.txt");
    }
    Relaunch(NetworkReachability::ReachableViaCarrierDataNetwork);
    // A value different from the served 17, so the end of the case shows whether the stored
    // version was replaced (17) or left alone (4).
    PlayerPrefs::SetInt("Project_Catalog_ResVersion", 4);  // left by an earlier run
    AddressableInfo::BaseUrl = server.Url("/Kestrel");
    // The loaded catalog gives the version file its address. Tests that skip this step end their
    // download in "failed" for lack of one.
    auto init = catalog::ContentCatalogSystem::Initialize();
    ASSERT_EQ(init.Status(), catalog::AsyncOperationStatus::kSucceeded) << init.Error();
    calls_.events.clear();
    fakes_->Reset();
    UpdateCatalogsAndMeasure();
    EXPECT_EQ(StoredState(), 2);
    EXPECT_EQ(fakes_->size_labels.back(), "AUTO_UPDATE");
    log_->Clear();
    if (c.fails) {
      fakes_->sizes[0].Fail();
    } else {
      fakes_->sizes[0].Succeed(c.size);
    }
    // The version file is read over HTTP from the local server, so the final event needs frames to
    // arrive, unlike the answers of the fakes.
    ASSERT_TRUE(RunUntil([&] { return !calls_.events.empty(); }));
    std::vector<LogEntry> lines = {
        {LogLevel::kInfo, c.size_line},
        {LogLevel::kWarning, "[AAS] GetDownloadSizeAsync = 0 NoNeedUpdate"},
        {LogLevel::kWarning, "[AAS] UpdateVersionInfo : " + version_url}};
    if (c.served) {
      lines.push_back({LogLevel::kWarning, "[AAS] 资源版本号更新成功 res_version = 17"});
      lines.push_back({LogLevel::kWarning, "[AAS] CatalogState 变更 : DownloadSucceed"});
    } else {
      lines.push_back({LogLevel::kError, "[AAS] UpdateVersionInfo failed"});
    }
    EXPECT_EQ(AasEntries(), lines);
    // Only a stored resource version moves the state on to 3. After a failed read it stays at 2,
    // the state for which the restore check puts the backup back at the next launch.
    EXPECT_EQ(StoredState(), c.served ? 3 : 2);
    EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), c.served ? 17 : 4);
    EXPECT_EQ(calls_.events, std::vector<std::string>{c.served ? "no_update" : "failed"});
    // A size below one byte, -5 included, must not end up in the total.
    EXPECT_EQ(aa_->TotalDownloadSizeForTesting(), 0);
  }
}

TEST_F(UpdateCheckTest, SizeOfOneByteOrMoreAsksForTheDownload) {
  UpdateCatalogsAndMeasure();
  log_->Clear();
  // One byte is the smallest size that counts as an update; 0 takes the road of the test above.
  fakes_->sizes[0].Succeed(1);
  EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{{LogLevel::kInfo, "[AAS] GetDownloadSizeAsync 1"},
                                                 {LogLevel::kInfo, "[AAS] 有需要更新的Handle"}}));
  EXPECT_EQ(calls_.events, std::vector<std::string>{"need_update"});
  EXPECT_EQ(calls_.sizes, std::vector<std::int64_t>{1});
  EXPECT_EQ(aa_->TotalDownloadSizeForTesting(), 1);
  EXPECT_EQ(StoredState(), 2);
  EXPECT_FALSE(fakes_->sizes[0].Released());
}

TEST_F(UpdateCheckTest, DownloadReportsProgressOncePerFrameUntilItIsDone) {
  UpdateCatalogsAndMeasure();
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold. It rounds to 16777216, which
  // is why the reports below carry that total.
  fakes_->sizes[0].Succeed(16777217);
  // Set before DownloadAsset, because the first report is made inside that call and reads these
  // numbers.
  fakes_->progress = {16777217, 1000, false};
  aa_->DownloadAsset();
  ASSERT_EQ(calls_.progress.size(), 1u);  // the first report comes inside the call
  EXPECT_EQ(fakes_->download_labels, std::vector<std::string>{"AUTO_UPDATE"});
  for (int frame = 1; frame <= 3; ++frame) {
    fakes_->progress.downloaded_bytes = 4000000 * frame;
    Frame();
    ASSERT_EQ(calls_.progress.size(), static_cast<std::size_t>(frame + 1));
  }
  // Report 0 came from the call itself, so index 3 is the third frame: 3 * 4000000 = 12000000
  // bytes, a fraction of about 0.715.
  EXPECT_FLOAT_EQ(calls_.progress[3].first, 12000000.0f / 16777217.0f);
  for (const auto& report : calls_.progress) EXPECT_EQ(report.second, 16777216.0f);

  fakes_->downloads[0].Succeed({});  // completes between frames: no report for it
  Frame();
  // More frames after the finished download would expose a report loop that had not stopped.
  Frames(3);
  EXPECT_EQ(calls_.progress.size(), 4u);
  EXPECT_TRUE(fakes_->downloads[0].Released());
  // No catalog is loaded, so the version file has no address: the download failed.
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "failed"}));
  EXPECT_EQ(StoredState(), 2);
}

TEST_F(UpdateCheckTest, DownloadDoneAtTheFirstCheckReportsNothingAndReleasesAtOnce) {
  UpdateCatalogsAndMeasure();
  fakes_->sizes[0].Succeed(100);
  // Keeps the ordinary fakes and replaces only the download, whose operation has already failed
  // when its handle is returned. The progress loop thus finds it done at its first look.
  AddressableSystem::CatalogOperationsForTesting ops = fakes_->Install();
  ops.download = [this](const std::string& label) {
    fakes_->download_labels.push_back(label);
    fakes_->downloads.push_back(fakes_->Make<catalog::Empty>());
    fakes_->downloads.back().Fail("connection refused");
    return fakes_->downloads.back().Handle();
  };
  AddressableSystem::SetCatalogOperationsForTesting(ops);
  aa_->DownloadAsset();
  EXPECT_TRUE(calls_.progress.empty());
  // Released before any frame has run, yet the failure is still reported afterwards.
  EXPECT_TRUE(fakes_->downloads[0].Released());
  Frames(2);  // the completion handler, registered after completion, runs in the next frame
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "failed"}));
  EXPECT_EQ(StoredState(), 2);
}

TEST_F(UpdateCheckTest, DownloadWithoutAMeasuredSizeReleasesTheHandleAtOnce) {
  // No size query has been answered, so there is no total to measure progress against. The
  // download is still started, but nothing is reported.
  aa_->DownloadAsset();
  ASSERT_EQ(fakes_->downloads.size(), 1u);
  EXPECT_TRUE(fakes_->downloads[0].Released());
  Frames(2);
  EXPECT_TRUE(calls_.progress.empty());
}

TEST_F(UpdateCheckTest, FailedDownloadReportsFailureAndKeepsTheState) {
  UpdateCatalogsAndMeasure();
  fakes_->sizes[0].Succeed(100);
  aa_->DownloadAsset();
  log_->Clear();
  // Here the handler was registered while the download was open, so the failure is reported inside
  // this call and no frame is needed.
  fakes_->downloads[0].Fail("bundle hash mismatch");
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "failed"}));
  EXPECT_TRUE(AasLines().empty());
  EXPECT_EQ(StoredState(), 2);
}

// The whole road with a loaded main catalog whose remote folder serves "res_version.txt".
TEST_F(UpdateCheckTest, SucceededDownloadStoresTheResourceVersionAndCompletes) {
  brenvik::testing::HttpTestServer server;
  server.SetFile("/Kestrel/res_version.txt", "17\n");
  AddressableInfo::BaseUrl = server.Url("/Kestrel");
  auto init = catalog::ContentCatalogSystem::Initialize();
  ASSERT_EQ(init.Status(), catalog::AsyncOperationStatus::kSucceeded) << init.Error();

  UpdateCatalogsAndMeasure();
  fakes_->sizes[0].Succeed(100);
  aa_->DownloadAsset();
  log_->Clear();
  fakes_->downloads[0].Succeed({});
  // "need_update" is already recorded, so the wait is for a second event, which follows the HTTP
  // read of the version file.
  ASSERT_TRUE(RunUntil([&] { return calls_.events.size() == 2; }));
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "complete"}));
  // The order matters: DownloadSucceed is recorded only after the new resource version has been,
  // so that state is never logged ahead of its version.
  EXPECT_EQ(AasEntries(),
            (std::vector<LogEntry>{
                {LogLevel::kWarning, "[AAS] 下载步骤结束"},
                {LogLevel::kWarning,
                 "[AAS] UpdateVersionInfo : " + server.Url("/Kestrel/res_version.txt")},
                {LogLevel::kWarning, "[AAS] 资源版本号更新成功 res_version = 17"},
                {LogLevel::kWarning, "[AAS] CatalogState 变更 : DownloadSucceed"}}));
  EXPECT_EQ(StoredState(), 3);
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 17);
}

TEST_F(UpdateCheckTest, NullArgumentsKeepFourCallbacksAndClearTheNoUpdateOne) {
  aa_->SetCallBack({}, {}, {}, {}, {});
  // An online first open normally reports no_update at once, so the empty event list below shows
  // that the empty argument cleared that callback.
  PlayFabManager::IsFirstOpen = true;
  aa_->CheckUpdateForTesting();  // would report no update
  EXPECT_TRUE(calls_.events.empty());
  // Lets the next check go past the first-open shortcut to the catalogs. The helper's count of one
  // check also confirms that the first call opened none.
  PlayFabManager::IsFirstOpen = false;
  UpdateCatalogsAndMeasure();
  fakes_->sizes[0].Succeed(5);
  EXPECT_EQ(calls_.events, std::vector<std::string>{"need_update"});
  fakes_->progress = {5, 1, false};
  aa_->DownloadAsset();
  EXPECT_EQ(calls_.progress.size(), 1u);
  fakes_->downloads[0].Fail();
  EXPECT_EQ(calls_.events, (std::vector<std::string>{"need_update", "failed"}));
}

// Answers that arrive after the component is gone touch nothing.
TEST_F(UpdateCheckTest, AnswersAfterTheComponentIsDestroyedAreDropped) {
  // Present so that the missing backup at the end means the late answer was ignored, not that
  // there was nothing to copy.
  WriteFile(CachedCatalog(), "cached");
  aa_->CheckUpdateForTesting();
  ASSERT_EQ(fakes_->checks.size(), 1u);
  engine::Destroy(aa_->gameObject());
  // Destroy takes effect at the end of the frame, so the component is gone only after this step.
  Frame();
  aa_ = nullptr;
  // The fake operation outlives the component. For a living one this answer would take the backup
  // and open an update.
  fakes_->checks[0].Succeed({"Kestrel"});
  Frames(2);
  EXPECT_TRUE(fakes_->updates.empty());
  EXPECT_FALSE(fs::exists(BakCatalog()));
  EXPECT_TRUE(calls_.events.empty());
}

}  // namespace
}  // namespace content_test
