// Copyright 2026 The Brenvik Authors.
#pragma once

// The engine's web requests: GET, PUT and POST over HTTP and HTTPS, GETs of local files, and
// downloads to files that resume after an interruption. Start here.
//
// What it does
//   An HttpClient runs every transfer on one worker thread of its own, on libcurl's multi
//   interface: one multi handle, so connections are kept alive and reused between requests,
//   and several transfers move in parallel (at most `max_concurrent_transfers`, default 6, and
//   at most `max_transfers_per_host` to one scheme, host and port; the rest wait in order).
//   Every answer is handed to the main thread through the engine's Dispatcher, so completion
//   and progress callbacks run at the start of a frame, on the main thread, never inside the
//   call that started the request and never on the worker thread.
//
// Main flow of one request
//   1. The main thread calls Get/Put/Post/Send/Download. The address is checked there (only
//      http, https and, for GETs, file URLs and plain local paths); a bad one is answered with
//      kBadUrl in the next frame, like every other answer.
//   2. The worker takes the request, waits for a free slot, and starts the transfer.
//   3. Bytes arrive on the worker. An in-memory request gathers the body (up to its cap); a
//      download appends them to "<destination>.part" and feeds them to a SHA-256 digest (a
//      committing one hands them to the commit pipeline's threads, which do both). The
//      handle's byte counters move as they arrive; a progress callback, when given, is posted
//      at most once per `progress_interval` (default 16 ms, about a frame) and once more with
//      the final count before the completion.
//   4. The answer (result, status, headers, body or file facts) is posted to the main thread.
//      Each request is answered exactly once: success, error, cancel, or kCancelled when the
//      client shuts down first.
//
// Limits, all on by default
//   - Stall protection: a transfer on which no byte moves, in either direction, for
//     `stall_timeout` (default 30 s, per client and per request; counted from the start and
//     from each byte) is stopped with kTimedOut once that time has passed; so is a
//     connection not made within `connect_timeout` (default 15 s).
//   - Slow servers: an in-memory request (Send, Get, Put, Post) that has not ended within
//     `request_deadline` of its start (default 30 s, per client) is stopped with kTimedOut, so
//     a server that trickles its answer cannot hold it for ever. A download has no deadline
//     (files may be large) but must move at least `min_download_rate` bytes per second,
//     measured over each `min_rate_window` from its start (default 1 KiB/s over 30 s): a
//     slower one is stopped with kTimedOut and keeps its part file for a resume; so is an
//     in-memory request marked `bounded_by_rate` (bulk content such as a catalog), which has
//     no deadline either. An overall
//     time-out per request (`overall_timeout`) is available on top and off by default
//     (callers with a time-out of their own keep it themselves).
//   - Size caps: in-memory bodies stop at `max_body_bytes` (default 256 MiB), downloads at
//     `max_download_bytes` (default 4 GiB): kTooLarge.
//   - TLS certificates and host names are verified against the system's CA bundle.
//   - Redirects are followed for GETs and downloads only, at most 5, and only to http or https.
//   - Proxies from the environment are not used.
//
// Threading
//   The client and its handles belong to the main thread (the thread that built the client);
//   only a handle's byte counters may be read elsewhere. Callbacks run on the main thread.
//
// Usage
//   engine::Dispatcher dispatcher;   // the frame loop runs dispatcher.RunPending() each frame
//   net::HttpClient http(dispatcher);
//   net::HttpHandle list = http.Get(path, [](const net::HttpResponse& r) {
//     if (!r.IsOk()) engine::Log::Error("list: " + r.result.Message());
//   });
//   ... later frames: list.IsDone(), list.Response().body
//
// Notes for maintainers
//   - The worker (transfer_worker.cpp) owns every curl handle; no curl call runs elsewhere
//     except curl_multi_wakeup, which libcurl allows from any thread.
//   - The answer of a request is posted by the worker only, once, after which the worker drops
//     the request. Cancel and shutdown go through the same path, so there is no race between a
//     late answer and a cancel: whichever the worker sees first wins.
//   - Callbacks live in the shared OperationState and are only touched on the main thread.
//   - Stalls, deadlines and slow downloads are watched by the worker itself (last byte time,
//     start time and bytes per window of each transfer), because curl's low-speed check
//     averages over its last five seconds and so fires up to five seconds late after a burst;
//     curl's check (1 byte/s over the stall time) stays on as a backstop.
//   - Custom headers go along when a GET is redirected, also to another host: do not put
//     secrets in the headers of GETs (the backend's secret headers ride on POSTs, which are
//     never redirected).
//   - Downloads rename only when asked (DownloadRequest::commit). Such a download is hashed
//     while it arrives on hash threads (commit_pipeline.h), and only when its size and SHA-256
//     match does the commit thread rename it: with an unsynced marker at once (one barrier for
//     the whole batch later), otherwise after a flush of the file, and with a flush of the
//     folders once per round of finished files (up to 50 ms, or at once when the worker is
//     idle); the answer waits for the rename. No download to a destination starts while a
//     commit of it is pending. Otherwise the caller checks and calls CommitDownload
//     (download_file.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/dispatcher.h"
#include "platform/net/download_file.h"
#include "platform/net/http_handle.h"
#include "platform/net/http_result.h"
#include "platform/net/http_types.h"

namespace brenvik::net {

namespace detail {
class TransferWorker;
}

struct HttpClientOptions {
  int max_concurrent_transfers = 6;        // values below 1 count as 1
  int max_transfers_per_host = 6;          // per scheme + host + port; values below 1 count as 1
  std::chrono::seconds stall_timeout{30};  // below 1 s counts as 1 s
  std::chrono::milliseconds connect_timeout{15000};  // below 1 ms counts as the default
  // In-memory requests: the whole request, from its start; below 1 ms counts as the default.
  std::chrono::milliseconds request_deadline{30000};
  // Downloads: fewer bytes than min_download_rate per second within one window fails; a rate
  // of 0 turns the check off; a window below 1 ms counts as the default.
  std::uint64_t min_download_rate = 1024;
  std::chrono::milliseconds min_rate_window{30000};
  std::uint64_t max_body_bytes = 256ull << 20;
  std::uint64_t max_download_bytes = 4ull << 30;
  std::chrono::milliseconds progress_interval{16};
  // Where the boot id is read for DownloadRequest::unsynced_marker (tests point it elsewhere).
  std::string boot_id_file = kBootIdFile;
  // How long the transfer thread must have been idle before the barrier of unsynced commits.
  std::chrono::milliseconds unsynced_barrier_delay{1000};
};

// See the notes at the top of this file. One per process is the normal use (tests make their
// own). Not copyable. `dispatcher` must outlive the client and every answer posted to it.
class HttpClient {
 public:
  static constexpr int kMaxRedirects = 5;

  explicit HttpClient(engine::Dispatcher& dispatcher, HttpClientOptions options = {});
  // Shuts down (see Shutdown).
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a request. Returns its handle at once; `on_done` runs exactly once in a later frame
  // with the answer (also for a bad address, which never reaches the network). A non-2xx
  // answer is kHttpStatus with status_code, headers and body kept. `on_progress` is optional.
  // Both callbacks may be empty.
  HttpHandle Send(HttpRequest request, HttpCompletion on_done = {}, HttpProgress on_progress = {});

  // Shorthands for Send.
  HttpHandle Get(std::string url, HttpCompletion on_done = {});
  HttpHandle Put(std::string url, std::string body, HttpCompletion on_done = {});
  HttpHandle Post(std::string url, std::string body, std::string content_type,
                  std::vector<HttpHeader> headers = {}, HttpCompletion on_done = {});

  // Starts a download (DownloadRequest in http_types.h). On success the answer carries the
  // part file's path, size and SHA-256; the caller checks them and commits or removes the file.
  // On failure the part file is kept when it may be resumed (broken connection, stall, cancel,
  // shutdown) and removed when its bytes are known to be wrong (size mismatch, too large, a
  // 206 at the wrong offset). An empty destination is kBadRequest.
  HttpHandle Download(DownloadRequest request, HttpCompletion on_done = {},
                      HttpProgress on_progress = {});

  // A fresh id for DownloadRequest::batch, never 0 and never handed out twice by this client.
  std::uint64_t NewBatch() { return next_batch_++; }

  // Stops the worker: every request not yet answered (running or waiting) is answered with
  // kCancelled, posted to the dispatcher, and the worker thread is joined. Requests started
  // afterwards are answered with kCancelled at once (posted). Idempotent. Blocks only for as
  // long as the worker needs to drop its transfers.
  void Shutdown();

  const HttpClientOptions& Options() const { return options_; }

 private:
  HttpHandle Start(HttpRequest request, DownloadRequest download, bool is_download,
                   HttpCompletion on_done, HttpProgress on_progress);
  bool OnOwnerThread() const { return std::this_thread::get_id() == owner_thread_; }

  engine::Dispatcher& dispatcher_;  // not owned
  HttpClientOptions options_;
  std::shared_ptr<detail::TransferWorker> worker_;  // null after Shutdown
  std::uint64_t next_id_ = 1;
  std::uint64_t next_batch_ = 1;
  std::thread::id owner_thread_;
};

}  // namespace brenvik::net
