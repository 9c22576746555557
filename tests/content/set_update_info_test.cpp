// Copyright 2026 The Brenvik Authors.
// The remote content base address through the server function "get_addressable_url", and the
// start-up events of the initialisation, against the backend emulator on loopback.
#include "content/addressable_system.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "backend/playfab_environment.h"
#include "content_fixture.h"
#include "platform/engine/advertising_id.h"
#include "tools/backend_emulator/backend_emulator.h"

namespace content_test {
namespace {

using Json = nlohmann::json;
using engine::PlayerPrefs;

constexpr const char* kTitle = "C0A11";
// Written as the emulator records it in "Path", without a leading slash, since FunctionCalls
// compares it exactly and the fault injection uses it too.
constexpr const char* kFunctionPath = "Client/ExecuteCloudScript";

// The player login and the server function run through the real client code against an emulator in
// the test process. Its Admin operations set up what it answers and read back what it was sent.
class SetUpdateInfoTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    // This is shared static state, so TearDown resets it for the tests that follow.
    engine::AdvertisingId::SetAdvertisingId(std::string());
    brenvik::tools::BackendEmulatorOptions options;
    options.db_path = (dir_.path() / "backend.db").string();
    options.admin = true;
    emulator_ = std::make_unique<brenvik::tools::BackendEmulator>(options);
    const auto started = emulator_->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.status.ok()) << started.status.message();
    port_ = started.port;
    PlayFabSettings settings;
    settings.TitleId = kTitle;
    settings.SecondTitleId = "C0A12";
    settings.SystemUserDeviceId = "0a1b2c3d-4e5f-4061-8a9b-0c1d2e3f4a5b";
    // The address is known only after Start, so the settings are built here. "{titleId}" is passed
    // on as literal text and not filled in by the test.
    settings.Endpoint = emulator_->BaseUrl() + "/{titleId}";
    // It uses the dispatcher of the fixture's engine, so it is created after the base SetUp and
    // has to be gone before the base TearDown.
    backend_ = std::make_unique<PlayFabEnvironment>(engine_->dispatcher(), settings);
  }
  // The order is the reverse of SetUp: a few frames let waiting work finish, then the backend goes
  // while its engine still exists, and the emulator stops after both.
  void TearDown() override {
    Frames(5);
    backend_.reset();
    ContentTest::TearDown();
    emulator_.reset();
    engine::AdvertisingId::ResetForTesting();
  }

  // Throws both when no reply comes and when the reply's own "code" is not 200, so a setup step
  // that failed cannot pass unnoticed. The result is the "data" part alone.
  Json Admin(const std::string& operation, const Json& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(10));
    auto result = client.Post(("/_emu/" + operation).c_str(), body.dump(), "application/json");
    if (!result) throw std::runtime_error("admin " + operation + ": no answer");
    Json answer = Json::parse(result->body);
    if (answer.value("code", 0) != 200) throw std::runtime_error(result->body);
    return answer["data"];
  }
  // Counts since the emulator started, so a test with several rounds has to compare with an
  // earlier count.
  std::size_t FunctionCalls() {
    std::size_t count = 0;
    const Json requests = Admin("GetRequests", Json::object())["Requests"];
    for (const Json& request : requests) {
      if (request["Path"] == kFunctionPath) ++count;
    }
    return count;
  }
  void Login() {
    bool answered = false;
    // Both the success and the error callback end the wait; the IsLoggedIn check after it tells
    // which one it was. That way a refused login fails at once instead of running into the wait's
    // limit.
    PlayFabManager::Login([&] { answered = true; }, [&](const auto&) { answered = true; });
    ASSERT_TRUE(RunUntil([&] { return answered; }));
    ASSERT_TRUE(PlayFabManager::IsLoggedIn);
    Frames(10);
  }
  // Calls SetUpdateInfo and runs frames until its callback; answers how often it ran.
  int SetUpdateInfoAndWait(bool* called_at_once = nullptr) {
    int calls = 0;
    aa_->SetUpdateInfo([&] { ++calls; });
    // Taken before any frame runs, so it is true only if the callback ran inside SetUpdateInfo.
    // The frames after the wait would reveal a second call.
    if (called_at_once != nullptr) *called_at_once = calls == 1;
    EXPECT_TRUE(RunUntil([&] { return calls > 0; }));
    Frames(5);
    return calls;
  }

  // The sub-steps of the "LoadingStep" events the emulator holds, in its order.
  std::vector<std::string> LoadingSteps() {
    std::vector<std::string> steps;
    const Json events = Admin("GetEvents", {{"TitleId", kTitle}})["Events"];
    for (const Json& event : events) {
      if (event.value("EventName", "") != "LoadingStep") continue;
      // The fields are looked for under "Body" if the event has one, otherwise in the event
      // itself.
      const Json& body = event.contains("Body") ? event["Body"] : event;
      if (body.contains("SubName")) steps.push_back(body["SubName"].get<std::string>());
    }
    return steps;
  }

  std::unique_ptr<brenvik::tools::BackendEmulator> emulator_;
  int port_ = 0;
  std::unique_ptr<PlayFabEnvironment> backend_;
};

// Two reasons to skip the server function: nobody is logged in, or the first-open flag is set. In
// both the callback comes at once and the function is not called.
TEST_F(SetUpdateInfoTest, WithoutLoginOrOnTheFirstLaunchTheDefaultIsSetAtOnce) {
  bool at_once = false;
  EXPECT_EQ(SetUpdateInfoAndWait(&at_once), 1);
  EXPECT_TRUE(at_once);
  EXPECT_EQ(AddressableInfo::BaseUrl, std::optional<std::string>(kDefaultRemoteLoadPath));

  Login();
  PlayFabManager::IsFirstOpen = true;
  // An old value is put in place to show that the default replaces it rather than just filling a
  // gap.
  AddressableInfo::BaseUrl = "http://stale.example";
  EXPECT_EQ(SetUpdateInfoAndWait(&at_once), 1);
  EXPECT_TRUE(at_once);
  EXPECT_EQ(AddressableInfo::BaseUrl, std::optional<std::string>(kDefaultRemoteLoadPath));
  EXPECT_EQ(FunctionCalls(), 0u);
  EXPECT_TRUE(AasLines().empty());
}

// What the server function answers decides the base address.
TEST_F(SetUpdateInfoTest, FunctionResultGivesTheBaseOnlyWhenMessageValueIsUsable) {
  Login();
  struct Case {
    Json registration;  // Result or Error
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"Result", {{"messageValue", "http://cdn.example/Kestrel/"}}}},
       "http://cdn.example/Kestrel/"},
      {{{"Result", {{"messageValue", "https://cdn.example"}}}}, "https://cdn.example"},
      // Only http(s) is taken from the backend: a local path or another scheme gives the
      // default, so the client never reads local files at the backend's word.
      {{{"Result", {{"messageValue", 5}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"messageValue", "file:///etc"}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"messageValue", "/etc"}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"messageValue", "ftp://cdn.example/Kestrel"}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"messageValue", "http://"}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"messageValue", ""}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"messageValue", nullptr}}}}, kDefaultRemoteLoadPath},
      {{{"Result", {{"other", "http://cdn.example"}}}}, kDefaultRemoteLoadPath},
      {{{"Result", "http://cdn.example"}}, kDefaultRemoteLoadPath},
      {{{"Result", 5}}, kDefaultRemoteLoadPath},
      {{{"Result", Json::array({"http://cdn.example"})}}, kDefaultRemoteLoadPath},
      {{{"Result", true}}, kDefaultRemoteLoadPath},
      {{{"Error", {{"Error", "JavascriptException"}, {"Message", "boom"}}}},
       kDefaultRemoteLoadPath},
  };
  std::size_t calls_before = FunctionCalls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registration.dump());
    Json registration = c.registration;
    registration["TitleId"] = kTitle;
    registration["FunctionName"] = "get_addressable_url";
    Admin("RegisterFunction", registration);
    AddressableInfo::BaseUrl.reset();
    log_->Clear();
    bool at_once = true;
    EXPECT_EQ(SetUpdateInfoAndWait(&at_once), 1);
    EXPECT_FALSE(at_once);
    EXPECT_EQ(AddressableInfo::BaseUrl, std::optional<std::string>(c.expected));
    EXPECT_EQ(FunctionCalls(), ++calls_before);
    EXPECT_TRUE(AasLines().empty());
  }
  // The request asks for no event, and sends no parameter.
  const Json requests = Admin("GetRequests", Json::object())["Requests"];
  for (const Json& request : requests) {
    if (request["Path"] != kFunctionPath) continue;
    const Json& body = request["Body"];
    EXPECT_EQ(body.value("FunctionName", ""), "get_addressable_url");
    EXPECT_EQ(body.value("GeneratePlayStreamEvent", true), false);
    EXPECT_FALSE(body.contains("FunctionParameter") && !body["FunctionParameter"].is_null());
  }
}

TEST_F(SetUpdateInfoTest, AnswerWithoutAValueKeepsAnEarlierValueAndAnErrorResetsIt) {
  Login();
  Admin("RegisterFunction",
        {{"TitleId", kTitle}, {"FunctionName", "get_addressable_url"}, {"Result", Json::object()}});
  AddressableInfo::BaseUrl = "http://earlier.example/Kestrel";
  EXPECT_EQ(SetUpdateInfoAndWait(), 1);
  EXPECT_EQ(AddressableInfo::BaseUrl, std::optional<std::string>("http://earlier.example/Kestrel"));

  Admin("InjectFault", {{"Path", kFunctionPath},
                        {"Count", 1},
                        {"Error",
                         {{"code", 500},
                          {"error", "InternalServerError"},
                          {"errorCode", 1110},
                          {"errorMessage", "down"}}}});
  EXPECT_EQ(SetUpdateInfoAndWait(), 1);
  EXPECT_EQ(AddressableInfo::BaseUrl, std::optional<std::string>(kDefaultRemoteLoadPath));
  EXPECT_TRUE(AasLines().empty());
}

TEST_F(SetUpdateInfoTest, InitialisationRecordsItsThreeEventStepsWhileLoggedIn) {
  Login();
  SetCallBacks();
  aa_->Init();
  // Also stops on any ending callback, so the wait does not depend on the catalog check being
  // reached.
  ASSERT_TRUE(RunUntil([&] { return fakes_->checks.size() == 1 || !calls_.events.empty(); }));
  std::vector<std::string> steps;
  // The events may reach the emulator after the routine has moved on, so it is asked again until
  // three are there. The list is cleared each time because every answer holds the full set of
  // events.
  ASSERT_TRUE(RunUntil([&] {
    steps.clear();
    const Json events = Admin("GetEvents", {{"TitleId", kTitle}})["Events"];
    for (const Json& event : events) {
      if (event.value("EventName", "") != "LoadingStep") continue;
      const Json& body = event.contains("Body") ? event["Body"] : event;
      if (body.contains("SubName")) steps.push_back(body["SubName"].get<std::string>());
    }
    return steps.size() >= 3;
  }));
  // Each event is its own request, and requests travel in parallel: compare without order.
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"ClearCache", "DeCompress", "InitAddressables"}));
}

// The three steps go out on every start while logged in, also when nothing is seeded and when
// the content catalog system fails to initialise.
TEST_F(SetUpdateInfoTest, InitialisationRecordsItsStepsWhateverItFinds) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // The cases share one fixture, and the cached pair written by the first is still there in the
  // second. Deleting the settings file comes last because nothing puts it back.
  const std::vector<Case> cases = {
      {"the cached pair is current: no seeding",
       [&] {
         WriteFile(CachedCatalog(), builtin_catalog_);
         WriteFile(CachedHash(), builtin_hash_);
         PlayerPrefs::SetString("Project_Catalog_AppVersion", "1.1.0");
       }},
      {"the initialisation fails",
       [&] { fs::remove(Shipped() / std::string(catalog::kContentSettingsFileName)); }},
  };
  Login();
  SetCallBacks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The emulator keeps the events of earlier rounds, so this count marks where the new ones
    // begin: with 3 already there, the wait is for 6 and the first 3 are cut off before comparing.
    const std::size_t before = LoadingSteps().size();
    c.arrange();
    log_->Clear();
    aa_->Init();
    std::vector<std::string> steps;
    ASSERT_TRUE(RunUntil([&] {
      steps = LoadingSteps();
      return steps.size() >= before + 3;
    }));
    // The wait ends at three or more; reading again after some frames makes an extra step show up
    // in the exact comparison.
    Frames(5);
    steps = LoadingSteps();
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(before));
    std::sort(steps.begin(), steps.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"ClearCache", "DeCompress", "InitAddressables"}));
    // A line with this name would mean that the shipped catalog was copied again, which neither
    // case should cause.
    for (const std::string& line : AasLines()) {
      EXPECT_EQ(line.find("TryDeCompressCatalogInResources"), std::string::npos) << line;
    }
  }
}

// Without a player logged in no step is sent, and the routine goes on to the update check.
TEST_F(SetUpdateInfoTest, InitialisationWithoutALoginRecordsNoStep) {
  SetCallBacks();
  aa_->Init();
  // One recorded check means the routine got through all its steps up to the catalog check without
  // a login.
  ASSERT_TRUE(RunUntil([&] { return fakes_->checks.size() == 1; }));
  Frames(5);
  const Json requests = Admin("GetRequests", Json::object())["Requests"];
  for (const Json& request : requests) {
    EXPECT_EQ(request["Path"].get<std::string>().find("WritePlayerEvent"), std::string::npos);
  }
  EXPECT_TRUE(LoadingSteps().empty());
  // The log is searched as well as the requests, so that an attempt that was dropped with a
  // message is also noticed.
  for (const std::string& text : log_->Texts()) {
    EXPECT_EQ(text.find("TrackLoadEvent"), std::string::npos) << text;
  }
  EXPECT_EQ(AasLines().back(), "[AAS] 清理无引用的缓存");
}

// The gate reads the rules from the title data of the logged-in player; only "force" stops
// the content step before the catalog check.
TEST_F(SetUpdateInfoTest, OnlineGateEvaluatesTheTitleDataRules) {
  struct Case {
    std::optional<std::string> rules;  // none: no such key in the title data
    bool checks;
  };
  const Case cases[] = {
      {R"({"UpdateData": {"AppStore": {"1.1.0": "force"}}})", false},
      {R"({"UpdateData": {"AppStore": {"1.1": "force"}}})", false},
      {R"({"UpdateData": {"AppStore": {"1.1.0": "choice"}}})", true},  // no prompt asset: go on
      {R"({"UpdateData": {"AppStore": {"1.1.0": "ignore"}}})", true},
      {R"({"UpdateData": {"GooglePlay": {"1.1.0": "force"}}})", true},
      {std::nullopt, true},
  };
  Login();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules.value_or("(no key)"));
    Json data = Json::object();
    data["KEY_FORCE_UPDATE_CONFIG"] = c.rules ? Json(*c.rules) : Json(nullptr);
    Admin("SetTitleData", {{"TitleId", kTitle}, {"Data", data}});
    PlayerPrefs::DeleteKey("update_check_data");
    fakes_->Reset();
    calls_.events.clear();
    SetCallBacks();
    log_->Clear();
    aa_->CheckUpdateForTesting();
    ASSERT_TRUE(RunUntil([&] {
      return log_->Contains("[AppUpdate] CheckAppVersion Start") || !fakes_->checks.empty();
    }));
    Frames(5);
    EXPECT_EQ(fakes_->checks.size(), c.checks ? 1u : 0u);
    EXPECT_TRUE(calls_.events.empty());  // the check has not answered, a forced stop never does
  }
}

// A logged-in flag without a backend to ask (a wiring fault) still gives the default base and
// calls back once, instead of leaving the start-up waiting.
TEST_F(ContentTest, SetUpdateInfoWithoutABackendFallsBackToTheDefault) {
  // Uses the plain ContentTest fixture, which sets up no PlayFab environment here, and raises the
  // flag by hand. No frames run before the count is checked, so the fallback has to call back
  // within SetUpdateInfo.
  PlayFabManager::IsLoggedIn = true;
  int calls = 0;
  aa_->SetUpdateInfo([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(AddressableInfo::BaseUrl, std::optional<std::string>(kDefaultRemoteLoadPath));
}

}  // namespace
}  // namespace content_test
