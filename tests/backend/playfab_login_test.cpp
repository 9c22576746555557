// Copyright 2026 The Brenvik Authors.
// The player login and the advertising-identifier re-binding against the emulator.
#include "backend/playfab_manager.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"
#include "platform/backend_client/backend_error.h"
#include "platform/backend_client/backend_models.h"

namespace playfab_test {
namespace {

using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using brenvik::engine::PlayerPrefs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the facade's login and re-binding and compares the log, the requests recorded by the
// emulator and the stored preference with what each road should leave. The system user signs in
// first and its data is searched for this device's advertising identifier. An entry naming an
// existing account leads to a login there and a forced link of the device's identifier; otherwise
// Login goes on to the device login, the profile and the time. The preference
// adid_account_bind_succ carries a successful link over to the next start, where it triggers the
// deletion of the entry.
constexpr const char* kOldCustomId = "old-device-custom-id";

class LoginTest : public PlayFabTest {
 protected:
  // The system user with a table entry for kAdId naming the older account, and that account.
  void SeedTable(const std::string& value) {
    // Only the table entry is made here; the account it names needs SeedOldAccount, so that a test
    // can also leave the entry pointing at nothing.
    system_user_ =
        SeedAccount({{"CustomIds", {kSystemUserId}},
                     {"UserData", {{kAdId, {{"Value", value}, {"Permission", "Public"}}}}}});
  }
  std::string SeedOldAccount() { return SeedAccount({{"CustomIds", {kOldCustomId}}}); }

  // Counters rather than flags, so that a callback run twice, or both callbacks running, would
  // show.
  struct Outcome {
    int successes = 0;
    int failures = 0;
    std::optional<brenvik::backend_client::BackendError> error;
  };
  // Runs Login until one callback ran, then lets the follow-up requests land.
  Outcome RunLogin() {
    Outcome outcome;
    PlayFabManager::Login([&] { ++outcome.successes; },
                          [&](const brenvik::backend_client::BackendError& e) {
                            ++outcome.failures;
                            outcome.error = e;
                          });
    // EXPECT instead of ASSERT, because an ASSERT macro returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_TRUE(RunUntil([&] { return outcome.successes + outcome.failures > 0; }));
    Settle();
    return outcome;
  }

  // Runs the re-binding alone and answers its flag.
  bool RunRebinding(int* callbacks) {
    // The count is not reset here: the caller passes a zero, as exactly one call is expected
    // afterwards. A road that ends in an exception never calls back and has to be tested without
    // this helper.
    brenvik::engine::Task<bool> task =
        PlayFabManager::CheckAndBindThisDeviceAdId([callbacks] { ++*callbacks; });
    EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    EXPECT_EQ(*callbacks, 1);
    // A failed task also counts as completed; Result then throws its error.
    return task.Result();
  }

  std::string system_user_;
};

TEST_F(LoginTest, NoTableEntrySignsTheDeviceInAndAsksProfileThenTime) {
  // Fixes the emulator's time so the log line can be compared whole: 14:07:09 is written as
  // 2:07:09 PM.
  Admin("SetClock", {{"Time", "2026-03-05T14:07:09Z"}});
  const auto outcome = RunLogin();
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_EQ(outcome.failures, 0);
  ASSERT_TRUE(PlayFabManager::IsLoggedIn);
  const std::string player = PlayFabManager::PlayfabIDForTesting().value_or("");
  const std::string system_user = PlayFabManager::SystemPlayfabIDForTesting();
  EXPECT_FALSE(player.empty());
  EXPECT_NE(player, system_user);
  ASSERT_TRUE(PlayFabManager::PlayFabEntityKey.has_value());
  EXPECT_EQ(PlayFabManager::PlayFabEntityKey->Type, "title_player_account");
  EXPECT_TRUE(PlayFabManager::SystemUserLoginForTesting());

  EXPECT_THAT(FacadeLines(), ElementsAre("Playfab Login completed PlayFabId : " + system_user,
                                         " Playfab Before Got user data",
                                         " Playfab Got user data:", " Playfab No Ad Id",
                                         "Playfab Login completed PlayFabId : " + player,
                                         "Playfab Server time: 3/5/2026 2:07:09 PM"));
  // The profile and the time are in flight together: the server may see them in either order.
  std::vector<std::string> paths = RequestPaths();
  // The slices below cut after the third request, so the size is asserted before.
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_THAT(
      std::vector<std::string>(paths.begin(), paths.begin() + 3),
      ElementsAre("Client/LoginWithCustomID", "Client/GetUserData", "Client/LoginWithCustomID"));
  EXPECT_THAT(std::vector<std::string>(paths.begin() + 3, paths.end()),
              ::testing::UnorderedElementsAre("Client/GetPlayerProfile", "Client/GetTime"));
  // The device login created the account under the device's unique identifier.
  const auto logins = RequestsOf("Client/LoginWithCustomID");
  EXPECT_EQ(logins[1]["Body"]["CustomId"], kDeviceId);
  EXPECT_EQ(logins[1]["Body"]["CreateAccount"], true);
  EXPECT_EQ(logins[0]["Body"]["CustomId"], kSystemUserId);
  // Only the locations are asked for.
  const Json constraints = RequestsOf("Client/GetPlayerProfile")[0]["Body"]["ProfileConstraints"];
  for (const auto& [part, on] : constraints.items()) {
    EXPECT_EQ(on.get<bool>(), part == "ShowLocations") << part;
  }
  EXPECT_TRUE(PlayFabManager::ServerTimeVeryfied);
  // The default of -7 is a value the facade does not store, so getting it back proves the key is
  // absent; a default of 0 would look like a stored 0.
  EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ", -7), -7);
}

// The loading screen relies on the player counting as logged in when onSuccess runs, and on
// the login line coming first.
TEST_F(LoginTest, StateIsSetBeforeOnSuccessRuns) {
  // The state is copied inside the callback, since after the run it would be set in any case.
  bool logged_in = false;
  bool id_set = false;
  bool key_set = false;
  std::size_t lines_at_success = 0;
  bool done = false;
  PlayFabManager::Login(
      [&] {
        logged_in = PlayFabManager::IsLoggedIn;
        id_set = PlayFabManager::PlayfabIDForTesting().has_value();
        key_set = PlayFabManager::PlayFabEntityKey.has_value();
        lines_at_success = FacadeLines().size();
        done = true;
      },
      nullptr);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_TRUE(logged_in);
  EXPECT_TRUE(id_set);
  EXPECT_TRUE(key_set);
  // System user's login, two lookup lines, no entry found, device login: five lines. The server
  // time, the sixth, follows later.
  EXPECT_EQ(lines_at_success, 5u);  // through "Playfab Login completed PlayFabId : ..."
}

TEST_F(LoginTest, SecretsAreNeverLogged) {
  SeedTable(kOldCustomId);
  SeedOldAccount();
  RunLogin();
  // Without the reset the second run would begin at the lookup, as the system user would still
  // count as signed in.
  PlayFabManager::ResetForTesting();
  InjectError("Client/LoginWithCustomID", 2, 1001, "AccountNotFound", "User not found");
  RunLogin();
  ASSERT_FALSE(Lines().empty());
  for (const std::string& line : Lines()) {
    EXPECT_THAT(line, Not(HasSubstr(kSystemUserId)));
    EXPECT_THAT(line, Not(HasSubstr(kDeviceId)));
    EXPECT_THAT(line, Not(HasSubstr(kOldCustomId)));
  }
}

TEST_F(LoginTest, FailedLoginReportsTheErrorAndTakesTheDeviceClock) {
  const auto before = PlayFabManager::ServerTime;
  // The system user's login and the device login both fail.
  InjectError("Client/LoginWithCustomID", 2, 1001, "AccountNotFound", "User not found");
  const auto outcome = RunLogin();
  EXPECT_EQ(outcome.successes, 0);
  ASSERT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.error->ErrorCode, 1001);
  const std::string report = outcome.error->Report();
  EXPECT_THAT(report, HasSubstr("User not found"));
  // The time line appears although no time request is sent: a failed login reports the same error
  // there too and falls back to the device clock.
  EXPECT_THAT(FacadeEntries(),
              ElementsAre(LogEntry{LogLevel::kInfo, "Playfab Login failed : User not found"},
                          LogEntry{LogLevel::kError, report},
                          LogEntry{LogLevel::kError, "GetServerTimeUtc failed : " + report}));
  EXPECT_FALSE(PlayFabManager::IsLoggedIn);
  EXPECT_FALSE(PlayFabManager::PlayfabIDForTesting().has_value());
  EXPECT_FALSE(PlayFabManager::PlayFabEntityKey.has_value());
  EXPECT_FALSE(PlayFabManager::ServerTimeVeryfied);
  EXPECT_GE(PlayFabManager::ServerTime, before);
  EXPECT_THAT(RequestPaths(), ElementsAre("Client/LoginWithCustomID", "Client/LoginWithCustomID"));
}

TEST_F(LoginTest, LoginWithoutCallbacksDoesTheSameWork) {
  PlayFabManager::Login(nullptr, nullptr);
  // With no callback to wait for, the time request serves as the sign that the login is through.
  ASSERT_TRUE(RunUntilRequests("Client/GetTime", 1));
  Settle();
  EXPECT_TRUE(PlayFabManager::IsLoggedIn);
  EXPECT_EQ(FacadeLines().size(), 6u);
}

TEST_F(LoginTest, SecondLoginStartsAtTheLookupAndAnswersAtOnce) {
  RunLogin();
  const auto first_player = PlayFabManager::PlayfabIDForTesting();
  // The emulator keeps the requests of the first login, so that many are cut from the front of the
  // list later.
  const std::size_t seen = Requests().size();
  ClearLog();
  const auto outcome = RunLogin();
  // The player is already logged in, so a lookup without an entry is enough for onSuccess.
  EXPECT_EQ(outcome.successes, 1);
  std::vector<std::string> paths = RequestPaths();
  paths.erase(paths.begin(), paths.begin() + static_cast<long>(seen));
  // No system-user login, no device login, no profile, no time.
  EXPECT_THAT(paths, ElementsAre("Client/GetUserData"));
  EXPECT_THAT(FacadeLines(), ElementsAre(" Playfab Before Got user data",
                                         " Playfab Got user data:", " Playfab No Ad Id"));
  EXPECT_EQ(PlayFabManager::PlayfabIDForTesting(), first_player);
}

// The whole re-binding across starts: entry found and linked; at the next start the entry is
// deleted and the device reaches the older account with its own identifier.
TEST_F(LoginTest, RebindingAcrossTwoStarts) {
  SeedTable(kOldCustomId);
  const std::string old_player = SeedOldAccount();
  const auto initial_time = PlayFabManager::ServerTime;

  // First start.
  const auto first = RunLogin();
  EXPECT_EQ(first.successes, 1);
  EXPECT_TRUE(PlayFabManager::IsLoggedIn);
  EXPECT_EQ(PlayFabManager::PlayfabIDForTesting(), old_player);
  EXPECT_EQ(PlayFabManager::PlayFabEntityKey->Id, Account(old_player)["Entity"]["Id"]);
  // The flag is what the next start reads to learn that the entry can be deleted.
  EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 1);
  EXPECT_THAT(FacadeLines(), ElementsAre("Playfab Login completed PlayFabId : " + system_user_,
                                         " Playfab Before Got user data", " Playfab Got user data:",
                                         " Playfab No AdId = > deviceid:***m-id",
                                         "Old Playfab Login completed PlayFabId : " + old_player));
  // No device login, no profile, no time.
  EXPECT_THAT(RequestPaths(), ElementsAre("Client/LoginWithCustomID", "Client/GetUserData",
                                          "Client/LoginWithCustomID", "Client/LinkCustomID"));
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID")[1]["Body"]["CreateAccount"], false);
  // The older account was entered with the identifier from the table; the link adds the one this
  // device signs in with from now on.
  const Json link = RequestsOf("Client/LinkCustomID")[0]["Body"];
  EXPECT_EQ(link["CustomId"], kDeviceId);
  EXPECT_EQ(link["ForceLink"], true);
  EXPECT_FALSE(PlayFabManager::ServerTimeVeryfied);
  EXPECT_EQ(PlayFabManager::ServerTime, initial_time);
  EXPECT_FALSE(PlayFabManager::GetPlayerProfile().has_value());
  EXPECT_THAT(Account(old_player)["CustomIds"], ::testing::Contains(kDeviceId));
  // The lookup asks the system user's data for this device's advertising identifier only.
  const Json lookup = RequestsOf("Client/GetUserData")[0]["Body"];
  EXPECT_EQ(lookup["PlayFabId"], system_user_);
  EXPECT_EQ(lookup["Keys"], Json::array({kAdId}));

  // Second start: the deletion goes out with the lookup.
  Restart();
  ClearLog();
  const auto second = RunLogin();
  EXPECT_EQ(second.successes, 1);
  // Login does not wait for the deletion, so its line may come after the callback.
  ASSERT_TRUE(RunUntil([&] {
    const auto lines = FacadeLines();
    return std::find(lines.begin(), lines.end(),
                     std::string("Delete Suc! AdId to DeviceId Data:") + kAdId) != lines.end();
  }));
  EXPECT_FALSE(Account(system_user_)["UserData"].contains(kAdId));
  // Either road ends on the older account.
  EXPECT_EQ(PlayFabManager::PlayfabIDForTesting(), old_player);
  const auto lines = FacadeLines();
  if (std::find(lines.begin(), lines.end(), " Playfab No Ad Id") != lines.end()) {
    // The lookup came after the deletion: the device login reached the older account.
    EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 0);
    EXPECT_THAT(lines, ::testing::Contains("Playfab Login completed PlayFabId : " + old_player));
  } else {
    // The lookup came first: the link ran again and the deletion is due at the next start.
    EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 1);
  }
  const std::vector<Json> updates = RequestsOf("Client/UpdateUserData");
  // Both outcomes sent one deletion, because it depends on the flag stored by the first start and
  // not on the order in which the server handled the two requests.
  ASSERT_EQ(updates.size(), 1u);
  // A null value is how the key is removed from the user's data.
  EXPECT_TRUE(updates[0]["Body"]["Data"][kAdId].is_null());

  // A third start deletes nothing more when nothing is pending.
  if (PlayerPrefs::GetInt("adid_account_bind_succ") == 0) {
    // Reached only with 0 stored; after a stored 1 the next start would send another deletion.
    Restart();
    RunLogin();
    EXPECT_EQ(RequestsOf("Client/UpdateUserData").size(), 1u);
  }
}

TEST_F(LoginTest, DeletionFailureIsLoggedWithItsReport) {
  SeedAccount({{"CustomIds", {kSystemUserId}}});
  // Imitates an earlier start that ended in a link, without running one.
  PlayerPrefs::SetInt("adid_account_bind_succ", 1);
  InjectError("Client/UpdateUserData", 1, 1000, "InvalidParams", "Delete refused");
  RunLogin();
  ASSERT_TRUE(RunUntilRequests("Client/UpdateUserData", 1));
  Settle();
  const auto lines = FacadeLines();
  const auto fail = std::find(lines.begin(), lines.end(),
                              std::string("Delete Fail! AdId to DeviceId Data:") + kAdId);
  // The report is expected on the line right after, so both positions are checked before the
  // second is read.
  ASSERT_NE(fail, lines.end());
  ASSERT_NE(fail + 1, lines.end());
  EXPECT_THAT(*(fail + 1), HasSubstr("Delete refused"));
  // After a failed deletion the flag is 0 as well, so the next start does not try again.
  EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 0);
}

// Roads of the re-binding that end with false, each with what it leaves behind.
TEST_F(LoginTest, RebindingRoadsThatEndWithFalse) {
  struct Case {
    const char* name;
    // Run inside the loop, because each case wipes the emulator first and would lose anything
    // seeded earlier.
    std::function<void()> arrange;
    // Compared as beginnings, so a line may stop before a part known only at run time: "Old
    // Playfab Login completed" leaves out the player's identifier.
    std::vector<std::string> lines_after_system_login;
    std::vector<std::string> paths;
    bool logged_in;
  };
  const std::vector<Case> cases = {
      {"no entry",
       [] {},
       {" Playfab Before Got user data", " Playfab Got user data:", " Playfab No Ad Id"},
       {"Client/LoginWithCustomID", "Client/GetUserData"},
       false},
      {"entry with an empty value",
       [this] { SeedTable(""); },
       {" Playfab Before Got user data",
        " Playfab Got user data:", " Playfab No AdId = > deviceid:"},
       {"Client/LoginWithCustomID", "Client/GetUserData"},
       false},
      {"lookup error",
       [this] { InjectError("Client/GetUserData", 1, 1000, "InvalidParams", "no"); },
       {" Playfab Before Got user data", " Playfab Got user data:"},
       {"Client/LoginWithCustomID", "Client/GetUserData"},
       false},
      {"older account missing",
       [this] { SeedTable(kOldCustomId); },
       {" Playfab Before Got user data",
        " Playfab Got user data:", " Playfab No AdId = > deviceid:***m-id"},
       {"Client/LoginWithCustomID", "Client/GetUserData", "Client/LoginWithCustomID"},
       false},
      {"forced link refused",
       [this] {
         // The only case ending with the player logged in: the older account is entered before the
         // link is tried.
         SeedTable(kOldCustomId);
         SeedOldAccount();
         InjectError("Client/LinkCustomID", 1, 1184, "LinkedIdentifierAlreadyClaimed", "no");
       },
       {" Playfab Before Got user data", " Playfab Got user data:",
        " Playfab No AdId = > deviceid:***m-id", "Old Playfab Login completed"},
       {"Client/LoginWithCustomID", "Client/GetUserData", "Client/LoginWithCustomID",
        "Client/LinkCustomID"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded requests too, so that the paths below can be compared from the first
    // one.
    Admin("Reset", Json::object());
    PlayFabManager::ResetForTesting();
    // A new client carries no identity from the case before, matching the facade's cleared state.
    InstallBackend();
    // A stored flag would make the routine send a deletion that no case lists.
    PlayerPrefs::DeleteKey("adid_account_bind_succ");
    c.arrange();
    ClearLog();
    int callbacks = 0;
    EXPECT_FALSE(RunRebinding(&callbacks));
    Settle();
    std::vector<std::string> lines = FacadeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], HasSubstr("Playfab Login completed PlayFabId : "));
    // This line ends in an identifier that differs from case to case, so it is checked apart and
    // removed.
    lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), c.lines_after_system_login.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_THAT(lines[i], ::testing::StartsWith(c.lines_after_system_login[i]));
    }
    EXPECT_EQ(RequestPaths(), c.paths);
    EXPECT_EQ(PlayFabManager::IsLoggedIn, c.logged_in);
    EXPECT_FALSE(PlayerPrefs::HasKey("adid_account_bind_succ"));
  }
}

TEST_F(LoginTest, ForcedLinkRefusedStillLogsTheOlderAccountIn) {
  SeedTable(kOldCustomId);
  const std::string old_player = SeedOldAccount();
  InjectError("Client/LinkCustomID", 1, 1184, "LinkedIdentifierAlreadyClaimed", "claimed");
  const auto outcome = RunLogin();
  // The login to the older account had succeeded, and that decides success; the refused link only
  // keeps the flag from being set.
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_EQ(PlayFabManager::PlayfabIDForTesting(), old_player);
  EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 0);
  // Success without a device login.
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID").size(), 2u);
}

TEST_F(LoginTest, SuccessfulLinkAnswersTrueWithThePreferenceWrittenBeforeTheCallback) {
  SeedTable(kOldCustomId);
  SeedOldAccount();
  // Neither 0 nor 1, so a callback that never ran cannot be taken for one that saw a stored value.
  int stored_at_callback = -1;
  brenvik::engine::Task<bool> task = PlayFabManager::CheckAndBindThisDeviceAdId(
      [&] { stored_at_callback = PlayerPrefs::GetInt("adid_account_bind_succ"); });
  ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.Result());
  EXPECT_EQ(stored_at_callback, 1);
}

TEST_F(LoginTest, SystemUserLoginFailureEndsSilently) {
  // One fault is enough: the routine stops at the first login and does not move on to a device
  // login, which is Login's part.
  InjectError("Client/LoginWithCustomID", 1, 1001, "AccountNotFound", "no");
  int callbacks = 0;
  EXPECT_FALSE(RunRebinding(&callbacks));
  Settle();
  EXPECT_TRUE(FacadeLines().empty());
  EXPECT_FALSE(PlayFabManager::SystemUserLoginForTesting());
  EXPECT_THAT(RequestPaths(), ElementsAre("Client/LoginWithCustomID"));
}

TEST_F(LoginTest, NoAdvertisingIdentifierSendsNoLookupAndKeepsAPendingDeletion) {
  brenvik::engine::AdvertisingId::SetAdvertisingId(std::nullopt);
  PlayerPrefs::SetInt("adid_account_bind_succ", 1);
  int callbacks = 0;
  EXPECT_FALSE(RunRebinding(&callbacks));
  Settle();
  EXPECT_THAT(RequestPaths(), ElementsAre("Client/LoginWithCustomID"));
  // The deletion needs the identifier as its key, so the flag waits for a start that has one.
  EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 1);
  EXPECT_EQ(FacadeLines().size(), 1u);  // the system user's login line only
}

// A system user signed in earlier in the run: the routine starts at the lookup and does not
// read the stored flag, so a deletion due stays due.
TEST_F(LoginTest, SignedInSystemUserSkipsThePendingDeletion) {
  // The first run signs the system user in; only then is the flag set, so the second run is the
  // one that has to leave it alone.
  int callbacks = 0;
  EXPECT_FALSE(RunRebinding(&callbacks));
  Settle();
  const std::size_t seen = Requests().size();
  PlayerPrefs::SetInt("adid_account_bind_succ", 1);
  ClearLog();
  callbacks = 0;
  EXPECT_FALSE(RunRebinding(&callbacks));
  Settle();
  std::vector<std::string> paths = RequestPaths();
  paths.erase(paths.begin(), paths.begin() + static_cast<long>(seen));
  EXPECT_THAT(paths, ElementsAre("Client/GetUserData"));
  EXPECT_EQ(PlayerPrefs::GetInt("adid_account_bind_succ"), 1);
  EXPECT_THAT(FacadeLines(), ElementsAre(" Playfab Before Got user data",
                                         " Playfab Got user data:", " Playfab No Ad Id"));
}

TEST_F(LoginTest, AdvertisingIdentifierOfZerosIsLookedUp) {
  const std::string zeros = "00000000-0000-0000-0000-000000000000";
  brenvik::engine::AdvertisingId::SetAdvertisingId(zeros);
  EXPECT_EQ(PlayFabManager::GetAndroidAdvertiserId(), zeros);
  int callbacks = 0;
  EXPECT_FALSE(RunRebinding(&callbacks));
  // No further frames are needed: the lookup was recorded before the task could complete.
  const auto lookups = RequestsOf("Client/GetUserData");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0]["Body"]["Keys"], Json::array({zeros}));
}

TEST_F(LoginTest, EmptyCallBackFailsTheTask) {
  // The failed first login takes the routine straight to its callback, and calling the empty one
  // faults the task.
  InjectError("Client/LoginWithCustomID", 1, 1001, "AccountNotFound", "no");
  brenvik::engine::Task<bool> task = PlayFabManager::CheckAndBindThisDeviceAdId(nullptr);
  ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.IsFaulted());
}

// An error raised by a request of the routine ends it: the task fails and `callBack` never
// runs. Here the system user counts as signed in while a new client holds no identity.
TEST_F(LoginTest, ErrorRaisedByTheLookupFailsTheTaskWithoutCallBack) {
  // Run once so that the facade marks the system user as signed in; that mark is static and
  // survives the new client below.
  int callbacks = 0;
  EXPECT_FALSE(RunRebinding(&callbacks));
  InstallBackend();
  callbacks = 0;
  brenvik::engine::Task<bool> task =
      PlayFabManager::CheckAndBindThisDeviceAdId([&callbacks] { ++callbacks; });
  ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.IsFaulted());
  // Result throws the stored error again, so its type can be checked after the frames.
  EXPECT_THROW(task.Result(), brenvik::backend_client::NotSignedInError);
  EXPECT_EQ(callbacks, 0);
}

TEST_F(LoginTest, LateSuccessStillLogsThePlayerIn) {
  // The caller stops waiting; the answer comes whenever it comes.
  PlayFabManager::Login(nullptr, nullptr);
  // Login only starts the work: no frame has run, so no answer can have been handled.
  EXPECT_FALSE(PlayFabManager::IsLoggedIn);
  ASSERT_TRUE(RunUntil([] { return PlayFabManager::IsLoggedIn; }));
}

}  // namespace
}  // namespace playfab_test
