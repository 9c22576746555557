// Copyright 2026 The Brenvik Authors.
#pragma once

// The content server: serves a folder of built content (catalogs, hash files, bundles, the
// resource version file) over HTTP, the way a studio's content host would, for the demo, the
// end-to-end tests and `brenvik content serve`.
//
// What it does:
//   - GET and HEAD of regular files under the root folder, with Content-Length, a content
//     type by extension and "Accept-Ranges: bytes".
//   - Single byte ranges ("bytes=a-b", "bytes=a-", "bytes=-n"): 206 with Content-Range, or 416
//     with "Content-Range: bytes */size" when the range starts past the end. A request for
//     several ranges, or in a unit other than bytes, gets the whole file (200).
//   - Never anything outside the root: paths with "..", "." or empty segments, backslashes or
//     NUL bytes are refused (400), files that resolve outside the root through a symbolic
//     link are refused (403), folders are not listed (404).
//   - Keep-alive connections, served by a pool of worker threads (cpp-httplib): 64 by default,
//     and a request that pauses for 2 s is dropped, so clients that send half a request and go
//     quiet hold no one else up. Bodies (of the refused methods) are read and thrown away up to
//     64 KiB; past that the connection is closed after the 405.
//   - One info line per answer: "content server: GET /path 200 (N bytes)".
//   - Fault injection for tests and demos: delay, stall, truncate, fail or corrupt the answers
//     for one path, for every request or for the next few.
//
// Threads: Start, Stop and the fault hooks may be called from any thread; requests are served
// on the server's own threads. Stop returns once every worker has ended, and releases stalled
// and delayed answers first, so it never waits on a fault.
//
//   ContentServer server(build_dir);
//   auto started = server.Start("127.0.0.1", 0);
//   if (!started.ok()) return Fail(started.error);
//   server.TruncatePath("/Kestrel/ui_bundle.bundle", 100, /*times=*/1);
//   std::string base = server.BaseUrl() + "/Kestrel";   // http://127.0.0.1:PORT/Kestrel
//   ...
//   server.Stop();
//
// ---- Notes for maintainers ----
// - Range handling is ours, not cpp-httplib's: the handler clears the request's parsed ranges
//   so that the library does not apply them a second time (its own handling in this version
//   answers no 416).
// - Paths in the fault hooks and the counters are request paths as decoded by the server
//   ("/Kestrel/catalog_Kestrel.json"), without the query.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace brenvik::tools {

class ContentServer {
 public:
  struct Options {
    int threads = 64;               // worker threads; each open connection holds one
    int keep_alive_requests = 100;  // requests per connection before it is closed
    int keep_alive_timeout_seconds = 2;
    // The longest pause within a request being read; a client that sends half a request and
    // goes quiet loses its connection after it and frees its worker.
    int read_timeout_seconds = 2;
  };

  struct StartResult {
    int port = 0;       // the bound port
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
  };

  // Serves the folder `root`, which must exist when Start is called.
  explicit ContentServer(std::string root);
  ContentServer(std::string root, Options options);
  ~ContentServer();  // stops
  ContentServer(const ContentServer&) = delete;
  ContentServer& operator=(const ContentServer&) = delete;

  // Binds `host` (an IP address) and `port` (0: any free port) and starts serving in the
  // background. Returns the bound port, or an error naming what failed (root folder missing,
  // address in use, already running). Connections are accepted once this returns.
  StartResult Start(const std::string& host = "127.0.0.1", int port = 0);
  // Stops serving: stalled and delayed answers are let go, open connections are closed, and
  // the call returns when the server's threads have ended. Does nothing when not running.
  // Start may be called again afterwards.
  void Stop();

  bool running() const;
  int port() const;             // 0 when not running
  std::string BaseUrl() const;  // "http://HOST:PORT", no trailing "/"

  // ---- Fault injection ----
  // Each hook sets the one fault of `path` (replacing an earlier one). `times` is how many of
  // the next requests for the path it applies to; 0 means every request until cleared.

  // Waits `delay` before answering.
  void DelayPath(const std::string& path, std::chrono::milliseconds delay, int times = 0);
  // Sends the headers and the first `after_bytes` bytes of the body, then sends nothing more
  // until ReleaseStalls or Stop, and then closes the connection.
  void StallPath(const std::string& path, std::uint64_t after_bytes, int times = 0);
  // Sends the headers (for the full length) and the first `after_bytes` bytes of the body,
  // then closes the connection.
  void TruncatePath(const std::string& path, std::uint64_t after_bytes, int times = 0);
  // Answers `status` (e.g. 404, 500, 503) with a short text body instead of the file.
  void FailPath(const std::string& path, int status, int times = 0);
  // Serves the file with the byte at `file_offset` inverted (also inside a range that covers
  // it), so that a hash check fails.
  void CorruptPath(const std::string& path, std::uint64_t file_offset, int times = 0);
  void ClearFault(const std::string& path);
  void ClearFaults();
  // Lets every stalled answer go on (to its connection being closed).
  void ReleaseStalls();

  // Requests received for `path` (any method, faults included) since Start.
  int RequestCount(const std::string& path) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvik::tools
