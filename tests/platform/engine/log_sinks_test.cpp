// Copyright 2026 The Brenvik Authors.
#include "platform/engine/log_sinks.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/engine/file_system.h"
#include "support/temp_dir.h"

namespace brenvik::engine {
namespace {

namespace fs = std::filesystem;

using brenvik::test_support::TempDir;

// A file opened for writing whose content the test reads back; stands in for a stream.
class CapturedFd {
 public:
  // Starts from an empty file and throws if it cannot be opened, so a test does not go on with an
  // invalid descriptor.
  explicit CapturedFd(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path_);
  }
  // The descriptor is owned here and the sinks are given only its number, so a CapturedFd has to
  // be declared before the sink that writes to it.
  ~CapturedFd() { ::close(fd_); }
  int fd() const { return fd_; }
  // Reads through the path, because fd_ is write-only. The tests call this while the sink is still
  // alive, so an entry must have reached the file by the time Write returns. A failed read gives
  // an empty text.
  std::string Content() const { return file::ReadAllText(path_).value_or(""); }

 private:
  std::string path_;
  int fd_;
};

// True for "2026-03-05T14:07:09.123Z": digits where the pattern has 'd'.
bool IsUtcStamp(std::string_view text) {
  // Checks the shape only, not the ranges: "9999-99-99T99:99:99.999Z" would pass too.
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd.dddZ";
  // Equal lengths are needed before the loop, which uses one index for both texts.
  if (text.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // At a 'd' the character must be a digit; elsewhere it must equal the pattern. A '2' under 'd'
    // passes, a '/' under '-' fails.
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line break, and a final break adds no empty line: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ConsoleSinkTest, FormatEntryTable) {
  struct Row {
    LogLevel level;
    std::string text;
    bool color;
    std::string expected;
  };
  // The rows fix these rules: continuation lines are indented by four spaces, an entry ends with
  // exactly one line break even if the text brought its own, an empty text still gets its level
  // tag, and the colour reset comes before the final break.
  const Row rows[] = {
      {LogLevel::kInfo, "[AAS] 下载完成", false, "[info] [AAS] 下载完成\n"},
      {LogLevel::kWarning, "Manual Timeout", false, "[warning] Manual Timeout\n"},
      {LogLevel::kError, "GetRemoteConfig failed.", false, "[error] GetRemoteConfig failed.\n"},
      {LogLevel::kInfo, "plain", true, "[info] plain\n"},  // information is never coloured
      {LogLevel::kWarning, "w", true, "\x1b[33m[warning] w\x1b[0m\n"},
      {LogLevel::kError, "e", true, "\x1b[31m[error] e\x1b[0m\n"},
      {LogLevel::kError, "report\nline two\nline three", false,
       "[error] report\n    line two\n    line three\n"},
      {LogLevel::kError, "two\nlines", true, "\x1b[31m[error] two\n    lines\x1b[0m\n"},
      {LogLevel::kInfo, "ends with a break\n", false, "[info] ends with a break\n"},
      {LogLevel::kInfo, "", false, "[info] \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ConsoleSink::FormatEntry(row.level, row.text, row.color), row.expected);
  }
}

TEST(ConsoleSinkTest, InformationToOutWarningsAndErrorsToErr) {
  TempDir dir;
  CapturedFd out(dir / "out");
  CapturedFd err(dir / "err");
  ConsoleSink sink({out.fd(), err.fd(), ColorMode::kAuto});  // not terminals: no colour
  sink.Write(LogLevel::kInfo, "one");
  sink.Write(LogLevel::kWarning, "two");
  sink.Write(LogLevel::kError, "three");
  EXPECT_EQ(out.Content(), "[info] one\n");
  EXPECT_EQ(err.Content(), "[warning] two\n[error] three\n");
}

TEST(ConsoleSinkTest, ColourCanBeForced) {
  TempDir dir;
  CapturedFd out(dir / "out");
  // The target is a regular file, as in the test above, so the colour codes can only come from
  // kAlways. Both streams share one descriptor.
  ConsoleSink sink({out.fd(), out.fd(), ColorMode::kAlways});
  sink.Write(LogLevel::kError, "x");
  EXPECT_EQ(out.Content(), "\x1b[31m[error] x\x1b[0m\n");
}

// Marks where the sink asked it to step aside, in the same stream as the entries.
class MarkingOverlay : public ConsoleOverlay {
 public:
  explicit MarkingOverlay(int fd) : fd_(fd) {}
  void EraseForLog() override { Mark("<erase>"); }
  void RedrawAfterLog() override { Mark("<redraw>"); }

 private:
  void Mark(std::string_view text) {
    // Writes straight to the descriptor without buffering, so that a mark lands at the point in
    // the stream where the sink called the overlay.
    if (::write(fd_, text.data(), text.size()) < 0) ADD_FAILURE();
  }
  int fd_;
};

TEST(ConsoleSinkTest, OverlayStepsAsideAroundEachEntry) {
  TempDir dir;
  CapturedFd out(dir / "out");
  ConsoleSink sink({out.fd(), out.fd(), ColorMode::kNever});
  MarkingOverlay overlay(out.fd());
  sink.Write(LogLevel::kInfo, "before");
  sink.SetOverlay(&overlay);
  sink.Write(LogLevel::kInfo, "a");
  sink.Write(LogLevel::kWarning, "b");
  // Detached while both are alive: the overlay is declared after the sink and so is destroyed
  // before it. The last entry then shows that no marks follow.
  sink.SetOverlay(nullptr);
  sink.Write(LogLevel::kInfo, "after");
  // Each entry gets its own erase and redraw, even when two entries follow one another directly.
  EXPECT_EQ(out.Content(),
            "[info] before\n<erase>[info] a\n<redraw><erase>[warning] b\n<redraw>[info] after\n");
}

TEST(FileSinkTest, FormatEntryHasTimeLevelAndIndentedLines) {
  using namespace std::chrono;
  const auto time =
      sys_days(year{2026} / 3 / 5) + hours{14} + minutes{7} + seconds{9} + milliseconds{123};
  EXPECT_EQ(FileSink::FormatEntry(time, LogLevel::kWarning, "[AAS] CatalogState 变更 : None"),
            "2026-03-05T14:07:09.123Z [warning] [AAS] CatalogState 变更 : None\n");
  // A whole day has no time part, yet the hours, minutes, seconds and three millisecond digits are
  // all written out as zeros.
  EXPECT_EQ(FileSink::FormatEntry(sys_days(year{2026} / 1 / 1), LogLevel::kError, "a\nb"),
            "2026-01-01T00:00:00.000Z [error] a\n    b\n");
}

TEST(FileSinkTest, AppendsToLogTxtInTheDataFolder) {
  TempDir dir;
  const std::string path = FileSink::PathInDataFolder(dir.path().string());
  EXPECT_EQ(path, dir / "log.txt");
  {
    // The inner scope destroys the first sink before the second opens the same path, as with two
    // separate launches.
    FileSink sink(path);
    sink.Write(LogLevel::kInfo, "first run");
  }
  {
    FileSink sink(path);  // a later launch appends
    sink.Write(LogLevel::kError, "second run\ndetails");
  }
  const std::vector<std::string> lines = Lines(file::RequireAllText(path));
  ASSERT_EQ(lines.size(), 3u);
  // The stamp takes up characters 0 to 23, so the rest of the entry starts at 24. The continuation
  // line carries no stamp, only its indentation.
  EXPECT_TRUE(IsUtcStamp(lines[0].substr(0, 24))) << lines[0];
  EXPECT_EQ(lines[0].substr(24), " [info] first run");
  EXPECT_NE(lines[1].find(" [error] second run"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "    details");
}

TEST(FileSinkTest, UnopenableFileIsAFileError) {
  TempDir dir;
  // The sink does not create the missing folder, and the failure shows at construction, not at the
  // first Write.
  EXPECT_THROW(FileSink(dir / "missing-folder/log.txt"), FileError);
}

// Many threads log through Log at once: every entry arrives whole, none is lost.
TEST(LogSinksTest, ConcurrentEntriesStayWhole) {
  TempDir dir;
  CapturedFd out(dir / "console");
  auto console =
      std::make_shared<ConsoleSink>(ConsoleSinkOptions{out.fd(), out.fd(), ColorMode::kNever});
  auto file_sink = std::make_shared<FileSink>(dir / "log.txt");
  Log::AddSink(console);
  Log::AddSink(file_sink);
  constexpr int kThreads = 8;
  constexpr int kEntries = 200;
  {
    // The jthread destructors join, so leaving this block waits for all writers before the sinks
    // are removed and the files are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value, as the loop variable changes while the threads
      // run.
      threads.emplace_back([t] {
        for (int i = 0; i < kEntries; ++i) {
          Log::Write(i % 2 ? LogLevel::kWarning : LogLevel::kInfo,
                     fmt::format("thread {} entry {}\nsecond line {} {}", t, i, t, i));
        }
      });
    }
  }
  // Removed before the first ASSERT, which would leave the function early and keep a sink
  // registered whose descriptor is closed when the test ends.
  Log::RemoveSink(console);
  Log::RemoveSink(file_sink);

  for (const std::string& content : {out.Content(), file::RequireAllText(dir / "log.txt")}) {
    const std::vector<std::string> lines = Lines(content);
    // 8 threads times 200 entries times two lines makes 3200 lines in each output.
    ASSERT_EQ(lines.size(), 2u * kThreads * kEntries);
    std::vector<int> next(kThreads, 0);  // each thread's entries arrive in its own order
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      // Searching for the end of the level tag skips whatever stands before it, so one check
      // serves both the console format and the file format with its time stamp.
      const std::size_t head = lines[i].find("] thread ");
      ASSERT_NE(head, std::string::npos) << lines[i];
      int t = -1;
      int entry = -1;
      ASSERT_EQ(std::sscanf(lines[i].c_str() + head, "] thread %d entry %d", &t, &entry), 2)
          << lines[i];
      // Must come before next[t] is used as an index; a garbled line could give a thread number
      // out of range.
      ASSERT_TRUE(t >= 0 && t < kThreads) << lines[i];
      // Entry numbers of a thread must run 0, 1, 2 and so on, so a lost, doubled or reordered
      // entry fails here.
      EXPECT_EQ(entry, next[t]++);
      // The second line has to follow its first line directly; a line from another thread between
      // them would show that entries were torn apart.
      EXPECT_EQ(lines[i + 1], fmt::format("    second line {} {}", t, entry));
    }
  }
}

}  // namespace
}  // namespace brenvik::engine
