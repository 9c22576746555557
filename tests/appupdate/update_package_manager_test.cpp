// Copyright 2026 The Brenvik Authors.
#include "appupdate/update_package_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appupdate/ui_em_update.h"
#include "core/platform_manager.h"
#include "core/platform_type.h"
#include "platform/engine/application.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/engine/preferences.h"
#include "platform/engine/ui.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brenvik::engine::AppEnvironment;
using brenvik::engine::AppEnvironmentOptions;
using brenvik::engine::Engine;
using brenvik::engine::GameObject;
using brenvik::engine::LogLevel;
using brenvik::engine::PlayerPrefs;
using brenvik::engine::Prefab;
using brenvik::engine::PreferencesStore;
using brenvik::engine::ScopedLogCapture;
using Brenvik::Framework::Core::Platform::PlatformManager;

// An app check logs this line before anything else, so it heads the expected log in these tests.
// CheckResVersion writes no such line, and its expected lists start empty.
constexpr const char* kStart = "[AppUpdate] CheckAppVersion Start";
constexpr const char* kMissingKey =
    "[AppUpdate] RemoteData Does not contain key: KEY_FORCE_UPDATE_CONFIG";
constexpr const char* kGooglePlayLink = "https://play.example/details?id=com.example.game";

// A prompt asset as the code relies on it: the component on the root, a message with its
// localisation binding, and the two controls.
constexpr const char* kPromptPrefab = R"({
  "name": "UI_EM_Update",
  "components": [{"type": "UI_EM_Update", "fields": {
    "content": "Message", "obj_Late": "LateButton", "obj_Update": "UpdateButton",
    "obj_Force": "ForceMark"}}],
  "children": [
    {"name": "Message", "components": [
      {"type": "Text", "fields": {"text": "A new version is on {0}."}},
      {"type": "LocalizeText", "fields": {"term": "update_message"}}]},
    {"name": "UpdateButton", "components": [{"type": "Button"}]},
    {"name": "LateButton", "components": [{"type": "Button"}]},
    {"name": "ForceMark"}
  ]
})";
// The same hierarchy without the prompt component.
constexpr const char* kPromptWithoutComponent = R"({
  "name": "UI_EM_Update",
  "children": [
    {"name": "Message", "components": [{"type": "Text", "fields": {"text": "{0}"}}]},
    {"name": "LateButton", "components": [{"type": "Button"}]}
  ]
})";

// What the prompt loader hands back: a complete asset, a null pointer, or an asset that loads but
// has no component to fill. The last two fail at different points and lead to different answers
// and markers.
enum class Asset { kPrompt, kNone, kNoComponent };
// kUnfilled means that the prompt object is in the scene without its component. That is what
// remains when a bare asset was instantiated and filling it then failed.
enum class Shown { kNone, kForced, kOptional, kUnfilled };

std::chrono::system_clock::time_point Utc(int y, unsigned m, unsigned d, int hour = 12) {
  using namespace std::chrono;
  // The default hour is noon, well away from the change of day, so tests that don't care about the
  // hour can't slip into a neighbouring date. Utc(2026, 3, 1) is 12:00 UTC on 1 March 2026.
  return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

using brenvik::test_support::TempDir;

// An engine, an app environment whose installed version a test chooses (relaunched on the same
// data folder when it changes), a manual UTC clock, the prompt loader and the log.
class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brenvik::engine::RegisterUiComponents();
    UI_EM_Update::Register();
    // These two are static and outlive a fixture, so a store name or link left by an earlier test
    // would leak into this one. They are cleared before Launch, which ends the setup.
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
    Launch("1.0.7");
  }

  void TearDown() override {
    // The environment goes first, then the gate. The clock and the loader given to the gate
    // capture this fixture, so the gate is reset before the fixture itself is destroyed.
    environment_.reset();
    UpdatePackageManager::ResetForTesting();
    brenvik::engine::BuildSettings::Clear();
  }

  // A new launch of the installed `version` on the same data folder: preferences come back
  // from the file, the rules parsed in memory do not.
  void Launch(const std::string& version) {
    // Dropped explicitly before the new one is built. Assigning the new environment alone would
    // construct it while the old one still existed, and two environments would then share one data
    // folder.
    environment_.reset();
    UpdatePackageManager::ResetForTesting();
    // Must follow the reset and is repeated at each launch, so that the gate runs on the test's
    // clock and loader and not on real ones.
    InstallSeams();
    const fs::path app = dir_.path() / "app";
    fs::create_directories(app);
    nlohmann::json settings = {{"app", {{"version", version}}},
                               {"build",
                                {{"Store.AppStoreLink", "https://apps.example/app/id100"},
                                 {"Store.GooglePlayLink", kGooglePlayLink},
                                 {"Store.AmazonLink", "https://amazon.example/dp/B0EXAMPLE1"}}}};
    // The stream is a temporary that closes at the end of this statement, so the settings are
    // completely on disk before the environment below is created from that folder.
    std::ofstream(app / "settings.json") << settings.dump();
    AppEnvironmentOptions options;
    options.app_folder = app.string();
    options.data_folder = (dir_.path() / "data").string();
    options.open_urls_externally = false;
    environment_ = std::make_unique<AppEnvironment>(std::move(options));
    // Cleared last, so that lines logged during the launch don't count in the exact log
    // comparisons of the tests.
    log_->Clear();
  }

  void InstallSeams() {
    // The clock and the loader capture the fixture and read now_ and asset_ when they are called.
    // A test can therefore change the time or the asset after Launch without installing them
    // again.
    UpdatePackageManager::SetUtcClockForTesting([this] { return now_; });
    UpdatePackageManager::SetPromptLoaderForTesting(
        [this](const std::string& key) -> std::shared_ptr<const Prefab> {
          // Recorded before the asset is chosen, so attempts that yield nothing are noted too.
          loaded_keys_.push_back(key);
          switch (asset_) {
            case Asset::kPrompt:
              return std::make_shared<Prefab>(Prefab::Parse(kPromptPrefab, "prompt"));
            case Asset::kNoComponent:
              return std::make_shared<Prefab>(Prefab::Parse(kPromptWithoutComponent, "bare"));
            case Asset::kNone:
              break;
          }
          return nullptr;
        });
  }

  PlatformManager* Platform(PlatformType target) {
    // The object lives in the engine's scene, which Launch does not rebuild, so one call serves
    // all the launches of a test. The returned pointer lets a test switch the target between
    // checks.
    auto* platform = GameObject::Create("Platform")->AddComponent<PlatformManager>();
    platform->TargetPlatform = target;
    return platform;
  }

  static UpdatePackageManager::RemoteData TitleData(std::map<std::string, std::string> data) {
    // The map is shared and const, so the gate can read it but not alter it. An empty map and a
    // null pointer are different inputs: the first lacks the key, the second means that there is
    // no title data at all.
    return std::make_shared<const std::map<std::string, std::string>>(std::move(data));
  }
  static UpdatePackageManager::RemoteData Rules(const std::string& text) {
    // Puts the text under the key of the app check. For CheckResVersion, which looks under another
    // key, the same data counts as having no rules, and the resource table relies on that.
    return TitleData({{UpdatePackageManager::kForceUpdateConfigKey, text}});
  }

  UpdatePackageManager::CheckCallback Recorder() {
    // Appends instead of overwriting, so the list tells three cases apart: empty while the answer
    // is pending, one entry for a single answer, and two for a callback that ran twice.
    return [this](bool flag) { answers_.push_back(flag); };
  }

  // The preferences as a later launch would read them from the file.
  PreferencesStore StoredOnDisk() const {
    // Builds a new store from the file at each call, so it shows what was saved to disk and not
    // just what is held in memory. MarkerWritten below asks the live preferences instead.
    return PreferencesStore((dir_.path() / "data" / "prefs.json").string());
  }
  static bool MarkerWritten() { return PlayerPrefs::HasKey("update_check_date"); }

  // The prompt objects in the scene.
  std::vector<GameObject*> Prompts() const {
    std::vector<GameObject*> out;
    // Inactive objects are included and the match is by name, so a hidden prompt or one without
    // its component is still counted. Prompt() searches by component and would find nothing for a
    // bare asset.
    engine_.VisitObjects(brenvik::engine::FindObjectsInactive::kInclude, [&](GameObject* go) {
      if (go->name() == "UI_EM_Update") out.push_back(go);
      return true;
    });
    return out;
  }
  Shown WhatIsShown() const {
    const auto prompts = Prompts();
    if (prompts.empty()) return Shown::kNone;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. More than one prompt is reported, and the first one is then
    // examined.
    EXPECT_EQ(prompts.size(), 1u);
    auto* ui = prompts.front()->GetComponent<UI_EM_Update>();
    if (ui == nullptr) return Shown::kUnfilled;
    return ui->obj_Late->activeSelf() ? Shown::kOptional : Shown::kForced;
  }
  UI_EM_Update* Prompt() const { return brenvik::engine::FindFirstObjectByType<UI_EM_Update>(); }
  static void Press(GameObject* control) {
    // The control must carry a Button. In the sample asset UpdateButton and LateButton do, while
    // ForceMark does not.
    control->GetComponent<brenvik::engine::Button>()->Click();
  }

  // Members are destroyed in reverse order, so the engine outlives everything below it, and the
  // temporary folder outlives the environment that works on it.
  Engine engine_;
  ScopedLogCapture log_;
  TempDir dir_;
  std::unique_ptr<AppEnvironment> environment_;
  std::chrono::system_clock::time_point now_ = Utc(2026, 3, 1);
  Asset asset_ = Asset::kPrompt;
  std::vector<std::string> loaded_keys_;
  std::vector<bool> answers_;
};

// --- The decision table ---

constexpr const char* kForceRules = R"({"UpdateData": {"GooglePlay": {"1.0": "force"}}})";
// This text and the next one name the full version 1.0.7, while the force rules use "1.0". The
// table thus passes through both the exact lookup and the one by major and minor.
constexpr const char* kChoiceRules = R"({"UpdateData": {"GooglePlay": {"1.0.7": "choice"}}})";
constexpr const char* kIgnoreRules = R"({"UpdateData": {"GooglePlay": {"1.0.7": "ignore"}}})";

TEST_F(GateTest, DecisionTable) {
  // The ways rules can reach an app check: from the stored copy, or from title data that is null,
  // lacks the key, or holds a value under it. An empty value is its own case, as it falls back to
  // the stored copy.
  enum class Source { kOffline, kNullTitleData, kWithoutKey, kValue };
  struct Row {
    const char* name;
    Source source;
    std::string value;   // under the key, for kValue
    std::string stored;  // the stored copy before
    Asset asset;
    // An empty list means that the callback is still waiting for the player. A force rule answers
    // true at once, even if the asset does not load, while a choice without an asset answers false
    // because there is no control to press.
    std::vector<bool> answers;
    Shown shown;
    std::string stored_after;
    bool marker;
    std::vector<std::string> log;  // after the start line; "~x" means a line starting with x
  };
  // JSON cut off after the colon. It still ends up as the stored copy in its row, because the text
  // is saved before it is parsed.
  const std::string bad = "{\"UpdateData\": ";
  Platform(PlatformType::GooglePlay);
  // The marker is written when the evaluation runs to its end, including when no rule matches. It
  // stays absent when there is no rules text, when the text fails to parse, and when the prompt
  // has no component. A day that ended in one of these cases thus does not count as checked.
  const Row rows[] = {
      {"offline, no stored copy",
       Source::kOffline,
       "",
       "",
       Asset::kPrompt,
       {false},
       Shown::kNone,
       "",
       false,
       {}},
      {"offline, stored force",
       Source::kOffline,
       "",
       kForceRules,
       Asset::kPrompt,
       {true},
       Shown::kForced,
       kForceRules,
       true,
       {}},
      {"offline, stored choice",
       Source::kOffline,
       "",
       kChoiceRules,
       Asset::kPrompt,
       {},
       Shown::kOptional,
       kChoiceRules,
       true,
       {}},
      {"online, title data null",
       Source::kNullTitleData,
       "",
       kForceRules,
       Asset::kPrompt,
       {false},
       Shown::kNone,
       kForceRules,
       false,
       {}},
      {"online, no key",
       Source::kWithoutKey,
       "",
       kForceRules,
       Asset::kPrompt,
       {false},
       Shown::kNone,
       kForceRules,
       false,
       {kMissingKey}},
      {"online, empty value, stored force",
       Source::kValue,
       "",
       kForceRules,
       Asset::kPrompt,
       {true},
       Shown::kForced,
       kForceRules,
       true,
       {}},
      {"online, empty value, no stored copy",
       Source::kValue,
       "",
       "",
       Asset::kPrompt,
       {false},
       Shown::kNone,
       "",
       false,
       {}},
      {"online, value replaces the copy",
       Source::kValue,
       kIgnoreRules,
       kForceRules,
       Asset::kPrompt,
       {false},
       Shown::kNone,
       kIgnoreRules,
       true,
       {}},
      {"text fails to parse",
       Source::kValue,
       bad,
       kForceRules,
       Asset::kPrompt,
       {false},
       Shown::kNone,
       bad,
       false,
       {"~update rules: not valid JSON: "}},
      {"no entry for the store",
       Source::kValue,
       R"({"UpdateData": {"Amazon": {"1.0": "force"}}})",
       "",
       Asset::kPrompt,
       {false},
       Shown::kNone,
       R"({"UpdateData": {"Amazon": {"1.0": "force"}}})",
       true,
       {}},
      {"no matching version",
       Source::kValue,
       R"({"UpdateData": {"GooglePlay": {"1.1": "force"}}})",
       "",
       Asset::kPrompt,
       {false},
       Shown::kNone,
       R"({"UpdateData": {"GooglePlay": {"1.1": "force"}}})",
       true,
       {}},
      {"word in another case",
       Source::kValue,
       R"({"UpdateData": {"GooglePlay": {"1.0": "Force"}}})",
       "",
       Asset::kPrompt,
       {false},
       Shown::kNone,
       R"({"UpdateData": {"GooglePlay": {"1.0": "Force"}}})",
       true,
       {}},
      {"force",
       Source::kValue,
       kForceRules,
       "",
       Asset::kPrompt,
       {true},
       Shown::kForced,
       kForceRules,
       true,
       {}},
      {"force, asset does not load",
       Source::kValue,
       kForceRules,
       "",
       Asset::kNone,
       {true},
       Shown::kNone,
       kForceRules,
       true,
       {}},
      {"choice",
       Source::kValue,
       kChoiceRules,
       "",
       Asset::kPrompt,
       {},
       Shown::kOptional,
       kChoiceRules,
       true,
       {}},
      {"choice, asset does not load",
       Source::kValue,
       kChoiceRules,
       "",
       Asset::kNone,
       {false},
       Shown::kNone,
       kChoiceRules,
       true,
       {}},
      {"force, no prompt component",
       Source::kValue,
       kForceRules,
       "",
       Asset::kNoComponent,
       {false},
       Shown::kUnfilled,
       kForceRules,
       false,
       {"the prompt asset \"UI_EM_Update\" holds no UI_EM_Update component"}},
      {"choice, no prompt component",
       Source::kValue,
       kChoiceRules,
       "",
       Asset::kNoComponent,
       {false},
       Shown::kUnfilled,
       kChoiceRules,
       false,
       {"the prompt asset \"UI_EM_Update\" holds no UI_EM_Update component"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (GameObject* prompt : Prompts()) brenvik::engine::Destroy(prompt);
    // Lets the engine remove the prompts destroyed above. Otherwise a leftover would be counted
    // together with the prompt of this row.
    engine_.StepFrame(0.1);
    PlayerPrefs::DeleteAll();
    // The stored copy is put in place and saved before Launch, so the gate reads it back from the
    // file as a real start would. An empty text means that the key is not set at all.
    if (!row.stored.empty()) PlayerPrefs::SetString("update_check_data", row.stored);
    PlayerPrefs::Save();
    Launch("1.0.7");
    asset_ = row.asset;
    answers_.clear();

    switch (row.source) {
      case Source::kOffline:
        // The title data passed here says ignore on purpose. Reading it would turn the answer of
        // the stored force row into false and would also replace the stored copy.
        UpdatePackageManager::CheckAppVersion(
            TitleData({{"KEY_FORCE_UPDATE_CONFIG", kIgnoreRules}}), Recorder(), /*useLocal=*/true);
        break;
      case Source::kNullTitleData:
        UpdatePackageManager::CheckAppVersion(nullptr, Recorder());
        break;
      case Source::kWithoutKey:
        // The map is there but lacks the key, which adds a log line that null title data does not
        // cause. In both cases the stored force rules are left unused and the answer is false.
        UpdatePackageManager::CheckAppVersion(TitleData({{"OTHER", kIgnoreRules}}), Recorder());
        break;
      case Source::kValue:
        UpdatePackageManager::CheckAppVersion(Rules(row.value), Recorder());
        break;
    }

    EXPECT_EQ(answers_, row.answers);
    EXPECT_EQ(WhatIsShown(), row.shown);
    EXPECT_EQ(StoredOnDisk().GetString("update_check_data"), row.stored_after);
    EXPECT_EQ(StoredOnDisk().HasKey("update_check_date"), row.marker);
    const std::vector<std::string> texts = log_->Texts();
    // Fatal on a mismatch, since the loop below indexes texts by the expected count. The extra one
    // is the start line.
    ASSERT_EQ(texts.size(), row.log.size() + 1) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts[0], kStart);
    for (std::size_t i = 0; i < row.log.size(); ++i) {
      const std::string& expected = row.log[i];
      // A leading "~" asks for a prefix match, used where the JSON parser's own wording follows.
      // Index i + 1 skips the start line at position 0.
      if (expected.starts_with("~")) {
        EXPECT_TRUE(texts[i + 1].starts_with(expected.substr(1))) << texts[i + 1];
      } else {
        EXPECT_EQ(texts[i + 1], expected);
      }
    }
    // Unparseable rules and a prompt without its component are reported at info level too. Error
    // level is what the tests further down expect for a callback that raises.
    for (const auto& entry : log_->Entries()) EXPECT_EQ(entry.level, LogLevel::kInfo);
  }
}

TEST_F(GateTest, ForcedAnswerComesRightAfterThePromptAndBeforeTheMarker) {
  Platform(PlatformType::GooglePlay);
  // Both flags start at the opposite of what is expected, so the test fails if the callback does
  // not run.
  bool prompt_up = false;
  bool marker_written = true;
  UpdatePackageManager::CheckAppVersion(Rules(kForceRules), [&](bool flag) {
    answers_.push_back(flag);
    prompt_up = Prompt() != nullptr;
    // The callback sees the prompt already up but no marker yet, and the marker exists once the
    // call has returned. Code in a forced answer can't count on the day being marked.
    marker_written = MarkerWritten();
  });
  EXPECT_EQ(answers_, std::vector<bool>{true});
  EXPECT_TRUE(prompt_up);
  EXPECT_FALSE(marker_written);
  EXPECT_TRUE(MarkerWritten());
  EXPECT_EQ(loaded_keys_, std::vector<std::string>{"UI_EM_Update"});
}

TEST_F(GateTest, OptionalPromptWritesTheMarkerBeforeThePlayerAnswers) {
  Platform(PlatformType::GooglePlay);
  UpdatePackageManager::CheckAppVersion(Rules(kChoiceRules), Recorder());
  EXPECT_TRUE(answers_.empty());
  // Read from disk while the player has yet to answer. Quitting the game at this point would still
  // leave the day marked as checked.
  EXPECT_TRUE(StoredOnDisk().HasKey("update_check_date"));

  UI_EM_Update* prompt = Prompt();
  ASSERT_NE(prompt, nullptr);
  Press(prompt->obj_Update.get());  // the update control gives no answer
  // Pressing update opens the store and neither answers nor closes the prompt, so the later
  // control can still be pressed after it.
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(brenvik::engine::Application::OpenedUrlsForTesting(),
            std::vector<std::string>{kGooglePlayLink});
  Press(prompt->obj_Late.get());
  Press(prompt->obj_Late.get());  // same frame: the prompt is on its way out
  EXPECT_EQ(answers_, std::vector<bool>{false});
  engine_.StepFrame(0.1);
  EXPECT_EQ(Prompt(), nullptr);
}

// --- Version keys ---

TEST_F(GateTest, VersionLookup) {
  struct Row {
    const char* version;
    const char* rules;  // the GooglePlay entry
    std::vector<bool> answers;
    Shown shown;
    bool marker;
    const char* error;  // the logged message, or nullptr
  };
  // Installed version 1.0.7 finds its own key and is ignored. Version 1.0.8 has no key of its own,
  // falls back to "1.0" and is forced.
  const char* exact_and_minor = R"({"1.0.7": "ignore", "1.0": "force"})";
  const char* version_error =
      "invalid version \"7\": expected two to four non-negative integers separated by \".\"";
  // The fall-back key is built from parsed numbers: 1.02.3 becomes "1.2", so it matches "1.2" but
  // not "1.02". The exact text is tried before parsing, so "7" works as a key of its own. Without
  // that key it must be parsed, fails with fewer than two numbers, and leaves no marker.
  const Row rows[] = {
      {"1.0.7", exact_and_minor, {false}, Shown::kNone, true, nullptr},  // the exact key wins
      {"1.0.8", exact_and_minor, {true}, Shown::kForced, true, nullptr},
      {"1.0.0.0", exact_and_minor, {true}, Shown::kForced, true, nullptr},
      {"1.02.3", R"({"1.2": "force"})", {true}, Shown::kForced, true, nullptr},
      {"1.02.3", R"({"1.02": "force"})", {false}, Shown::kNone, true, nullptr},
      {"7", R"({"7.0": "force"})", {false}, Shown::kNone, false, version_error},
      {"7", R"({"7": "choice"})", {}, Shown::kOptional, true, nullptr},
      // A null word under the exact key is there and counts as ignore: no fall-back to 1.0.
      {"1.0.7", R"({"1.0.7": null, "1.0": "force"})", {false}, Shown::kNone, true, nullptr},
      // Nothing matching by key at all: versions are never compared.
      {"2.0.0", R"({"1.0": "force", "1.9.9": "force"})", {false}, Shown::kNone, true, nullptr},
  };
  Platform(PlatformType::GooglePlay);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " against " + row.rules);
    for (GameObject* prompt : Prompts()) brenvik::engine::Destroy(prompt);
    engine_.StepFrame(0.1);
    // The store is emptied and saved before the launch, so the new environment can't bring back
    // the marker or the rules of the previous row.
    PlayerPrefs::DeleteAll();
    PlayerPrefs::Save();
    Launch(row.version);
    answers_.clear();
    UpdatePackageManager::CheckAppVersion(
        Rules(std::string(R"({"UpdateData": {"GooglePlay": )") + row.rules + "}}"), Recorder());
    EXPECT_EQ(answers_, row.answers);
    EXPECT_EQ(WhatIsShown(), row.shown);
    EXPECT_EQ(MarkerWritten(), row.marker);
    if (row.error != nullptr) {
      // The complete log is compared, so in rows without an error a quiet fall-back is shown as
      // well: not finding a version key logs nothing.
      EXPECT_EQ(log_->Texts(), (std::vector<std::string>{kStart, row.error}));
    } else {
      EXPECT_EQ(log_->Texts(), std::vector<std::string>{kStart});
    }
  }
}

TEST_F(GateTest, RulesAreLookedUpUnderTheTargetStoresValueName) {
  struct Row {
    PlatformType target;
    std::vector<bool> answers;
    Shown shown;
  };
  // Platform keys are compared exactly: "amazon" is not the Amazon entry. A number outside the
  // enum is named by its digits.
  const std::string rules = R"({"UpdateData": {"AppStore": {"1.0": "force"},
      "GooglePlay": {"1.0": "choice"}, "amazon": {"1.0": "force"}, "3": {"1.0": "force"}}})";
  // The value 3 is looked up as "3" and finds its entry. The value -1 has none, and Amazon does
  // not match the lower-case key, so both answer false.
  const Row rows[] = {
      {PlatformType::AppStore, {true}, Shown::kForced},
      {PlatformType::GooglePlay, {}, Shown::kOptional},
      {PlatformType::Amazon, {false}, Shown::kNone},
      {static_cast<PlatformType>(3), {true}, Shown::kForced},
      {static_cast<PlatformType>(-1), {false}, Shown::kNone},
  };
  // One platform object is retargeted for all rows, with no new launch between them. The expected
  // answers hold only if the gate reads the target at each check.
  PlatformManager* platform = Platform(PlatformType::AppStore);
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.target));
    for (GameObject* prompt : Prompts()) brenvik::engine::Destroy(prompt);
    engine_.StepFrame(0.1);
    platform->TargetPlatform = row.target;
    answers_.clear();
    UpdatePackageManager::CheckAppVersion(Rules(rules), Recorder());
    EXPECT_EQ(answers_, row.answers);
    EXPECT_EQ(WhatIsShown(), row.shown);
  }
}

TEST_F(GateTest, NoEntryForTheStoreNeedsNoVersionParse) {
  // This version has no numbers to build a fall-back key from. The null GooglePlay entry counts as
  // absent, so the lookup ends before the version is parsed. Otherwise an error would be logged
  // and the marker left out, as happens with "7" in the table above.
  Launch("not a version");
  Platform(PlatformType::GooglePlay);
  UpdatePackageManager::CheckAppVersion(
      Rules(R"({"UpdateData": {"AppStore": {"1.0": "force"}, "GooglePlay": null}})"), Recorder());
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(log_->Texts(), std::vector<std::string>{kStart});
  EXPECT_TRUE(MarkerWritten());
}

TEST_F(GateTest, WithoutPlatformInfoTheAppStoreEntryApplies) {
  // No platform object is created beforehand. The two entries disagree on purpose, so the forced
  // answer shows which store was used.
  UpdatePackageManager::CheckAppVersion(
      Rules(R"({"UpdateData": {"AppStore": {"1.0": "force"}, "GooglePlay": {"1.0": "ignore"}}})"),
      Recorder());
  EXPECT_EQ(answers_, std::vector<bool>{true});
  EXPECT_EQ(WhatIsShown(), Shown::kForced);
  // The platform info was made on first use, hidden, with its default target.
  PlatformManager* platform = PlatformManager::Instance();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(platform->TargetPlatform, PlatformType::AppStore);
}

// --- The rules text ---

TEST_F(GateTest, JsonNullRulesClearTheParsedRules) {
  Platform(PlatformType::GooglePlay);
  // Parses real rules first, so that the null pointer after the second check shows they were
  // cleared and not merely that none had been parsed yet.
  UpdatePackageManager::CheckAppVersion(Rules(kIgnoreRules), Recorder());
  ASSERT_NE(UpdatePackageManager::UpdatePackageRemoteData(), nullptr);
  // Without this the marker of the first check would still be there, and the last marker test
  // would prove nothing about the second one.
  PlayerPrefs::DeleteKey("update_check_date");

  UpdatePackageManager::CheckAppVersion(Rules("null"), Recorder());
  EXPECT_EQ(UpdatePackageManager::UpdatePackageRemoteData(), nullptr);
  EXPECT_EQ(answers_, (std::vector<bool>{false, false}));
  EXPECT_TRUE(MarkerWritten());
  EXPECT_EQ(GateTest::StoredOnDisk().GetString("update_check_data"), "null");
}

TEST_F(GateTest, NullsCountAsMissing) {
  Platform(PlatformType::GooglePlay);
  // A null at each depth in turn: the whole data, the store entry and the version word. None of
  // them is a parse error, so the check completes, answers false and writes the marker.
  for (const char* text : {R"({"UpdateData": null})", R"({"UpdateData": {"GooglePlay": null}})",
                           R"({"UpdateData": {"GooglePlay": {"1.0.7": null}}})"}) {
    SCOPED_TRACE(text);
    answers_.clear();
    PlayerPrefs::DeleteKey("update_check_date");
    log_->Clear();
    UpdatePackageManager::CheckAppVersion(Rules(text), Recorder());
    EXPECT_EQ(answers_, std::vector<bool>{false});
    EXPECT_TRUE(MarkerWritten());
    EXPECT_EQ(log_->Texts(), std::vector<std::string>{kStart});
    // Unlike a text that is just null, these parse into a rules object, which stays available
    // afterwards.
    ASSERT_NE(UpdatePackageManager::UpdatePackageRemoteData(), nullptr);
  }
}

TEST_F(GateTest, UpdateDataNameWithoutRegardToCase) {
  Platform(PlatformType::GooglePlay);
  // Only this outer name is matched loosely. Store names and the words force and choice must match
  // in case, as the tests above show.
  UpdatePackageManager::CheckAppVersion(
      Rules(R"({"updateDATA": {"GooglePlay": {"1.0": "force"}}})"), Recorder());
  EXPECT_EQ(answers_, std::vector<bool>{true});
  EXPECT_EQ(WhatIsShown(), Shown::kForced);
}

TEST_F(GateTest, FailedParseKeepsTheRulesParsedBefore) {
  Platform(PlatformType::GooglePlay);
  UpdatePackageManager::CheckAppVersion(Rules(kIgnoreRules), Recorder());
  const auto before = UpdatePackageManager::UpdatePackageRemoteData();
  ASSERT_NE(before, nullptr);
  UpdatePackageManager::CheckAppVersion(Rules(R"({"UpdateData": 5})"), Recorder());
  // Compares with the pointer taken earlier, so it must be the very same object. A failed parse
  // leaves the earlier rules in place instead of clearing them, in contrast to the text null.
  EXPECT_EQ(UpdatePackageManager::UpdatePackageRemoteData(), before);
  EXPECT_EQ(answers_, (std::vector<bool>{false, false}));
  EXPECT_EQ(log_->Texts().back(), "update rules: \"UpdateData\" is not an object (got number)");
}

TEST_F(GateTest, StoredUnparseableRulesAreLoggedAgainAtEachOfflineLaunch) {
  Platform(PlatformType::GooglePlay);
  // Well-formed JSON with a string where an object of versions belongs, so the failure comes from
  // the shape test and not from the parser.
  const std::string bad = R"({"UpdateData": {"GooglePlay": "force"}})";
  const std::string message =
      "update rules: \"UpdateData\".\"GooglePlay\" is not an object (got string)";
  UpdatePackageManager::CheckAppVersion(Rules(bad), Recorder());
  EXPECT_EQ(log_->Texts(), (std::vector<std::string>{kStart, message}));
  for (int launch = 0; launch < 2; ++launch) {
    SCOPED_TRACE(launch);
    Launch("1.0.7");
    // Null title data does no harm here, as the text comes from the stored copy. Launch clears the
    // log and the parsed rules, so the same message shows that the text was read and rejected
    // afresh.
    UpdatePackageManager::CheckAppVersion(nullptr, Recorder(), /*useLocal=*/true);
    EXPECT_EQ(log_->Texts(), (std::vector<std::string>{kStart, message}));
  }
  // One answer from the online check and one from each of the two launches. No marker was written
  // by then, so these days stay unchecked.
  EXPECT_EQ(answers_, (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(MarkerWritten());

  // A new non-empty text replaces the bad copy for the launches after it.
  UpdatePackageManager::CheckAppVersion(Rules(kForceRules), Recorder());
  Launch("1.0.7");
  UpdatePackageManager::CheckAppVersion(nullptr, Recorder(), /*useLocal=*/true);
  // The first new true comes from the online check that replaced the copy, the second from the
  // offline launch that reads it back.
  EXPECT_EQ(answers_, (std::vector<bool>{false, false, false, true, true}));
}

TEST_F(GateTest, EmptyKeyValueLeavesTheStoredCopyAlone) {
  Platform(PlatformType::GooglePlay);
  // Saves a choice rule as the stored copy. The empty text passed next is not taken as new rules,
  // so the optional prompt must come from this copy.
  UpdatePackageManager::SetForceUpdateData(kChoiceRules);
  UpdatePackageManager::CheckAppVersion(Rules(""), Recorder());
  EXPECT_EQ(WhatIsShown(), Shown::kOptional);
  EXPECT_EQ(StoredOnDisk().GetString("update_check_data"), kChoiceRules);
}

TEST_F(GateTest, EmptyCallbackIsSkipped) {
  Platform(PlatformType::GooglePlay);
  // Here the title data is null as well, so even the early false answer has to cope with an empty
  // callback. The forced check after it still shows its prompt and writes the marker.
  UpdatePackageManager::CheckAppVersion(nullptr, nullptr);
  UpdatePackageManager::CheckAppVersion(Rules(kForceRules), nullptr);
  EXPECT_EQ(WhatIsShown(), Shown::kForced);
  EXPECT_TRUE(MarkerWritten());
}

// --- A continuation that raises ---

TEST_F(GateTest, RaisingContinuationIsCalledOnceAndLogged) {
  Platform(PlatformType::GooglePlay);
  // The two rules reach the callback by different routes: force answers along with a prompt,
  // ignore without one. Both have to contain the exception.
  for (const char* rules : {kForceRules, kIgnoreRules}) {
    SCOPED_TRACE(rules);
    int calls = 0;
    log_->Clear();
    PlayerPrefs::DeleteKey("update_check_date");
    UpdatePackageManager::CheckAppVersion(Rules(rules), [&](bool) {
      ++calls;
      throw std::runtime_error("continuation failed");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(
        log_->Contains(LogLevel::kError, "[AppUpdate] answer handler raised: continuation failed"));
    // The exception must not be taken for a failed evaluation. Those are logged at info level and
    // answered with false, which would call the callback a second time.
    EXPECT_FALSE(log_->Contains(LogLevel::kInfo, "continuation failed"));
    EXPECT_TRUE(MarkerWritten());  // the evaluation itself completed
  }
}

TEST_F(GateTest, RaisingContinuationOfTheLaterControlStillClosesThePrompt) {
  Platform(PlatformType::GooglePlay);
  int calls = 0;
  UpdatePackageManager::CheckAppVersion(Rules(kChoiceRules), [&](bool) {
    ++calls;
    throw std::runtime_error("late handler failed");
  });
  // The callback runs inside the click. Its exception is caught and logged there, so the prompt is
  // still destroyed and is gone after the next frame.
  Press(Prompt()->obj_Late.get());
  EXPECT_EQ(calls, 1);
  engine_.StepFrame(0.1);
  EXPECT_EQ(Prompt(), nullptr);
  EXPECT_TRUE(
      log_->Contains(LogLevel::kError, "[AppUpdate] answer handler raised: late handler failed"));
}

// --- The day marker ---

TEST_F(GateTest, DayMarkerIsUtcYearTimes366PlusDayOfYear) {
  struct Row {
    std::chrono::system_clock::time_point now;
    std::int32_t marker;
  };
  // In 2026 the first of March is day 31 + 28 + 1 = 60, giving 741516 + 60 = 741576. In a leap
  // year it is day 61. The factor 366 keeps dates distinct: the last day of 2024 gives 741150, and
  // the first of January 2025 gives 741151.
  const Row rows[] = {
      {Utc(2026, 1, 1, 0), 2026 * 366 + 1},      {Utc(2026, 3, 1), 2026 * 366 + 60},
      {Utc(2024, 3, 1), 2024 * 366 + 61},  // leap year
      {Utc(2024, 12, 31, 23), 2024 * 366 + 366}, {Utc(2025, 12, 31, 23), 2025 * 366 + 365},
  };
  for (const Row& row : rows) {
    now_ = row.now;
    UpdatePackageManager::SetUpdateCheckedToday();
    EXPECT_EQ(StoredOnDisk().GetInt("update_check_date"), row.marker);
    EXPECT_TRUE(UpdatePackageManager::IsUpdateCheckedToday());
  }
}

TEST_F(GateTest, CheckedTodayFollowsTheUtcDay) {
  EXPECT_FALSE(UpdatePackageManager::IsUpdateCheckedToday());  // default 0
  // One minute before midnight on the last day of 2025, so the marker is 741150 + 365 = 741515. A
  // minute later the day's number is 741517, which no longer matches the stored one.
  now_ = Utc(2025, 12, 31, 23) + std::chrono::minutes(59);
  Platform(PlatformType::GooglePlay);
  UpdatePackageManager::CheckAppVersion(Rules(kIgnoreRules), Recorder());
  EXPECT_TRUE(UpdatePackageManager::IsUpdateCheckedToday());
  now_ += std::chrono::minutes(1);  // midnight UTC
  EXPECT_FALSE(UpdatePackageManager::IsUpdateCheckedToday());
}

TEST_F(GateTest, StoredCopyRoundTrip) {
  // With nothing stored the copy reads as an empty text, which the app check treats as having no
  // rules. The setter saves at once, as the read from disk below shows.
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateData(), "");
  UpdatePackageManager::SetForceUpdateData("rules text");
  EXPECT_EQ(UpdatePackageManager::GetForceUpdateData(), "rules text");
  EXPECT_EQ(StoredOnDisk().GetString("update_check_data"), "rules text");
}

// --- CheckResVersion ---

UpdatePackageManager::RemoteData ResRules(const std::string& text) {
  // Uses the key of the resource check, so that CheckResVersion finds the text. It is a free
  // function because it needs nothing from the fixture.
  return std::make_shared<const std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"KEY_FORCE_RES_UPDATE_CONFIG", text}});
}

TEST_F(GateTest, ResourceCheck) {
  struct Row {
    const char* name;
    UpdatePackageManager::RemoteData data;
    Asset asset;
    std::vector<bool> answers;
    Shown shown;
    std::vector<std::string> log;
  };
  // Choice and force both show the forced prompt here, and the callback stays unanswered, whereas
  // the app check answers a forced prompt with true. Without title data or key there is no answer
  // at all, not false. An empty text goes to the parser and fails, since this check has no stored
  // copy to fall back on.
  const Row rows[] = {
      {"no title data", nullptr, Asset::kPrompt, {}, Shown::kNone, {}},
      {"no key", Rules(kForceRules), Asset::kPrompt, {}, Shown::kNone, {}},
      {"choice shows the forced prompt",
       ResRules(kChoiceRules),
       Asset::kPrompt,
       {},
       Shown::kForced,
       {}},
      {"force", ResRules(kForceRules), Asset::kPrompt, {}, Shown::kForced, {}},
      {"force, asset does not load",
       ResRules(kForceRules),
       Asset::kNone,
       {false},
       Shown::kNone,
       {}},
      {"ignore", ResRules(kIgnoreRules), Asset::kPrompt, {false}, Shown::kNone, {}},
      {"empty text",
       ResRules(""),
       Asset::kPrompt,
       {false},
       Shown::kNone,
       {"~update rules: not valid JSON: "}},
      {"no prompt component",
       ResRules(kChoiceRules),
       Asset::kNoComponent,
       {false},
       Shown::kUnfilled,
       {"the prompt asset \"UI_EM_Update\" holds no UI_EM_Update component"}},
  };
  Platform(PlatformType::GooglePlay);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (GameObject* prompt : Prompts()) brenvik::engine::Destroy(prompt);
    engine_.StepFrame(0.1);
    // Set directly, without a new launch, so the log is cleared by hand and rules parsed in one
    // row are still in memory in the next.
    asset_ = row.asset;
    answers_.clear();
    log_->Clear();
    UpdatePackageManager::CheckResVersion(row.data, Recorder());
    EXPECT_EQ(answers_, row.answers);
    EXPECT_EQ(WhatIsShown(), row.shown);
    const auto texts = log_->Texts();
    ASSERT_EQ(texts.size(), row.log.size()) << ::testing::PrintToString(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (row.log[i].starts_with("~")) {
        EXPECT_TRUE(texts[i].starts_with(row.log[i].substr(1))) << texts[i];
      } else {
        EXPECT_EQ(texts[i], row.log[i]);
      }
    }
    // The resource check leaves no trace in the preferences, whatever its outcome in these rows.
    // It therefore can't replace the app rules or mark the day as checked.
    EXPECT_FALSE(StoredOnDisk().HasKey("update_check_data"));
    EXPECT_FALSE(StoredOnDisk().HasKey("update_check_date"));
  }
}

TEST_F(GateTest, BothChecksShareTheParsedRules) {
  Platform(PlatformType::GooglePlay);
  UpdatePackageManager::CheckAppVersion(Rules(kIgnoreRules), Recorder());
  // The second text has no GooglePlay entry, so the answer is false. The result below holds just
  // the Amazon entry, which shows that new rules replace the earlier ones and are not merged with
  // them.
  UpdatePackageManager::CheckResVersion(
      ResRules(R"({"UpdateData": {"Amazon": {"3.0": "choice"}}})"), Recorder());
  const auto rules = UpdatePackageManager::UpdatePackageRemoteData();
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(rules->ToJson(), R"({"UpdateData":{"Amazon":{"3.0":"choice"}}})");
  EXPECT_EQ(answers_, (std::vector<bool>{false, false}));
}

TEST_F(GateTest, GetUpdateTypeWithoutRules) {
  // Asking before a check has run gives ignore, so a caller needs no test for parsed rules first.
  EXPECT_EQ(UpdatePackageManager::GetUpdateType(), EUpdatePackageType::ignore);
}

}  // namespace
