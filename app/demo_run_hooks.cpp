// Copyright 2026 The Brenvik Authors.
#include "demo_run_hooks.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace brenvik::app {
namespace {

// The watcher compares whole log lines with these texts by equality, so a prefix, suffix or
// changed wording in the logged line leaves the download unnoticed.
constexpr std::string_view kDownloadStarts = "[AAS] 需要更新";
constexpr std::string_view kBundlesArrived = "[AAS] 下载步骤结束";
constexpr std::string_view kDownloadCompletes = "[AAS] 下载完成";
constexpr std::string_view kDownloadFails = "[AAS] 下载失败 开始回退catalog版本";

// Watches the log for the start and the end of the download; any thread.
class DownloadWatcher : public engine::LogSink {
 public:
  // The start time is stored before the flag is raised, so a thread that sees downloading() true
  // also finds a start time. Bundle and end lines count only while the flag is up.
  void Write(engine::LogLevel, std::string_view text) override {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (text == kDownloadStarts) {
      started_at_.store(now);
      downloading_.store(true);
    } else if (text == kBundlesArrived) {
      if (downloading_.load()) bundles_at_.store(now);
    } else if (text == kDownloadCompletes || text == kDownloadFails) {
      // exchange lowers the flag and tells whether it was up, so an end line without a running
      // download, or a second one, leaves the end time alone.
      if (downloading_.exchange(false)) ended_at_.store(now);
    }
  }
  bool downloading() const { return downloading_.load(); }
  bool ran() const { return started_at_.load() != 0; }
  double seconds() const { return SecondsTo(ended_at_.load()); }
  // Up to the end of the bundles' download, before the resource version file; 0 when the
  // download did not get there.
  double bundles_seconds() const {
    // The zero check comes first because SecondsTo reads an end of 0 as "now".
    return bundles_at_.load() != 0 ? SecondsTo(bundles_at_.load()) : 0.0;
  }

 private:
  std::atomic<bool> downloading_{false};
  // Raw steady-clock ticks; 0 means the line has not been seen.
  std::atomic<std::chrono::steady_clock::rep> started_at_{0};
  std::atomic<std::chrono::steady_clock::rep> bundles_at_{0};
  std::atomic<std::chrono::steady_clock::rep> ended_at_{0};

  double SecondsTo(std::chrono::steady_clock::rep end) const {
    // A download still running is measured up to this moment.
    if (end == 0) end = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::chrono::duration<double>(
               std::chrono::steady_clock::duration(end - started_at_.load()))
        .count();
  }
};

}  // namespace

// Declared outside the unnamed namespace because the header forward-declares it.
class FrameStatsRecorder {
 public:
  FrameStatsRecorder(engine::Engine& engine, std::string path)
      : engine_(engine), path_(std::move(path)), watcher_(std::make_shared<DownloadWatcher>()) {
    engine::Log::AddSink(watcher_);
    observer_id_ = engine_.AddFrameObserver([this] { OnFrame(); });
  }
  ~FrameStatsRecorder() {
    // The observer goes first because its callback uses this object; with both hooks removed, the
    // totals are written from the destructor.
    engine_.RemoveFrameObserver(observer_id_);
    engine::Log::RemoveSink(watcher_);
    std::ofstream out(path_, std::ios::trunc);
    out << fmt::format("frames {}\nlongest_frame_ms {:.3f}\n", frames_, longest_ms_);
    if (watcher_->ran()) {
      out << fmt::format(
          "download_frames {}\ndownload_longest_frame_ms {:.3f}\n"
          "download_seconds {:.3f}\ndownload_bundles_seconds {:.3f}\n",
          download_frames_, download_longest_ms_, watcher_->seconds(), watcher_->bundles_seconds());
    }
  }
  FrameStatsRecorder(const FrameStatsRecorder&) = delete;
  FrameStatsRecorder& operator=(const FrameStatsRecorder&) = delete;

 private:
  void OnFrame() {
    const double ms =
        std::chrono::duration<double, std::milli>(engine_.RealTime() - engine_.FrameStartRealTime())
            .count();
    ++frames_;
    if (ms > longest_ms_) longest_ms_ = ms;
    // The flag is read once per frame, as the observer runs. Frames of 4, 9 and 3 ms with the flag
    // up for the last two give frames 3, longest 9, download_frames 2, download longest 9.
    if (watcher_->downloading()) {
      ++download_frames_;
      if (ms > download_longest_ms_) download_longest_ms_ = ms;
    }
  }

  engine::Engine& engine_;
  std::string path_;
  std::shared_ptr<DownloadWatcher> watcher_;
  int observer_id_ = 0;
  long frames_ = 0;
  double longest_ms_ = 0;
  long download_frames_ = 0;
  double download_longest_ms_ = 0;
};

net::HttpClientOptions HttpOptionsFromEnvironment() {
  net::HttpClientOptions options;
  const char* text = std::getenv("BRENVIK_STALL_TIMEOUT_SECONDS");
  if (text == nullptr || *text == 0) return options;
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  // The whole text must be a number: "5" sets 5 s, while "5s", "0" and "3601" keep the default. An
  // overflowing number is clamped by strtol and fails the range check.
  if (*end == 0 && seconds >= 1 && seconds <= 3600)
    options.stall_timeout = std::chrono::seconds(seconds);
  return options;
}

std::shared_ptr<FrameStatsRecorder> RecordFrameStatsFromEnvironment(engine::Engine& engine) {
  const char* path = std::getenv("BRENVIK_FRAME_STATS");
  if (path == nullptr || *path == 0) return nullptr;
  // make_shared stores the deleter here, where the class is complete, so callers can release the
  // pointer knowing only the forward declaration.
  return std::make_shared<FrameStatsRecorder>(engine, path);
}

}  // namespace brenvik::app
