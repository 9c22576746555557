// Copyright 2026 The Brenvik Authors.
#include "platform/engine/log.h"

#include <algorithm>

namespace brenvik::engine {
namespace {

// Passes each log text to all registered sinks, one call at a time under a single mutex.
// LogCapture is a sink that stores what it receives for later queries, guarded by its own mutex,
// and ScopedLogCapture keeps one registered for its own lifetime.
std::mutex& SinksMutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold SinksMutex while they use the list.
std::vector<std::shared_ptr<LogSink>>& Sinks() {
  static std::vector<std::shared_ptr<LogSink>> sinks;
  return sinks;
}

}  // namespace

std::string_view LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  // Reached only by a value outside the enumerators.
  return "info";
}

void Log::Write(LogLevel level, std::string_view text) {
  // The lock is held while sinks run, so a sink must not call Log from its Write. In return, once
  // RemoveSink is back, no call to that sink from here is still running.
  std::lock_guard lock(SinksMutex());
  for (const auto& sink : Sinks()) sink->Write(level, text);
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(SinksMutex());
  Sinks().push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
  std::lock_guard lock(SinksMutex());
  auto& sinks = Sinks();
  // Removes every registration of the sink, as AddSink accepts duplicates; an unknown sink changes
  // nothing.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void Log::RemoveAllSinks() {
  std::lock_guard lock(SinksMutex());
  Sinks().clear();
}

void LogCapture::Write(LogLevel level, std::string_view text) {
  std::lock_guard lock(mutex_);
  // The text is copied because the view need not outlive the call.
  entries_.push_back(LogEntry{level, std::string(text)});
}

std::vector<LogEntry> LogCapture::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& entry : entries_) texts.push_back(entry.text);
  return texts;
}

std::vector<std::string> LogCapture::Texts(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& entry : entries_) {
    if (entry.level == level) texts.push_back(entry.text);
  }
  return texts;
}

bool LogCapture::Contains(LogLevel level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const LogEntry& e) { return e.level == level && e.text == text; });
}

// IndexOf takes the lock, so it must not be held here.
bool LogCapture::Contains(std::string_view text) const { return IndexOf(text) >= 0; }

int LogCapture::IndexOf(std::string_view text, int from) const {
  std::lock_guard lock(mutex_);
  // `from` is inclusive: with texts a, b, a, searching "a" from 1 gives 2. A negative start counts
  // as 0.
  for (int i = std::max(from, 0); i < static_cast<int>(entries_.size()); ++i) {
    if (entries_[i].text == text) return i;
  }
  return -1;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

ScopedLogCapture::ScopedLogCapture() : capture_(std::make_shared<LogCapture>()) {
  Log::AddSink(capture_);
}

ScopedLogCapture::~ScopedLogCapture() { Log::RemoveSink(capture_); }

}  // namespace brenvik::engine
