// Copyright 2026 The Brenvik Authors.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::engine {

enum class LogLevel { kInfo = 0, kWarning = 1, kError = 2 };

// Name of a level as the console and the log file mark it: "info", "warning", "error".
std::string_view LogLevelName(LogLevel level);

// Where log lines go. Write may be called from any thread, one call per line; the log
// serialises the calls, so a sink needs no lock of its own.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(LogLevel level, std::string_view text) = 0;
};

// The engine's log: information, warning and error levels, one text per call. A text may span
// several lines (a backend error report does); it is still one entry.
//
// Thread-safe: the platform's worker threads (servers, transfers) log too.
//
//   auto capture = std::make_shared<LogCapture>();
//   Log::AddSink(capture);
//   Log::Warning("Manual Timeout");
//   EXPECT_TRUE(capture->Contains(LogLevel::kWarning, "Manual Timeout"));
class Log {
 public:
  static void Info(std::string_view text) { Write(LogLevel::kInfo, text); }
  static void Warning(std::string_view text) { Write(LogLevel::kWarning, text); }
  static void Error(std::string_view text) { Write(LogLevel::kError, text); }
  static void Write(LogLevel level, std::string_view text);

  // Sinks are held until removed. Adding the same sink twice writes to it twice.
  static void AddSink(std::shared_ptr<LogSink> sink);
  static void RemoveSink(const std::shared_ptr<LogSink>& sink);
  static void RemoveAllSinks();
};

// One captured entry.
struct LogEntry {
  LogLevel level;
  std::string text;
  bool operator==(const LogEntry&) const = default;
};

// An in-memory sink for tests: keeps every entry in order.
class LogCapture : public LogSink {
 public:
  void Write(LogLevel level, std::string_view text) override;

  std::vector<LogEntry> Entries() const;
  // Texts only, in order; with a level, only the entries of that level.
  std::vector<std::string> Texts() const;
  std::vector<std::string> Texts(LogLevel level) const;
  bool Contains(LogLevel level, std::string_view text) const;
  bool Contains(std::string_view text) const;  // any level
  // Index of the first entry with exactly this text at or after `from`, or -1.
  int IndexOf(std::string_view text, int from = 0) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// Installs a capture sink for the lifetime of the object (tests).
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  LogCapture& operator*() const { return *capture_; }
  LogCapture* operator->() const { return capture_.get(); }

 private:
  std::shared_ptr<LogCapture> capture_;
};

}  // namespace brenvik::engine
