// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::engine {
class Dispatcher;
}

namespace brenvik::testing {

// One request as the test server received it.
struct RecordedRequest {
  std::string method;                               // "GET", "HEAD", "PUT", "POST", ...
  std::string path;                                 // without the query
  std::string target;                               // path and query as sent
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  int remote_port = 0;  // the client's side of the connection; equal ports = reused connection

  // First header of that name (case-insensitive), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// What a handler answers.
struct TestReply {
  TestReply() = default;
  TestReply(int status, std::string body,
            std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}
  // A 200 (or `status`) answer with an "application/json" body.
  static TestReply Json(std::string body, int status = 200) {
    TestReply reply(status, std::move(body));
    reply.content_type = "application/json";
    return reply;
  }

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/plain";
};

// Ways to break the answer to a path, for tests of error handling. Several can be combined;
// they apply in the order listed.
struct TestFault {
  // Hold the request (before any answer byte) until ReleaseStalls() or Stop(). The request
  // counts as in flight meanwhile.
  bool hang = false;
  // Answer this status and body instead of the normal answer (when not 0).
  int status = 0;
  std::string body;
  // Send a whole answer for a range request: 200 and every byte.
  bool ignore_range = false;
  // Flip every bit of the body byte at this offset (files and handlers).
  std::optional<std::size_t> corrupt_at;
  // No Content-Length: send the body chunked.
  bool chunked = false;
  // Announce the whole body's length, send this many bytes, then close the connection.
  std::optional<std::size_t> truncate_after;
  // Send this many body bytes, then nothing until ReleaseStalls() or Stop(); after a release
  // the rest follows.
  std::optional<std::size_t> stall_after;
  // Send the body one byte at a time, one every this long (until Stop(), which closes the
  // connection), as a server that trickles its answer does.
  std::optional<std::chrono::milliseconds> trickle_every;
  // How many requests the fault applies to; then the path answers normally. -1: all.
  int times = -1;

  // One-fault shorthands; chain Times(n) to limit them: TestFault::Hang().Times(1).
  static TestFault Hang();
  static TestFault Status(int status, std::string body = "");
  static TestFault IgnoreRange();
  static TestFault CorruptAt(std::size_t offset);
  static TestFault Chunked();
  static TestFault TruncateAfter(std::size_t bytes);
  static TestFault StallAfter(std::size_t bytes);
  static TestFault Trickle(std::chrono::milliseconds every);
  TestFault& Times(int n) {
    times = n;
    return *this;
  }
};

// A small threaded HTTP (or HTTPS) server on 127.0.0.1 and a port of the system's choosing,
// for tests of anything that talks HTTP. It serves files set in memory (GET and HEAD, with
// single byte ranges: 206, or 416 past the end), calls handlers for other routes, records
// every request, and breaks answers on demand (TestFault).
//
// Starts in the constructor and stops in the destructor (or Stop()). All methods are
// thread-safe. Handlers run on the server's threads.
//
//   HttpTestServer server;
//   server.SetFile("/bundles/a.bundle", bytes);
//   server.SetFault("/bundles/a.bundle", TestFault::TruncateAfter(1000).Times(1));
//   client.Download({.url = server.Url("/bundles/a.bundle"), ...});
class HttpTestServer {
 public:
  struct Options {
    // Serve HTTPS with a throw-away self-signed certificate for 127.0.0.1 (which clients that
    // verify certificates must refuse).
    bool tls = false;
    int threads = 16;  // requests served at once; keep-alive connections hold one each
  };
  using Handler = std::function<TestReply(const RecordedRequest& request)>;

  HttpTestServer();
  explicit HttpTestServer(Options options);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int Port() const;
  std::string BaseUrl() const;                   // "http://127.0.0.1:<port>"
  std::string Url(std::string_view path) const;  // BaseUrl() + path

  // Files, answered for GET and HEAD at exactly `path` (which starts with "/").
  void SetFile(std::string path, std::string bytes,
               std::string content_type = "application/octet-stream");
  void RemoveFile(const std::string& path);

  // A handler for `method` at exactly `path`; it wins over a file at the same path. Handlers
  // see the whole request body. Without a handler or file the answer is 404.
  void Handle(std::string method, std::string path, Handler handler);

  void SetFault(std::string path, TestFault fault);
  void ClearFaults();
  // Lets every request held by `hang` or `stall_after` go on.
  void ReleaseStalls();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
  int RequestCount() const;
  void ClearRequests();

  // Requests being answered right now (counted from arrival until the handler or file step
  // returns; a hung request counts) and the most seen at once since the start.
  int InFlight() const;
  int MaxInFlight() const;
  // Waits up to `timeout` until InFlight() >= n / RequestCount() >= n.
  bool WaitForInFlight(int n, std::chrono::milliseconds timeout) const;
  bool WaitForRequests(int n, std::chrono::milliseconds timeout) const;

  // Stops accepting, wakes held requests and joins the server. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the dispatcher like a frame loop (RunPending, then a 1 ms pause) until `done` returns
// true or `timeout` passes. Returns whether `done` became true. For tests with real sockets,
// where no manual clock can stand in for the network.
bool RunDispatcherUntil(engine::Dispatcher& dispatcher, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Returns a port on 127.0.0.1 that nothing listens on (bound, then closed), for tests of
// refused connections.
int UnusedLoopbackPort();

}  // namespace brenvik::testing
