// Copyright 2026 The Brenvik Authors.
#include "platform/engine/view.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/file_system.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log_sinks.h"
#include "platform/engine/ui.h"
#include "support/temp_dir.h"

namespace brenvik::engine {
namespace {

using Lines = std::vector<std::string>;

// The loading screen of the start-up scene: a canvas with the bar and the download line.
struct LoadingScreen {
  GameObject* canvas;
  Slider* bar;
  Text* line;
};

// Leaves both components at their defaults: no test sets the bar before its first frame, and the
// history test expects that frame to show 0. The text starts empty, so it adds no label until a
// test sets it.
LoadingScreen MakeLoadingScreen() {
  GameObject* canvas = GameObject::Create("Canvas");
  canvas->AddComponent<Canvas>();
  GameObject* bar = GameObject::Create("Progress");
  bar->SetParent(canvas, false);
  GameObject* line = GameObject::Create("ShowText");
  line->SetParent(canvas, false);
  return {canvas, bar->AddComponent<Slider>(), line->AddComponent<Text>()};
}

GameObject* AddChild(GameObject* parent, std::string name) {
  GameObject* child = GameObject::Create(std::move(name));
  // A null parent leaves the object at the root of the scene, which is how tests place a label or
  // a panel outside any canvas.
  if (parent != nullptr) child->SetParent(parent, false);
  return child;
}

Text* AddLabel(GameObject* parent, std::string name, std::string text) {
  auto* label = AddChild(parent, std::move(name))->AddComponent<Text>();
  label->set_text(std::move(text));
  return label;
}

// The caption is a separate Text on a child object, not a field of the button, so a capture has to
// look below the button to find it.
Button* AddButton(GameObject* parent, std::string name, std::string caption) {
  GameObject* go = AddChild(parent, std::move(name));
  auto* button = go->AddComponent<Button>();
  // An empty caption adds no child at all, leaving a button without any Text below it.
  if (!caption.empty()) AddLabel(go, "Label", std::move(caption));
  return button;
}

// An update prompt placed as the canvas's last child, as the update gate places it.
struct Prompt {
  // Destroying this object takes the message and both buttons with it.
  GameObject* root;
  Button* update;
  Button* later;
};

// The braces in the return evaluate left to right, so the update button becomes a child before the
// later button. Tests rely on that order when they read buttons[0] as "Update". The message hangs
// directly under the root, not under a button, which lets a capture tell it from a caption.
Prompt MakePrompt(GameObject* canvas, std::string message = "A new version is on App Store.") {
  GameObject* root = AddChild(canvas, "UI_EM_Update");
  AddLabel(root, "Message", std::move(message));
  return {root, AddButton(root, "UpdateButton", "Update"), AddButton(root, "LateButton", "Later")};
}

class ViewTest : public ::testing::Test {
 protected:
  // Built afresh for each test, so no scene object carries over. The creation helpers take no
  // engine argument and work on the current one, so it has to exist before any of them is called.
  Engine engine_;
};

// Goes from scene to snapshot to drawn lines. The same Text component can end up as a label, a
// dialog message or a button caption, depending on where it sits in the tree.
TEST_F(ViewTest, CapturesBarLabelsAndDialog) {
  LoadingScreen screen = MakeLoadingScreen();
  screen.bar->set_value(0.4f);
  screen.line->set_text("1.50M/20.00M (0.75M/s)");
  AddLabel(nullptr, "EmptyLabel", "");  // empty texts are not drawn
  Prompt prompt = MakePrompt(screen.canvas);

  UiSnapshot ui = CaptureUi(engine_);
  ASSERT_TRUE(ui.progress.has_value());
  EXPECT_FLOAT_EQ(*ui.progress, 0.4f);
  EXPECT_EQ(ui.labels, Lines{"1.50M/20.00M (0.75M/s)"});
  ASSERT_TRUE(ui.dialog.has_value());
  EXPECT_EQ(ui.dialog->message, Lines{"A new version is on App Store."});
  // Fatal on purpose: the checks below index into the vector.
  ASSERT_EQ(ui.dialog->buttons.size(), 2u);
  EXPECT_EQ(ui.dialog->buttons[0].key, 'U');
  EXPECT_EQ(ui.dialog->buttons[0].caption, "Update");
  EXPECT_EQ(ui.dialog->buttons[0].name, "UpdateButton");
  EXPECT_EQ(ui.dialog->buttons[1].key, 'L');
  EXPECT_EQ(ui.dialog->buttons[1].caption, "Later");

  // The bar has 20 cells, so 0.4 fills 8 of them, and the percentage is padded to three digits.
  // The bar comes first, then the labels, then the dialog with "> " before its message.
  EXPECT_EQ(RenderLines(ui, 80),
            (Lines{"[########------------]  40%", "1.50M/20.00M (0.75M/s)",
                   "> A new version is on App Store.", "  [U] Update   [L] Later"}));

  // A hidden later control leaves the forced prompt's single button.
  prompt.later->gameObject()->SetActive(false);
  // The earlier snapshot still lists both buttons, so the scene has to be captured again to see
  // the change.
  ui = CaptureUi(engine_);
  ASSERT_TRUE(ui.dialog.has_value());
  ASSERT_EQ(ui.dialog->buttons.size(), 1u);
  EXPECT_EQ(ui.dialog->buttons[0].caption, "Update");
}

// With nothing to show, the renderer returns no lines at all, not blank ones.
TEST_F(ViewTest, EmptySceneGivesAnEmptySnapshot) {
  EXPECT_EQ(CaptureUi(engine_), UiSnapshot{});
  EXPECT_TRUE(RenderLines(UiSnapshot{}, 80).empty());
}

TEST_F(ViewTest, InactiveAndDestroyedPartsAreNotDrawn) {
  LoadingScreen screen = MakeLoadingScreen();
  screen.line->set_text("visible");
  GameObject* hidden = AddChild(screen.canvas, "Hidden");
  AddLabel(hidden, "Inner", "hidden text");
  // Only the parent is switched off. "Inner" itself is left untouched, so this passes only if a
  // capture takes the state of the ancestors into account.
  hidden->SetActive(false);
  GameObject* doomed = AddChild(screen.canvas, "Doomed");
  AddLabel(doomed, "Inner", "going");
  Destroy(doomed);  // still present until the end of the frame, but not drawn
  EXPECT_EQ(CaptureUi(engine_).labels, Lines{"visible"});
}

// Both prompts are children of one canvas, and the one added last counts as the topmost. Only that
// one becomes the dialog.
TEST_F(ViewTest, TopmostOfTwoDialogsIsShown) {
  LoadingScreen screen = MakeLoadingScreen();
  screen.line->set_text("download");
  MakePrompt(screen.canvas, "first prompt");
  Prompt second = MakePrompt(screen.canvas, "second prompt");
  UiSnapshot ui = CaptureUi(engine_);
  ASSERT_TRUE(ui.dialog.has_value());
  EXPECT_EQ(ui.dialog->message, Lines{"second prompt"});
  EXPECT_EQ(ui.labels, Lines{"download"});  // the first prompt's text is covered, not a label
  // The two prompts have the same captions and object names, so comparing the pointer is what
  // shows that the key would reach the second prompt's button.
  EXPECT_EQ(ui.dialog->buttons[0].button.get(), second.update);
}

TEST_F(ViewTest, ButtonKeysTable) {
  struct Row {
    std::vector<std::string> captions;
    // One character for each caption, in the same order.
    std::string keys;
  };
  // A button gets the first letter or digit of its caption that no earlier button holds, in upper
  // case, and otherwise the lowest free number. "Undo" finds U taken and gets N. The third "OK"
  // finds O and K taken and gets 1, not 3, so the number is not its position. "2 players" takes 2,
  // so the caption "2" falls back to 1. Chinese characters give no key, so that caption gets 1 as
  // well.
  const Row rows[] = {
      {{"Update", "Later"}, "UL"}, {{"Update", "Undo"}, "UN"}, {{"Ok", "ok", "OK"}, "OK1"},
      {{"!!!", "?"}, "12"},        {{"2 players", "2"}, "21"}, {{"立即更新", "Later"}, "1L"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    // Clears away the previous row's panel, so that its buttons neither claim keys nor hide the
    // new ones. The frame is stepped before the next panel is built.
    Engine::Current()->UnloadScene(Engine::Current()->GetActiveScene());
    engine_.StepFrame(0.1);
    // This panel has neither a canvas nor a message: buttons alone are enough to make a dialog.
    GameObject* panel = AddChild(nullptr, "Panel");
    // All the buttons share the object name "B", so the expected keys can come only from the
    // captions.
    for (const std::string& caption : row.captions) AddButton(panel, "B", caption);
    UiSnapshot ui = CaptureUi(engine_);
    ASSERT_TRUE(ui.dialog.has_value());
    std::string keys;
    for (const ButtonSnapshot& b : ui.dialog->buttons) keys.push_back(b.key);
    EXPECT_EQ(keys, row.keys);
  }
}

// Cleaning replaces characters one for one. ESC, BEL and tab each become a single space, while the
// printable rest of an escape sequence stays as ordinary text. The two labels are joined on one
// line by two spaces.
TEST(RenderLinesTest, TextsAreMadeSafeAndCutToTheWidth) {
  UiSnapshot ui;
  ui.labels = {"evil\x1b[2J\x1b]0;title\x07 done", "tab\there"};
  EXPECT_EQ(RenderLines(ui, 80), Lines{"evil [2J ]0;title  done  tab here"});

  // Each invalid byte gives its own "?". The two bytes of U+009B form one valid character and so
  // give one space, which makes three between "utf8" and "csi" together with the spaces around it.
  ui.labels = {"bad \xff\xfe utf8 \xc2\x9b csi"};  // invalid bytes, and C1 CSI U+009B
  EXPECT_EQ(RenderLines(ui, 80), Lines{"bad ?? utf8   csi"});

  ui.labels = {"0123456789"};
  EXPECT_EQ(RenderLines(ui, 4), Lines{"0123"});
  // "[AAS] " takes 6 columns and two CJK characters take 4 more, so width 10 is filled exactly. At
  // 11 the third character would need column 12 and is left out whole, never halved. The full text
  // needs 14.
  ui.labels = {"[AAS] 下载完成"};  // CJK characters take two columns each
  EXPECT_EQ(RenderLines(ui, 10), Lines{"[AAS] 下载"});
  EXPECT_EQ(RenderLines(ui, 11), Lines{"[AAS] 下载"});
  EXPECT_EQ(RenderLines(ui, 14), Lines{"[AAS] 下载完成"});

  UiSnapshot dialog;
  // A line break inside a message starts a new drawn line with its own "> " prefix, unlike the
  // plain reporter, which turns it into a space.
  dialog.dialog = DialogSnapshot{{"line one\nline two"}, {{'U', "Update", "UpdateButton", {}}}};
  EXPECT_EQ(RenderLines(dialog, 80), (Lines{"> line one", "> line two", "  [U] Update"}));
}

// Cells and percentage are both rounded down: 0.0333 gives 0.67 of a cell, so none is filled, yet
// 3%. At 0.999 there are 19 cells and 99%, so a full bar appears only once the value reaches 1.
// Values above 1 are drawn as 1.
TEST(RenderLinesTest, BarTable) {
  struct Row {
    float value;
    const char* line;
  };
  const Row rows[] = {
      {0.0f, "[--------------------]   0%"},  {0.0333f, "[--------------------]   3%"},
      {0.05f, "[#-------------------]   5%"}, {0.999f, "[###################-]  99%"},
      {1.0f, "[####################] 100%"},  {1.5f, "[####################] 100%"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    UiSnapshot ui;
    ui.progress = row.value;
    EXPECT_EQ(RenderLines(ui, 80), Lines{row.line});
  }
}

// The reporter remembers what it saw last, so each expectation depends on all the updates before
// it and the steps cannot be reordered.
TEST(PlainReporterTest, LinesOnlyForWholeTenthsTextChangesAndDialogs) {
  PlainReporter reporter;
  UiSnapshot ui;
  ui.progress = 0.0f;
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] progress 0%"});
  ui.progress = 0.05f;
  EXPECT_TRUE(reporter.Update(ui).empty());
  // Rounds down to the tenth already printed: 0.0999 still belongs to 0%, and only 0.1 opens the
  // next one.
  ui.progress = 0.0999f;
  EXPECT_TRUE(reporter.Update(ui).empty());
  ui.progress = 0.1f;
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] progress 10%"});
  ui.progress = 0.35f;  // a jump over a tenth prints once, at the tenth reached
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] progress 30%"});
  ui.progress = 0.05f;  // the bar can fall back to the first reported fraction
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] progress 0%"});
  ui.progress = 1.0f;
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] progress 100%"});
  EXPECT_TRUE(reporter.Update(ui).empty());  // nothing changed

  // The progress of 1.0 stays in the snapshot, but only the part that changed is printed.
  ui.labels = {"1.00M/20.00M (0.00M/s)"};
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] 1.00M/20.00M (0.00M/s)"});
  EXPECT_TRUE(reporter.Update(ui).empty());
  // Each label gets a line of its own here, and the line break inside the second becomes a space
  // so that it stays on one line.
  ui.labels = {"1.50M/20.00M (0.75M/s)", "second\nlabel"};
  EXPECT_EQ(reporter.Update(ui), (Lines{"[ui] 1.50M/20.00M (0.75M/s)", "[ui] second label"}));
  ui.labels = {};
  EXPECT_TRUE(reporter.Update(ui).empty());  // a cleared text prints nothing

  // Message and buttons share a single line, printed when the dialog appears and not again while
  // it stays the same.
  ui.dialog =
      DialogSnapshot{{"A new version is on App Store."},
                     {{'U', "Update", "UpdateButton", {}}, {'L', "Later", "LateButton", {}}}};
  EXPECT_EQ(reporter.Update(ui),
            Lines{"[ui] dialog: A new version is on App Store.  [U] Update  [L] Later"});
  EXPECT_TRUE(reporter.Update(ui).empty());
  ui.dialog.reset();
  EXPECT_EQ(reporter.Update(ui), Lines{"[ui] dialog closed"});
}

// The view does its work inside StepFrame, so a scene change shows up only after the next step.
// Four frames are stepped and three differ from the one before.
TEST_F(ViewTest, HeadlessViewRecordsEachFrameThatChanged) {
  LoadingScreen screen = MakeLoadingScreen();
  HeadlessView view;
  engine_.StepFrame(0.1);
  screen.bar->set_value(0.2f);
  engine_.StepFrame(0.1);
  engine_.StepFrame(0.1);  // no change: no new entry
  screen.line->set_text("1.00M/20.00M (0.00M/s)");
  engine_.StepFrame(0.1);

  ASSERT_EQ(view.history().size(), 3u);
  EXPECT_FLOAT_EQ(*view.history()[0].progress, 0.0f);
  EXPECT_FLOAT_EQ(*view.history()[1].progress, 0.2f);
  // Each history entry is a whole snapshot, not a difference, so this one carries the bar as well
  // as the new text.
  EXPECT_EQ(view.history()[2].labels, Lines{"1.00M/20.00M (0.00M/s)"});
  EXPECT_EQ(view.screen(), (Lines{"[####----------------]  20%", "1.00M/20.00M (0.00M/s)"}));
  EXPECT_EQ(view.plain_lines(),
            (Lines{"[ui] progress 0%", "[ui] progress 20%", "[ui] 1.00M/20.00M (0.00M/s)"}));
}

TEST_F(ViewTest, ViewNeedsAnEngineAndStopsDrawingWhenDestroyed) {
  LoadingScreen screen = MakeLoadingScreen();
  {
    // The inner scope destroys the view while the engine lives on and keeps stepping frames.
    HeadlessView view;
    engine_.StepFrame(0.1);
    EXPECT_EQ(view.history().size(), 1u);
  }
  // Without a change here the next frame would have nothing new to draw, and an observer left
  // behind could go unnoticed.
  screen.bar->set_value(0.5f);
  engine_.StepFrame(0.1);  // the observer is gone: nothing touches the destroyed view
}

// Uses plain TEST, not the fixture, so that no engine exists. The engines of earlier tests went
// away with their fixtures.
TEST(ViewWithoutEngineTest, ConstructionThrows) {
  EXPECT_THROW(HeadlessView view, std::logic_error);
}

// Keys and names both match without regard to case, and a name may be either the caption or the
// object name. The return value tells whether a button was pressed.
TEST_F(ViewTest, PressByKeyAndByName) {
  LoadingScreen screen = MakeLoadingScreen();
  Prompt prompt = MakePrompt(screen.canvas);
  std::vector<std::string> presses;
  prompt.update->onClick.AddListener([&] { presses.push_back("update"); });
  prompt.later->onClick.AddListener([&] { presses.push_back("later"); });
  HeadlessView view;
  // Keys are looked up in the last drawn frame, not in the live scene, so the prompt cannot be
  // reached before the first step.
  EXPECT_FALSE(view.PressKey('u'));  // nothing drawn yet
  engine_.StepFrame(0.1);

  EXPECT_TRUE(view.PressKey('u'));
  EXPECT_TRUE(view.PressKey('L'));
  EXPECT_FALSE(view.PressKey('x'));
  EXPECT_TRUE(view.PressButtonByName("LATER"));         // caption
  EXPECT_TRUE(view.PressButtonByName("updatebutton"));  // object name
  EXPECT_FALSE(view.PressButtonByName("quit"));
  EXPECT_EQ(presses, (Lines{"update", "later", "later", "update"}));

  // A hidden or destroyed button is not pressed, even by the key still on screen.
  presses.clear();
  // No frame is stepped before the next presses, so the last drawn dialog still offers L. The
  // press has to check the button's present state as well.
  prompt.later->gameObject()->SetActive(false);
  EXPECT_FALSE(view.PressKey('l'));
  EXPECT_FALSE(view.PressButtonByName("later"));
  // The object stays until the end of the frame, yet its button already refuses a press.
  Destroy(prompt.root);
  EXPECT_FALSE(view.PressKey('u'));
  // After this step the dialog is gone from the drawn frame too, so the key now fails for lack of
  // a match.
  engine_.StepFrame(0.1);
  EXPECT_FALSE(view.PressKey('u'));
  EXPECT_TRUE(presses.empty());
  EXPECT_EQ(view.plain_lines().back(), "[ui] dialog closed");
}

TEST_F(ViewTest, PressWhenShownPressesOnceAfterTheButtonAppears) {
  LoadingScreen screen = MakeLoadingScreen();
  HeadlessView view;
  // The request waits across frames until a button with this name is drawn. It matches the caption
  // "Later" here, since the object is called "LateButton".
  view.PressWhenShown("later");
  engine_.StepFrame(0.1);  // no prompt yet
  Prompt prompt = MakePrompt(screen.canvas);
  int later = 0;
  prompt.later->onClick.AddListener([&] {
    ++later;
    // The prompt is destroyed from inside its own button's handler, so the view must cope with
    // losing the dialog while it is still pressing.
    Destroy(prompt.root);  // as the optional prompt's later control does
  });
  // The button is drawn and pressed within this one step.
  engine_.StepFrame(0.1);
  EXPECT_EQ(later, 1);
  engine_.StepFrame(0.1);
  engine_.StepFrame(0.1);
  EXPECT_EQ(later, 1);
  EXPECT_FALSE(view.snapshot().dialog.has_value());
}

// PressKey still returns true, because the result says that the button was pressed, not that its
// handler succeeded. The exception's text goes to the error log together with the caption.
TEST_F(ViewTest, AThrowingHandlerIsLoggedNotPassedOn) {
  LoadingScreen screen = MakeLoadingScreen();
  Prompt prompt = MakePrompt(screen.canvas);
  prompt.update->onClick.AddListener([] { throw std::runtime_error("no store"); });
  HeadlessView view;
  engine_.StepFrame(0.1);
  ScopedLogCapture log;
  EXPECT_TRUE(view.PressKey('U'));
  EXPECT_TRUE(log->Contains(LogLevel::kError, "Button \"Update\": no store"));
}

using brenvik::test_support::TempDir;

TEST_F(ViewTest, TerminalViewOnAPlainStreamPrintsChangeLines) {
  TempDir dir;
  const std::string path = dir / "out";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  LoadingScreen screen = MakeLoadingScreen();
  {
    TerminalViewOptions options;
    options.out_fd = fd;
    // No input descriptor: this view only writes and reads no keys.
    options.in_fd = -1;
    TerminalView view(options);
    EXPECT_FALSE(view.is_terminal());
    engine_.StepFrame(0.1);
    // Moves the bar in steps of 0.02 up to 0.5. Of these 25 frames only those at i = 5, 10, 15, 20
    // and 25 reach a new tenth and print a line.
    for (int i = 1; i <= 25; ++i) {
      screen.bar->set_value(static_cast<float>(i) / 50.0f);
      engine_.StepFrame(0.1);
    }
    screen.line->set_text("done");
    engine_.StepFrame(0.1);
  }
  ::close(fd);
  // Compares the whole file, so a stray cursor or erase sequence, even one written as the view is
  // destroyed, would fail the test.
  EXPECT_EQ(file::RequireAllText(path),
            "[ui] progress 0%\n[ui] progress 10%\n[ui] progress 20%\n[ui] progress 30%\n"
            "[ui] progress 40%\n[ui] progress 50%\n[ui] done\n");
}

// A pseudo-terminal: the view draws on its slave side and the test reads the master side.
class Pty {
 public:
  Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    // The slave side can be opened only after grantpt and unlockpt have succeeded.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    termios mode{};
    ::tcgetattr(slave_, &mode);
    // Output processing may otherwise send "\n" as "\r\n", and the exact comparisons of drawn
    // bytes would fail.
    mode.c_oflag &= static_cast<tcflag_t>(~OPOST);  // keep "\n" as it is written
    ::tcsetattr(slave_, TCSANOW, &mode);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  // Lent, not handed over: the Pty closes it, so views and sinks that use it must be gone first.
  // Declaring the Pty first in a test ensures that.
  int slave() const { return slave_; }
  // Everything written to the slave side so far.
  std::string Drain() {
    std::string out;
    char buffer[4096];
    while (true) {
      // A zero timeout means that only bytes already waiting are taken. Reading removes them, so
      // each Drain returns just what was written since the last one.
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 0) <= 0) break;
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Bytes written to the master arrive as input on the slave. A terminal in line mode holds them
  // back until a newline, so the wait below ends early only once the view has switched that mode
  // off.
  void Type(std::string_view keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type");
    }
    // Wait (bounded) until the keys are readable on the slave side.
    pollfd fd{slave_, POLLIN, 0};
    ::poll(&fd, 1, 2000);
  }
  bool Echo() const {
    termios mode{};
    ::tcgetattr(slave_, &mode);
    return (mode.c_lflag & ECHO) != 0;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(ViewTest, TerminalViewRedrawsInPlaceAndStepsAsideForTheLog) {
  Pty pty;
  LoadingScreen screen = MakeLoadingScreen();
  // Writes to the same terminal as the view. Colours are off so that the expected log lines hold
  // no colour codes.
  auto console = std::make_shared<ConsoleSink>(
      ConsoleSinkOptions{pty.slave(), pty.slave(), ColorMode::kNever});
  const bool echo_before = pty.Echo();
  {
    TerminalViewOptions options;
    options.out_fd = pty.slave();
    options.in_fd = pty.slave();
    // Ties the log to the view, so that a log line can lift the drawn lines out of the way and put
    // them back below it.
    options.console = console;
    TerminalView view(options);
    EXPECT_TRUE(view.is_terminal());
    EXPECT_FALSE(pty.Echo());  // keys are read one by one, not echoed

    engine_.StepFrame(0.1);
    // The first draw hides the cursor (?25l) and then clears and writes the line. There is nothing
    // above to go back to, so no upward move is sent.
    EXPECT_EQ(pty.Drain(), "\x1b[?25l\x1b[2K[--------------------]   0%\n");
    engine_.StepFrame(0.1);
    EXPECT_EQ(pty.Drain(), "");  // unchanged: nothing written

    screen.bar->set_value(0.5f);
    screen.line->set_text("10.00M/20.00M (1.00M/s)");
    engine_.StepFrame(0.1);
    // Goes up by the number of lines drawn last time, which was one, then clears and rewrites each
    // line. Two lines are now on screen, so the next move is 2A.
    EXPECT_EQ(pty.Drain(),
              "\r\x1b[1A\x1b[2K[##########----------]  50%\n\x1b[2K10.00M/20.00M (1.00M/s)\n");

    // Written between frames: the drawn lines are erased, the log line takes their place and they
    // are redrawn below it at once, without waiting for a step.
    console->Write(LogLevel::kWarning, "Manual Timeout");
    EXPECT_EQ(pty.Drain(),
              "\r\x1b[2A\x1b[J[warning] Manual Timeout\n"
              "\x1b[2K[##########----------]  50%\n\x1b[2K10.00M/20.00M (1.00M/s)\n");

    screen.line->set_text("");
    engine_.StepFrame(0.1);
    // One line fewer than before: after going up two and writing one, the closing \x1b[J erases
    // the old second line.
    EXPECT_EQ(pty.Drain(), "\r\x1b[2A\x1b[2K[##########----------]  50%\n\x1b[J");

    // A dialog's key typed on the terminal presses its button at the next frame.
    Prompt prompt = MakePrompt(screen.canvas);
    int later = 0;
    prompt.later->onClick.AddListener([&] { ++later; });
    engine_.StepFrame(0.1);
    // Discards the drawing of the dialog, which is not checked here.
    pty.Drain();
    pty.Type("\x1b[Al");  // an arrow key's sequence, then the key
    engine_.StepFrame(0.1);
    EXPECT_EQ(later, 0);  // the rest of a read after an escape sequence is dropped
    pty.Type("l");
    engine_.StepFrame(0.1);
    EXPECT_EQ(later, 1);
  }
  EXPECT_EQ(pty.Drain(), "\x1b[?25h");  // the cursor comes back
  EXPECT_EQ(pty.Echo(), echo_before);   // and the terminal's modes
  // The console outlives the view, so this shows that the view has detached itself from it.
  console->Write(LogLevel::kInfo, "after");
  EXPECT_EQ(pty.Drain(), "[info] after\n");  // no overlay any more
}

}  // namespace
}  // namespace brenvik::engine
