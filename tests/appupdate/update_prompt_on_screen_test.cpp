// Copyright 2026 The Brenvik Authors.
// The sample prompt asset shown over a loading screen, as the terminal view draws it and as its
// keys and `brenvik run --press` answer it.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "appupdate/ui_em_update.h"
#include "appupdate/update_package_manager.h"
#include "gate_test_world.h"
#include "platform/engine/game_object.h"
#include "platform/engine/ui.h"
#include "platform/engine/view.h"

namespace {

using brenvik::engine::GameObject;
using brenvik::engine::HeadlessView;
using brenvik::engine::LocalizeText;
using brenvik::engine::TerminalView;
using brenvik::engine::TerminalViewOptions;
using gate_test::GateWorld;

// Twenty cells for the whole range, so the value 0.5 set in the fixture fills ten of them.
constexpr const char* kBar = "[##########----------]  50%";
constexpr const char* kLoadingText = "Checking for updates";
// The "> " belongs to the drawn screen only; the plain log line shows the same title without it.
constexpr const char* kTitle = "> Update available";
constexpr const char* kMessage = "> A new version of the game is waiting for you on Google Play.";

// The loading screen: a canvas with the progress bar half full and its text.
class PromptOnScreenTest : public ::testing::Test {
 protected:
  // The body runs after world_ and view_ have been constructed, so the engine exists before the
  // first object is created. The bar is attached before the text, the order in which the expected
  // screens list them.
  PromptOnScreenTest() {
    GameObject* canvas = GameObject::Create("DownloadResUI");
    canvas->AddComponent<brenvik::engine::Canvas>();
    GameObject* bar = GameObject::Create("Progress");
    bar->AddComponent<brenvik::engine::Slider>()->set_value(0.5f);
    bar->SetParent(canvas, false);
    GameObject* text = GameObject::Create("Text");
    text->AddComponent<brenvik::engine::Text>()->set_text(kLoadingText);
    text->SetParent(canvas, false);
    loading_screen_ = canvas;
  }

  // Every call is appended, so a test sees how often the callback ran as well as with what flag.
  // The lambda holds `this` and must not run after the fixture is gone.
  UpdatePackageManager::CheckCallback Recorder() {
    return [this](bool flag) { answers_.push_back(flag); };
  }
  // The map has a single entry whose value is itself JSON text. The word is pasted in without
  // escaping, so it has to be plain: Rules("force") yields {"UpdateData": {"GooglePlay": {"1.0":
  // "force"}}}.
  static UpdatePackageManager::RemoteData Rules(const std::string& word) {
    return std::make_shared<const std::map<std::string, std::string>>(
        std::map<std::string, std::string>{
            {"KEY_FORCE_UPDATE_CONFIG",
             R"({"UpdateData": {"GooglePlay": {"1.0": ")" + word + R"("}}})"}});
  }

  GateWorld world_;
  HeadlessView view_;  // after the world: destroyed before its engine
  GameObject* loading_screen_ = nullptr;
  std::vector<bool> answers_;
};

TEST_F(PromptOnScreenTest, OptionalPromptIsDrawnBelowTheBarWithUpdateAndLaterKeys) {
  UpdatePackageManager::CheckAppVersion(Rules("choice"), Recorder());
  // The screen is compared after a frame has been stepped, since the check alone is not expected
  // to have drawn anything.
  world_.engine.StepFrame(0.1);
  EXPECT_EQ(view_.screen(), (std::vector<std::string>{kBar, kLoadingText, kTitle, kMessage,
                                                      "  [U] Update   [L] Later"}));
  // The prompt sits on top of the loading screen, its message filled and unbound.
  UI_EM_Update* prompt = GateWorld::Prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->gameObject()->parent(), loading_screen_);
  // The last sibling has index childCount() - 1, so this holds only while no other child follows
  // the prompt.
  EXPECT_EQ(prompt->gameObject()->GetSiblingIndex(), loading_screen_->childCount() - 1);
  EXPECT_EQ(prompt->content->gameObject()->GetComponent<LocalizeText>(), nullptr);

  // What a log that is not a terminal gets.
  EXPECT_EQ(view_.plain_lines().back(),
            "[ui] dialog: Update available / A new version of the game is waiting for you on "
            "Google Play.  [U] Update  [L] Later");

  // A small u here and a capital L further down: keys are matched without regard to case.
  EXPECT_TRUE(view_.PressKey('u'));
  EXPECT_EQ(GateWorld::OpenedLinks(), std::vector<std::string>{gate_test::kGooglePlayLink});
  // Opening the store is not an answer, so the callback has not run and the prompt can still be
  // answered with "later".
  EXPECT_TRUE(answers_.empty());
  world_.engine.StepFrame(0.1);
  EXPECT_EQ(view_.screen().size(), 5u);  // the update control leaves the prompt up

  EXPECT_TRUE(view_.PressKey('L'));
  // The answer arrives within PressKey itself, while the prompt leaves the screen only with the
  // next frame.
  EXPECT_EQ(answers_, std::vector<bool>{false});
  world_.engine.StepFrame(0.1);
  EXPECT_EQ(view_.screen(), (std::vector<std::string>{kBar, kLoadingText}));
  // With the prompt gone no control takes the key, and the answer recorded before must not be
  // repeated.
  EXPECT_FALSE(view_.PressKey('L'));
  EXPECT_EQ(answers_, std::vector<bool>{false});
  EXPECT_EQ(view_.plain_lines().back(), "[ui] dialog closed");
}

TEST_F(PromptOnScreenTest, ForcedPromptOffersOnlyTheUpdateKey) {
  UpdatePackageManager::CheckAppVersion(Rules("force"), Recorder());
  // A forced update is answered with true inside CheckAppVersion, before any frame is stepped. An
  // optional one leaves the callback waiting for the player.
  EXPECT_EQ(answers_, std::vector<bool>{true});
  world_.engine.StepFrame(0.1);
  EXPECT_EQ(view_.screen(),
            (std::vector<std::string>{kBar, kLoadingText, kTitle, kMessage, "  [U] Update"}));
  EXPECT_FALSE(view_.PressKey('L'));
  EXPECT_FALSE(view_.PressButtonByName("later"));
  // The update control keeps working after its first use: two presses give the two links expected
  // below, and the single true in answers_ stays as it was.
  EXPECT_TRUE(view_.PressKey('U'));
  EXPECT_TRUE(view_.PressKey('U'));
  world_.engine.StepFrames(3, 0.1);
  EXPECT_EQ(view_.screen().back(), "  [U] Update");
  EXPECT_EQ(GateWorld::OpenedLinks(),
            (std::vector<std::string>{gate_test::kGooglePlayLink, gate_test::kGooglePlayLink}));
  EXPECT_EQ(answers_, std::vector<bool>{true});
}

// `brenvik run --press later|update` answers the prompt once it is on screen.
TEST_F(PromptOnScreenTest, PressWhenShownAnswersThePromptByName) {
  struct Row {
    const char* press;
    std::vector<bool> answers;
    std::vector<std::string> links;
    bool prompt_stays;
  };
  // The "LATER" row shows that control names ignore case as well. Only "update" leaves the prompt
  // up, and it gives no answer.
  const Row rows[] = {
      {"later", {false}, {}, false},
      {"LATER", {false}, {}, false},
      {"update", {}, {gate_test::kGooglePlayLink}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.press);
    // The list of opened links grows across the rows, so the count taken here lets each row
    // compare just the links it added.
    const std::size_t links_before = GateWorld::OpenedLinks().size();
    answers_.clear();
    view_.PressWhenShown(row.press);
    // The press is requested before there is a prompt and has to survive this frame to be used
    // later.
    world_.engine.StepFrame(0.1);  // nothing to press yet
    UpdatePackageManager::CheckAppVersion(Rules("choice"), Recorder());
    EXPECT_TRUE(answers_.empty());
    world_.engine.StepFrame(0.1);  // shown, then pressed
    world_.engine.StepFrame(0.1);  // a pressed later control is gone at the end of its frame
    EXPECT_EQ(answers_, row.answers);
    const std::vector<std::string> links = GateWorld::OpenedLinks();
    EXPECT_EQ(
        std::vector<std::string>(links.begin() + static_cast<long>(links_before), links.end()),
        row.links);
    EXPECT_EQ(GateWorld::Prompt() != nullptr, row.prompt_stays);
    // Clears the prompt that the "update" row leaves behind; the frame after it lets the removal
    // take effect before the world is used again.
    if (UI_EM_Update* prompt = GateWorld::Prompt()) brenvik::engine::Destroy(prompt->gameObject());
    world_.engine.StepFrame(0.1);
  }
}

// Keys typed on a real terminal: U opens the store, L answers "later".
TEST_F(PromptOnScreenTest, TerminalTakesTheKeysOfBothControls) {
  // The master side plays the person typing and the slave side is the view's input. Output goes to
  // a separate pipe, so the drawn bytes can be collected apart from the keys.
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal";
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  {
    // The inner block destroys the terminal view while its descriptors are still open; they are
    // closed only after it.
    TerminalViewOptions options;
    options.out_fd = out[1];
    options.in_fd = slave;
    options.mode = TerminalViewOptions::Mode::kTerminal;
    TerminalView terminal(options);
    UpdatePackageManager::CheckAppVersion(Rules("choice"), Recorder());
    world_.engine.StepFrame(0.1);

    // One byte without a newline: a new terminal normally holds input until Enter, so this works
    // only if the view takes single keys.
    ASSERT_EQ(::write(master, "u", 1), 1);
    world_.engine.StepFrame(0.1);
    EXPECT_EQ(GateWorld::OpenedLinks(), std::vector<std::string>{gate_test::kGooglePlayLink});
    EXPECT_TRUE(answers_.empty());

    ASSERT_EQ(::write(master, "l", 1), 1);
    world_.engine.StepFrame(0.1);
    EXPECT_EQ(answers_, std::vector<bool>{false});
    world_.engine.StepFrame(0.1);
    EXPECT_EQ(GateWorld::Prompt(), nullptr);
  }
  ::close(out[1]);
  std::string drawn;
  char buffer[4096];
  // The loop ends when read returns 0, which needs every write end of the pipe closed; with out[1]
  // still open it would wait forever. Nothing empties the pipe while the view draws, so keep the
  // number of frames small.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) drawn.append(buffer, n);
  ::close(out[0]);
  ::close(master);
  ::close(slave);
  // The output is searched and not compared as a whole, so whatever else the view writes around
  // the text does not matter.
  EXPECT_NE(drawn.find(std::string(kMessage)), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("  [U] Update   [L] Later"), std::string::npos) << drawn;
}

}  // namespace
