// Copyright 2026 The Brenvik Authors.
// The cached main catalog's life cycle: seeding, backup, both restores, the launch-time restore
// check and the catalog update state.
#include "content/addressable_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "content_fixture.h"

namespace content_test {
namespace {

using engine::LogEntry;
using engine::LogLevel;
using engine::PlayerPrefs;

// The tests call the component's cache routines directly on files and stored preferences in a
// temporary folder, then read the texts back to learn which file ended up where. These two texts
// mark files cached before the call under test: they differ from the built-in pair, so an
// overwritten file and an untouched one cannot be confused. Where a restore also loads the result,
// real catalog text is used instead, and frames are stepped until the load has answered.
constexpr const char* kOldCatalog = "old catalog";
constexpr const char* kOldHash = "old hash";

// Values 0 to 3 have names and any other value tested prints as its number. The stored state is a
// plain integer, so the launch-time check further down can meet a 7 and has to log it as "7".
TEST_F(ContentTest, StateNamesPrintUnknownValuesAsDigits) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "None"}, {1, "UpdateCatalogFailed"}, {2, "UpdateCatalogSucceed"},
      {3, "DownloadSucceed"}, {7, "7"}, {-1, "-1"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(AADownloadStateName(value), name) << value;
}

// The seeding decision: which cached files exist, the stored and the installed version.
TEST_F(ContentTest, SeedingDecisionComparesVersionsOnlyWhenBothCachedFilesExist) {
  // One row is one launch: which cached files are there, which version the preferences hold
  // (nullopt: the row stores none), which version is installed, and whether the built-in catalog
  // must replace the cache.
  struct Case {
    bool catalog;
    bool hash;
    std::optional<std::string> stored;
    std::string current;
    bool seeds;
  };
  // Seeding overwrites the cache when a file is missing or the stored version is lower than the
  // installed one. Components compare as numbers: 1.9 to 1.10 seeds because 9 < 10, although as
  // text "1.9" sorts after "1.10". With unequal lengths, 1.2 is lower than 1.2.0 and seeds, while
  // 1.2.0 to 1.2 does not. Texts that do not parse seed only when they differ.
  const Case cases[] = {
      {false, false, std::nullopt, "1.1.0", true},  // first launch after install
      {true, true, std::nullopt, "1.1.0", false},   // no stored version: defaults to current
      {true, true, "1.1.0", "1.1.0", false},
      {true, true, "1.0.7", "1.1.0", true},   // upgrade
      {true, true, "1.1.0", "1.0.7", false},  // downgrade
      {true, true, "1.2", "1.2.0", true},     // a missing component counts lower
      {true, true, "1.2.0", "1.2", false},
      {true, true, "1.9", "1.10", true},      // numeric, not text order
      {true, true, "1.10", "1.9", false},
      {true, true, "1.0.0.1", "1.0.0.2", true},
      {true, false, "1.1.0", "1.1.0", true},  // hash missing: seeded whatever the versions
      {false, true, "2.0.0", "1.1.0", true},
      {true, true, "not a version", "1.1.0", true},  // not comparable, texts differ
      {true, true, "1.1.0-beta", "1.1.0-beta", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.catalog ? "catalog " : "") + (c.hash ? "hash " : "") + "stored " +
                 c.stored.value_or("(none)") + " current " + c.current);
    fs::remove_all(DataFolder());
    if (c.catalog) WriteFile(CachedCatalog(), kOldCatalog);
    if (c.hash) WriteFile(CachedHash(), kOldHash);
    // The installed version comes from the settings file that Launch writes, so each row needs a
    // launch of its own. Launch also clears the captured log at its end, which leaves only the
    // seeding call's lines to compare.
    Launch(c.current);
    if (c.stored) PlayerPrefs::SetString("Project_Catalog_AppVersion", *c.stored);
    // Both values differ from what seeding writes (0 and 0), so a reset and an untouched
    // preference give different results below.
    PlayerPrefs::SetInt("Project_Catalog_ResVersion", 5);
    PlayerPrefs::SetInt("Project_Catalog_State", 2);

    EXPECT_EQ(aa_->TryDeCompressCatalogInResourcesForTesting(), c.seeds);

    if (c.seeds) {
      EXPECT_EQ(ReadFile(CachedCatalog()), builtin_catalog_);
      EXPECT_EQ(ReadFile(CachedHash()), builtin_hash_);
      // With no stored version the log line prints the installed one in both places, so the first
      // row expects 1.1.0 twice.
      const std::string stored = c.stored.value_or(c.current);
      EXPECT_EQ(AasEntries(),
                (std::vector<LogEntry>{
                    {LogLevel::kWarning,
                     "[AAS] TryDeCompressCatalogInResources Succeeded Last CatalogVersion = " +
                         stored + " Current InstalledVersion = " + c.current},
                    {LogLevel::kWarning, "[AAS] CatalogState 变更 : None"}}));
      // The state change flushed all three values.
      auto disk = StoredOnDisk();
      // The defaults of -1 keep a key that is absent from the file from passing as a written 0.
      EXPECT_EQ(disk.GetString("Project_Catalog_AppVersion"), c.current);
      EXPECT_EQ(disk.GetInt("Project_Catalog_ResVersion", -1), 0);
      EXPECT_EQ(disk.GetInt("Project_Catalog_State", -1), 0);
    } else {
      // Declining to seed must leave no trace: no log line, the same two files and the same
      // preferences. The preferences are read through PlayerPrefs here because nothing in this
      // branch has flushed them to the file.
      EXPECT_TRUE(AasLines().empty());
      EXPECT_EQ(ReadFile(CachedCatalog()), kOldCatalog);
      EXPECT_EQ(ReadFile(CachedHash()), kOldHash);
      EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", 0), 2);
      EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", 0), 5);
    }
  }
}

TEST_F(ContentTest, SeedingWithoutBuiltinResourcesWritesNoFileButResetsTheState) {
  // This removes the copies under Resources while those under StreamingAssets stay, so the checks
  // below also show that seeding does not fall back to the shipped files.
  RemoveBuiltinResources();
  WriteFile(CachedCatalog(), kOldCatalog);  // the hash is missing: a seeding launch
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  PlayerPrefs::SetInt("Project_Catalog_ResVersion", 9);

  // The answer reports the decision to seed, not whether the copy worked: it is true although
  // neither file could be written.
  EXPECT_TRUE(aa_->TryDeCompressCatalogInResourcesForTesting());

  EXPECT_EQ(ReadFile(CachedCatalog()), kOldCatalog);
  // The hash is still missing, and a missing hash seeds whatever the versions are. The version
  // recorded below therefore does not stop a later launch from trying again.
  EXPECT_FALSE(fs::exists(CachedHash()));
  EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{
                              {LogLevel::kError, "[AAS] TryDeCompressCatalogInResources Error"},
                              {LogLevel::kWarning, "[AAS] CatalogState 变更 : None"}}));
  auto disk = StoredOnDisk();
  EXPECT_EQ(disk.GetString("Project_Catalog_AppVersion"), "1.1.0");
  EXPECT_EQ(disk.GetInt("Project_Catalog_ResVersion", -1), 0);
  EXPECT_EQ(disk.GetInt("Project_Catalog_State", -1), 0);
}

// Each file is backed up on its own, and a source that is missing skips its copy without deleting
// the older backup.
TEST_F(ContentTest, BackupCopiesWhatExistsAndKeepsAnOlderBackupOtherwise) {
  WriteFile(CachedCatalog(), "cached v2");
  WriteFile(CachedHash(), "hash v2");
  aa_->BakCurrentCatalogFileForTesting();
  EXPECT_EQ(ReadFile(BakCatalog()), "cached v2");
  EXPECT_EQ(ReadFile(BakHash()), "hash v2");

  // With the cached hash gone, the second backup replaces the catalog only. The backup then pairs
  // a v3 catalog with a v2 hash, and this passes without a log line.
  fs::remove(CachedHash());
  WriteFile(CachedCatalog(), "cached v3");
  aa_->BakCurrentCatalogFileForTesting();
  EXPECT_EQ(ReadFile(BakCatalog()), "cached v3");
  EXPECT_EQ(ReadFile(BakHash()), "hash v2");
  EXPECT_TRUE(AasLines().empty());
  // The default is -1 because None is stored as 0: a default of 0 would hide a state that had been
  // written.
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", -1), -1);  // no state written
}

// The restore from the backup without loading: which backup files exist decides the answer.
TEST_F(ContentTest, RestoreFromBackupNeedsBothBackupFiles) {
  struct Case {
    bool bak_catalog;
    bool bak_hash;
    bool answer;
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                        Case{false, false, false}}) {
    SCOPED_TRACE(std::string("backup catalog ") + (c.bak_catalog ? "yes" : "no") + ", hash " +
                 (c.bak_hash ? "yes" : "no"));
    // Only the cache folder is emptied. The preferences file lies beside it in the data folder and
    // carries over from row to row.
    fs::remove_all(CacheFolder());
    WriteFile(CachedCatalog(), "updated");
    WriteFile(CachedHash(), "updated hash");
    if (c.bak_catalog) WriteFile(BakCatalog(), "backup");
    if (c.bak_hash) WriteFile(BakHash(), "backup hash");
    PlayerPrefs::SetInt("Project_Catalog_State", 2);
    // StoredState reads the file, so the 2 has to be flushed first. Without this the second row
    // would still find the 0 that the first row's successful restore wrote, and its expected 2
    // would fail.
    PlayerPrefs::Save();
    log_->Clear();

    // Collecting the answers in a vector checks their value and their number in one comparison.
    std::vector<bool> answers;
    aa_->SwitchBackToBakedCatalog([&](bool flag) { answers.push_back(flag); }, false);

    EXPECT_EQ(answers, std::vector<bool>{c.answer});  // before returning, exactly once
    // What could be copied stays copied, whatever the answer.
    EXPECT_EQ(ReadFile(CachedCatalog()), c.bak_catalog ? "backup" : "updated");
    // The two copies do not depend on each other. With only the backup catalog present, the cache
    // ends as "backup" beside "updated hash" and the answer is false.
    EXPECT_EQ(ReadFile(CachedHash()), c.bak_hash ? "backup hash" : "updated hash");
    // The state becomes None only when both files were restored. After a failure it stays 2, the
    // one value at which the launch-time check tries the restore again.
    EXPECT_EQ(StoredState(), c.answer ? 0 : 2);
    EXPECT_EQ(AasLines(), c.answer ? std::vector<std::string>{"[AAS] CatalogState 变更 : None"}
                                   : std::vector<std::string>{});
  }
}

TEST_F(ContentTest, RestoreFromBackupWithLoadAnswersTheLoadsStatusAfterIt) {
  // This restore also loads the result, so the backup has to be a catalog that parses rather than
  // a marker text.
  const std::string backup = CatalogText({"backup_a.bundle"});
  WriteFile(BakCatalog(), backup);
  WriteFile(BakHash(), catalog::Sha256Hex(backup));
  PlayerPrefs::SetInt("Project_Catalog_State", 2);

  std::vector<bool> answers;
  aa_->SwitchBackToBakedCatalog([&](bool flag) { answers.push_back(flag); }, true);
  EXPECT_TRUE(answers.empty());  // the load answers in a later frame
  EXPECT_EQ(StoredState(), 0);   // written before the load starts
  ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(ReadFile(CachedCatalog()), backup);
  const auto& loaded = catalogs_->LoadedCatalogsForTesting();
  ASSERT_EQ(loaded.size(), 1u);
  // The catalog is loaded from its cached path, not from the backup file: the restore copies first
  // and then loads the copy.
  EXPECT_EQ(loaded[0]->Path(), CachedCatalog().string());
}

// False has two meanings for a caller. Without a complete backup the state stays as it was; here
// both files were copied and only the load failed, so the state is already None and the next
// launch-time check will not restore again.
TEST_F(ContentTest, RestoreFromBackupWhoseLoadFailsAnswersFalseWithStateNone) {
  WriteFile(BakCatalog(), "{ not a catalog");
  WriteFile(BakHash(), "hash");
  PlayerPrefs::SetInt("Project_Catalog_State", 2);

  std::vector<bool> answers;
  aa_->SwitchBackToBakedCatalog([&](bool flag) { answers.push_back(flag); }, true);
  ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
  // The extra frames give a second answer time to arrive, which the comparison with a single false
  // would then catch.
  Frames(3);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_EQ(StoredState(), 0);
}

// A callback that raises is still answered exactly once, on every road of the restore.
TEST_F(ContentTest, RestoreFromBackupAnswersOnceWhenTheCallbackRaises) {
  struct Case {
    const char* what;
    bool backup;
    bool load;
    bool answer;
  };
  const Case cases[] = {{"restored without a load", true, false, true},
                        {"no backup", false, false, false},
                        {"restored and loaded", true, true, true}};
  const std::string backup = CatalogText({"backup_a.bundle"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(CacheFolder());
    WriteFile(CachedCatalog(), "updated");
    WriteFile(CachedHash(), "updated hash");
    if (c.backup) {
      WriteFile(BakCatalog(), backup);
      WriteFile(BakHash(), catalog::Sha256Hex(backup));
    }
    PlayerPrefs::SetInt("Project_Catalog_State", 2);
    PlayerPrefs::Save();
    std::vector<bool> answers;
    // The answer is recorded before the throw, so a restore that caught the exception and answered
    // again with false would show up as two entries.
    auto raising = [&answers](bool flag) {
      answers.push_back(flag);
      throw std::runtime_error("the callback raises");
    };
    if (c.load) {
      aa_->SwitchBackToBakedCatalog(raising, true);
      // After a load the callback runs inside a frame. Its exception must not escape from the
      // frame step, or it would end this test here.
      ASSERT_TRUE(RunUntil([&] { return !answers.empty(); }));
      Frames(3);
    } else {
      // Without a load the callback runs inside the call itself, so its exception reaches the
      // caller, both after a restore and when there is no backup.
      EXPECT_THROW(aa_->SwitchBackToBakedCatalog(raising, false), std::runtime_error);
    }
    EXPECT_EQ(answers, std::vector<bool>{c.answer});
    EXPECT_EQ(StoredState(), c.answer ? 0 : 2);
  }
}

TEST_F(ContentTest, RestoreFromResourcesRewritesTheCacheAndReloadsIt) {
  WriteFile(CachedCatalog(), "updated");
  WriteFile(CachedHash(), "updated hash");
  // Version, resource version and state all start away from their expected end values of 1.1.0, 0
  // and 0, so each one must really be rewritten.
  PlayerPrefs::SetString("Project_Catalog_AppVersion", "1.0.0");
  PlayerPrefs::SetInt("Project_Catalog_ResVersion", 12);
  PlayerPrefs::SetInt("Project_Catalog_State", 2);

  int calls = 0;
  // This callback takes no argument: it says that the restore has ended, not whether it worked.
  aa_->SwitchBackToCatalogInResources([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  Frames(3);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadFile(CachedCatalog()), builtin_catalog_);
  EXPECT_EQ(ReadFile(CachedHash()), builtin_hash_);
  // The copy is reported before the state change, and the reload that follows adds no line of its
  // own.
  EXPECT_EQ(AasLines(), (std::vector<std::string>{"[AAS] SwitchBackToCatalogInResources Succeeded",
                                                  "[AAS] CatalogState 变更 : None"}));
  auto disk = StoredOnDisk();
  EXPECT_EQ(disk.GetString("Project_Catalog_AppVersion"), "1.1.0");
  EXPECT_EQ(disk.GetInt("Project_Catalog_ResVersion", -1), 0);
  EXPECT_EQ(disk.GetInt("Project_Catalog_State", -1), 0);
  ASSERT_EQ(catalogs_->LoadedCatalogsForTesting().size(), 1u);
}

// With no resources to copy and no cached catalog left from before, there is nothing to reload, so
// the callback runs before the call returns. The state is reset to None all the same.
TEST_F(ContentTest, RestoreFromResourcesWithNothingToLoadCallsBackAtOnce) {
  RemoveBuiltinResources();
  int calls = 0;
  aa_->SwitchBackToCatalogInResources([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(fs::exists(CachedCatalog()));
  EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{
                              {LogLevel::kError, "[AAS] SwitchBackToCatalogInResources Error"},
                              {LogLevel::kWarning, "[AAS] CatalogState 变更 : None"}}));
  EXPECT_EQ(StoredState(), 0);
}

// A cached catalog left from before is reloaded even when the resources are missing, and a
// reload that fails still calls back, once.
TEST_F(ContentTest, RestoreFromResourcesCallsBackAfterAFailedReload) {
  RemoveBuiltinResources();
  WriteFile(CachedCatalog(), "{ not a catalog");
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  int calls = 0;
  aa_->SwitchBackToCatalogInResources([&] { ++calls; });
  EXPECT_EQ(calls, 0);  // the reload answers in a later frame
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  Frames(3);
  EXPECT_EQ(calls, 1);
  // A failed reload leaves the unreadable file in place.
  EXPECT_EQ(ReadFile(CachedCatalog()), "{ not a catalog");
  EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{
                              {LogLevel::kError, "[AAS] SwitchBackToCatalogInResources Error"},
                              {LogLevel::kWarning, "[AAS] CatalogState 变更 : None"}}));
  EXPECT_EQ(StoredState(), 0);
  EXPECT_TRUE(catalogs_->LoadedCatalogsForTesting().empty());
}

// Both restores accept no callback, on the roads that answer at once and after a reload.
TEST_F(ContentTest, RestoresRunTheSameWithoutACallback) {
  const std::string backup = CatalogText({"backup_a.bundle"});
  aa_->SwitchBackToBakedCatalog(nullptr, false);  // no backup
  WriteFile(BakCatalog(), backup);
  WriteFile(BakHash(), catalog::Sha256Hex(backup));
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  aa_->SwitchBackToBakedCatalog(nullptr, false);
  EXPECT_EQ(StoredState(), 0);
  // The previous restore left the state at None, so it is set back to 2 to make the next check
  // depend on the next call.
  PlayerPrefs::SetInt("Project_Catalog_State", 2);
  aa_->SwitchBackToBakedCatalog(nullptr, true);
  // Without a callback there is no answer to wait for, so a fixed number of frames lets the load
  // finish.
  Frames(3);
  EXPECT_EQ(StoredState(), 0);
  ASSERT_EQ(catalogs_->LoadedCatalogsForTesting().size(), 1u);
  EXPECT_EQ(ReadFile(CachedCatalog()), backup);

  aa_->SwitchBackToCatalogInResources(nullptr);
  Frames(3);
  EXPECT_EQ(ReadFile(CachedCatalog()), builtin_catalog_);
  RemoveBuiltinResources();
  // The restore just above filled the cache again. The catalog has to go as well as the resources,
  // or the call would take the reload road.
  fs::remove(CachedCatalog());
  aa_->SwitchBackToCatalogInResources(nullptr);  // nothing to reload
  EXPECT_EQ(StoredState(), 0);
}

// The launch-time restore check, by the stored state and the backup files present.
TEST_F(ContentTest, LaunchTimeCheckRestoresOnlyAfterASucceededCatalogUpdate) {
  struct Case {
    std::optional<std::int32_t> state;
    bool bak_catalog;
    std::vector<LogEntry> lines;
    const char* cached_after;
    const char* hash_after;
    std::int32_t state_after;
  };
  // Only a stored 2 leads to a restore; None, 1, 3 and the unknown 7 log the last state and change
  // nothing. An absent key counts as None. The Chinese texts say "last update state" and "changed"
  // and are compared exactly, so rewording a log line means changing it here too.
  const Case cases[] = {
      {2, true,
       {{LogLevel::kWarning, "[AAS] 上一次更新状态：UpdateCatalogSucceed"},
        {LogLevel::kWarning, "[AAS] CatalogState 变更 : None"},
        {LogLevel::kWarning, "[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded"}},
       "backup", "backup hash", 0},
      {2, false,  // only the backup hash: it is copied, the state stays
       {{LogLevel::kWarning, "[AAS] 上一次更新状态：UpdateCatalogSucceed"},
        {LogLevel::kError, "[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Failed"}},
       "updated", "backup hash", 2},
      {std::nullopt, true, {{LogLevel::kWarning, "[AAS] 上一次更新状态：None"}}, "updated",
       "updated hash", 0},
      {1, true, {{LogLevel::kWarning, "[AAS] 上一次更新状态：UpdateCatalogFailed"}}, "updated",
       "updated hash", 1},
      {3, true, {{LogLevel::kWarning, "[AAS] 上一次更新状态：DownloadSucceed"}}, "updated",
       "updated hash", 3},
      {7, true, {{LogLevel::kWarning, "[AAS] 上一次更新状态：7"}}, "updated", "updated hash", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + (c.state ? std::to_string(*c.state) : std::string("absent")));
    fs::remove_all(CacheFolder());
    WriteFile(CachedCatalog(), "updated");
    WriteFile(CachedHash(), "updated hash");
    if (c.bak_catalog) WriteFile(BakCatalog(), "backup");
    // The backup hash is written in every row, so a row without the backup catalog has half a
    // backup rather than none.
    WriteFile(BakHash(), "backup hash");
    if (c.state) {
      PlayerPrefs::SetInt("Project_Catalog_State", *c.state);
    } else {
      // The rows share one launch and its preferences, so the key has to be deleted to get rid of
      // the value the row before left.
      PlayerPrefs::DeleteKey("Project_Catalog_State");
    }
    log_->Clear();

    // The check restores without loading, so it is finished when it returns and no frame has to be
    // stepped before the results are read.
    aa_->ClearCachedCatalogForTesting();

    EXPECT_EQ(AasEntries(), c.lines);
    EXPECT_EQ(ReadFile(CachedCatalog()), c.cached_after);
    EXPECT_EQ(ReadFile(CachedHash()), c.hash_after);
    EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_State", 0), c.state_after);
    EXPECT_TRUE(catalogs_->LoadedCatalogsForTesting().empty());  // nothing loaded by it
  }
}

TEST_F(ContentTest, EveryStateChangeIsLoggedAndFlushedAtOnce) {
  // None comes last on purpose of the check: an absent key also reads as 0, but by then the file
  // holds DownloadSucceed, so reading 0 proves that None was written.
  for (AADownloadState state :
       {AADownloadState::UpdateCatalogFailed, AADownloadState::UpdateCatalogSucceed,
        AADownloadState::DownloadSucceed, AADownloadState::None}) {
    log_->Clear();
    aa_->ChangeCatalogStateForTesting(state);
    EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{
                                {LogLevel::kWarning,
                                 "[AAS] CatalogState 变更 : " + AADownloadStateName(state)}}));
    // The file is read right after the call, with no save in between, so a state change outlives a
    // process that is killed directly afterwards.
    EXPECT_EQ(StoredState(), static_cast<std::int32_t>(state));
  }
}

}  // namespace
}  // namespace content_test
