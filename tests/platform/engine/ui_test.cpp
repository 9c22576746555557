// Copyright 2026 The Brenvik Authors.
#include "platform/engine/ui.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/prefab.h"

namespace brenvik::engine {
namespace {

// The shape of an update prompt: a message with a localisation binding and two buttons with
// labels, one of them hidden.
constexpr const char* kPromptPrefab = R"({
  "name": "UI_EM_Update",
  "children": [
    {"name": "Message", "components": [
      {"type": "Text", "fields": {"text": "A new version is on {0}."}},
      {"type": "LocalizeText", "fields": {"term": "update_message"}}]},
    {"name": "UpdateButton", "components": [{"type": "Button"}],
     "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "Update"}}]}]},
    {"name": "LateButton", "active": false, "components": [{"type": "Button", "fields": {}}],
     "children": [{"name": "Label", "components": [{"type": "Text", "fields": {"text": "Later"}}]}]},
    {"name": "Progress", "components": [{"type": "Slider", "fields": {"value": 2.5}}]}
  ]
})";

class UiTest : public ::testing::Test {
 protected:
  // Prefabs name their components by type, so the UI types have to be registered before anything
  // is instantiated. This runs before each test of the fixture, so registering again in the same
  // process must do no harm.
  void SetUp() override { RegisterUiComponents(); }

  // Parsing and instantiating are joined here, so a PrefabError from either step reaches the
  // caller.
  GameObject* Instantiate(const std::string& json) {
    return engine_.Instantiate(Prefab::Parse(json, "test.prefab"));
  }

  Engine engine_;
};

TEST(UiEventTest, HandlersRunInOrderAndCanBeRemoved) {
  UiEvent event;
  std::vector<int> calls;
  const auto first = event.AddListener([&] { calls.push_back(1); });
  const auto second = event.AddListener([&] { calls.push_back(2); });
  event.AddListener([&] { calls.push_back(3); });
  // 0 is the answer for a handler that was not added, so it can stand for "no listener". The count
  // below stays at 3, and removing id 0 returns false.
  EXPECT_EQ(event.AddListener(nullptr), 0);  // empty: not added
  EXPECT_EQ(event.listener_count(), 3);
  event.Invoke();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

  calls.clear();
  EXPECT_TRUE(event.RemoveListener(second));
  // An id works once: removing it again reports false and leaves the other handlers alone.
  EXPECT_FALSE(event.RemoveListener(second));
  EXPECT_FALSE(event.RemoveListener(0));
  event.Invoke();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));

  calls.clear();
  event.RemoveAllListeners();
  event.Invoke();  // no handler: nothing happens
  EXPECT_TRUE(calls.empty());
  // Ids handed out before RemoveAllListeners are no longer known afterwards.
  EXPECT_FALSE(event.RemoveListener(first));
}

TEST(UiEventTest, ChangesDuringInvokeApplyFromTheNextInvoke) {
  UiEvent event;
  std::vector<std::string> calls;
  // The first handler captures this by reference and reads it when invoked, by which time the real
  // id has been stored.
  UiEvent::ListenerId later = 0;
  event.AddListener([&] {
    calls.push_back("a");
    // In the first Invoke "b" still runs although it has just been removed, and "added" does not
    // run yet. The second Invoke gives "a" and "added", and adds one more handler that would show
    // only in a third.
    event.RemoveListener(later);
    event.AddListener([&] { calls.push_back("added"); });
  });
  later = event.AddListener([&] { calls.push_back("b"); });
  event.Invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  calls.clear();
  event.Invoke();
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "added"}));
}

TEST(UiEventTest, AnExceptionStopsTheRemainingHandlers) {
  UiEvent event;
  bool after = false;
  event.AddListener([] { throw std::runtime_error("boom"); });
  event.AddListener([&] { after = true; });
  // The exception reaches the caller of Invoke, and the handlers after the failing one are
  // skipped.
  EXPECT_THROW(event.Invoke(), std::runtime_error);
  EXPECT_FALSE(after);
}

TEST_F(UiTest, SliderValueIsClampedToZeroOne) {
  auto* slider = GameObject::Create("Bar")->AddComponent<Slider>();
  struct Row {
    float set;
    float expected;
  };
  // The rows run in order on one slider, and the last depends on the one before: NaN is ignored,
  // so the 0.25 just set must still be there. Infinities are clamped to the nearer end like other
  // values out of range.
  const Row rows[] = {{0.5f, 0.5f},
                      {-0.25f, 0.0f},
                      {1.0f, 1.0f},
                      {1.0001f, 1.0f},
                      {0.0333f, 0.0333f},
                      {std::numeric_limits<float>::infinity(), 1.0f},
                      {-std::numeric_limits<float>::infinity(), 0.0f},
                      {0.25f, 0.25f},
                      {std::numeric_limits<float>::quiet_NaN(), 0.25f}};  // NaN: unchanged
  for (const Row& row : rows) {
    SCOPED_TRACE(row.set);
    slider->set_value(row.set);
    EXPECT_FLOAT_EQ(slider->value(), row.expected);
  }
}

TEST_F(UiTest, ComponentsComeFromAPrefabWithTheirFields) {
  // One button in this prefab leaves out "fields" and the other gives an empty object; both forms
  // must load.
  GameObject* prompt = Instantiate(kPromptPrefab);
  ASSERT_NE(prompt, nullptr);
  GameObject* message = prompt->FindChild("Message");
  ASSERT_NE(message, nullptr);
  ASSERT_NE(message->GetComponent<Text>(), nullptr);
  EXPECT_EQ(message->GetComponent<Text>()->text(), "A new version is on {0}.");
  ASSERT_NE(message->GetComponent<LocalizeText>(), nullptr);
  EXPECT_EQ(message->GetComponent<LocalizeText>()->term(), "update_message");

  auto* progress = prompt->FindChild("Progress")->GetComponent<Slider>();
  ASSERT_NE(progress, nullptr);
  EXPECT_FLOAT_EQ(progress->value(), 1.0f);  // 2.5 clamped like any value set

  auto* update = prompt->FindChild("UpdateButton")->GetComponent<Button>();
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->Caption(), "Update");
  EXPECT_EQ(update->onClick.listener_count(), 0);  // a prefab wires nothing
  EXPECT_FALSE(prompt->FindChild("LateButton")->activeSelf());
  // An inactive object is still found by name and still has its components, so code can prepare a
  // hidden button before showing it.
  EXPECT_NE(prompt->FindChild("LateButton")->GetComponent<Button>(), nullptr);
}

TEST_F(UiTest, BadFieldsAreAPrefabError) {
  // The rows cover a value of the wrong kind, a misspelt field name, a null, and fields on
  // components that accept none of that name. Each must be refused, so that a typo in a prefab
  // does not pass unnoticed.
  const char* bad[] = {
      R"({"name": "x", "components": [{"type": "Text", "fields": {"text": 5}}]})",
      R"({"name": "x", "components": [{"type": "Text", "fields": {"txt": "typo"}}]})",
      R"({"name": "x", "components": [{"type": "Slider", "fields": {"value": "half"}}]})",
      R"({"name": "x", "components": [{"type": "LocalizeText", "fields": {"term": null}}]})",
      R"({"name": "x", "components": [{"type": "Button", "fields": {"onClick": "Quit"}}]})",
      R"({"name": "x", "components": [{"type": "Canvas", "fields": {"sortingOrder": 1}}]})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    EXPECT_THROW(Instantiate(json), PrefabError);
  }
}

TEST_F(UiTest, ButtonClickCallsItsHandlersInOrder) {
  GameObject* prompt = Instantiate(kPromptPrefab);
  auto* update = prompt->FindChild("UpdateButton")->GetComponent<Button>();
  std::vector<std::string> calls;
  update->onClick.AddListener([&] { calls.push_back("open store"); });
  update->onClick.AddListener([&] { calls.push_back("second"); });
  // Clicking twice shows that handlers stay registered after a call and keep their order.
  update->Click();
  update->Click();
  EXPECT_EQ(calls, (std::vector<std::string>{"open store", "second", "open store", "second"}));
}

TEST_F(UiTest, CaptionIsTheFirstShownLabelElseTheObjectName) {
  GameObject* go = GameObject::Create("QuitButton");
  auto* button = go->AddComponent<Button>();
  // With no label at all, the caption falls back to the name of the button's object.
  EXPECT_EQ(button->Caption(), "QuitButton");

  GameObject* hidden = GameObject::Create("Hidden");
  hidden->AddComponent<Text>()->set_text("Hidden label");
  hidden->SetParent(go, false);
  // A label on an inactive object is passed over even though it has text.
  hidden->SetActive(false);
  GameObject* empty = GameObject::Create("Empty");
  empty->AddComponent<Text>();  // no text
  empty->SetParent(go, false);
  // Neither child qualifies, one being hidden and the other having no text, so the object's name
  // is still used.
  EXPECT_EQ(button->Caption(), "QuitButton");

  GameObject* shown = GameObject::Create("Shown");
  shown->AddComponent<Text>()->set_text("Quit");
  shown->SetParent(go, false);
  // The new label comes after both others, yet it is the first that is active and has text.
  EXPECT_EQ(button->Caption(), "Quit");
}

TEST_F(UiTest, DestroyedLocalisationBindingLeavesTheText) {
  GameObject* prompt = Instantiate(kPromptPrefab);
  GameObject* message = prompt->FindChild("Message");
  // Only the binding component is destroyed, not its object. The removal is checked after a frame
  // step, and the text set in the meantime must survive that step.
  Destroy(message->GetComponent<LocalizeText>());
  message->GetComponent<Text>()->set_text("A new version is on App Store.");
  engine_.StepFrame(0.1);
  EXPECT_EQ(message->GetComponent<LocalizeText>(), nullptr);
  ASSERT_NE(message->GetComponent<Text>(), nullptr);
  EXPECT_EQ(message->GetComponent<Text>()->text(), "A new version is on App Store.");
}

// The expected order follows the hierarchy and not the time of creation: the nested canvas was
// created last but comes right after its parent. The kept one was created before the second but
// comes after it, and the inactive one is left out.
TEST_F(UiTest, ActiveCanvasesInTheEnginesOrder) {
  GameObject* first = GameObject::Create("First");
  auto* first_canvas = first->AddComponent<Canvas>();
  GameObject* inactive = GameObject::Create("Inactive");
  inactive->AddComponent<Canvas>();
  inactive->SetActive(false);
  GameObject* kept = GameObject::Create("Kept");
  auto* kept_canvas = kept->AddComponent<Canvas>();
  DontDestroyOnLoad(kept);  // the persistent scene comes last
  GameObject* second = GameObject::Create("Second");
  auto* second_canvas = second->AddComponent<Canvas>();
  GameObject* nested = GameObject::Create("Nested");
  auto* nested_canvas = nested->AddComponent<Canvas>();
  nested->SetParent(first, false);

  EXPECT_EQ(FindActiveCanvases(),
            (std::vector<Canvas*>{first_canvas, nested_canvas, second_canvas, kept_canvas}));

  // Destroying the parent takes the nested canvas with it, so two entries vanish from the list
  // after the step.
  Destroy(first);
  engine_.StepFrame(0.1);
  EXPECT_EQ(FindActiveCanvases(), (std::vector<Canvas*>{second_canvas, kept_canvas}));
}

// With no engine alive the search gives an empty list instead of throwing, so callers need no
// check beforehand.
TEST(UiWithoutEngineTest, NoCanvasesWithoutAnEngine) { EXPECT_TRUE(FindActiveCanvases().empty()); }

}  // namespace
}  // namespace brenvik::engine
