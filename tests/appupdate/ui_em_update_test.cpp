// Copyright 2026 The Brenvik Authors.
#include "appupdate/ui_em_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appupdate/update_package_manager.h"
#include "core/platform_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/engine/ui.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brenvik::engine::AppEnvironment;
using brenvik::engine::AppEnvironmentOptions;
using brenvik::engine::Application;
using brenvik::engine::BuildSettings;
using brenvik::engine::Button;
using brenvik::engine::Canvas;
using brenvik::engine::Engine;
using brenvik::engine::GameObject;
using brenvik::engine::LocalizeText;
using brenvik::engine::Prefab;
using brenvik::engine::PrefabError;
using brenvik::engine::Ref;
using brenvik::engine::ScopedLogCapture;
using brenvik::engine::Text;
using Brenvik::Framework::Core::Platform::PlatformManager;

// Drives UpdatePackageManager::ShowUpdateUI with prefab texts written in the tests and checks the
// prompt that results. The fixture's loader parses asset_, the gate places and fills the prompt,
// and the tests press its buttons or call its handlers directly. Results come back through
// answers_, the recorded links and the captured log. Because destruction waits for the end of a
// frame, tests step the engine before expecting an object to be gone. Platform and gate state is
// static, so it is reset around each test.
constexpr const char* kGooglePlayLink = "https://play.example/details?id=com.example.game";
constexpr const char* kAmazonLink = "https://amazon.example/dp/B0EXAMPLE1";

// The prompt asset with `text` as its message.
std::string PromptPrefab(const std::string& text = "A new version is on {0}.") {
  // The message goes through the JSON library's dump, which adds the quotes and escapes, so any
  // valid text can be inserted. LateButton starts inactive, so a test that sees it shown knows the
  // gate turned it on.
  return R"({
  "name": "UI_EM_Update",
  "components": [{"type": "UI_EM_Update", "fields": {
    "content": "Message", "obj_Late": "LateButton", "obj_Update": "UpdateButton",
    "obj_Force": "ForceMark"}}],
  "children": [
    {"name": "Message", "components": [
      {"type": "Text", "fields": {"text": )" +
         nlohmann::json(text).dump() + R"(}},
      {"type": "LocalizeText", "fields": {"term": "update_message"}}]},
    {"name": "UpdateButton", "components": [{"type": "Button"}]},
    {"name": "LateButton", "active": false, "components": [{"type": "Button"}]},
    {"name": "ForceMark"}
  ]
})";
}

using brenvik::test_support::TempDir;

// An engine, an app environment that records opened links, a GooglePlay platform info and a
// prompt loader that answers the asset a test sets (or nothing).
class PromptTest : public ::testing::Test {
 protected:
  // Component types are registered before any prefab is instantiated, since prefabs name them by
  // string. The gate is reset before the loader is installed, because a reset also drops the
  // loader.
  void SetUp() override {
    brenvik::engine::RegisterUiComponents();
    UI_EM_Update::Register();
    BuildSettings::Clear();
    BuildSettings::Set("Store.AppStoreLink", "https://apps.example/app/id100");
    BuildSettings::Set("Store.GooglePlayLink", kGooglePlayLink);
    BuildSettings::Set("Store.AmazonLink", kAmazonLink);
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
    AppEnvironmentOptions options;
    options.app_folder = dir_ / "app";
    options.data_folder = dir_ / "data";
    options.open_urls_externally = false;
    environment_ = std::make_unique<AppEnvironment>(std::move(options));
    UpdatePackageManager::ResetForTesting();
    UpdatePackageManager::SetPromptLoaderForTesting(
        [this](const std::string& key) -> std::shared_ptr<const Prefab> {
          // Recorded before the asset check, so a load that yields nothing is counted too.
          loaded_keys_.push_back(key);
          if (!asset_) return nullptr;
          return std::make_shared<Prefab>(Prefab::Parse(*asset_, "UI_EM_Update.prefab"));
        });
    platform_ = GameObject::Create("Platform")->AddComponent<PlatformManager>();
    platform_->TargetPlatform = PlatformType::GooglePlay;
  }
  // The loader lambda captures this fixture, so the gate is reset here, while the fixture still
  // exists. The platform name, link and build settings are static and would otherwise reach the
  // next test.
  void TearDown() override {
    UpdatePackageManager::ResetForTesting();
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
    BuildSettings::Clear();
  }

  // With no parent the canvas stays at the scene root. Creation order matters to the placement
  // tests, which rely on the order of objects in the hierarchy.
  GameObject* AddCanvas(const std::string& name, GameObject* parent = nullptr) {
    GameObject* canvas = GameObject::Create(name);
    canvas->AddComponent<Canvas>();
    if (parent != nullptr) canvas->SetParent(parent);
    return canvas;
  }

  // Appends instead of overwriting, so a test can tell one answer from two and see their order.
  UpdatePackageManager::CheckCallback Recorder() {
    return [this](bool flag) { answers_.push_back(flag); };
  }

  // Finds the prompt by type, so an earlier prompt must be destroyed and a frame stepped first, or
  // the old one may be returned. The result is null when nothing was shown.
  UI_EM_Update* Show(EUpdateType type, EUpdatePackageType sub_type) {
    UpdatePackageManager::ShowUpdateUI(type, sub_type, Recorder());
    return brenvik::engine::FindFirstObjectByType<UI_EM_Update>();
  }

  // Expects the Button on the control itself; a button on a child has to be looked up and clicked
  // separately.
  static void Press(const Ref<GameObject>& control) { control->GetComponent<Button>()->Click(); }
  static std::vector<std::string> Opened() { return Application::OpenedUrlsForTesting(); }

  // Members are destroyed in reverse order: the environment goes before the temporary folder it
  // uses, and the engine goes last, after everything that refers to its objects.
  Engine engine_;
  ScopedLogCapture log_;
  TempDir dir_;
  std::unique_ptr<AppEnvironment> environment_;
  PlatformManager* platform_ = nullptr;
  std::optional<std::string> asset_ = PromptPrefab();
  std::vector<std::string> loaded_keys_;
  std::vector<bool> answers_;
};

TEST_F(PromptTest, WiringAndAnswersByKindAndType) {
  struct Row {
    EUpdateType type;
    EUpdatePackageType sub_type;
    bool later_shown;
    int update_handlers;  // on onComplete
    int later_handlers;   // on onOpenGame
    std::vector<bool> answers;
  };
  // A value outside the named kinds, to reach the fallback path. The rows below expect it to
  // behave like ignore.
  const auto other_type = static_cast<EUpdatePackageType>(7);
  // The sub type alone decides whether the later control shows: hidden for force, shown otherwise.
  // Handlers and answers depend on both values. App with choice binds one handler to each event
  // and answers nothing yet, while Res with force binds none and answers true at once. Count and
  // -1 bind and answer nothing.
  const Row rows[] = {
      {EUpdateType::App, EUpdatePackageType::force, false, 1, 0, {}},
      {EUpdateType::App, EUpdatePackageType::choice, true, 1, 1, {}},
      {EUpdateType::App, EUpdatePackageType::ignore, true, 0, 0, {false}},
      {EUpdateType::App, other_type, true, 0, 0, {false}},
      {EUpdateType::Res, EUpdatePackageType::force, false, 0, 0, {true}},
      {EUpdateType::Res, EUpdatePackageType::choice, true, 0, 0, {}},
      {EUpdateType::Res, EUpdatePackageType::ignore, true, 0, 0, {false}},
      {EUpdateType::Res, other_type, true, 0, 0, {false}},
      {EUpdateType::Count, EUpdatePackageType::force, false, 0, 0, {}},
      {EUpdateType::Count, EUpdatePackageType::choice, true, 0, 0, {}},
      {EUpdateType::Count, EUpdatePackageType::ignore, true, 0, 0, {}},
      {static_cast<EUpdateType>(-1), EUpdatePackageType::ignore, true, 0, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(row.type) << ", subType "
                                      << static_cast<int>(row.sub_type));
    answers_.clear();
    UI_EM_Update* prompt = Show(row.type, row.sub_type);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->content->text(), "A new version is on Google Play.");
    EXPECT_EQ(prompt->obj_Late->activeSelf(), row.later_shown);
    EXPECT_EQ(prompt->onComplete.listener_count(), row.update_handlers);
    EXPECT_EQ(prompt->onOpenGame.listener_count(), row.later_handlers);
    EXPECT_EQ(answers_, row.answers);
    // Removes this row's prompt for good, so that Show in the next row cannot return it.
    brenvik::engine::Destroy(prompt->gameObject());
    engine_.StepFrame(0.1);
  }
  // Showing a prompt opens no link by itself; that takes a press.
  EXPECT_TRUE(Opened().empty());
}

TEST_F(PromptTest, ForcedPromptOpensTheStoreAtEveryPressAndNeverAnswers) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
  ASSERT_NE(prompt, nullptr);
  Press(prompt->obj_Update);
  Press(prompt->obj_Update);
  EXPECT_EQ(Opened(), (std::vector<std::string>{kGooglePlayLink, kGooglePlayLink}));
  // Several frames pass so that a destruction queued by either press would have taken effect
  // before the check.
  engine_.StepFrames(3, 0.1);
  EXPECT_EQ(brenvik::engine::FindFirstObjectByType<UI_EM_Update>(), prompt);
  EXPECT_TRUE(answers_.empty());
}

TEST_F(PromptTest, StoreLinkIsReadAtThePress) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
  ASSERT_NE(prompt, nullptr);
  // Changes the platform after the prompt exists. The next press opens the Amazon link, which
  // shows that the link was not stored when the handler was bound.
  platform_->TargetPlatform = PlatformType::Amazon;
  Press(prompt->obj_Update);
  // A store name override takes precedence over TargetPlatform, so the link now comes from nowLink
  // although the platform is still Amazon.
  PlatformManager::storeName = "Side Store";
  PlatformManager::nowLink = "https://side.example/game";
  Press(prompt->obj_Update);
  PlatformManager::nowLink.reset();  // override on, no link: an empty link is handed over
  Press(prompt->obj_Update);
  EXPECT_EQ(Opened(), (std::vector<std::string>{kAmazonLink, "https://side.example/game", ""}));
  // The name was filled in when the prompt was made, not later.
  EXPECT_EQ(prompt->content->text(), "A new version is on Google Play.");
}

TEST_F(PromptTest, MissingLinkSettingIsLoggedNotRaisedFromThePress) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
  ASSERT_NE(prompt, nullptr);
  // Cleared after the prompt is shown, so the missing setting is first met inside the press. The
  // error must end in the log and not escape through Click.
  BuildSettings::Clear();
  EXPECT_NO_THROW(Press(prompt->obj_Update));
  EXPECT_TRUE(Opened().empty());
  ASSERT_FALSE(log_->Texts(brenvik::engine::LogLevel::kError).empty());
  EXPECT_TRUE(log_->Texts(brenvik::engine::LogLevel::kError)
                  .front()
                  .starts_with("[AppUpdate] cannot open the store page: "));
}

TEST_F(PromptTest, LaterControlAnswersOnceAndThePromptGoesAtTheEndOfTheFrame) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::choice);
  ASSERT_NE(prompt, nullptr);
  // A Ref turns false once its object is destroyed, so it can be tested after the frame, when the
  // raw prompt pointer may no longer be used.
  Ref<GameObject> root = prompt->gameObject();
  Press(prompt->obj_Update);  // opens the store, answers nothing, the prompt stays
  EXPECT_TRUE(answers_.empty());
  EXPECT_EQ(Opened(), std::vector<std::string>{kGooglePlayLink});

  Press(prompt->obj_Late);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_TRUE(root);  // still there in this frame
  // The prompt still exists until the frame ends, so a second press or a direct call can still
  // reach it. Neither may add another answer.
  Press(prompt->obj_Late);
  prompt->OnLateGame();
  EXPECT_EQ(answers_, std::vector<bool>{false});
  engine_.StepFrame(0.1);
  EXPECT_FALSE(root);
  EXPECT_EQ(brenvik::engine::FindFirstObjectByType<UI_EM_Update>(), nullptr);
}

TEST_F(PromptTest, LaterControlOfAnUnwiredPromptOnlyRemovesIt) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::ignore);
  ASSERT_NE(prompt, nullptr);
  // The ignore kind answered while the prompt was being shown and bound no later handler. The
  // press below therefore adds no second false and just removes the prompt.
  EXPECT_EQ(answers_, std::vector<bool>{false});
  Ref<GameObject> root = prompt->gameObject();
  Press(prompt->obj_Late);
  EXPECT_EQ(answers_, std::vector<bool>{false});
  engine_.StepFrame(0.1);
  EXPECT_FALSE(root);
}

TEST_F(PromptTest, EventHandlersRunInOrderThenThePromptIsDestroyed) {
  // This type binds no handlers of its own, so the recorded calls come solely from the listeners
  // added here.
  UI_EM_Update* prompt = Show(EUpdateType::Count, EUpdatePackageType::ignore);
  ASSERT_NE(prompt, nullptr);
  std::vector<std::string> calls;
  prompt->onOpenGame.AddListener([&] {
    // Notes whether destruction was already requested when the handler ran. The expected "late
    // first" proves that handlers run before the prompt is marked for destruction.
    calls.push_back(prompt->gameObject()->IsPendingDestroy() ? "late after" : "late first");
  });
  prompt->onOpenGame.AddListener([&] { calls.push_back("late second"); });
  prompt->onComplete.AddListener([&] { calls.push_back("update"); });
  prompt->OnUpdateGame();
  prompt->OnLateGame();
  EXPECT_EQ(calls, (std::vector<std::string>{"update", "late first", "late second"}));
  EXPECT_TRUE(prompt->gameObject()->IsPendingDestroy());
}

TEST_F(PromptTest, MessageGetsTheStoreNameAndLosesItsBinding) {
  struct Row {
    std::string text;
    std::string store_name;  // the override; empty: by TargetPlatform
    std::string shown;
  };
  // Each exact {0} is replaced and all other text is kept, with no brace escaping. In "{{0}} {0 }
  // {1}" the inner {0} becomes Google Play and its outer braces remain, while {0 } and {1} do not
  // match.
  const Row rows[] = {
      {"Update on {0}.", "", "Update on Google Play."},
      {"{0} has it. Open {0}!", "", "Google Play has it. Open Google Play!"},
      {"{0}{0}", "", "Google PlayGoogle Play"},
      {"No placeholder here.", "", "No placeholder here."},
      {"{{0}} {0 } {1}", "", "{Google Play} {0 } {1}"},
      {"", "", ""},
      {"Get it on {0}", "{0}", "Get it on {0}"},      // the inserted name is not searched again
      {"更新：{0}", "Android", "更新：Google Play"},  // "Android" leaves the override off
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    PlatformManager::storeName = row.store_name;
    asset_ = PromptPrefab(row.text);
    UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->content->text(), row.shown);
    // The binding can still be fetched here because its destruction is only pending. Removing it
    // keeps localization from writing over the filled text later.
    LocalizeText* binding = prompt->content->gameObject()->GetComponent<LocalizeText>();
    ASSERT_NE(binding, nullptr);
    EXPECT_TRUE(binding->IsPendingDestroy());
    // Taken before the frame step, since the raw pointer cannot be used once the component is
    // gone.
    Ref<LocalizeText> binding_ref = binding;
    brenvik::engine::Destroy(prompt->gameObject());
    engine_.StepFrame(0.1);
    EXPECT_FALSE(binding_ref);
  }
}

TEST_F(PromptTest, BindingGoesAtTheEndOfTheFrameAndTheLabelStays) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
  ASSERT_NE(prompt, nullptr);
  // Watches the component alone: after one frame the Ref must be empty while the label on the same
  // object survives with its text.
  Ref<LocalizeText> binding = prompt->content->gameObject()->GetComponent<LocalizeText>();
  EXPECT_TRUE(binding);
  engine_.StepFrame(0.1);
  EXPECT_FALSE(binding);
  EXPECT_TRUE(prompt->content);
  EXPECT_EQ(prompt->content->text(), "A new version is on Google Play.");
}

TEST_F(PromptTest, PlacedUnderTheFirstActiveCanvasAsItsLastChild) {
  // The inactive canvas is created first on purpose, so a search that ignored the active state
  // would pick it and fail the test.
  GameObject* hidden = AddCanvas("Hidden");
  hidden->SetActive(false);
  GameObject* first = AddCanvas("First");
  GameObject::Create("Existing")->SetParent(first);
  GameObject::Create("Existing2")->SetParent(first);
  GameObject* second = AddCanvas("Second");
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
  ASSERT_NE(prompt, nullptr);
  GameObject* root = prompt->gameObject();
  EXPECT_EQ(root->parent(), first);
  // The two existing children hold indexes 0 and 1, so the last place is 2.
  EXPECT_EQ(root->GetSiblingIndex(), 2);
  EXPECT_EQ(first->childCount(), 3);
  EXPECT_EQ(second->childCount(), 0);
  EXPECT_EQ(hidden->childCount(), 0);

  // The next prompt goes on top of the first one.
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
  // The first prompt was not destroyed, so the canvas now holds two existing children and two
  // prompts, with the newer one at index 3.
  EXPECT_EQ(first->childCount(), 4);
  EXPECT_EQ(first->GetChild(3)->name(), "UI_EM_Update");
  EXPECT_NE(first->GetChild(3), root);
}

TEST_F(PromptTest, NestedCanvasListedInHierarchyOrder) {
  // UiRoot comes before Later in the scene, so its nested canvas is met first even though it sits
  // one level deeper.
  GameObject* ui_root = GameObject::Create("UiRoot");
  GameObject* nested = AddCanvas("Nested", ui_root);
  AddCanvas("Later");
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::choice);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->gameObject()->parent(), nested);
}

TEST_F(PromptTest, WithoutACanvasThePromptStaysAtTheRoot) {
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::force);
  ASSERT_NE(prompt, nullptr);
  GameObject* root = prompt->gameObject();
  EXPECT_EQ(root->parent(), nullptr);
  // With no canvas to attach to, the prompt is still usable in the active scene, and the lack of a
  // canvas is not logged as an error.
  EXPECT_EQ(root->scene(), engine_.GetActiveScene());
  EXPECT_TRUE(log_->Texts(brenvik::engine::LogLevel::kError).empty());
}

TEST_F(PromptTest, ACanvasInsideThePromptLeavesItAtTheRoot) {
  // The sole canvas in the scene belongs to the prompt's own root. An object cannot be its own
  // parent, so the gate has to leave the prompt where it is and still fill in its message.
  asset_ = R"({"name": "UI_EM_Update", "components": [
      {"type": "Canvas"},
      {"type": "UI_EM_Update", "fields": {"content": "Message", "obj_Late": "Later"}}],
    "children": [{"name": "Message", "components": [{"type": "Text", "fields": {"text": "{0}"}}]},
                 {"name": "Later"}]})";
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::choice);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->gameObject()->parent(), nullptr);
  EXPECT_EQ(prompt->content->text(), "Google Play");
  EXPECT_TRUE(log_->Texts(brenvik::engine::LogLevel::kError).empty());
}

TEST_F(PromptTest, AssetThatDoesNotLoadAnswersFalseAndShowsNothing) {
  asset_.reset();
  // These include pairs that behave differently once the asset loads: Res with force would answer
  // true, and Count with ignore would not answer. A failed load overrides both with a single
  // false.
  for (auto [type, sub_type] : {std::pair{EUpdateType::App, EUpdatePackageType::force},
                                std::pair{EUpdateType::App, EUpdatePackageType::choice},
                                std::pair{EUpdateType::Res, EUpdatePackageType::force},
                                std::pair{EUpdateType::Count, EUpdatePackageType::ignore}}) {
    answers_.clear();
    UpdatePackageManager::ShowUpdateUI(type, sub_type, Recorder());
    EXPECT_EQ(answers_, std::vector<bool>{false});
  }
  // Four calls give four loads, so a failure is not remembered and the loader is asked again each
  // time.
  EXPECT_EQ(loaded_keys_.size(), 4u);
  EXPECT_EQ(loaded_keys_.front(), "UI_EM_Update");
  // Looks for a Text instead of the prompt component, to show that no part of the asset was
  // instantiated.
  EXPECT_EQ(brenvik::engine::FindFirstObjectByType<Text>(), nullptr);
}

TEST_F(PromptTest, PromptWithoutTheComponentRaisesAndStaysAsPlaced) {
  GameObject* canvas = AddCanvas("Canvas");
  asset_ = R"({"name": "UI_EM_Update", "children": [
      {"name": "Message", "components": [
        {"type": "Text", "fields": {"text": "{0}"}}, {"type": "LocalizeText"}]}]})";
  EXPECT_THROW(
      UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::choice, Recorder()),
      UpdatePromptError);
  EXPECT_TRUE(answers_.empty());
  // Placement happens before the component lookup, so the object is already under the canvas when
  // the error is raised. The message keeps its {0} and its binding because filling comes later.
  ASSERT_EQ(canvas->childCount(), 1);
  GameObject* prompt = canvas->GetChild(0);
  EXPECT_EQ(prompt->name(), "UI_EM_Update");
  GameObject* message = prompt->FindChild("Message");
  EXPECT_EQ(message->GetComponent<Text>()->text(), "{0}");
  EXPECT_FALSE(message->GetComponent<LocalizeText>()->IsPendingDestroy());
  // A frame passes to show that the failure did not queue the placed object for destruction
  // either.
  engine_.StepFrame(0.1);
  EXPECT_FALSE(prompt->IsDestroyed());
}

TEST_F(PromptTest, ComponentIsFoundOnTheRootOrAnActiveDescendantOnly) {
  // The component sits on Panel, yet its references are written as paths from the prefab root,
  // hence Panel/Message.
  const std::string component =
      R"({"type": "UI_EM_Update", "fields": {"content": "Panel/Message", "obj_Late": "Panel/Later"}})";
  auto asset = [&](bool active) {
    return std::string(R"({"name": "UI_EM_Update", "children": [{"name": "Panel", "active": )") +
           (active ? "true" : "false") + R"(, "components": [)" + component + R"(],
        "children": [{"name": "Message", "components": [{"type": "Text", "fields": {"text": "{0}"}}]},
                     {"name": "Later"}]}]})";
  };
  asset_ = asset(true);
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::ignore);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->content->text(), "Google Play");

  // The first prompt is still in the scene at this point. The error therefore also shows that the
  // lookup stays within the new instance and does not accept a component found elsewhere.
  asset_ = asset(false);
  EXPECT_THROW(
      UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::ignore, nullptr),
      UpdatePromptError);
}

TEST_F(PromptTest, UnsetTextOrLaterControlRaisesBeforeFillingAnything) {
  struct Row {
    const char* fields;
    const char* message;
  };
  // A field can be unset by being absent or by being null. Both pass instantiation and are caught
  // by the gate's own check, which names the field and the object.
  const Row rows[] = {
      {R"({"obj_Late": "Later"})", "UI_EM_Update \"UI_EM_Update\": content is not set"},
      {R"({"content": "Message", "obj_Late": null})",
       "UI_EM_Update \"UI_EM_Update\": obj_Late is not set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    asset_ = std::string(
                 R"({"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update", "fields": )") +
             row.fields + R"(}], "children": [
        {"name": "Message", "components": [{"type": "Text", "fields": {"text": "{0}"}},
                                           {"type": "LocalizeText"}]},
        {"name": "Later"}]})";
    // Caught by hand because the exact message is compared; ADD_FAILURE covers the case where
    // nothing is thrown.
    try {
      UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::choice, Recorder());
      ADD_FAILURE() << "no error";
    } catch (const UpdatePromptError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
    // The instance outlives the error, so the test can confirm that text, binding, handlers and
    // answers are all untouched. It is then destroyed to keep the next row's search clean.
    UI_EM_Update* prompt = brenvik::engine::FindFirstObjectByType<UI_EM_Update>();
    ASSERT_NE(prompt, nullptr);
    GameObject* message = prompt->gameObject()->FindChild("Message");
    EXPECT_EQ(message->GetComponent<Text>()->text(), "{0}");
    EXPECT_FALSE(message->GetComponent<LocalizeText>()->IsPendingDestroy());
    EXPECT_EQ(prompt->onOpenGame.listener_count(), 0);
    EXPECT_TRUE(answers_.empty());
    brenvik::engine::Destroy(prompt->gameObject());
    engine_.StepFrame(0.1);
  }
}

TEST_F(PromptTest, BadPrefabFieldsFailTheInstantiation) {
  struct Row {
    const char* fields;
  };
  // These are errors in the asset itself, so they surface as PrefabError, unlike an unset
  // reference, which raises UpdatePromptError.
  const Row rows[] = {
      {R"({"contents": "Message"})"},  // unknown field
      {R"({"content": "Missing"})"},   // names no object
      {R"({"content": "Later"})"},     // an object without a Text
      {R"({"obj_Late": 3})"},          // not a reference
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    asset_ = std::string(
                 R"({"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update", "fields": )") +
             row.fields + R"(}], "children": [
        {"name": "Message", "components": [{"type": "Text"}]}, {"name": "Later"}]})";
    EXPECT_THROW(
        UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr),
        PrefabError);
  }
  // Checked once after all rows; a prompt left behind by any of the four failures would be found
  // here.
  EXPECT_EQ(brenvik::engine::FindFirstObjectByType<UI_EM_Update>(), nullptr);
}

TEST_F(PromptTest, ControlsWithoutBindingsAreSkipped) {
  // No obj_Update: nothing is bound to an update control, the rest works.
  asset_ = R"({"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update", "fields": {
      "content": "Message", "obj_Late": "Later"}}], "children": [
      {"name": "Message", "components": [{"type": "Text", "fields": {"text": "{0}"}}]},
      {"name": "Later", "children": [{"name": "Inner", "active": false,
                                      "components": [{"type": "Button"}]}]}]})";
  // Choice is used because it binds both events, so the missing update control is passed over
  // while the later control still has to work.
  UI_EM_Update* prompt = Show(EUpdateType::App, EUpdatePackageType::choice);
  ASSERT_NE(prompt, nullptr);
  // The later control's button may sit below obj_Late, hidden ones included.
  prompt->obj_Late->FindChild("Inner")->GetComponent<Button>()->Click();
  // The false shows that the handler was bound to a button found below obj_Late, although that
  // button's object is inactive.
  EXPECT_EQ(answers_, std::vector<bool>{false});
}

TEST_F(PromptTest, DefaultLoaderWithoutACatalogSystemAnswersFalse) {
  // Null brings back the default loader, which goes through the catalog system. This fixture
  // starts none, so the outcome is the same single false as for an asset that does not load.
  UpdatePackageManager::SetPromptLoaderForTesting(nullptr);
  UpdatePackageManager::ShowUpdateUI(EUpdateType::App, EUpdatePackageType::choice, Recorder());
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(brenvik::engine::FindFirstObjectByType<UI_EM_Update>(), nullptr);
}

TEST_F(PromptTest, RegisteredForPrefabs) {
  // Depends on the Register call in SetUp, which lets a prefab name this component type.
  EXPECT_TRUE(brenvik::engine::ComponentRegistry::Contains("UI_EM_Update"));
}

}  // namespace
