// Copyright 2026 The Brenvik Authors.
#pragma once

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/engine/log.h"

namespace brenvik::engine {

// Where the engine's log (log.h) goes outside tests: the console and the data folder's log file.
//
// Both sinks write one entry per Log call: the level marked, the text, and continuation lines
// of a multi-line text indented by four spaces, so a reader sees where an entry ends. Log
// serialises the calls to a sink, so workers may log at any time.
//
//   auto console = std::make_shared<ConsoleSink>();
//   Log::AddSink(console);
//   Log::AddSink(std::make_shared<FileSink>(FileSink::PathInDataFolder(data_folder)));

// Serialises output to the process's terminal (stdout and stderr) between the console sink
// and whatever draws there (the terminal view). Hold it for a whole write or redraw; never log
// while holding it (Log takes its own lock first and then this one).
std::mutex& TerminalMutex();

// Something drawn on the terminal below the log, such as the terminal view's progress lines,
// that must step aside while a log entry prints. Both hooks are called with TerminalMutex held,
// from whichever thread logs.
class ConsoleOverlay {
 public:
  virtual ~ConsoleOverlay() = default;
  // Removes the drawn lines, leaving the cursor where the log entry should start.
  virtual void EraseForLog() = 0;
  // Draws the lines again below the entry just written.
  virtual void RedrawAfterLog() = 0;
};

enum class ColorMode {
  kAuto,  // colour when the stream is a terminal and TERM is not "dumb"
  kAlways,
  kNever,
};

struct ConsoleSinkOptions {
  int out_fd = STDOUT_FILENO;  // information entries
  int err_fd = STDERR_FILENO;  // warnings and errors
  ColorMode color = ColorMode::kAuto;
};

// Writes "[info] text", "[warning] text" or "[error] text" lines; warnings in yellow and errors
// in red when colour is on for their stream. A failed write is dropped: the log has nowhere
// else to report it.
class ConsoleSink : public LogSink {
 public:
  explicit ConsoleSink(ConsoleSinkOptions options = {});
  ConsoleSink(const ConsoleSink&) = delete;
  ConsoleSink& operator=(const ConsoleSink&) = delete;

  void Write(LogLevel level, std::string_view text) override;

  // Sets the overlay that steps aside for each entry; nullptr removes it. `overlay` is not
  // owned and must stay alive until it is removed. Takes TerminalMutex, so once this returns
  // no entry is still using the previous overlay.
  void SetOverlay(ConsoleOverlay* overlay);

  // The entry as written, with a final line break; `color` adds the ANSI colour codes.
  static std::string FormatEntry(LogLevel level, std::string_view text, bool color);

 private:
  ConsoleSinkOptions options_;
  bool out_color_;
  bool err_color_;
  ConsoleOverlay* overlay_ = nullptr;  // not owned; guarded by TerminalMutex
};

// Appends entries to a log file: "2026-03-05T14:07:09.123Z [warning] text". Each entry goes
// out in one append, so entries of other writers to the same file never interleave inside one.
// A failed write is dropped.
class FileSink : public LogSink {
 public:
  // Opens `path` for appending, creating it (and not its folder). Throws FileError naming the
  // path when it cannot be opened.
  explicit FileSink(const std::string& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void Write(LogLevel level, std::string_view text) override;

  // "<data folder>/log.txt".
  static std::string PathInDataFolder(std::string_view data_folder);
  // The entry as written, with a final line break; `time` in UTC with milliseconds.
  static std::string FormatEntry(std::chrono::system_clock::time_point time, LogLevel level,
                                 std::string_view text);

 private:
  int fd_ = -1;
};

}  // namespace brenvik::engine
