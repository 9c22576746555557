// Copyright 2026 The Brenvik Authors.
#include "startup/download_res_ui.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "backend/playfab_manager.h"
#include "platform/backend_client/backend_error.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/engine/preferences.h"
#include "platform/engine/ui.h"
#include "startup/load_dll.h"
#include "startup/startup_services.h"
#include "support/temp_dir.h"

namespace {

using brenvik::engine::LogLevel;
using brenvik::engine::NetworkReachability;

// The loading screen offers no public operation: only the engine runs its hooks, through
// Behaviour, and only the scene sets the content updater and the code loader.
template <class T>
concept PublicAwake = requires(T& t) {
  // Access is part of what a requires expression checks: when T is a template parameter, a private
  // or protected member makes the concept false instead of stopping the build. A name that does
  // not exist makes it false as well, so keep the names here in step with the class.
  t.Awake();
};
template <class T>
concept PublicStart = requires(T& t) {
  t.Start();
};
template <class T>
concept PublicUpdate = requires(T& t) {
  t.Update();
};
template <class T>
concept PublicLogin = requires(T& t) {
  t.Login();
};
// True if either link can be reached from outside, so its negation below demands that both are
// hidden.
template <class T>
concept PublicSceneLinks = requires(T& t) {
  t.AASystem;
}
|| requires(T& t) { t.loadDll; };
static_assert(!PublicAwake<DownloadResUI> && !PublicStart<DownloadResUI> &&
              !PublicUpdate<DownloadResUI> && !PublicLogin<DownloadResUI>);
static_assert(!PublicSceneLinks<DownloadResUI>);
static_assert(
    std::is_same_v<decltype(DownloadResUI::showText), brenvik::engine::Ref<brenvik::engine::Text>>);
static_assert(std::is_same_v<decltype(DownloadResUI::progressSlider),
                             brenvik::engine::Ref<brenvik::engine::Slider>>);

using brenvik::test_support::TempDir;

// The backend: the login's callbacks are kept for the test to answer.
class FakeBackend : public brenvik::startup::StartupBackend {
 public:
  // Both callbacks are stored before an answer can be given, since answer_inside_login runs
  // on_success before Login returns. That imitates a backend which answers in the same call.
  void Login(Action onSuccess, ErrorAction onFailed) override {
    ++login_calls;
    on_success = std::move(onSuccess);
    on_failed = std::move(onFailed);
    if (answer_inside_login) on_success();
  }
  void TrackLoadEvent(const std::string& subEventName) override { events.push_back(subEventName); }
  void Succeed() { on_success(); }
  void Fail() {
    brenvik::backend_client::BackendError error;
    error.ErrorMessage = "down";
    on_failed(error);
  }

  int login_calls = 0;
  bool answer_inside_login = false;
  Action on_success;
  ErrorAction on_failed;
  std::vector<std::string> events;
};

// The content updater: records every call; answers SetUpdateInfo at once (no player logged
// in) unless told to hold it; keeps the callbacks for the test to fire.
class FakeUpdater : public brenvik::startup::StartupContentUpdater {
 public:
  // The call is recorded before the callback runs. The callback leads straight to SetCallBack and
  // Init, so recording it afterwards would put SetUpdateInfo last in the list that is compared
  // with kContentStepCalls.
  void SetUpdateInfo(Action callback) override {
    calls.push_back("SetUpdateInfo");
    if (hold_update_info) {
      held_update_info = std::move(callback);
    } else {
      callback();
    }
  }
  void SetCallBack(SizeAction need_update, Action complete, Action no_update,
                   ProgressAction progress, Action failed) override {
    calls.push_back("SetCallBack");
    on_need_update = std::move(need_update);
    on_complete = std::move(complete);
    on_no_update = std::move(no_update);
    on_progress = std::move(progress);
    on_failed = std::move(failed);
  }
  void Init() override { calls.push_back("Init"); }
  void DownloadAsset() override { calls.push_back("DownloadAsset"); }
  void SwitchBackToBakedCatalog(FlagAction callback, bool loadContentCatalog) override {
    calls.push_back(loadContentCatalog ? "SwitchBackToBakedCatalog(load)"
                                       : "SwitchBackToBakedCatalog");
    on_baked = std::move(callback);
  }
  void SwitchBackToCatalogInResources(Action callback) override {
    calls.push_back("SwitchBackToCatalogInResources");
    on_resources = std::move(callback);
  }
  std::string GetRemoteLocation() override { return remote_location; }

  int Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }

  std::vector<std::string> calls;
  bool hold_update_info = false;
  Action held_update_info;
  SizeAction on_need_update;
  Action on_complete;
  Action on_no_update;
  ProgressAction on_progress;
  Action on_failed;
  FlagAction on_baked;
  Action on_resources;
  std::string remote_location = "http://127.0.0.1:8765/Kestrel/";
};

// The code loader's content: records the keys asked for, holds nothing.
class RecordingAssets : public brenvik::startup::StartupAssets {
 public:
  // Answers each key with no asset and an error. The tests need only the first key as proof that
  // the code loader was started.
  Load LoadTextAssetSync(const std::string& key) override {
    keys.push_back(key);
    return {.asset = nullptr, .error = "none in this test", .release_handle = {}};
  }
  void ReleaseAsset(const std::shared_ptr<const brenvik::catalog::TextAsset>&) override {}
  std::vector<std::string> keys;
};

// The slider starts at 0.5 and the text at "loading" so that a reset or an unwanted write shows.
// Links are given as object paths such as "Canvas/Text". No content updater is in the scene; the
// fixture supplies one through SetContentUpdaterForTesting.
constexpr const char* kScene = R"({
  "name": "Startup",
  "objects": [
    {"name": "Canvas", "components": [{"type": "Canvas"}], "children": [
      {"name": "Bar", "components": [{"type": "Slider", "fields": {"value": 0.5}}]},
      {"name": "Text", "components": [{"type": "Text", "fields": {"text": "loading"}}]}
    ]},
    {"name": "Loader", "components": [{"type": "LoadDll"}]},
    {"name": "Loading", "components": [{"type": "DownloadResUI", "fields": {
      "loadDll": "Loader", "showText": "Canvas/Text", "progressSlider": "Canvas/Bar"}}]}
  ]
})";

class DownloadResUITest : public ::testing::Test {
 protected:
  // Registers the fakes before Launch, because the creation hook that runs during the scene load
  // already looks for the content updater. Tests that loop over cases call TearDown and SetUp
  // themselves, so both must bear repeated calls.
  void SetUp() override {
    PlayFabManager::IsFirstOpen = false;
    brenvik::engine::RegisterUiComponents();
    DownloadResUI::SetBackendForTesting(&backend_);
    DownloadResUI::SetContentUpdaterForTesting(&updater_);
    LoadDll::SetAssetsForTesting(&assets_);
  }
  // Takes down in the reverse order of Launch: the engine with its components first, then the
  // environment, and the fakes last, so that a component still finds them while it is destroyed.
  // On a fixture that was not launched the resets do nothing.
  void TearDown() override {
    ui_ = nullptr;
    engine_.reset();
    environment_.reset();
    DownloadResUI::SetBackendForTesting(nullptr);
    DownloadResUI::SetContentUpdaterForTesting(nullptr);
    LoadDll::SetAssetsForTesting(nullptr);
  }

  // The environment, the engine and the scene; Awake has run.
  void Launch(NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork,
              const std::string& culture = "en-US") {
    brenvik::engine::AppEnvironmentOptions options;
    options.app_folder = dir_ / "app";
    options.data_folder = dir_ / "data";
    options.reachability = reachability;
    options.culture = culture;
    options.device_id = "device";
    options.open_urls_externally = false;
    std::filesystem::create_directories(options.app_folder);
    environment_ = std::make_unique<brenvik::engine::AppEnvironment>(options);
    engine_ = std::make_unique<brenvik::engine::Engine>();
    engine_->LoadScene(brenvik::engine::SceneAsset::Parse(kScene, "startup.scene"));
    ui_ = engine_->FindFirstObjectByType<DownloadResUI>();
    ASSERT_NE(ui_, nullptr);
    bar_ = engine_->FindFirstObjectByType<brenvik::engine::Slider>();
    text_ = engine_->FindFirstObjectByType<brenvik::engine::Text>();
  }

  // Frame 1 at 0.25 s (Start), frame 2 at 0.5 s (the delayed Login).
  void RunToLogin() {
    // Start runs in the first frame and schedules Login 0.1 s of game time later, at 0.35 s; the
    // frame at 0.5 s is the first one past that. Quarter seconds have exact binary values, which
    // the time-out tests need for their limit of exactly 5 s.
    engine_->StepFrame(0.25);
    engine_->StepFrame(0.25);
  }

  // The values seen in these tests are 0 after creation, 1 after Start while Login is pending, 2
  // while the login runs, 3 once the content step is set up, and 4 once an update is needed.
  int Step() const { return ui_->LoadStepForTesting(); }

  TempDir dir_;
  FakeBackend backend_;
  FakeUpdater updater_;
  RecordingAssets assets_;
  std::unique_ptr<brenvik::engine::AppEnvironment> environment_;
  // Captures from the moment the fixture is built, so messages from Awake are included. It lives
  // on through TearDown and SetUp within a test, which is why looping tests that compare whole
  // logs clear it.
  brenvik::engine::ScopedLogCapture log_;
  std::unique_ptr<brenvik::engine::Engine> engine_;
  DownloadResUI* ui_ = nullptr;
  brenvik::engine::Slider* bar_ = nullptr;
  brenvik::engine::Text* text_ = nullptr;
};

// The content step's first calls, in order.
const std::vector<std::string> kContentStepCalls = {"SetUpdateInfo", "SetCallBack", "Init"};

TEST_F(DownloadResUITest, BarStartsAtZeroAndEasesTowardsTheStep) {
  Launch();
  EXPECT_EQ(bar_->value(), 0.0f) << "the creation hook resets the scene's 0.5";
  EXPECT_EQ(Step(), 0);
  engine_->StepFrame(0.1);  // Start, then the first Update
  EXPECT_EQ(Step(), 1);
  // Step 1 has the target 1/3, and a 0.1 s frame closes a tenth of the gap: 0 + (1/3 - 0) * 0.1 =
  // 0.0333.
  EXPECT_NEAR(bar_->value(), 0.0333f, 0.00005f);
  EXPECT_FLOAT_EQ(bar_->value(), (1.0f / 3.0f) * 0.1f);

  engine_->StepFrame(0.1);  // Login: startLogin, target 2/3
  EXPECT_EQ(Step(), 2);
  const float v = bar_->value();
  engine_->StepFrame(0.1);
  EXPECT_FLOAT_EQ(bar_->value(), v + (2.0f / 3.0f - v) * 0.1f);

  // The fake answers SetUpdateInfo at once, so the step moves to 3 inside this call, without a
  // frame.
  backend_.Succeed();  // content step: target 1
  EXPECT_EQ(Step(), 3);
  const float w = bar_->value();
  engine_->StepFrame(0.1);
  EXPECT_FLOAT_EQ(bar_->value(), w + (1.0f - w) * 0.1f);

  updater_.on_need_update(1000);  // end: the easing stops
  EXPECT_EQ(Step(), 4);
  const float x = bar_->value();
  engine_->StepFrames(10, 0.1);
  EXPECT_EQ(bar_->value(), x);
}

TEST_F(DownloadResUITest, OfflineSkipsTheLoginAndNeverTimesOut) {
  Launch(NetworkReachability::NotReachable);
  engine_->StepFrame(0.25);
  EXPECT_EQ(Step(), 1);
  engine_->StepFrame(0.25);
  EXPECT_EQ(Step(), 3) << "waitLogin straight to startUpdate";
  EXPECT_EQ(backend_.login_calls, 0);
  // Offline, the login counts as answered although none was made, so the 100 s below cannot end in
  // a time-out.
  EXPECT_TRUE(ui_->LoginResponedForTesting());
  EXPECT_EQ(updater_.calls, kContentStepCalls);
  engine_->StepFrames(200, 0.5);  // 100 s with the content step still open
  EXPECT_FALSE(log_->Contains("Manual Timeout"));
  EXPECT_TRUE(backend_.events.empty());
  EXPECT_EQ(updater_.calls, kContentStepCalls);
}

// The login began at 0.5 s: a frame at exactly 5.0 s later does nothing, the first one after
// fires the time-out, once; the late answer then changes nothing.
TEST_F(DownloadResUITest, TimeoutFiresOnlyAfterMoreThanFiveSecondsAndLateAnswerIsIgnored) {
  Launch();
  RunToLogin();
  ASSERT_EQ(Step(), 2);
  ASSERT_EQ(backend_.login_calls, 1);
  engine_->StepFrame(5.0);  // real time 5.5: exactly 5.0 s after the login began
  EXPECT_FALSE(log_->Contains("Manual Timeout"));
  EXPECT_TRUE(updater_.calls.empty());
  EXPECT_EQ(Step(), 2);

  engine_->StepFrame(0.001);
  EXPECT_EQ(log_->Texts(LogLevel::kWarning), std::vector<std::string>{"Manual Timeout"});
  EXPECT_TRUE(ui_->TimeoutForTesting());
  EXPECT_EQ(Step(), 3);
  EXPECT_EQ(updater_.calls, kContentStepCalls);

  engine_->StepFrames(20, 0.5);
  // The late answer still sets the answered flag, but it must neither track an event nor start the
  // content step a second time, since the time-out has already taken that path.
  backend_.Succeed();  // the late success
  engine_->StepFrames(5, 0.5);
  EXPECT_TRUE(ui_->LoginResponedForTesting());
  EXPECT_TRUE(backend_.events.empty()) << "no LoginPlayfab after the time-out";
  EXPECT_EQ(updater_.calls, kContentStepCalls) << "the content step started once";
  EXPECT_EQ(log_->Texts(LogLevel::kWarning), std::vector<std::string>{"Manual Timeout"});
}

// Game time schedules Login and eases the bar; real time alone drives the time-out, so a
// paused game still times the login out.
TEST_F(DownloadResUITest, GameTimeDelaysLoginAndEasesRealTimeTimesOut) {
  Launch();
  // At half speed, real steps of 0.25, 0.125 and 0.125 s add up to 0.5 s while game time reaches
  // 0.25 s. Login waits for the game clock, yet the moment it begins is noted on the real clock.
  engine_->SetTimeScale(0.5f);
  engine_->StepFrame(0.25);  // game 0.125: Start; Login due at game 0.225
  ASSERT_EQ(Step(), 1);
  engine_->StepFrame(0.125);  // real 0.375 but game 0.1875
  EXPECT_EQ(Step(), 1) << "the delay is counted in game time";
  EXPECT_EQ(backend_.login_calls, 0);
  engine_->StepFrame(0.125);  // game 0.25
  ASSERT_EQ(Step(), 2);
  ASSERT_EQ(backend_.login_calls, 1);  // began at real 0.5

  engine_->SetTimeScale(0.0f);
  const float paused = bar_->value();
  engine_->StepFrame(5.0);  // real 5.5: exactly 5.0 s
  EXPECT_EQ(bar_->value(), paused) << "no game time, no easing";
  EXPECT_FALSE(log_->Contains("Manual Timeout"));
  // At 5.25 s after the login began, the time-out fires with game time at a standstill. The step
  // becomes 3 and the target 1, but the bar cannot follow until game time runs again.
  engine_->StepFrame(0.25);
  EXPECT_EQ(log_->Texts(LogLevel::kWarning), std::vector<std::string>{"Manual Timeout"});
  EXPECT_EQ(Step(), 3);
  EXPECT_EQ(updater_.calls, kContentStepCalls);
  EXPECT_EQ(bar_->value(), paused);
}

TEST_F(DownloadResUITest, LateFailureAfterTimeoutIsIgnoredToo) {
  Launch();
  RunToLogin();
  engine_->StepFrame(5.25);
  ASSERT_TRUE(ui_->TimeoutForTesting());
  backend_.Fail();
  EXPECT_EQ(updater_.calls, kContentStepCalls);
}

TEST_F(DownloadResUITest, AnswerBeforeTheTimeoutStartsTheContentStepOnce) {
  struct Case {
    const char* name;
    bool success;
    bool inside_login;  // the answer comes before Login returns
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"success at 4.9 s", true, false, {"LoginPlayfab"}},
      {"failure at 4.9 s", false, false, {}},
      {"success inside Login", true, true, {"LoginPlayfab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start for each row. TearDown comes first so that the old component is gone before
    // the callbacks it handed to the fakes are replaced; the fakes keep their addresses, and SetUp
    // registers them again. answer_inside_login is set afterwards, because assigning a new
    // FakeBackend clears it.
    TearDown();
    backend_ = FakeBackend();
    updater_ = FakeUpdater();
    log_->Clear();
    SetUp();
    backend_.answer_inside_login = c.inside_login;
    Launch();
    RunToLogin();
    if (!c.inside_login) {
      engine_->StepFrame(4.9);
      EXPECT_TRUE(updater_.calls.empty());
      c.success ? backend_.Succeed() : backend_.Fail();
    }
    // For the answer inside Login this also guards an order: the step for a running login must be
    // set before the backend is called, or it would overwrite the 3 when Login returns.
    EXPECT_EQ(Step(), 3);
    EXPECT_EQ(backend_.events, c.events);
    EXPECT_EQ(updater_.calls, kContentStepCalls);
    engine_->StepFrames(30, 0.5);
    EXPECT_FALSE(log_->Contains("Manual Timeout"));
    EXPECT_EQ(updater_.calls, kContentStepCalls);
    EXPECT_TRUE(log_->Texts().empty()) << "the loading screen logs nothing of the login";
  }
}

// The time-out starts the content step while the login runs; SetUpdateInfo may answer later.
TEST_F(DownloadResUITest, ContentStepWaitsForTheBaseAddressAnswer) {
  // SetCallBack and Init depend on the answer to SetUpdateInfo. While it is held, the list has one
  // entry and the step stays at 2; running the held callback does the rest in the same call.
  updater_.hold_update_info = true;
  Launch();
  RunToLogin();
  backend_.Succeed();
  EXPECT_EQ(updater_.calls, std::vector<std::string>{"SetUpdateInfo"});
  EXPECT_EQ(Step(), 2);
  engine_->StepFrames(20, 0.5);  // the login answered: no time-out while waiting here
  EXPECT_FALSE(log_->Contains("Manual Timeout"));
  updater_.held_update_info();
  EXPECT_EQ(Step(), 3);
  EXPECT_EQ(updater_.calls, kContentStepCalls);
}

TEST_F(DownloadResUITest, FirstOpenMarker) {
  // Absent and 0 both mean a first open, and the hand-over then stores 1. The other values tested,
  // 2 and -1 included, mean a later open and stay as they are.
  struct Case {
    std::optional<int> stored;
    bool first_open;
    int stored_after;  // after the hand-over
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, 1}, {0, true, 1}, {1, false, 1}, {2, false, 2}, {-1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "absent");
    TearDown();
    // Preferences live in the data folder, so it is removed; otherwise the value of the previous
    // row would carry over.
    std::filesystem::remove_all(dir_ / "data");
    updater_ = FakeUpdater();
    SetUp();
    if (c.stored) {
      // Store it on disk, as a previous run would have.
      brenvik::engine::PreferencesStore store(dir_ / "data/prefs.json");
      std::filesystem::create_directories(dir_ / "data");
      store.SetInt("network_is_first_open", *c.stored);
      ASSERT_TRUE(store.Save());
    }
    // Set to the opposite of the expected result, so the check passes only if the start-up really
    // assigns it.
    PlayFabManager::IsFirstOpen = !c.first_open;
    Launch(NetworkReachability::NotReachable);
    RunToLogin();
    EXPECT_EQ(PlayFabManager::IsFirstOpen, c.first_open);
    engine_->StepFrames(5, 0.1);
    // 99 is stored by no row and serves as the default, which tells an absent key apart from a
    // stored 0.
    EXPECT_EQ(brenvik::engine::PlayerPrefs::GetInt("network_is_first_open", 99),
              c.stored.value_or(99))
        << "nothing is stored before the hand-over";
    updater_.on_no_update();
    EXPECT_EQ(PlayFabManager::IsFirstOpen, c.first_open) << "unchanged by the hand-over";
    // Flushed at once: a fresh read of the file sees it.
    brenvik::engine::PreferencesStore reread(dir_ / "data/prefs.json");
    if (c.stored || c.first_open) {
      EXPECT_EQ(reread.GetInt("network_is_first_open", 99), c.stored_after);
    }
  }
}

TEST_F(DownloadResUITest, ContentStepEndings) {
  // `end` plays the updater's part and fires its callbacks in sequence; the calls and log lines
  // that follow are compared in full and in order. handed_over says whether the code loader must
  // have been started.
  struct Case {
    const char* name;
    std::function<void(FakeUpdater&)> end;
    std::vector<std::string> calls_after_init;
    std::vector<std::pair<LogLevel, std::string>> log;
    bool handed_over;
  };
  // Written at the hand-over, so it closes the log of each row but "update needed".
  const std::string location_line = "[AAS] RemoteLocation: http://127.0.0.1:8765/Kestrel/";
  const std::vector<Case> cases = {
      {"no update",
       [](FakeUpdater& u) { u.on_no_update(); },
       {},
       {{LogLevel::kInfo, "[AAS] 不需要更新"}, {LogLevel::kInfo, location_line}},
       true},
      {"update needed",
       [](FakeUpdater& u) { u.on_need_update(123); },
       {"DownloadAsset"},
       {{LogLevel::kInfo, "[AAS] 需要更新"}},
       false},
      {"download complete",
       [](FakeUpdater& u) {
         u.on_need_update(123);
         u.on_complete();
       },
       {"DownloadAsset"},
       {{LogLevel::kInfo, "[AAS] 需要更新"},
        {LogLevel::kInfo, "[AAS] 下载完成"},
        {LogLevel::kInfo, location_line}},
       true},
      {"download failed, backup restored",
       [](FakeUpdater& u) {
         // A failed download first asks for the backup catalog. If that is restored, the start-up
         // hands over at once.
         u.on_need_update(123);
         u.on_failed();
         u.on_baked(true);
       },
       {"DownloadAsset", "SwitchBackToBakedCatalog(load)"},
       {{LogLevel::kInfo, "[AAS] 需要更新"},
        {LogLevel::kWarning, "[AAS] 下载失败 开始回退catalog版本"},
        {LogLevel::kWarning, "[AAS] SwitchBackToBakedCatalog Succeeded"},
        {LogLevel::kInfo, location_line}},
       true},
      {"download failed, backup not restored",
       [](FakeUpdater& u) {
         // If the backup cannot be restored either, the catalog in the resources is the last
         // resort, and its callback also leads to the hand-over. With either answer, a failed
         // download does not stop the start-up.
         u.on_need_update(123);
         u.on_failed();
         u.on_baked(false);
         u.on_resources();
       },
       {"DownloadAsset", "SwitchBackToBakedCatalog(load)", "SwitchBackToCatalogInResources"},
       {{LogLevel::kInfo, "[AAS] 需要更新"},
        {LogLevel::kWarning, "[AAS] 下载失败 开始回退catalog版本"},
        {LogLevel::kError, "[AAS] SwitchBackToBakedCatalog Failed"},
        {LogLevel::kInfo, location_line}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    updater_ = FakeUpdater();
    assets_.keys.clear();
    SetUp();
    Launch(NetworkReachability::NotReachable);
    RunToLogin();
    // Cleared after the login phase, so only lines of the ending itself are compared.
    log_->Clear();
    c.end(updater_);
    std::vector<std::string> expected_calls = kContentStepCalls;
    expected_calls.insert(expected_calls.end(), c.calls_after_init.begin(),
                          c.calls_after_init.end());
    EXPECT_EQ(updater_.calls, expected_calls);
    std::vector<std::pair<LogLevel, std::string>> logged;
    for (const auto& entry : log_->Entries()) logged.emplace_back(entry.level, entry.text);
    EXPECT_EQ(logged, c.log);
    EXPECT_TRUE(assets_.keys.empty()) << "StartLoad only queues";
    engine_->StepFrame(0.1);  // the code loader's next update
    EXPECT_EQ(assets_.keys.empty(), !c.handed_over);
    if (c.handed_over) {
      EXPECT_EQ(assets_.keys.front(), "AOTDataFile0");
    }
  }
}

// The hand-over leaves the step, the bar and the text alone; the bar then keeps easing
// towards 1, as it does while a forced update holds the content step.
TEST_F(DownloadResUITest, HandOverKeepsTheScreenAndTheBarEasesOn) {
  Launch(NetworkReachability::NotReachable);
  RunToLogin();
  ASSERT_EQ(Step(), 3);
  const float before = bar_->value();
  updater_.on_no_update();
  EXPECT_EQ(Step(), 3);
  EXPECT_EQ(bar_->value(), before);
  EXPECT_EQ(text_->text(), "loading");
  engine_->StepFrames(50, 0.1);
  // Repeats the easing one frame at a time in float, so that rounding builds up as it does in the
  // component. After 50 frames about 0.9^50, or half a percent, of the gap is left.
  float expected = before;
  for (int i = 0; i < 50; ++i) expected += (1.0f - expected) * 0.1f;
  EXPECT_FLOAT_EQ(bar_->value(), expected);
  EXPECT_EQ(text_->text(), "loading");
}

TEST_F(DownloadResUITest, DownloadLineInTwoCultures) {
  struct Case {
    const char* culture;
    const char* first;
    const char* second;
  };
  const std::vector<Case> cases = {
      {"en-US", "1.00M/20.00M (0.00M/s)", "1.50M/20.00M (0.75M/s)"},
      {"de-DE", "1,00M/20,00M (0,00M/s)", "1,50M/20,00M (0,75M/s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.culture);
    TearDown();
    updater_ = FakeUpdater();
    SetUp();
    Launch(NetworkReachability::NotReachable, c.culture);
    RunToLogin();
    // 20971520 bytes are 20 * 1024 * 1024, shown as 20.00M; a fraction of 0.05 gives 1.00M and
    // 0.075 gives 1.50M.
    updater_.on_need_update(20971520);
    const float eased = bar_->value();
    updater_.on_progress(0.0099f, 20971520.0f);
    EXPECT_EQ(text_->text(), "loading") << "below 0.01 nothing changes";
    EXPECT_EQ(bar_->value(), eased);

    updater_.on_progress(0.05f, 20971520.0f);
    EXPECT_EQ(text_->text(), c.first);
    EXPECT_EQ(bar_->value(), 0.05f) << "the bar falls back to the reported fraction";
    engine_->StepFrame(2.0);
    updater_.on_progress(0.075f, 20971520.0f);
    EXPECT_EQ(text_->text(), c.second);
    EXPECT_EQ(bar_->value(), 0.075f);

    updater_.on_progress(1.0f, 20971520.0f);
    EXPECT_EQ(text_->text(), "");
    EXPECT_EQ(bar_->value(), 0.075f) << "1.0 leaves the bar";
  }
}

TEST_F(DownloadResUITest, DownloadLineEdges) {
  Launch(NetworkReachability::NotReachable);
  RunToLogin();
  updater_.on_need_update(1);
  // The threshold is inclusive: 0.01 is shown, while 0.0099 in the test above is not. A size of 0
  // gives 0.00M, not an error.
  updater_.on_progress(0.01f, 0.0f);
  EXPECT_EQ(text_->text(), "0.00M/0.00M (0.00M/s)");
  EXPECT_EQ(bar_->value(), 0.01f);
  EXPECT_TRUE(log_->Texts(LogLevel::kError).empty());
}

// Two reports at one reading of the real clock: the speed would divide by a zero interval.
TEST_F(DownloadResUITest, SecondReportAtTheSameTimeShowsNoInfiniteSpeed) {
  Launch(NetworkReachability::NotReachable);
  RunToLogin();
  updater_.on_need_update(20971520);
  updater_.on_progress(0.05f, 20971520.0f);
  // No frame lies between the two reports, so the clock reads the same. The amount moves on to
  // 1.50M while the speed is shown as 0.00.
  updater_.on_progress(0.075f, 20971520.0f);
  EXPECT_EQ(text_->text(), "1.50M/20.00M (0.00M/s)");
}

// The bar and the text are scene links: once the engine has destroyed them, the easing and the
// download line leave them alone instead of touching freed objects.
TEST_F(DownloadResUITest, DestroyedBarAndTextAreLeftAlone) {
  Launch(NetworkReachability::NotReachable);
  RunToLogin();
  brenvik::engine::Destroy(bar_->gameObject());
  brenvik::engine::Destroy(text_->gameObject());
  // This frame lets the engine finish the destruction; the test's own pointers would dangle after
  // it and are cleared.
  engine_->StepFrame(0.1);
  bar_ = nullptr;
  text_ = nullptr;
  // Step 3 still eases the bar, so these frames run the code that would write to it. The report of
  // 0.5 below takes the other path, which writes both the text and the bar.
  for (int i = 0; i < 3; ++i) engine_->StepFrame(0.1);
  updater_.on_need_update(20971520);
  updater_.on_progress(0.5f, 20971520.0f);
  engine_->StepFrame(0.1);
  EXPECT_TRUE(log_->Texts(LogLevel::kError).empty());
}

TEST_F(DownloadResUITest, AnswerAfterTheComponentIsGoneDoesNothing) {
  Launch();
  RunToLogin();
  brenvik::engine::Destroy(ui_->gameObject());
  engine_->StepFrame(0.1);
  // The fake still holds the callback given by the destroyed component. Running it must notice
  // that the component is gone; ui_ is not read again because it no longer points to an object.
  backend_.Succeed();
  EXPECT_TRUE(updater_.calls.empty());
  EXPECT_TRUE(backend_.events.empty());
}

}  // namespace

// Scene wiring: unknown fields and references to the wrong kind of object fail the load.
TEST(DownloadResUISceneTest, BadFieldsFailTheSceneLoad) {
  brenvik::engine::RegisterUiComponents();
  brenvik::engine::Engine engine;
  // Each row has a single defect, so the expected exception has one cause: in the first row
  // loadDll is valid and only "speed" is unknown.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"unknown field", R"({"loadDll": "Loader", "speed": 3})"},
      {"not a code loader", R"({"loadDll": "Canvas"})"},
      {"not a slider", R"({"progressSlider": "Loader"})"},
      {"no such object", R"({"showText": "Canvas/Nothing"})"},
  };
  for (const auto& [name, fields] : cases) {
    SCOPED_TRACE(name);
    const std::string scene =
        R"({"name": "S", "objects": [{"name": "Canvas", "components": [{"type": "Canvas"}]},
           {"name": "Loader", "components": [{"type": "LoadDll"}]},
           {"name": "Loading", "components": [{"type": "DownloadResUI", "fields": )" +
        fields + "}]}]}";
    // One engine is used for all rows, so a failed load has to leave it ready for the next scene.
    // Parsing happens inside the check too, so the error may come from either step.
    EXPECT_THROW(engine.LoadScene(brenvik::engine::SceneAsset::Parse(scene, "s.scene")),
                 brenvik::engine::PrefabError);
  }
}

// Without a content updater in the scene the creation hook says so, and the start-up stops
// at the content step instead of crashing.
TEST_F(DownloadResUITest, MissingContentUpdaterIsLoggedAndSkipped) {
  // Undoes what SetUp registered, and must come before Launch because the creation hook does the
  // check. updater_ still exists, but nothing is connected to it.
  DownloadResUI::SetContentUpdaterForTesting(nullptr);
  Launch(NetworkReachability::NotReachable);
  EXPECT_EQ(
      log_->Texts(LogLevel::kError),
      std::vector<std::string>{"DownloadResUI: no content updater (AASystem) is set in the scene"});
  RunToLogin();
  engine_->StepFrames(10, 0.1);
  EXPECT_TRUE(updater_.calls.empty());
  EXPECT_EQ(Step(), 1) << "no continuation: the step stays where it was";
  EXPECT_TRUE(assets_.keys.empty());
}
