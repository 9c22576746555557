// Copyright 2026 The Brenvik Authors.
// The advertising-identifier record on the second title against the emulator.
#include "backend/playfab_manager.h"

#include <chrono>
#include <optional>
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

TEST_F(SecondTitleTest, AttemptSignsTheSystemUserInOnTheSecondTitleAndWritesTheObject) {
  EXPECT_TRUE(RunAttempt());
  const std::string system_user = PlayFabManager::SystemPlayfabIDForTesting();
  const Json account = Account(system_user, kSecondTitle);
  EXPECT_EQ(account["Objects"], (Json{{kAdId, {{"deviceId", kDeviceId}}}}));
  EXPECT_THAT(
      FacadeEntries(),
      ElementsAre(
          LogEntry{LogLevel::kInfo, "Playfab Login completed PlayFabId : " + system_user},
          LogEntry{LogLevel::kInfo, "Write AdId Suc! :" + account["ProfileVersion"].dump()}));
  const auto writes = RequestsOf("Object/SetObjects");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["TitleId"], kSecondTitle);
  EXPECT_FALSE(writes[0]["Body"].contains("ExpectedProfileVersion"));
  EXPECT_FALSE(writes[0]["Body"].contains("CustomTags"));
  EXPECT_EQ(writes[0]["Body"]["Entity"]["Id"], PlayFabManager::SystemPlayFabEntityKey->Id);
  EXPECT_EQ(backend_->client().Settings().title_id, kSecondTitle);
  EXPECT_FALSE(PlayFabManager::IsLoggedIn);
}

TEST_F(SecondTitleTest, RefusedSignInEndsFalseSilentlyOnTheSecondTitle) {
  InjectError("Client/LoginWithCustomID", 1, 1001, "AccountNotFound", "no");
  EXPECT_FALSE(RunAttempt());
  Settle(3);
  EXPECT_TRUE(FacadeLines().empty());
  EXPECT_TRUE(RequestsOf("Object/SetObjects").empty());
  EXPECT_EQ(backend_->client().Settings().title_id, kSecondTitle);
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

// Each of Login and an attempt selects its title, the engine's web-request transport and the
// 2000 ms time-out setting; an attempt's title stays until the next Login.
TEST_F(SecondTitleTest, LoginAndAttemptEachSelectTheirTitleAndTransport) {
  using brenvik::backend_client::Transport;
  brenvik::backend_client::BackendSettings& settings = backend_->client().Settings();
  ASSERT_TRUE(RunAttempt());
  EXPECT_EQ(settings.title_id, kSecondTitle);
  EXPECT_EQ(settings.transport, Transport::kEngineWebRequest);
  EXPECT_EQ(settings.request_timeout, std::chrono::milliseconds(2000));

  settings.transport = Transport::kTimedHttp;
  settings.request_timeout = std::chrono::milliseconds(10000);
  const std::size_t seen = Requests().size();
  LoginDevice();
  EXPECT_EQ(settings.title_id, kTitle);
  EXPECT_EQ(settings.transport, Transport::kEngineWebRequest);
  EXPECT_EQ(settings.request_timeout, std::chrono::milliseconds(2000));
  const Json requests = Requests();
  ASSERT_GT(requests.size(), seen);
  for (std::size_t i = seen; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["TitleId"], kTitle) << requests[i]["Path"];
  }
}

// An error raised inside an attempt ends its task as failed: here the system user counts as
// signed in while a new client holds no identity, so the write cannot be sent.
TEST_F(SecondTitleTest, ErrorRaisedInsideAnAttemptFailsItsTask) {
  ASSERT_TRUE(RunAttempt());
  InstallBackend();
  const std::size_t seen = Requests().size();
  brenvik::engine::Task<bool> task = PlayFabManager::RecordGoogleAdId2PlayFab();
  ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
  EXPECT_TRUE(task.IsFaulted());
  EXPECT_THROW(task.Result(), brenvik::backend_client::NotSignedInError);
  EXPECT_EQ(Requests().size(), seen);
  EXPECT_EQ(backend_->client().Settings().title_id, kSecondTitle);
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

// After the start-up's re-binding signed the system user in on the player title, an attempt
// signs nobody in and writes as whoever is signed in then.
TEST_F(SecondTitleTest, AttemptAfterLoginReusesThePlayerTitlesSystemUser) {
  LoginDevice();
  const std::size_t logins = RequestsOf("Client/LoginWithCustomID").size();
  RunAttempt();  // the backend decides; the routine only reports
  EXPECT_EQ(RequestsOf("Client/LoginWithCustomID").size(), logins);
  const auto writes = RequestsOf("Object/SetObjects");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["TitleId"], kSecondTitle);
}

}  // namespace
}  // namespace playfab_test
