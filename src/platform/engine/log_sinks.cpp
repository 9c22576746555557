// Copyright 2026 The Brenvik Authors.
#include "platform/engine/log_sinks.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/engine/file_system.h"

namespace brenvik::engine {
namespace {

// Turns log entries into bytes on a file descriptor, for the terminal and for a log file. Both
// sinks format a complete entry into one string, sharing the same indentation step, and pass it to
// the same write loop. The console sink also holds the terminal mutex while it erases the overlay,
// prints and redraws, so nothing else that takes the mutex can draw in between. Colour is settled
// once per stream at construction.
constexpr std::string_view kContinuationIndent = "    ";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kReset = "\x1b[0m";

// write may accept only part of the data: if 4 of 10 bytes go out, the next round offers the
// remaining 6. An interrupted call (EINTR) is retried with the same bytes; after another error the
// rest is dropped.
void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool UseColor(ColorMode mode, int fd) {
  switch (mode) {
    case ColorMode::kAlways:
      return true;
    case ColorMode::kNever:
      return false;
    case ColorMode::kAuto:
      break;
  }
  // getenv gives null when TERM is unset, so that is ruled out before the string_view is built. An
  // unset TERM does not turn colour off.
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && !(term != nullptr && std::string_view(term) == "dumb");
}

// "text" with every line after the first indented; a final line break added.
void AppendIndented(std::string& out, std::string_view text) {
  std::size_t start = 0;
  // "a\nb" becomes "a\n    b\n", "a\n" stays "a\n", and an empty text still yields one line break.
  while (true) {
    std::size_t newline = text.find('\n', start);
    if (start > 0) out += kContinuationIndent;
    out.append(text.substr(start, newline == std::string_view::npos ? newline : newline - start));
    out.push_back('\n');
    if (newline == std::string_view::npos) break;
    start = newline + 1;
    if (start == text.size()) break;  // a text ending in a line break adds no empty line
  }
}

}  // namespace

std::mutex& TerminalMutex() {
  static std::mutex mutex;
  return mutex;
}

ConsoleSink::ConsoleSink(ConsoleSinkOptions options)
    : options_(options),
      out_color_(UseColor(options.color, options.out_fd)),
      err_color_(UseColor(options.color, options.err_fd)) {}

std::string ConsoleSink::FormatEntry(LogLevel level, std::string_view text, bool color) {
  std::string out;
  std::string_view colour_code;
  if (color && level == LogLevel::kWarning) colour_code = kYellow;
  if (color && level == LogLevel::kError) colour_code = kRed;
  out += colour_code;
  out += fmt::format("[{}] ", LogLevelName(level));
  AppendIndented(out, text);
  if (!colour_code.empty()) {
    // AppendIndented has just ended the string with a line break, so size() - 1 is a valid
    // position. The colour stays on across continuation lines.
    out.insert(out.size() - 1, kReset);  // before the final line break
  }
  return out;
}

void ConsoleSink::Write(LogLevel level, std::string_view text) {
  const bool to_err = level != LogLevel::kInfo;
  const int fd = to_err ? options_.err_fd : options_.out_fd;
  // Formatted before the lock is taken, which keeps the mutex held for the output alone.
  const std::string entry = FormatEntry(level, text, to_err ? err_color_ : out_color_);
  std::lock_guard lock(TerminalMutex());
  if (overlay_ != nullptr) overlay_->EraseForLog();
  WriteAll(fd, entry);
  if (overlay_ != nullptr) overlay_->RedrawAfterLog();
}

void ConsoleSink::SetOverlay(ConsoleOverlay* overlay) {
  std::lock_guard lock(TerminalMutex());
  overlay_ = overlay;
}

FileSink::FileSink(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw FileError("cannot open log file " + path + ": " + std::strerror(errno));
  }
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FileSink::PathInDataFolder(std::string_view data_folder) {
  return file::Join(data_folder, "log.txt");
}

std::string FileSink::FormatEntry(std::chrono::system_clock::time_point time, LogLevel level,
                                  std::string_view text) {
  using namespace std::chrono;
  // floor rounds towards the past, so the clock parts stay non-negative before 1970 too: 1 ms
  // before the epoch gives 1969-12-31 and 23:59:59.999.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> clock(ms - day);
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z [{}] ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                  clock.seconds().count(), clock.subseconds().count(), LogLevelName(level));
  AppendIndented(out, text);
  return out;
}

void FileSink::Write(LogLevel level, std::string_view text) {
  // One write per entry: with O_APPEND the whole entry lands at the end in one piece.
  WriteAll(fd_, FormatEntry(std::chrono::system_clock::now(), level, text));
}

}  // namespace brenvik::engine
