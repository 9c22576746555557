// Copyright 2026 The Brenvik Authors.
// Start-up events and title data against the emulator.
#include "backend/playfab_manager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"

namespace playfab_test {
namespace {

using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using brenvik::engine::PlayerPrefs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the loading-step events and the title data that the manager fetches, including its copy
// of whole-number entries into the stored preferences. SetTitleData fills the emulator, and Fetch
// asks the manager for the data and pumps frames until its callback has run. The fetched map also
// stays in the manager's static TitleData, so the tests compare both the callback's argument and
// that shared state. Requests need a login first; without one, the event is dropped and the fetch
// answers null at once.
class TitleDataTest : public PlayFabTest {
 protected:
  void SetTitleData(const Json& data) {
    Admin("SetTitleData", {{"TitleId", kTitle}, {"Data", data}});
  }
  // Fetches the title data and answers what the callback got.
  std::shared_ptr<PlayFabManager::StringMap> Fetch(int* calls) {
    std::shared_ptr<PlayFabManager::StringMap> got;
    PlayFabManager::GetRemoteConfig([&](std::shared_ptr<PlayFabManager::StringMap> data) {
      ++*calls;
      got = std::move(data);
    });
    // The wait ends as soon as the counter is above zero, so callers must pass it in as 0 and set
    // it back before fetching again. Otherwise the result would be read before the answer arrived.
    EXPECT_TRUE(RunUntil([&] { return *calls > 0; }));
    return got;
  }
};

TEST_F(TitleDataTest, TrackLoadEventWhileLoggedOutDoesNothing) {
  PlayFabManager::TrackLoadEvent("DeCompress");
  // Several frames pass so that a request sent late would still be counted.
  Settle(5);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(FacadeLines().empty());
}

TEST_F(TitleDataTest, TrackLoadEventRecordsTheStepAsAPlayerEvent) {
  LoginDevice();
  ClearLog();
  PlayFabManager::TrackLoadEvent("LoginPlayfab");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  EXPECT_THAT(FacadeEntries(),
              ElementsAre(LogEntry{LogLevel::kInfo,
                                   "[PlayfabAnalytics] TrackLoadEvent Success:LoginPlayfab"}));
  const Json events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["EventName"], "LoadingStep");
  EXPECT_EQ(events[0]["Body"], (Json{{"SubName", "LoginPlayfab"}}));
  EXPECT_EQ(events[0]["PlayFabId"], PlayFabManager::PlayfabIDForTesting().value());
  const Json body = RequestsOf("Client/WritePlayerEvent")[0]["Body"];
  // Neither optional field may be sent at all, not even as null, which is why the test looks for
  // the keys and not for their values.
  EXPECT_FALSE(body.contains("Timestamp"));
  EXPECT_FALSE(body.contains("CustomTags"));
}

TEST_F(TitleDataTest, TrackLoadEventFailureLogsTheReport) {
  LoginDevice();
  ClearLog();
  InjectError("Client/WritePlayerEvent", 1, 1000, "InvalidParams", "event refused");
  PlayFabManager::TrackLoadEvent("ClearCache");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  EXPECT_THAT(entries[0].text, HasSubstr("event refused"));
}

TEST_F(TitleDataTest, GetRemoteConfigWhileLoggedOutAnswersNullBeforeItsLine) {
  // A start value no real count reaches here, so the later comparison with 0 also proves that the
  // callback ran and stored the count.
  std::size_t lines_at_callback = 99;
  int calls = 0;
  PlayFabManager::GetRemoteConfig([&](std::shared_ptr<PlayFabManager::StringMap> data) {
    ++calls;
    EXPECT_EQ(data, nullptr);
    lines_at_callback = FacadeLines().size();
  });
  EXPECT_EQ(calls, 1);  // before the call returned
  EXPECT_EQ(lines_at_callback, 0u);
  EXPECT_THAT(
      FacadeEntries(),
      ElementsAre(LogEntry{LogLevel::kInfo, "GetRemoteConfig failed : IsLoggedIn = false"}));
  PlayFabManager::GetRemoteConfig(nullptr);  // a null callback is accepted
  // The second call logs its line too, so a null callback skips only the callback.
  EXPECT_EQ(FacadeLines().size(), 2u);
}

TEST_F(TitleDataTest, AnsweredMapIsTitleDataItself) {
  SetTitleData({{"KEY_FORCE_UPDATE_CONFIG", "{}"}, {"motd", "hello"}});
  LoginDevice();
  ClearLog();
  int calls = 0;
  const auto got = Fetch(&calls);
  ASSERT_NE(got, nullptr);
  // Compares addresses, not contents: the callback receives the very map the manager keeps, so a
  // change made through one pointer shows through the other.
  EXPECT_EQ(got.get(), PlayFabManager::TitleData.get());
  EXPECT_EQ(got->at("motd"), "hello");
  EXPECT_EQ(FacadeLines(), std::vector<std::string>{"[AppUpdate] GetRemoteConfig start"});
  // Leaves room for a second, unwanted callback before the count is checked again.
  Settle(3);
  EXPECT_EQ(calls, 1);
  PlayFabManager::GetRemoteConfig(nullptr);  // a null callback on the answer road
  // The count includes the request Fetch made, so two means that the call with the null callback
  // went out. The frames after it let its answer arrive and be handled.
  ASSERT_TRUE(RunUntilRequests("Client/GetTitleData", 2));
  Settle(5);
}

TEST_F(TitleDataTest, ErrorAnswersNullBeforeTheTwoErrorLines) {
  LoginDevice();
  int calls = 0;
  Fetch(&calls);  // an earlier map
  // Holds the pointer itself, so the last check shows that a failed fetch leaves the earlier map
  // in place instead of swapping in an equal or empty one.
  const auto earlier = PlayFabManager::TitleData;
  ClearLog();
  InjectError("Client/GetTitleData", 1, 1123, "ServiceUnavailable", "down for now");
  std::size_t lines_at_callback = 99;
  bool answered = false;
  PlayFabManager::GetRemoteConfig([&](std::shared_ptr<PlayFabManager::StringMap> data) {
    EXPECT_EQ(data, nullptr);
    lines_at_callback = FacadeLines().size();
    answered = true;
  });
  ASSERT_TRUE(RunUntil([&] { return answered; }));
  // Fixes the order on failure: start line, callback, then the two error lines. Code in a callback
  // therefore runs before the failure is logged.
  EXPECT_EQ(lines_at_callback, 1u);  // only the start line
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], (LogEntry{LogLevel::kError, "GetRemoteConfig failed."}));
  EXPECT_EQ(entries[2].level, LogLevel::kError);
  EXPECT_THAT(entries[2].text, HasSubstr("down for now"));
  EXPECT_EQ(PlayFabManager::TitleData, earlier);
}

// The integer mirror of title data, in two cultures that write the negative sign differently.
TEST_F(TitleDataTest, IntegerEntriesAreMirroredIntoStoredPreferences) {
  const std::string minus = "\u2212";  // the sign sv-SE writes
  struct Row {
    std::string value;
    std::optional<int> en_us;
    std::optional<int> sv_se;
  };
  // White space around a number is dropped, and one leading sign is allowed, but the minus must be
  // the one the culture writes: "-3" gives -3 in en-US and nothing in sv-SE, and the U+2212 form
  // the reverse. Separators, exponents, hex, brackets and trailing signs give nothing. 2147483647
  // is the largest int, so 2147483648 is left out instead of wrapping. The smallest int is written
  // as a subtraction because 2147483648 does not fit an int literal.
  const std::vector<Row> rows = {
      {" 42 ", 42, 42},
      {"\t17\r\n", 17, 17},
      {"+7", 7, 7},
      {"-3", -3, std::nullopt},
      {minus + "3", std::nullopt, -3},
      {"3.0", std::nullopt, std::nullopt},
      {"3,0", std::nullopt, std::nullopt},
      {"1,000", std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", -2147483647 - 1, std::nullopt},
      {"2147483648", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"(5)", std::nullopt, std::nullopt},
      {"- 5", std::nullopt, std::nullopt},
      {"5-", std::nullopt, std::nullopt},
      {"letters", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  Json data = Json::object();
  // Each row gets a key of its own, so a single fetch covers the whole table.
  for (std::size_t i = 0; i < rows.size(); ++i) data["mirror_" + std::to_string(i)] = rows[i].value;
  SetTitleData(data);

  for (const std::string& culture : std::vector<std::string>{"en-US", "sv-SE"}) {
    SCOPED_TRACE(culture);
    StartApp(culture);
    // Preferences outlive the culture pass. Without this, the -3 that en-US stored for "-3" would
    // still be there in the sv-SE pass, where the key must be absent.
    for (std::size_t i = 0; i < rows.size(); ++i)
      PlayerPrefs::DeleteKey("mirror_" + std::to_string(i));
    if (!PlayFabManager::IsLoggedIn) LoginDevice();
    int calls = 0;
    ASSERT_NE(Fetch(&calls), nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string key = "mirror_" + std::to_string(i);
      const std::optional<int> expected = culture == "en-US" ? rows[i].en_us : rows[i].sv_se;
      SCOPED_TRACE("value \"" + rows[i].value + "\"");
      if (expected) {
        // The default 12345 appears in no row, so a missing key cannot pass for a mirrored value.
        EXPECT_EQ(PlayerPrefs::GetInt(key, 12345), *expected);
      } else {
        EXPECT_FALSE(PlayerPrefs::HasKey(key));
      }
    }
  }
}

TEST_F(TitleDataTest, MirrorOverwritesTheSystemsOwnPreferencesAndKeepsGoneEntries) {
  // Starts at 1 so that the 0 from the title data is visibly an overwrite, even for a key the
  // system itself uses.
  PlayerPrefs::SetInt("network_is_first_open", 1);
  SetTitleData({{"network_is_first_open", "0"}, {"kept", "5"}});
  LoginDevice();
  int calls = 0;
  Fetch(&calls);
  EXPECT_EQ(PlayerPrefs::GetInt("network_is_first_open", -1), 0);
  EXPECT_EQ(PlayerPrefs::GetInt("kept"), 5);
  // A null value takes the key out of the title's data, so the next fetched map lacks it while the
  // stored preference stays.
  SetTitleData({{"kept", nullptr}});
  // Back to 0, or Fetch would return without waiting for the new answer.
  calls = 0;
  Fetch(&calls);
  EXPECT_FALSE(PlayFabManager::TitleData->contains("kept"));
  EXPECT_EQ(PlayerPrefs::GetInt("kept"), 5);  // only adds or overwrites
}

}  // namespace
}  // namespace playfab_test
