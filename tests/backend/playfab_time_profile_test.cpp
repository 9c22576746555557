// Copyright 2026 The Brenvik Authors.
// Server time and player profile against the emulator.
#include "backend/playfab_manager.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"
#include "platform/backend_client/backend_error.h"
#include "platform/backend_client/backend_models.h"

namespace playfab_test {
namespace {

using brenvik::backend_client::ContinentCode;
using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the backend manager against an emulator to check two things: how the server clock is
// fetched and logged, and how a player's country and continent are read from the profile. A test
// seeds the emulator first, starts a request, then pumps frames until a log line or the profile
// shows that the answer came in. Only then does it read the manager's static state, which the
// calls share. March5 is the instant the clock is set to, so it must stay equal to the text passed
// to SetClock.
std::chrono::system_clock::time_point March5() {
  using namespace std::chrono;
  return sys_days{year{2026} / month{3} / day{5}} + hours{14} + minutes{7} + seconds{9};
}

class TimeProfileTest : public PlayFabTest {};

// The server-time line follows the device's current culture.
TEST_F(TimeProfileTest, ServerTimeLineIsWrittenInTheCurrentCulture) {
  struct Row {
    const char* culture;
    const char* line;
  };
  // One instant in three notations: 14:07:09 becomes 2:07:09 PM in en-US, de-DE puts the day first
  // with dots, and invariant keeps the month first but pads to two digits.
  const std::vector<Row> rows = {
      {"en-US", "Playfab Server time: 3/5/2026 2:07:09 PM"},
      {"de-DE", "Playfab Server time: 05.03.2026 14:07:09"},
      {"invariant", "Playfab Server time: 03/05/2026 14:07:09"},
  };
  // Set before the login, because logging in already reads the server time.
  Admin("SetClock", {{"Time", "2026-03-05T14:07:09Z"}});
  LoginDevice();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.culture);
    StartApp(row.culture);
    // Cleared after the app start, so that the wait and the exact one-entry match below see only
    // the line of this request.
    ClearLog();
    PlayFabManager::GetServerTimeUtc();
    ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
    EXPECT_THAT(FacadeEntries(), ElementsAre(LogEntry{LogLevel::kInfo, row.line}));
    EXPECT_TRUE(PlayFabManager::ServerTimeVeryfied);
    EXPECT_EQ(PlayFabManager::ServerTime, March5());
  }
}

TEST_F(TimeProfileTest, FailedTimeRequestTakesTheDeviceClockAndKeepsVerified) {
  Admin("SetClock", {{"Time", "2026-03-05T14:07:09Z"}});
  LoginDevice();
  // The login has verified the clock already. The same check at the end therefore shows that a
  // failure leaves the flag standing, not that it sets it.
  ASSERT_TRUE(PlayFabManager::ServerTimeVeryfied);
  ClearLog();
  InjectError("Client/GetTime", 1, 1123, "ServiceUnavailable", "no clock");
  // Taken before the request, so a clock read from the device during the failure cannot be
  // earlier. A kept server time would fall below it whenever the device is past the seeded date.
  const auto before = std::chrono::system_clock::now();
  PlayFabManager::GetServerTimeUtc();
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  EXPECT_THAT(entries[0].text, ::testing::StartsWith("GetServerTimeUtc failed : "));
  EXPECT_THAT(entries[0].text, HasSubstr("no clock"));
  EXPECT_TRUE(PlayFabManager::ServerTimeVeryfied);
  EXPECT_GE(PlayFabManager::ServerTime, before);
}

TEST_F(TimeProfileTest, GetServerTimeUtcWithoutIdentityThrowsAndChangesNothing) {
  const auto before = PlayFabManager::ServerTime;
  EXPECT_THROW(PlayFabManager::GetServerTimeUtc(), brenvik::backend_client::NotSignedInError);
  // The throw comes straight from the call. These frames give a request that slipped out anyway
  // the chance to show up in the emulator's list.
  Settle(3);
  EXPECT_EQ(PlayFabManager::ServerTime, before);
  EXPECT_FALSE(PlayFabManager::ServerTimeVeryfied);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(TimeProfileTest, ProfileReadersLookAtTheFirstLocationOnly) {
  struct Row {
    const char* name;
    Json locations;
    std::optional<std::string> country;
    std::optional<ContinentCode> continent;
  };
  // The second row tells "first location" from "first location that has a code": the country stays
  // empty although the next entry says JP.
  const std::vector<Row> rows = {
      {"both codes", Json::array({{{"ContinentCode", "NA"}, {"CountryCode", "US"}}}), "US",
       ContinentCode::kNA},
      {"continent only, country in the second",
       Json::array({{{"ContinentCode", "EU"}}, {{"ContinentCode", "AS"}, {"CountryCode", "JP"}}}),
       std::nullopt, ContinentCode::kEU},
      {"country only", Json::array({{{"CountryCode", "BR"}}}), "BR", std::nullopt},
      {"empty list", Json::array(), std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Emulator and manager both start afresh for each row. With the previous row's profile still
    // present, the wait below would end at once and compare old codes.
    Admin("Reset", Json::object());
    PlayFabManager::ResetForTesting();
    InstallBackend();
    EXPECT_FALSE(PlayFabManager::GetPlayerProfile().has_value());
    SeedAccount({{"CustomIds", {kDeviceId}}, {"Locations", row.locations}});
    LoginDevice();
    // The profile may arrive after the login has finished. An empty location list still yields a
    // profile, just one without either code.
    ASSERT_TRUE(RunUntil([] { return PlayFabManager::GetPlayerProfile().has_value(); }));
    EXPECT_EQ(PlayFabManager::GetCountryCode(), row.country);
    EXPECT_EQ(PlayFabManager::GetContinentCode(), row.continent);
  }
}

TEST_F(TimeProfileTest, FailedProfileRequestKeepsTheEarlierProfile) {
  SeedAccount({{"CustomIds", {kDeviceId}},
               {"Locations", Json::array({{{"ContinentCode", "OC"}, {"CountryCode", "AU"}}})}});
  LoginDevice();
  ASSERT_TRUE(RunUntil([] { return PlayFabManager::GetPlayerProfile().has_value(); }));
  // A second start-up's login: same run, so the device login is skipped; force a fresh one.
  PlayFabManager::IsLoggedIn = false;
  ClearLog();
  // Injected only after the first profile has landed, so the error meets the request of the second
  // login.
  InjectError("Client/GetPlayerProfile", 1, 1000, "InvalidParams", "profile refused");
  LoginDevice();
  // Searches all entries instead of expecting exactly one, since the login may write lines of its
  // own.
  EXPECT_TRUE(RunUntil([&] {
    for (const auto& entry : FacadeEntries()) {
      if (entry.level == LogLevel::kError &&
          entry.text.find("profile refused") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  // AU can only come from the first login's profile, as the second request was refused.
  EXPECT_EQ(PlayFabManager::GetCountryCode(), "AU");
}

}  // namespace
}  // namespace playfab_test
