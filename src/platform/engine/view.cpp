// Copyright 2026 The Brenvik Authors.
#include "platform/engine/view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"

namespace brenvik::engine {
namespace {

// After each frame, turns the active UI components into a UiSnapshot, and that snapshot into rows
// redrawn in place on a terminal or into plain log lines. Refresh drives it in a fixed order: read
// keys, capture, try the pending press, draw. Keys are therefore matched against the snapshot
// drawn last, the one the user was looking at. Text passes through TerminalSafe before it is
// printed. TerminalView also shares its drawn rows with the console sink, so both work on them
// under TerminalMutex.
constexpr int kBarCells = 20;
constexpr int kDefaultWidth = 80;

// Bytes outside a..z come back unchanged, so the bytes of multi-byte UTF-8 characters survive.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Explicit ranges keep the answer independent of the locale and defined for negative chars, which
// std::isalnum does not accept.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Code points in these ranges take two terminal columns; TerminalSafe counts every other one as a
// single column.
bool IsWide(char32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
         (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

// Decodes one UTF-8 sequence at `text[i]`; answers its length, or 0 when it is not valid.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  std::size_t length;
  if (b0 < 0x80) {
    cp = b0;
    // 0xC0 and 0xC1 are left out because they could only begin an overlong form of an ASCII
    // character.
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // within bounds.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, surrogates and values beyond Unicode. E0 80 80, for example, has a
  // valid shape but decodes to 0, which is below 0x800.
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return length;
}

// `text` made safe for a terminal and cut to `width` columns: control characters (C0, DEL,
// C1; line breaks included) become spaces and bytes that are not UTF-8 become '?'.
std::string TerminalSafe(std::string_view text, int width) {
  std::string out;
  int columns = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t length = DecodeUtf8(text, i, cp);
    std::string_view piece;
    std::string replacement;
    if (length == 0) {
      replacement = "?";
      // Skips one byte only, so decoding resumes at the next one and a broken sequence can give
      // several '?'. cp is set as well, because a failed decode may leave a partial value that
      // IsWide would then measure.
      length = 1;
      cp = '?';
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      replacement = " ";
      cp = ' ';
    }
    piece = replacement.empty() ? text.substr(i, length) : std::string_view(replacement);
    const int cell = IsWide(cp) ? 2 : 1;
    // Stops before a character that would not fit whole: at width 5, three wide characters are cut
    // to two, using 4 columns.
    if (columns + cell > width) break;
    columns += cell;
    out.append(piece);
    i += length;
  }
  return out;
}

// A button whose key is still 0 is listed by its caption alone, without brackets.
std::string ButtonsLine(const DialogSnapshot& dialog, std::string_view separator) {
  std::string line;
  for (const ButtonSnapshot& button : dialog.buttons) {
    if (!line.empty()) line += separator;
    if (button.key != 0) line += fmt::format("[{}] ", button.key);
    line += button.caption;
  }
  return line;
}

// Whether `object` or an ancestor carries a live Button.
bool IsInsideButton(const GameObject* object) {
  for (const GameObject* o = object; o != nullptr; o = o->parent()) {
    for (const Button* b : o->GetComponents<Button>()) {
      if (!b->IsPendingDestroy()) return true;
    }
  }
  return false;
}

// A canvas already marked for destruction does not count, so PanelOf climbs past it.
bool HoldsCanvas(const GameObject* object) {
  for (const Canvas* c : object->GetComponents<Canvas>()) {
    if (!c->IsPendingDestroy()) return true;
  }
  return false;
}

// Climbs until the parent holds a live canvas or there is no parent. For Canvas > Prompt > Row >
// Button the answer is Prompt. `object` must not be null, and the result never is.
const GameObject* PanelOf(const GameObject* object) {
  const GameObject* panel = object;
  while (panel->parent() != nullptr && !HoldsCanvas(panel->parent())) panel = panel->parent();
  return panel;
}

// Expects each key to be 0 on entry. Captions "Later", "Leave", "OK" get L, E, O: the second
// button finds L taken and moves on to its next letter. A caption without ASCII letters or digits
// falls back to the first free digit, and the key stays 0 once 1 to 9 are used up.
void AssignKeys(std::vector<ButtonSnapshot>& buttons) {
  std::string taken;
  for (ButtonSnapshot& button : buttons) {
    for (char c : button.caption) {
      if (IsAsciiAlnum(c) && taken.find(AsciiUpper(c)) == std::string::npos) {
        button.key = AsciiUpper(c);
        break;
      }
    }
    if (button.key == 0) {
      for (char digit = '1'; digit <= '9'; ++digit) {
        if (taken.find(digit) == std::string::npos) {
          button.key = digit;
          break;
        }
      }
    }
    if (button.key != 0) taken.push_back(button.key);
  }
}

}  // namespace

// Works in two passes over one list, because a text can only be sorted into message, label or
// hidden once the shown panel is known, and that depends on the last button.
UiSnapshot CaptureUi(const Engine& engine) {
  struct Found {
    const GameObject* object;
    Slider* slider = nullptr;
    Text* text = nullptr;
    Button* button = nullptr;
  };
  // Each entry has one of its three pointers set, and the order of the visit is kept; "first
  // slider" and "last panel" below rely on that order.
  std::vector<Found> found;
  engine.VisitObjects(FindObjectsInactive::kExclude, [&](GameObject* go) {
    for (Component* c : go->GetAllComponents()) {
      if (c->IsPendingDestroy()) continue;
      if (auto* slider = dynamic_cast<Slider*>(c)) found.push_back({go, slider});
      if (auto* text = dynamic_cast<Text*>(c)) found.push_back({go, nullptr, text});
      if (auto* button = dynamic_cast<Button*>(c)) found.push_back({go, nullptr, nullptr, button});
    }
    return true;
  });

  UiSnapshot snapshot;
  std::vector<const GameObject*> button_panels;
  const GameObject* shown_panel = nullptr;
  for (const Found& f : found) {
    if (f.slider && !snapshot.progress) snapshot.progress = f.slider->value();
    if (f.button) {
      // Overwritten for each button, so the panel of the last one remains.
      shown_panel = PanelOf(f.object);
      if (std::find(button_panels.begin(), button_panels.end(), shown_panel) ==
          button_panels.end()) {
        // Panels under the shown one are remembered too, so that their texts can be kept out of
        // the labels.
        button_panels.push_back(shown_panel);
      }
    }
  }
  // Must come before the second pass, which writes through snapshot.dialog. With no buttons
  // shown_panel stays null, which PanelOf never returns, so those writes are not reached.
  if (shown_panel != nullptr) snapshot.dialog.emplace();
  for (const Found& f : found) {
    if (f.button && PanelOf(f.object) == shown_panel) {
      snapshot.dialog->buttons.push_back({0, f.button->Caption(), f.object->name(), f.button});
    }
    // Text inside a button is skipped here because Caption() supplies the button's text.
    if (!f.text || f.text->text().empty() || IsInsideButton(f.object)) continue;
    const GameObject* panel = PanelOf(f.object);
    if (panel == shown_panel) {
      snapshot.dialog->message.push_back(f.text->text());
    } else if (std::find(button_panels.begin(), button_panels.end(), panel) ==
               button_panels.end()) {
      snapshot.labels.push_back(f.text->text());
    }  // else: a text of a dialog hidden under the one shown
  }
  // Runs once the list is complete, since a key depends on the buttons before it.
  if (snapshot.dialog) AssignKeys(snapshot.dialog->buttons);
  return snapshot;
}

std::vector<std::string> RenderLines(const UiSnapshot& snapshot, int width) {
  width = std::max(width, 1);
  std::vector<std::string> lines;
  if (snapshot.progress) {
    // Keeps cells within 0..kBarCells; a negative count would become a huge string length.
    const float value = std::clamp(*snapshot.progress, 0.0f, 1.0f);
    // Rounding down keeps the bar from looking finished early: 0.996 gives 19 of 20 cells and 99%.
    const int cells = static_cast<int>(std::floor(value * kBarCells));
    const int percent = static_cast<int>(std::floor(value * 100.0f));
    lines.push_back(TerminalSafe(fmt::format("[{}{}] {:3d}%", std::string(cells, '#'),
                                             std::string(kBarCells - cells, '-'), percent),
                                 width));
  }
  if (!snapshot.labels.empty()) {
    std::string joined;
    for (const std::string& label : snapshot.labels) {
      if (!joined.empty()) joined += "  ";
      joined += label;
    }
    lines.push_back(TerminalSafe(joined, width));
  }
  if (snapshot.dialog) {
    for (const std::string& message : snapshot.dialog->message) {
      std::size_t start = 0;
      // With `<=`, a message ending in a line break gives a last empty "> " row: "a\n" makes two
      // rows. The split comes before TerminalSafe, which would turn the breaks into spaces.
      while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        lines.push_back(TerminalSafe("> " + message.substr(start, end - start), width));
        start = end + 1;
      }
    }
    lines.push_back(TerminalSafe("  " + ButtonsLine(*snapshot.dialog, "   "), width));
  }
  return lines;
}

std::vector<std::string> PlainReporter::Update(const UiSnapshot& current) {
  // Far wider than ordinary text, so TerminalSafe here serves to replace control characters and
  // keep each entry on one line.
  constexpr int kUnlimited = 1 << 20;
  std::vector<std::string> lines;
  if (current.progress) {
    const float value = std::clamp(*current.progress, 0.0f, 1.0f);
    // 0.37 falls in tenth 3 and prints 30%; further changes below 0.4 print nothing.
    const int tenth = static_cast<int>(std::floor(value * 10.0f));
    if (!last_tenth_ || *last_tenth_ != tenth) {
      lines.push_back(fmt::format("[ui] progress {}%", tenth * 10));
      last_tenth_ = tenth;
    }
  } else {
    // Forgetting the tenth makes a bar that comes back print again, even at the same value.
    last_tenth_.reset();
  }
  for (std::size_t i = 0; i < current.labels.size(); ++i) {
    // Labels are compared by position, so one inserted at the front makes the shifted ones print
    // again. A removed label prints nothing by itself.
    if (i >= last_.labels.size() || last_.labels[i] != current.labels[i]) {
      lines.push_back("[ui] " + TerminalSafe(current.labels[i], kUnlimited));
    }
  }
  if (current.dialog != last_.dialog) {
    if (current.dialog) {
      std::string message;
      for (const std::string& part : current.dialog->message) {
        if (!message.empty()) message += " / ";
        message += part;
      }
      lines.push_back(TerminalSafe(
          "[ui] dialog: " + message + "  " + ButtonsLine(*current.dialog, "  "), kUnlimited));
    } else {
      lines.push_back("[ui] dialog closed");
    }
  }
  // Stored even when no line was printed, so the next call compares with this step.
  last_ = current;
  return lines;
}

View::View() : engine_(Engine::Current()) {
  if (engine_ == nullptr) throw std::logic_error("a view needs a current Engine");
  // The observer holds `this`, so the destructor has to remove it.
  observer_id_ = engine_->AddFrameObserver([this] { Refresh(); });
}

View::~View() {
  // Compares the pointer before using it, so an engine that is no longer current is not touched.
  if (Engine::Current() == engine_) engine_->RemoveFrameObserver(observer_id_);
}

// A key press runs before the capture, so its effect is drawn in this frame. The pending press
// runs after it, so its effect appears with the next Refresh; until a matching button is pressed
// it stays pending.
void View::Refresh() {
  PollInput();
  UiSnapshot previous = std::move(snapshot_);
  snapshot_ = CaptureUi(*engine_);
  if (press_when_shown_ && PressButtonByName(*press_when_shown_)) press_when_shown_.reset();
  Draw(previous, snapshot_);
}

namespace {

// Presses `button`; a handler's exception is logged, not passed on into the frame loop.
void Press(Button* button) {
  try {
    button->Click();
  } catch (const std::exception& e) {
    Log::Error("Button \"" + button->Caption() + "\": " + e.what());
  } catch (...) {
    Log::Error("Button \"" + button->Caption() + "\": unknown error");
  }
}

// The null test comes first because a snapshot's Ref can outlast its button. The rest catches
// buttons deactivated or marked for destruction since the capture.
bool IsPressable(Button* button) {
  return button != nullptr && !button->IsPendingDestroy() && button->gameObject() != nullptr &&
         button->gameObject()->activeInHierarchy() && !button->gameObject()->IsPendingDestroy();
}

}  // namespace

bool View::PressKey(char key) {
  if (!snapshot_.dialog) return false;
  const char wanted = AsciiUpper(key);
  for (const ButtonSnapshot& shown : snapshot_.dialog->buttons) {
    if (shown.key != wanted) continue;
    Button* button = shown.button.get();
    if (!IsPressable(button)) return false;
    Press(button);
    return true;
  }
  return false;
}

// Searches the live objects, not the snapshot, so it also reaches buttons of a dialog hidden under
// the shown one. It returns right after the press, without walking the list further once handlers
// have run.
bool View::PressButtonByName(std::string_view name) {
  for (Button* button : engine_->FindObjectsByType<Button>(FindObjectsInactive::kExclude)) {
    if (!IsPressable(button)) continue;
    if (EqualsIgnoringAsciiCase(button->gameObject()->name(), name) ||
        EqualsIgnoringAsciiCase(button->Caption(), name)) {
      Press(button);
      return true;
    }
  }
  return false;
}

void View::PressWhenShown(std::string name) { press_when_shown_ = std::move(name); }

void HeadlessView::Draw(const UiSnapshot&, const UiSnapshot& current) {
  // Only neighbours are compared: the sequence A, A, B, A is recorded as A, B, A.
  if (history_.empty() || !(history_.back() == current)) history_.push_back(current);
  for (std::string& line : reporter_.Update(current)) plain_lines_.push_back(std::move(line));
}

// Defined here so that view.h needs no termios.h; the destructor below needs the complete type to
// delete it.
struct TerminalView::SavedInputMode {
  termios original;
};

TerminalView::TerminalView(TerminalViewOptions options) : options_(std::move(options)) {
  using Mode = TerminalViewOptions::Mode;
  const char* term = std::getenv("TERM");
  const bool dumb = term != nullptr && std::string_view(term) == "dumb";
  terminal_ = options_.mode == Mode::kTerminal ||
              (options_.mode == Mode::kAuto && ::isatty(options_.out_fd) == 1 && !dumb);
  // In plain mode neither the input mode nor the console overlay is set up, and Draw uses the
  // reporter.
  if (!terminal_) return;
  if (options_.in_fd >= 0 && ::isatty(options_.in_fd) == 1) {
    termios mode{};
    if (::tcgetattr(options_.in_fd, &mode) == 0) {
      // Saved before the flags change. A non-null pointer also tells PollInput to read keys and
      // the destructor to restore the mode.
      saved_input_mode_ = std::make_unique<SavedInputMode>(SavedInputMode{mode});
      // Single keys without Enter, not echoed over the drawn lines; signals (Ctrl-C) stay on.
      mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      // With both VMIN and VTIME at 0, read returns at once even when no byte is waiting.
      mode.c_cc[VMIN] = 0;
      mode.c_cc[VTIME] = 0;
      ::tcsetattr(options_.in_fd, TCSANOW, &mode);
    }
  }
  // Comes last: from here on the console can call EraseForLog and RedrawAfterLog.
  if (options_.console) options_.console->SetOverlay(this);
}

TerminalView::~TerminalView() {
  // Detaches the overlay first, before the cursor and input mode are restored.
  if (options_.console && terminal_) options_.console->SetOverlay(nullptr);
  {
    std::lock_guard lock(TerminalMutex());
    if (cursor_hidden_) WriteLocked("\x1b[?25h");
  }
  if (saved_input_mode_) {
    ::tcsetattr(options_.in_fd, TCSANOW, &saved_input_mode_->original);
  }
}

// Asked again for each terminal draw, so a resized window is picked up; falls back to
// kDefaultWidth when the size is unavailable or 0.
int TerminalView::TerminalWidth() const {
  winsize size{};
  if (::ioctl(options_.out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

// The caller holds TerminalMutex. A write may accept only part of the text, so the loop continues
// with the rest and retries after a signal.
void TerminalView::WriteLocked(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(options_.out_fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that has gone away: nothing more to draw
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TerminalView::Draw(const UiSnapshot&, const UiSnapshot& current) {
  if (!terminal_) {
    const std::vector<std::string> lines = reporter_.Update(current);
    if (lines.empty()) return;
    std::string out;
    // Joined into one string so that all lines of this step go out under a single lock.
    for (const std::string& line : lines) out += line + "\n";
    std::lock_guard lock(TerminalMutex());
    WriteLocked(out);
    return;
  }
  // One column short of the width: a line that fills the last column would wrap on some
  // terminals and break the count of rows to move back over.
  std::vector<std::string> lines = RenderLines(current, TerminalWidth() - 1);
  // Taken before the comparison because the console hooks read drawn_lines_ and drawn_rows_ too.
  std::lock_guard lock(TerminalMutex());
  if (lines == drawn_lines_) return;  // unchanged: no redraw, no flicker
  std::string out;
  if (!cursor_hidden_) {
    out += "\x1b[?25l";
    cursor_hidden_ = true;
  }
  // Overwrite the old rows in place, line by line, then clear what is left below.
  if (drawn_rows_ > 0) out += fmt::format("\r\x1b[{}A", drawn_rows_);
  // Each row is cleared before it is written, so a shorter line leaves no old tail. The final
  // newline parks the cursor just below the block, which is why moving up drawn_rows_ rows reaches
  // its top.
  for (const std::string& line : lines) out += "\x1b[2K" + line + "\n";
  // Going from 4 rows to 2 leaves two old ones below the cursor; this clears them.
  if (lines.size() < drawn_lines_.size()) out += "\x1b[J";
  drawn_lines_ = std::move(lines);
  drawn_rows_ = static_cast<int>(drawn_lines_.size());
  WriteLocked(out);
}

// Leaves drawn_lines_ and drawn_rows_ as they are, since RedrawAfterLog puts the same rows back
// under the log entry.
void TerminalView::EraseForLog() {
  if (drawn_rows_ > 0) WriteLocked(fmt::format("\r\x1b[{}A\x1b[J", drawn_rows_));
}

void TerminalView::RedrawAfterLog() {
  std::string out;
  for (const std::string& line : drawn_lines_) out += "\x1b[2K" + line + "\n";
  WriteLocked(out);
}

void TerminalView::PollInput() {
  if (!saved_input_mode_) return;
  pollfd fd{options_.in_fd, POLLIN, 0};
  // A timeout of 0 makes poll return at once, so the frame never waits for a key.
  if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) return;
  char buffer[64];
  ssize_t n = ::read(options_.in_fd, buffer, sizeof buffer);
  for (ssize_t i = 0; i < n; ++i) {
    if (buffer[i] == '\x1b') break;  // an escape sequence (arrow keys...): not a button key
    // A key that presses nothing is passed over and the next byte tried; bytes read after a
    // successful press are dropped.
    if (IsAsciiAlnum(buffer[i]) && PressKey(buffer[i])) break;  // one press per frame
  }
}

}  // namespace brenvik::engine
