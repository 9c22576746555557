// Copyright 2026 The Brenvik Authors.
// Answers the emulator never gives (success envelopes without their optional parts, a backend
// that never answers), served by a canned HTTP server on loopback.
#include "backend/playfab_manager.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_environment.h"
#include "backend/playfab_fixture.h"
#include "platform/backend_client/backend_client.h"
#include "platform/backend_client/backend_models.h"
#include "platform/engine/application.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "support/http_test_server.h"

namespace playfab_test {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::RecordedRequest;
using brenvik::testing::TestFault;
using brenvik::testing::TestReply;
using ::testing::ElementsAre;

// Feeds hand-written backend answers to the PlayFabManager facade and checks what it hands to
// callbacks, keeps in its static state, logs and requests. Answer wraps a data object in the
// success envelope and registers it under the title's path on a loopback server, which SetUp makes
// the environment's endpoint. Replies travel over real sockets but are handled while frames run,
// so a test has to step the engine, through Step or RunUntil, before its callbacks can fire. Tests
// of single operations call SignIn first; the login tests go through Login instead.
std::string Envelope(const Json& data) {
  return Json{{"code", 200}, {"status", "OK"}, {"data", data}}.dump();
}

class CannedAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlayFabManager::ResetForTesting();
    brenvik::engine::AdvertisingId::SetAdvertisingId(std::string(kAdId));
    std::filesystem::create_directories(dir_ / "app");
    engine_ = std::make_unique<brenvik::engine::Engine>();
    brenvik::engine::AppEnvironmentOptions options;
    options.app_folder = dir_ / "app";
    options.data_folder = dir_ / "data";
    options.culture = "en-US";
    options.device_id = kDeviceId;
    options.open_urls_externally = false;
    app_ = std::make_unique<brenvik::engine::AppEnvironment>(std::move(options));
    PlayFabSettings settings;
    settings.TitleId = kTitle;
    settings.SecondTitleId = kSecondTitle;
    settings.SystemUserDeviceId = kSystemUserId;
    // The placeholder is left for the client to fill in: a login then arrives at
    // /B7E11/Client/LoginWithCustomID, the form of path that Answer registers and CountOf
    // compares.
    settings.Endpoint = server_.BaseUrl() + "/{titleId}";
    backend_ = std::make_unique<PlayFabEnvironment>(engine_->dispatcher(), settings);
    // The system user and the device sign in through the same operation, so unless a test
    // registers another answer both logins come back as P1.
    Answer("Client/LoginWithCustomID",
           {{"PlayFabId", "P1"},
            {"SessionTicket", "ticket"},
            {"EntityToken",
             {{"EntityToken", "token"},
              {"Entity", {{"Id", "E1"}, {"Type", "title_player_account"}}}}}});
  }
  void TearDown() override {
    server_.ReleaseStalls();
    backend_.reset();
    // Calls cut off by the client's end are answered as cancelled in later frames, so the engine
    // has to outlive the client by a few.
    for (int i = 0; i < 5; ++i) Step();
    app_.reset();
    engine_.reset();
    PlayFabManager::ResetForTesting();
    brenvik::engine::AdvertisingId::ResetForTesting();
  }

  // The body is serialised once, at registration, and copied into the handler, so a temporary Json
  // may be passed. Registering an operation again is how a test changes its answer.
  void Answer(const std::string& operation, const Json& data) {
    server_.Handle(
        "POST", std::string("/") + kTitle + "/" + operation,
        [body = Envelope(data)](const RecordedRequest&) { return TestReply::Json(body); });
  }
  // Moves the engine's clock by 100 ms but sleeps only 2 ms of real time, which gives the socket
  // threads a chance to deliver.
  void Step() {
    engine_->StepFrame(0.1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The condition is tested after the frame, so at least one frame runs even when it holds
  // already. The limit of 20 s is real time because the answers depend on sockets, not on the
  // engine's clock.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      Step();
      if (done()) return true;
    }
    return false;
  }
  // A player as a successful device login leaves it, with the client signed in.
  void SignIn() {
    bool done = false;
    // Signs in the client directly instead of through the facade's Login, so no re-binding,
    // profile or time request is sent.
    backend_->client().LoginWithCustomID(
        {.CustomId = "x", .CreateAccount = true}, [&](const auto&) { done = true; }, nullptr);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    // The direct login leaves the facade's static state alone, so it is set by hand to the
    // identifiers of the canned login answer.
    PlayFabManager::IsLoggedIn = true;
    PlayFabManager::SetPlayfabIDForTesting("P1");
    PlayFabManager::PlayFabEntityKey =
        brenvik::backend_client::EntityKey{"E1", "title_player_account"};
    log_->Clear();
  }
  std::size_t CountOf(const std::string& operation) {
    std::size_t count = 0;
    for (const auto& request : server_.Requests()) {
      if (request.path == std::string("/") + kTitle + "/" + operation) ++count;
    }
    return count;
  }

  TempDir dir_;
  HttpTestServer server_;
  brenvik::engine::ScopedLogCapture log_;
  std::unique_ptr<brenvik::engine::Engine> engine_;
  std::unique_ptr<brenvik::engine::AppEnvironment> app_;
  std::unique_ptr<PlayFabEnvironment> backend_;
};

TEST_F(CannedAnswersTest, TitleDataAnswerWithoutAMapKeepsTheEarlierOneAndAnswersNull) {
  SignIn();
  auto earlier = std::make_shared<PlayFabManager::StringMap>(PlayFabManager::StringMap{{"a", "1"}});
  PlayFabManager::TitleData = earlier;
  Answer("Client/GetTitleData", Json::object());
  int calls = 0;
  // Starts as the earlier map, so a null afterwards can only have come from the callback.
  std::shared_ptr<PlayFabManager::StringMap> got = earlier;
  PlayFabManager::GetRemoteConfig([&](auto data) {
    ++calls;
    got = data;
  });
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  EXPECT_EQ(got, nullptr);
  // Shared pointers compare by address: the very same map object must still be stored.
  EXPECT_EQ(PlayFabManager::TitleData, earlier);
  EXPECT_EQ(log_->Texts(), std::vector<std::string>{"[AppUpdate] GetRemoteConfig start"});
}

TEST_F(CannedAnswersTest, UserDataAnswerWithoutAMapLogsNoUserDataAndAnswersNull) {
  SignIn();
  Answer("Client/GetUserData", Json::object());
  bool done = false;
  bool got_map = true;
  PlayFabManager::GetUserData([&](const auto& data) {
    got_map = data.has_value();
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_FALSE(got_map);
  EXPECT_THAT(log_->Texts(), ElementsAre("Got user data:", "No UserData found"));
}

TEST_F(CannedAnswersTest, PublisherDataAnswerWithoutAMapAnswersNull) {
  SignIn();
  Answer("Client/GetUserPublisherData", Json::object());
  bool done = false;
  bool got_map = true;
  // An answer without the map still counts as a success: onSuccess runs, with an empty optional,
  // and nothing is logged.
  PlayFabManager::ClientGetUserPublisherData(
      [&](const auto& data) {
        got_map = data.has_value();
        done = true;
      },
      nullptr);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_FALSE(got_map);
  EXPECT_TRUE(log_->Texts().empty());
}

// Without onSuccess, a success answer calls nothing, with or without a map: onFailed is for
// failures only.
TEST_F(CannedAnswersTest, PublisherDataSuccessWithoutOnSuccessCallsNothing) {
  SignIn();
  for (const Json& answer : {Json{{"Data", {{"promo", {{"Value", "kestrel"}}}}}}, Json::object()}) {
    SCOPED_TRACE(answer.dump());
    Answer("Client/GetUserPublisherData", answer);
    // Restarts the count, so that reaching 1 below means this round's request and not the one of
    // the round before.
    server_.ClearRequests();
    int failures = 0;
    PlayFabManager::ClientGetUserPublisherData(nullptr, [&] { ++failures; });
    ASSERT_TRUE(RunUntil([&] { return CountOf("Client/GetUserPublisherData") == 1; }));
    // The count rises when the server sees the request, which is before the client handles the
    // answer; the extra frames let a wrong onFailed call show itself.
    for (int i = 0; i < 10; ++i) Step();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(log_->Texts().empty());
  }
}

TEST_F(CannedAnswersTest, BeginAnswerWithAnEmptyUploadListEndsSilently) {
  SignIn();
  const std::string path = dir_ / "save.bin";
  // The temporary stream is closed at the end of this statement, so the byte is on disk before
  // UploadFile reads the file.
  std::ofstream(path) << "x";
  for (const Json& answer : {Json{{"UploadDetails", Json::array()}}, Json::object()}) {
    SCOPED_TRACE(answer.dump());
    Answer("File/InitiateFileUploads", answer);
    server_.ClearRequests();
    PlayFabManager::UploadFile(path, "save");
    ASSERT_TRUE(RunUntil([&] { return CountOf("File/InitiateFileUploads") == 1; }));
    for (int i = 0; i < 20; ++i) Step();
    EXPECT_TRUE(log_->Texts().empty());
    EXPECT_EQ(server_.Requests().size(), 1u);  // no PUT, no finish, no abort
  }
}

// The finish step and the success line read the upload's names when they run: the finish
// request names what was stored when the PUT succeeded, the line what is stored when the
// finish is answered.
TEST_F(CannedAnswersTest, UploadStepsReadTheNamesWhenTheyRun) {
  SignIn();
  const std::string path = dir_ / "save.bin";
  std::ofstream(path) << "payload";
  // The entry is named other although save is uploaded, which shows that the finish request takes
  // its name from the facade and not from this answer.
  Answer("File/InitiateFileUploads",
         {{"UploadDetails",
           Json::array({{{"FileName", "other"}, {"UploadUrl", server_.BaseUrl() + "/put/1"}}})}});
  server_.Handle("PUT", "/put/1", [](const RecordedRequest&) { return TestReply(201, ""); });
  Answer("File/FinalizeFileUploads", Json::object());
  const std::string finish = std::string("/") + kTitle + "/File/FinalizeFileUploads";
  // Only the first finish request is held back, which opens a gap between sending it and handling
  // its answer.
  server_.SetFault(finish, TestFault::Hang().Times(1));
  PlayFabManager::UploadFile(path, "save");
  ASSERT_TRUE(RunUntil([&] { return CountOf("File/FinalizeFileUploads") == 1; }));
  // The finish request has already arrived carrying save, so this change can only affect the
  // success line.
  PlayFabManager::ActiveUploadFileName = "renamed";
  server_.ReleaseStalls();
  ASSERT_TRUE(RunUntil([&] { return !log_->Texts().empty(); }));
  EXPECT_THAT(log_->Texts(), ElementsAre("File upload success: renamed"));
  int checked = 0;
  for (const RecordedRequest& request : server_.Requests()) {
    if (request.path == finish) {
      ++checked;
      const Json body = Json::parse(request.body);
      EXPECT_EQ(body["FileNames"], Json::array({"save"}));
      EXPECT_EQ(body["Entity"], (Json{{"Id", "E1"}, {"Type", "title_player_account"}}));
    } else if (request.path == "/put/1") {
      // The first entry's address is used whatever its file name says.
      ++checked;
      // A gzip stream begins with the bytes 1F 8B, so the file is sent compressed rather than as
      // the plain text payload.
      EXPECT_EQ(request.body.substr(0, 2), "\x1F\x8B");
    }
  }
  // One finish and one PUT; without this count the loop would also pass if neither request had
  // been recorded.
  EXPECT_EQ(checked, 2);
}

TEST_F(CannedAnswersTest, ProfileAnswerWithoutAProfileLeavesNone) {
  Answer("Client/GetUserData", {{"Data", Json::object()}});
  Answer("Client/GetPlayerProfile", Json::object());
  Answer("Client/GetTime", {{"Time", "2026-03-05T14:07:09Z"}});
  bool done = false;
  PlayFabManager::Login([&] { done = true; }, nullptr);
  ASSERT_TRUE(RunUntil([&] { return done && PlayFabManager::ServerTimeVeryfied; }));
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_EQ(CountOf("Client/GetPlayerProfile"), 1u);
  EXPECT_FALSE(PlayFabManager::GetPlayerProfile().has_value());
  EXPECT_EQ(PlayFabManager::GetCountryCode(), std::nullopt);
}

// The re-binding notices an answer only when its 100 ms pause on the engine's clock is over:
// the system user's answer is handled in the first 10 ms frame, the lookup leaves exactly
// 100 ms after Login.
TEST_F(CannedAnswersTest, AnswerWaitPausesOneHundredMillisecondsOnTheEngineClock) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  Answer("Client/GetUserData", {{"Data", Json::object()}});
  brenvik::engine::ManualClock& clock = *engine_->manual_clock();
  const microseconds start = clock.Now();
  bool answered = false;
  PlayFabManager::Login([&] { answered = true; }, [&](const auto&) { answered = true; });
  // Let the answer reach the main thread's queue before any frame runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // No frame runs in this loop, yet the request reaches the server: sending does not wait for the
  // frame loop, only the handling of the answer does.
  while (CountOf("Client/LoginWithCustomID") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(2));
  }
  std::this_thread::sleep_for(milliseconds(100));

  auto seen = [&](const std::string& line) {
    const auto lines = log_->Texts();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  std::optional<microseconds> login_at;
  std::optional<microseconds> lookup_at;
  while (!lookup_at && std::chrono::steady_clock::now() < deadline) {
    engine_->StepFrame(0.01);
    const microseconds now = clock.Now() - start;
    if (!login_at && seen("Playfab Login completed PlayFabId : P1")) login_at = now;
    if (seen(" Playfab Before Got user data")) lookup_at = now;
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(login_at.has_value());
  ASSERT_TRUE(lookup_at.has_value());
  // The count is in microseconds: 100000 leaves 0 and passes, while a lookup one frame late at
  // 110000 leaves 10000 and fails.
  EXPECT_EQ(lookup_at->count() % 100000, 0) << "lookup at " << lookup_at->count() << " us";
  EXPECT_GT(*lookup_at, microseconds(0));
  EXPECT_GE(*lookup_at, *login_at);
  EXPECT_LE(*lookup_at - *login_at, milliseconds(100));
  // The callbacks write to a local variable, so Login is brought to its end before the test
  // returns.
  ASSERT_TRUE(RunUntil([&] { return answered; }));
}

// A device login answered with an empty player identifier asks for no profile; the server
// time is still requested.
TEST_F(CannedAnswersTest, EmptyPlayerIdentifierAsksForNoProfile) {
  Answer(
      "Client/LoginWithCustomID",
      {{"PlayFabId", ""},
       {"SessionTicket", "ticket"},
       {"EntityToken",
        {{"EntityToken", "token"}, {"Entity", {{"Id", "E1"}, {"Type", "title_player_account"}}}}}});
  Answer("Client/GetUserData", {{"Data", Json::object()}});
  // A usable profile is served on purpose: a request sent by mistake would then be counted and
  // would also fill the profile.
  Answer("Client/GetPlayerProfile", {{"PlayerProfile", {{"PlayerId", "P1"}}}});
  Answer("Client/GetTime", {{"Time", "2026-03-05T14:07:09Z"}});
  bool done = false;
  PlayFabManager::Login([&] { done = true; }, nullptr);
  ASSERT_TRUE(RunUntil([&] { return done && PlayFabManager::ServerTimeVeryfied; }));
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_EQ(CountOf("Client/GetPlayerProfile"), 0u);
  EXPECT_EQ(CountOf("Client/GetTime"), 1u);
  EXPECT_FALSE(PlayFabManager::GetPlayerProfile().has_value());
}

// A backend that never answers: Login returns, no callback ever runs, and the re-binding keeps
// testing its flag every 100 ms without giving up.
TEST_F(CannedAnswersTest, UnansweredLoginCallsNothing) {
  server_.SetFault(std::string("/") + kTitle + "/Client/LoginWithCustomID", TestFault::Hang());
  int calls = 0;
  PlayFabManager::Login([&] { ++calls; }, [&](const auto&) { ++calls; });
  ASSERT_TRUE(RunUntil([&] { return CountOf("Client/LoginWithCustomID") == 1; }));
  for (int i = 0; i < 100; ++i) engine_->StepFrame(0.1);  // ten seconds on the engine's clock
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(PlayFabManager::IsLoggedIn);
  // The count of 1 also shows that the device login is not started while the system user's answer
  // is missing.
  EXPECT_EQ(CountOf("Client/LoginWithCustomID"), 1u);
}

}  // namespace
}  // namespace playfab_test
