// Copyright 2026 The Brenvik Authors.
// The advertising-identifier record on the second title against the emulator.
#include "backend/playfab_manager.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"
#include "platform/backend_client/backend_client.h"
#include "platform/backend_client/backend_error.h"
#include "platform/engine/clock.h"

namespace playfab_test {
namespace {

using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class SecondTitleTest : public PlayFabTest {
 protected:
  bool RunAttempt() {
    brenvik::engine::Task<bool> task = PlayFabManager::RecordGoogleAdId2PlayFab();
    EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    return task.Result();
  }
};

// The record's sign-in and write go through the second title's own client; the facade's
// client, its title and the facade's system-user fields stay as they were.
TEST_F(SecondTitleTest, AttemptSignsTheSystemUserInOnTheSecondTitleAndWritesTheObject) {
  EXPECT_TRUE(RunAttempt());
  const auto system_user = backend_->second_title_client().SignedIn();
  ASSERT_TRUE(system_user.has_value());
  const Json account = Account(system_user->PlayFabId, kSecondTitle);
  EXPECT_EQ(account["Objects"], (Json{{kAdId, {{"deviceId", kDeviceId}}}}));
  EXPECT_THAT(FacadeEntries(),
              ElementsAre(LogEntry{LogLevel::kInfo,
                                   "Playfab Login completed PlayFabId : " + system_user->PlayFabId},
                          LogEntry{LogLevel::kInfo,
                                   "Write AdId Suc! :" + account["ProfileVersion"].dump()}));
  const auto logins = RequestsOf("Client/LoginWithCustomID");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["TitleId"], kSecondTitle);
  const auto writes = RequestsOf("Object/SetObjects");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["TitleId"], kSecondTitle);
  EXPECT_FALSE(writes[0]["Body"].contains("ExpectedProfileVersion"));
  EXPECT_FALSE(writes[0]["Body"].contains("CustomTags"));
  EXPECT_EQ(writes[0]["Body"]["Entity"]["Id"], system_user->Entity.Id);
  EXPECT_EQ(backend_->second_title_client().Settings().title_id, kSecondTitle);
  EXPECT_EQ(backend_->client().Settings().title_id, kTitle);
  EXPECT_FALSE(backend_->client().IsSignedIn());
  EXPECT_FALSE(PlayFabManager::IsLoggedIn);
  EXPECT_FALSE(PlayFabManager::SystemUserLoginForTesting());
  EXPECT_FALSE(PlayFabManager::SystemPlayFabEntityKey.has_value());
}

TEST_F(SecondTitleTest, RefusedSignInEndsFalseSilentlyOnTheSecondTitle) {
  InjectError("Client/LoginWithCustomID", 1, 1001, "AccountNotFound", "no");
  EXPECT_FALSE(RunAttempt());
  Settle(3);
  EXPECT_TRUE(FacadeLines().empty());
  EXPECT_TRUE(RequestsOf("Object/SetObjects").empty());
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID").at(0)["TitleId"], kSecondTitle);
  EXPECT_EQ(backend_->client().Settings().title_id, kTitle);
  EXPECT_FALSE(backend_->second_title_client().IsSignedIn());
  EXPECT_FALSE(PlayFabManager::SystemUserLoginForTesting());
}

TEST_F(SecondTitleTest, SignedInSystemUserWritesAtOnce) {
  ASSERT_TRUE(RunAttempt());
  const std::size_t logins = RequestsOf("Client/LoginWithCustomID").size();
  ClearLog();
  EXPECT_TRUE(RunAttempt());
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID").size(), logins);
  EXPECT_THAT(FacadeLines(), ElementsAre(StartsWith("Write AdId Suc! :")));
}

TEST_F(SecondTitleTest, NoAdvertisingIdentifierWritesAnEmptyNameAndLogsTheRefusal) {
  brenvik::engine::AdvertisingId::SetAdvertisingId(std::nullopt);
  EXPECT_FALSE(RunAttempt());
  const auto writes = RequestsOf("Object/SetObjects");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["Body"]["Objects"][0]["ObjectName"], "");
  const auto lines = FacadeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], StartsWith("Write AdId Fail!:"));
  EXPECT_EQ(lines[1].find("Object/SetObjects"), std::string::npos);  // the message, not the report
}

// Login selects the player title on the facade's client and an attempt the second title on
// its own client, each with the engine's web-request transport and the 2000 ms time-out
// setting; neither touches the other's client.
TEST_F(SecondTitleTest, LoginAndAttemptEachSelectTheirTitleAndTransport) {
  using brenvik::backend_client::Transport;
  brenvik::backend_client::BackendSettings& settings = backend_->client().Settings();
  brenvik::backend_client::BackendSettings& second = backend_->second_title_client().Settings();
  settings.transport = Transport::kTimedHttp;
  settings.request_timeout = std::chrono::milliseconds(10000);
  ASSERT_TRUE(RunAttempt());
  EXPECT_EQ(second.title_id, kSecondTitle);
  EXPECT_EQ(second.transport, Transport::kEngineWebRequest);
  EXPECT_EQ(second.request_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(settings.title_id, kTitle);
  EXPECT_EQ(settings.transport, Transport::kTimedHttp);
  EXPECT_EQ(settings.request_timeout, std::chrono::milliseconds(10000));

  second.transport = Transport::kTimedHttp;
  const std::size_t seen = Requests().size();
  LoginDevice();
  EXPECT_EQ(settings.title_id, kTitle);
  EXPECT_EQ(settings.transport, Transport::kEngineWebRequest);
  EXPECT_EQ(settings.request_timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ(second.title_id, kSecondTitle);
  EXPECT_EQ(second.transport, Transport::kTimedHttp);
  const Json requests = Requests();
  ASSERT_GT(requests.size(), seen);
  for (std::size_t i = seen; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["TitleId"], kTitle) << requests[i]["Path"];
  }
}

// An error raised inside an attempt ends its task as failed: here no backend environment is
// installed, so the attempt cannot reach a client.
TEST_F(SecondTitleTest, ErrorRaisedInsideAnAttemptFailsItsTask) {
  backend_.reset();
  brenvik::engine::Task<bool> task = PlayFabManager::RecordGoogleAdId2PlayFab();
  ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.IsFaulted());
  EXPECT_THROW(task.Result(), std::logic_error);
  EXPECT_TRUE(Requests().empty());
}

// A new environment brings a second-title client without identity: the next attempt signs the
// system user in there again.
TEST_F(SecondTitleTest, NewEnvironmentSignsTheSystemUserInAgain) {
  ASSERT_TRUE(RunAttempt());
  InstallBackend();
  EXPECT_TRUE(RunAttempt());
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID").size(), 2u);
  EXPECT_EQ(RequestsOf("Object/SetObjects").size(), 2u);
}

// The loop: an attempt, then 1000 ms, then the next; it ends after an accepted write.
TEST_F(SecondTitleTest, LoopRetriesOneSecondAfterARefusedWriteAndStopsAfterSuccess) {
  InjectError("Object/SetObjects", 1, 1089, "NotAuthorized", "write refused");
  PlayFabManager::RecordGoogleAdId2PlayFabLoop();
  ASSERT_TRUE(RunUntil([&] {
    const auto lines = FacadeLines();
    return !lines.empty() && lines.back() == "Write AdId Fail!:write refused";
  }));
  // The pause starts when the routine resumes, within 100 ms of the answer.
  for (int i = 0; i < 8; ++i) engine_->StepFrame(0.1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(RequestsOf("Object/SetObjects").size(), 1u) << "second attempt before its pause";
  ASSERT_TRUE(RunUntilRequests("Object/SetObjects", 2));
  ASSERT_TRUE(RunUntil([&] { return FacadeLines().back().rfind("Write AdId Suc! :", 0) == 0; }));
  for (int i = 0; i < 30; ++i) engine_->StepFrame(0.1);
  Settle();
  EXPECT_EQ(RequestsOf("Object/SetObjects").size(), 2u);
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID").size(), 1u);
}

// The loop's pause is 1000 ms on the engine's clock. In 10 ms frames: the attempt notices the
// refusal at its next 100 ms test after the answer, and the second write leaves 1000 ms later.
TEST_F(SecondTitleTest, LoopPausesOneSecondOnTheEngineClock) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  InjectError("Object/SetObjects", 1, 1089, "NotAuthorized", "write refused");
  brenvik::engine::ManualClock& clock = *engine_->manual_clock();
  const microseconds start = clock.Now();
  PlayFabManager::RecordGoogleAdId2PlayFabLoop();
  std::optional<microseconds> refused_at;
  std::optional<microseconds> second_seen_at;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!second_seen_at && std::chrono::steady_clock::now() < deadline) {
    engine_->StepFrame(0.01);
    if (!refused_at) {
      const auto lines = FacadeLines();
      if (!lines.empty() && lines.back() == "Write AdId Fail!:write refused") {
        refused_at = clock.Now();
      }
    } else if (RequestsOf("Object/SetObjects").size() >= 2) {
      second_seen_at = clock.Now();
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(refused_at.has_value());
  ASSERT_TRUE(second_seen_at.has_value());
  // The attempt's tests fall on multiples of 100 ms after the start.
  const microseconds step = milliseconds(100);
  const microseconds noticed_at =
      start + (*refused_at - start + step - microseconds(1)) / step * step;
  EXPECT_GE(*second_seen_at - noticed_at, milliseconds(1000));
  ASSERT_TRUE(RunUntil([&] { return FacadeLines().back().rfind("Write AdId Suc! :", 0) == 0; }));
}

// After the start-up's login (the re-binding signed the system user in on the player title,
// then the device signed in), the record loop signs the system user in on the second title,
// its write is accepted and the loop ends; the player's calls then still go to the player
// title as the player, and succeed.
TEST_F(SecondTitleTest, PlayerCallsAfterTheRecordGoOnAsThePlayer) {
  LoginDevice();
  ASSERT_TRUE(PlayFabManager::IsLoggedIn);
  const auto player = backend_->client().SignedIn();
  ASSERT_TRUE(player.has_value());
  const std::optional<brenvik::backend_client::EntityKey> system_user_key =
      PlayFabManager::SystemPlayFabEntityKey;
  const std::string system_user_id = PlayFabManager::SystemPlayfabIDForTesting();
  const std::size_t seen = Requests().size();

  PlayFabManager::RecordGoogleAdId2PlayFabLoop();
  ASSERT_TRUE(RunUntil([&] {
    const auto lines = FacadeLines();
    return !lines.empty() && lines.back().rfind("Write AdId Suc! :", 0) == 0;
  }));
  for (int i = 0; i < 30; ++i) engine_->StepFrame(0.1);  // three loop pauses
  Settle();
  EXPECT_EQ(RequestsOf("Object/SetObjects").size(), 1u) << "the loop ends after the success";

  std::optional<bool> stored;
  PlayFabManager::SetUserData(PlayFabManager::StringMap{{"after_record", "1"}},
                              [&](bool ok) { stored = ok; });
  PlayFabManager::TrackLoadEvent("AfterRecord");
  ASSERT_TRUE(RunUntil([&] {
    const auto lines = FacadeLines();
    return stored.has_value() &&
           std::find(lines.begin(), lines.end(),
                     "[PlayfabAnalytics] TrackLoadEvent Success:AfterRecord") != lines.end();
  })) << ::testing::PrintToString(FacadeLines());
  EXPECT_EQ(stored, true);

  const Json requests = Requests();
  for (std::size_t i = seen; i < requests.size(); ++i) {
    const std::string path = requests[i]["Path"];
    const bool record = path == "Object/SetObjects" || path == "Client/LoginWithCustomID";
    EXPECT_EQ(requests[i]["TitleId"], record ? kSecondTitle : kTitle) << path;
  }
  EXPECT_EQ(backend_->client().Settings().title_id, kTitle);
  EXPECT_EQ(backend_->client().SignedIn()->PlayFabId, player->PlayFabId);
  EXPECT_EQ(backend_->client().SignedIn()->Entity.Id, player->Entity.Id);
  ASSERT_TRUE(PlayFabManager::SystemPlayFabEntityKey.has_value());
  EXPECT_EQ(PlayFabManager::SystemPlayFabEntityKey->Id, system_user_key->Id);
  EXPECT_EQ(PlayFabManager::SystemPlayfabIDForTesting(), system_user_id);
  const auto written = RequestsOf("Object/SetObjects");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["Body"]["Entity"]["Id"],
            backend_->second_title_client().SignedIn()->Entity.Id);
  EXPECT_NE(written[0]["Body"]["Entity"]["Id"], system_user_key->Id);
}

}  // namespace
}  // namespace playfab_test
