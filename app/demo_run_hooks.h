// Copyright 2026 The Brenvik Authors.
#pragma once

// Hooks of `brenvik run` that the demo, the end-to-end tests and the whole-process benchmarks
// set through the environment; without the variables a run behaves as on a user's machine.
//
// BRENVIK_STALL_TIMEOUT_SECONDS: the HTTP layer's stall bound (no byte moving for that long
// fails a transfer) for every HTTP client of the run, the content's and the backend's, 1 to
// 3600; default and anything else: the layer's own 30 s. Tests of a stalled server set it low
// so that they end in seconds.
//
// BRENVIK_FRAME_STATS: when it names a file, the recorder measures how long the main thread
// works in each frame (from the frame's start to the end of its steps, sleep excluded) and
// writes, when the run ends:
//
//   frames 812
//   longest_frame_ms 9.412
//   download_frames 204
//   download_longest_frame_ms 3.107
//   download_seconds 2.514
//   download_bundles_seconds 2.470
//
// The download is the time from the line "[AAS] 需要更新" (update needed) to "[AAS] 下载完成"
// (download complete) or "[AAS] 下载失败 开始回退catalog版本" (download failed) in the engine's
// log; its bundles part ends at "[AAS] 下载步骤结束" (the bundles are in the cache; the resource
// version file is read after it), 0 when it never got there. The download_* lines are left out
// when no download ran. Without the variable nothing is
// recorded and nothing is written.
//
//   engine::Engine engine(std::make_unique<engine::SteadyClock>());
//   net::HttpClient http(engine.dispatcher(), HttpOptionsFromEnvironment());
//   auto frame_stats = RecordFrameStatsFromEnvironment(engine);   // may be nullptr
//   ...
//   engine.Run();    // the file is written when frame_stats goes
//
// Main thread, except the log watcher, which any thread may call through the log.

#include <memory>

#include "platform/net/http_client.h"

namespace brenvik::engine {
class Engine;
}  // namespace brenvik::engine

namespace brenvik::app {

class FrameStatsRecorder;

// The HTTP layer's options with BRENVIK_STALL_TIMEOUT_SECONDS applied.
net::HttpClientOptions HttpOptionsFromEnvironment();

// A recorder on `engine` when BRENVIK_FRAME_STATS is set, else nullptr. `engine` must outlive
// the recorder.
std::shared_ptr<FrameStatsRecorder> RecordFrameStatsFromEnvironment(engine::Engine& engine);

}  // namespace brenvik::app
