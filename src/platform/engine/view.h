// Copyright 2026 The Brenvik Authors.
#pragma once

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/log_sinks.h"
#include "platform/engine/ref.h"

namespace brenvik::engine {

class Button;
class Engine;

// Views draw the UI components (ui.h) of the loaded scenes after each frame: a TerminalView for
// the app, a HeadlessView that records what would be drawn, for tests.
//
// After every frame a view captures a UiSnapshot from the current engine:
//   - the progress bar: the value of the first active Slider;
//   - the labels: the non-empty texts of active Text labels outside every button and every
//     panel that holds buttons (below), in the engine's hierarchy order;
//   - the dialog: active buttons grouped by their panel, which is the button's object or its
//     ancestor whose parent holds a Canvas (else the button's root); the panel's other active
//     non-empty texts are the dialog's message. When several panels hold buttons, the last in
//     hierarchy order (drawn on top) is the dialog shown.
// Each dialog button gets a key: the first letter or digit of its caption not yet taken by an
// earlier button (upper case), else the first free digit 1..9.
//
// Buttons are pressed by key (PressKey, or typing the key on a terminal) or by name
// (PressButtonByName, PressWhenShown); a press calls Button::Click on the main thread.
//
//   TerminalView view({.console = console_sink});   // draws after each frame
//   view.PressWhenShown("later");                   // brenvik run --press later
//   engine.Run();
//
// Main thread only, except the console hooks of TerminalView. A view must be destroyed before
// the Engine it draws.

// One button of the dialog shown.
struct ButtonSnapshot {
  char key = 0;         // upper-case letter or digit
  std::string caption;  // Button::Caption()
  std::string name;     // the button's object name
  Ref<Button> button;   // to press it; not compared
  bool operator==(const ButtonSnapshot& other) const {
    return key == other.key && caption == other.caption && name == other.name;
  }
};

struct DialogSnapshot {
  std::vector<std::string> message;  // the panel's texts, in hierarchy order
  std::vector<ButtonSnapshot> buttons;
  bool operator==(const DialogSnapshot&) const = default;
};

struct UiSnapshot {
  std::optional<float> progress;  // 0..1, when an active Slider exists
  std::vector<std::string> labels;
  std::optional<DialogSnapshot> dialog;
  bool operator==(const UiSnapshot&) const = default;
};

// The UI of the loaded scenes of `engine` now (see above). An engine with no UI gives an empty
// snapshot.
UiSnapshot CaptureUi(const Engine& engine);

// The lines a terminal shows for `snapshot`, each at most `width` columns wide (CJK characters
// count two): the bar with its percentage, the labels on one line, then the dialog's message
// lines and one line of its buttons ("[U] Update   [L] Later"). Control characters in texts are
// drawn as spaces, so no text can move the cursor or change the terminal's state.
std::vector<std::string> RenderLines(const UiSnapshot& snapshot, int width);

// The plain lines for a log that is not a terminal: a line when the bar enters a new tenth,
// when a label's text changes, and when a dialog appears, changes or closes.
class PlainReporter {
 public:
  // The lines to print for the step from the last snapshot given to `current` (none when
  // nothing worth a line changed). The first call compares against an empty UI.
  std::vector<std::string> Update(const UiSnapshot& current);

 private:
  UiSnapshot last_;
  std::optional<int> last_tenth_;  // the tenth of the bar last printed
};

// What TerminalView and HeadlessView share: the frame observer, the snapshot and the presses.
class View {
 public:
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  virtual ~View();

  // The snapshot of the last frame (or of the last Refresh).
  const UiSnapshot& snapshot() const { return snapshot_; }

  // Presses the shown dialog's button with `key` (either case). False when no dialog is shown,
  // no button has that key, or the button has gone or is no longer active. Handlers run
  // inside the call; an exception from one is logged as an error and answers true.
  bool PressKey(char key);
  // Presses the first active button, anywhere in the loaded scenes, whose object name or
  // caption equals `name` without regard to ASCII case. False when there is none.
  bool PressButtonByName(std::string_view name);
  // Presses the button named `name` (as PressButtonByName) once, after the first frame in which
  // such a button is active. Replaces an earlier pending press.
  void PressWhenShown(std::string name);

  // Captures the UI now and draws it; the frame observer calls this after every frame.
  void Refresh();

 protected:
  // Registers the frame observer with Engine::Current(). Throws std::logic_error without one.
  View();
  // Called by Refresh with the new snapshot (already in snapshot()) and the one before.
  virtual void Draw(const UiSnapshot& previous, const UiSnapshot& current) = 0;
  // Called by Refresh before the capture; a terminal reads its keys here.
  virtual void PollInput() {}

 private:
  Engine* engine_;  // not owned; must outlive the view
  int observer_id_ = 0;
  UiSnapshot snapshot_;
  std::optional<std::string> press_when_shown_;
};

// Records what would be drawn: every snapshot that differs from the one before, the lines a
// terminal would show now, and the plain lines a log would get.
class HeadlessView : public View {
 public:
  explicit HeadlessView(int width = 80) : width_(width) {}

  // Distinct snapshots in the order they appeared (the first one after the first frame).
  const std::vector<UiSnapshot>& history() const { return history_; }
  // RenderLines of the current snapshot.
  std::vector<std::string> screen() const { return RenderLines(snapshot(), width_); }
  // Every line PlainReporter produced so far.
  const std::vector<std::string>& plain_lines() const { return plain_lines_; }

 protected:
  void Draw(const UiSnapshot& previous, const UiSnapshot& current) override;

 private:
  int width_;
  std::vector<UiSnapshot> history_;
  std::vector<std::string> plain_lines_;
  PlainReporter reporter_;
};

struct TerminalViewOptions {
  int out_fd = STDOUT_FILENO;
  // Keys for the dialog, read without waiting when this is a terminal; -1 for none.
  int in_fd = STDIN_FILENO;
  enum class Mode {
    kAuto,  // kTerminal when out_fd is a terminal and TERM is not "dumb", else kPlain
    kTerminal,
    kPlain,
  };
  Mode mode = Mode::kAuto;
  // The console sink printing the log to the same terminal: the view's lines step aside for
  // each of its entries. May be null.
  std::shared_ptr<ConsoleSink> console;
};

// Draws the UI on the process's terminal after each frame.
//
// On a terminal: the bar and the labels (and a dialog, when one is shown) redrawn in place
// below the log, only when they change; the cursor is hidden while the view lives; the keys of
// a shown dialog are read from `in_fd` without waiting (the terminal's line editing and echo
// are off while the view lives; Ctrl-C still works). The console sink's entries print above
// the lines: the lines are erased, the entry written, the lines drawn again. Destruction leaves
// the last lines on screen and restores the cursor and the terminal's modes.
//
// Not a terminal: the PlainReporter's lines, "[ui] ..." one per change worth a line.
class TerminalView : public View, private ConsoleOverlay {
 public:
  explicit TerminalView(TerminalViewOptions options = {});
  ~TerminalView() override;

  bool is_terminal() const { return terminal_; }

 protected:
  void Draw(const UiSnapshot& previous, const UiSnapshot& current) override;
  void PollInput() override;

 private:
  // ConsoleOverlay; called with TerminalMutex held.
  void EraseForLog() override;
  void RedrawAfterLog() override;

  int TerminalWidth() const;
  void WriteLocked(std::string_view text);

  TerminalViewOptions options_;
  bool terminal_ = false;
  PlainReporter reporter_;
  // Guarded by TerminalMutex: the lines on screen now, and how many rows they take.
  std::vector<std::string> drawn_lines_;
  int drawn_rows_ = 0;
  bool cursor_hidden_ = false;
  struct SavedInputMode;
  std::unique_ptr<SavedInputMode> saved_input_mode_;  // set when keys are read
};

}  // namespace brenvik::engine
