// Copyright 2026 The Brenvik Authors.
#include "tools/content_server/content_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <httplib.h>

#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "tools/content_server/byte_range.h"
#include "tools/http_support/log_path.h"
#include "tools/http_support/request_body.h"

namespace brenvik::tools {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// Start waits at most this long for the listening thread to come up.
constexpr auto kStartWait = std::chrono::seconds(5);
// The most of a request body (which nothing here uses) the server reads and throws away.
constexpr std::size_t kDrainLimit = 64 * 1024;

std::string ContentTypeFor(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) { return path.ends_with(suffix); };
  if (ends_with(".json")) return "application/json";
  if (ends_with(".txt") || ends_with(".hash")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// True when every segment of `path` ("/a/b") can stand for one path component.
bool IsSafeRequestPath(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return false;
  std::size_t begin = 1;
  // The `<=` makes a trailing slash count: for "/a/" `begin` reaches 3, the size, and the empty
  // last segment is checked too. After the last segment `begin` is one past the size, which ends
  // the loop.
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    if (!engine::file::IsSafeFileName(path.substr(begin, end - begin))) return false;
    begin = end + 1;
  }
  return true;
}

// Resolves links and "..", and gives nothing when the path does not exist or cannot be resolved.
std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// An open file shared by the answer and its body provider; closed with the last of them.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { ::close(fd); }
  // A copy would close the same descriptor a second time, by when the number may belong to another
  // file.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

void Answer(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

class ContentServer::Impl {
 public:
  Impl(std::string root, Options options) : root_(std::move(root)), options_(options) {}
  // The handlers hold `this` and the thread must not be joinable when it is destroyed, so the
  // server has to be down before the fields go.
  ~Impl() { Stop(); }

  StartResult Start(const std::string& host, int port);
  void Stop();
  // Stays true while Stop is still waiting for the thread, since `server_` is reset only after the
  // join.
  bool running() const {
    std::lock_guard lock(mutex_);
    return server_ != nullptr;
  }
  int port() const {
    std::lock_guard lock(mutex_);
    return port_;
  }
  std::string BaseUrl() const {
    std::lock_guard lock(mutex_);
    std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return "http://" + host + ":" + std::to_string(port_);
  }

  // kDelay and kFail act in Handle before the file is looked up, so they work for paths that name
  // no file. The other three act in ProvideBody and need a body to be sent.
  enum class FaultKind { kDelay, kStall, kTruncate, kFail, kCorrupt };
  struct Fault {
    FaultKind kind = FaultKind::kDelay;
    std::chrono::milliseconds delay{0};
    std::uint64_t bytes = 0;  // stall/truncate: body bytes first sent; corrupt: file offset
    int status = 0;
    int remaining = 0;  // requests left; 0: every request
  };

  // A path holds one fault at a time; a new one replaces the old one together with its remaining
  // uses.
  void SetFault(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = fault;
  }
  // Affects later requests only. One already under way works on its own copy of the fault, so a
  // stalled one needs ReleaseStalls.
  void ClearFault(const std::string& path) {
    std::lock_guard lock(mutex_);
    faults_.erase(path);
  }
  void ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  void ReleaseStalls() {
    {
      std::lock_guard lock(mutex_);
      // A counter rather than a flag: requests stalled now see it change, while one that stalls
      // later records the new value and waits for the next release.
      ++stall_generation_;
    }
    wake_.notify_all();
  }
  // Looks up without inserting, so asking about a path leaves the map alone. Counts outlive Stop
  // and are cleared by the next successful Start.
  int RequestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  void Handle(const httplib::Request& request, httplib::Response& response);
  // Counts the request and takes one use of its path's fault, if any.
  std::optional<Fault> TakeFault(const std::string& path);
  // Waits `delay`; false when the server stops first.
  bool Sleep(std::chrono::milliseconds delay);
  // Waits until ReleaseStalls or Stop.
  void Stall();
  bool ProvideBody(const std::shared_ptr<OpenFile>& file, std::uint64_t start,
                   const std::optional<Fault>& fault, std::size_t offset, std::size_t length,
                   httplib::DataSink& sink);

  const std::string root_;
  const Options options_;

  mutable std::mutex mutex_;
  // Shared by Sleep and Stall and notified for both a release and a stop, so each waiter has to
  // test its own condition again on waking.
  std::condition_variable wake_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> counts_;
  bool stopping_ = false;
  std::uint64_t stall_generation_ = 0;
  std::string root_real_;  // set by Start
  std::string host_;
  int port_ = 0;
  std::shared_ptr<httplib::Server> server_;

  // Taken before `mutex_` and held through the wait and the join. Request handlers never take it,
  // so they can finish while Stop holds it.
  std::mutex lifecycle_;  // serialises Start and Stop
  std::thread thread_;
};

ContentServer::StartResult ContentServer::Impl::Start(const std::string& host, int port) {
  std::lock_guard lifecycle(lifecycle_);
  if (running()) return StartResult{0, "the content server is already running"};
  std::optional<std::string> root_real = RealPath(root_);
  if (!root_real || !engine::file::DirectoryExists(*root_real)) {
    return StartResult{0, "content folder " + root_ + " does not exist"};
  }
  if (port < 0 || port > 65535)
    return StartResult{0, "port " + std::to_string(port) + " is out of range"};

  auto server = std::make_shared<httplib::Server>();
  const int threads = options_.threads > 0 ? options_.threads : 1;
  server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Small answers (headers, hash files) go out at once instead of waiting on delayed ACKs.
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(
      static_cast<std::size_t>(std::max(1, options_.keep_alive_requests)));
  server->set_keep_alive_timeout(std::max(1, options_.keep_alive_timeout_seconds));
  server->set_read_timeout(std::max(1, options_.read_timeout_seconds), 0);
  server->set_write_timeout(5, 0);
  // The library's default sets SO_REUSEPORT, which would let a second server bind a port in
  // use and share its connections; a port in use must be an error.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  });
  // The library answers 416 itself, before any handler, to a Range header it cannot parse
  // ("items=0-4", numbers beyond 64 bits). Such an answer carries no Content-Range; serve the
  // request by our own rules instead (which ignore what they cannot use).
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (response.status != 416 || response.has_header("Content-Range") ||
            (request.method != "GET" && request.method != "HEAD")) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response = httplib::Response();
        Handle(request, response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Methods with a body are refused. The body is read through a content reader and thrown
  // away (the library would otherwise read it whole into memory first); a small one keeps its
  // connection usable, past kDrainLimit the connection is closed after the answer.
  // One line per answer, as the backend emulator logs its requests (the demo collects both in
  // its servers.log). The path comes from the client: control bytes are masked, length bounded.
  server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
    const std::size_t bytes =
        response.content_provider_ ? response.content_length_ : response.body.size();
    engine::Log::Info("content server: " + request.method + " " + http::LogPath(request.path) +
                      " " + std::to_string(response.status) + " (" + std::to_string(bytes) +
                      " bytes)");
  });
  auto not_allowed = [](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
    const http::BoundedBody body = http::ReadBody(request, reader, /*keep_limit=*/0, kDrainLimit);
    response.set_header("Allow", "GET, HEAD");
    Answer(response, 405, "only GET and HEAD are served");
    if (body.close_connection) http::CloseAfterAnswer(request, response);
  };
  server->set_payload_max_length(kDrainLimit);
  server->Post(".*", not_allowed);
  server->Put(".*", not_allowed);
  server->Patch(".*", not_allowed);
  server->Delete(".*", not_allowed);
  server->Options(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Allow", "GET, HEAD");
    Answer(response, 405, "only GET and HEAD are served");
  });

  int bound = port;
  if (port == 0) {
    bound = server->bind_to_any_port(host);
  } else if (!server->bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound <= 0) {
    return StartResult{0, "cannot listen on " + host + ":" + std::to_string(port) + " (" +
                              std::strerror(errno) + ")"};
  }

  {
    std::lock_guard lock(mutex_);
    root_real_ = *root_real;
    host_ = host;
    port_ = bound;
    stopping_ = false;
    counts_.clear();
    server_ = server;
  }
  thread_ = std::thread([server] { server->listen_after_bind(); });
  // The library's stop() does nothing until its loop runs, so wait for the loop before
  // handing back a server that may be stopped at once.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (!server->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server->is_running()) {
    engine::Log::Warning("content server: the listening thread did not come up in time");
  }
  return StartResult{bound, ""};
}

void ContentServer::Impl::Stop() {
  std::lock_guard lifecycle(lifecycle_);
  std::shared_ptr<httplib::Server> server;
  {
    std::lock_guard lock(mutex_);
    // Nothing to do when not running, so the destructor may follow an explicit Stop.
    if (!server_) return;
    server = server_;
    // Changed under the mutex so that a waiter cannot test the old value and then miss the
    // notification.
    stopping_ = true;
  }
  // Must come before the join: the loop ends only when its worker threads have, and a stalled one
  // would never finish by itself.
  wake_.notify_all();
  server->stop();
  // Joined without holding `mutex_`, because requests still finishing need it.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  server_.reset();
  port_ = 0;
}

std::optional<ContentServer::Impl::Fault> ContentServer::Impl::TakeFault(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Counted before any check of the path, so requests that are refused or not found count as well.
  ++counts_[path];
  auto found = faults_.find(path);
  if (found == faults_.end()) return std::nullopt;
  Fault fault = found->second;
  // With `remaining` 2, the first request leaves 1 and the second erases the entry. A fault that
  // began with 0 is never counted down and stays until cleared. The copy above is needed because
  // erasing destroys the entry.
  if (found->second.remaining > 0 && --found->second.remaining == 0) faults_.erase(found);
  return fault;
}

bool ContentServer::Impl::Sleep(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for returns the predicate's value, so a full delay gives true. A notification from
  // ReleaseStalls does not cut the delay short.
  return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void ContentServer::Impl::Stall() {
  std::unique_lock lock(mutex_);
  // Read under the same lock that the wait releases, so a release cannot slip in between
  // unnoticed.
  const std::uint64_t generation = stall_generation_;
  wake_.wait(lock, [&] { return stopping_ || stall_generation_ != generation; });
}

void ContentServer::Impl::Handle(const httplib::Request& request, httplib::Response& response) {
  // Ranges are handled here; keep the library from applying them again to our answer. The
  // request object is the library's own non-const one, so this write is well defined.
  const_cast<httplib::Request&>(request).ranges.clear();

  const std::string& path = request.path;
  std::optional<Fault> fault = TakeFault(path);
  // After a full delay the request goes on and is answered as usual.
  if (fault && fault->kind == FaultKind::kDelay && !Sleep(fault->delay)) {
    Answer(response, 503, "the server is stopping");
    return;
  }
  if (fault && fault->kind == FaultKind::kFail) {
    Answer(response, fault->status, "injected failure");
    return;
  }

  // A NUL would end the C string given to realpath early, so that another path than the checked
  // one would be looked up.
  if (path.find('\0') != std::string::npos || !IsSafeRequestPath(path)) {
    Answer(response, path == "/" ? 404 : 400, path == "/" ? "not found" : "bad path");
    return;
  }
  std::string root_real;
  {
    std::lock_guard lock(mutex_);
    root_real = root_real_;
  }
  // Resolving the links first lets the next check compare where the file really lies, not how it
  // was asked for.
  std::optional<std::string> resolved = RealPath(root_real + path);
  if (!resolved) {
    Answer(response, 404, "not found");
    return;
  }
  // The added "/" matters: without it the root "/srv/content" would also match
  // "/srv/content-old/a.txt".
  if (resolved->rfind(root_real + "/", 0) != 0) {
    Answer(response, 403, "outside the content folder");
    return;
  }
  // The path is already resolved, so O_NOFOLLOW refuses only a last component that has become a
  // link since then.
  int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    Answer(response, 404, "not found");
    return;
  }
  // From here on each return closes the descriptor, through the last reference to this object.
  auto file = std::make_shared<OpenFile>(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Answer(response, 404, "not found");  // folders are not listed
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);

  ByteRange range{0, size};
  RangeAnswer range_answer = RangeAnswer::kWhole;
  if (request.has_header("Range")) {
    range_answer = ParseRangeHeader(request.get_header_value("Range"), size, range);
  }
  response.set_header("Accept-Ranges", "bytes");
  if (range_answer == RangeAnswer::kUnsatisfiable) {
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    Answer(response, 416, "range not satisfiable");
    return;
  }
  if (range_answer == RangeAnswer::kPartial) {
    response.status = 206;
    // The end in Content-Range is inclusive: start 100 and length 100 of a 1000-byte file give
    // "bytes 100-199/1000".
    response.set_header("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                             std::to_string(range.start + range.length - 1) + "/" +
                                             std::to_string(size));
  } else {
    response.status = 200;
    range = ByteRange{0, size};
  }

  const std::string content_type = ContentTypeFor(path);
  // Only an empty file gets here, because a partial range has at least one byte.
  if (range.length == 0) {
    response.set_content("", content_type);
    return;
  }
  const std::uint64_t start = range.start;
  // The provider runs after Handle has returned, so it keeps copies: the shared file stays open,
  // and the fault survives its removal from the map.
  response.set_content_provider(
      static_cast<std::size_t>(range.length), content_type,
      [this, file, start, fault](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return ProvideBody(file, start, fault, offset, length, sink);
      });
}

// Sends at most one chunk per call; the library calls again with a larger `offset` until the
// length is reached. `offset` counts from the start of the body, so `start` is added to get the
// place in the file. Returning false gives up the response.
bool ContentServer::Impl::ProvideBody(const std::shared_ptr<OpenFile>& file, std::uint64_t start,
                                      const std::optional<Fault>& fault, std::size_t offset,
                                      std::size_t length, httplib::DataSink& sink) {
  std::size_t chunk = std::min(length, kChunkBytes);
  if (fault && (fault->kind == FaultKind::kTruncate || fault->kind == FaultKind::kStall)) {
    if (offset >= fault->bytes) {
      if (fault->kind == FaultKind::kStall) Stall();
      return false;  // the library closes the connection
    }
    // Cuts the chunk so that exactly `bytes` go out. With 100000, the calls send 65536 and then
    // 34464 bytes, and the third one stalls or ends.
    chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, fault->bytes - offset));
  }
  std::vector<char> buffer(chunk);
  const std::uint64_t file_offset = start + offset;
  // pread takes its position as an argument and leaves the descriptor's own offset alone. It may
  // return fewer bytes than asked; the next call goes on from there.
  ssize_t n = ::pread(file->fd, buffer.data(), chunk, static_cast<off_t>(file_offset));
  // Zero means the file ended before the length already promised in the headers, so the response
  // cannot be completed.
  if (n <= 0) {
    engine::Log::Warning("content server: cannot read a served file at offset " +
                         std::to_string(file_offset) + " (" +
                         (n < 0 ? std::strerror(errno) : "file shrank") + ")");
    return false;
  }
  if (fault && fault->kind == FaultKind::kCorrupt && fault->bytes >= file_offset &&
      fault->bytes < file_offset + static_cast<std::uint64_t>(n)) {
    // Flips every bit, so the byte is sure to differ. With fault offset 70000 and a chunk read at
    // 65536, index 4464 changes; ranges that leave out that offset arrive intact.
    buffer[fault->bytes - file_offset] ^= static_cast<char>(0xff);
  }
  return sink.write(buffer.data(), static_cast<std::size_t>(n));
}

ContentServer::ContentServer(std::string root) : ContentServer(std::move(root), Options{}) {}
ContentServer::ContentServer(std::string root, Options options)
    : impl_(std::make_unique<Impl>(std::move(root), options)) {}
// Defined here because destroying the Impl needs its full type; that destructor stops the server.
ContentServer::~ContentServer() = default;

ContentServer::StartResult ContentServer::Start(const std::string& host, int port) {
  return impl_->Start(host, port);
}
void ContentServer::Stop() { impl_->Stop(); }
bool ContentServer::running() const { return impl_->running(); }
int ContentServer::port() const { return impl_->port(); }
std::string ContentServer::BaseUrl() const { return impl_->BaseUrl(); }

// As with the other faults, a `times` of 0 applies it to every request until it is cleared.
void ContentServer::DelayPath(const std::string& path, std::chrono::milliseconds delay, int times) {
  Impl::Fault fault;
  fault.kind = Impl::FaultKind::kDelay;
  fault.delay = delay;
  fault.remaining = times;
  impl_->SetFault(path, fault);
}

// `after_bytes` counts body bytes, so for a range it starts at the range's first byte. A released
// stall does not send the rest: the connection is closed.
void ContentServer::StallPath(const std::string& path, std::uint64_t after_bytes, int times) {
  Impl::Fault fault;
  fault.kind = Impl::FaultKind::kStall;
  fault.bytes = after_bytes;
  fault.remaining = times;
  impl_->SetFault(path, fault);
}

// The headers still announce the full length, so a client can tell that the body is short.
void ContentServer::TruncatePath(const std::string& path, std::uint64_t after_bytes, int times) {
  Impl::Fault fault;
  fault.kind = Impl::FaultKind::kTruncate;
  fault.bytes = after_bytes;
  fault.remaining = times;
  impl_->SetFault(path, fault);
}

void ContentServer::FailPath(const std::string& path, int status, int times) {
  Impl::Fault fault;
  fault.kind = Impl::FaultKind::kFail;
  fault.status = status;
  fault.remaining = times;
  impl_->SetFault(path, fault);
}

// The offset is a position in the file, whatever range is asked for. Status and length stay right,
// so only a check of the content reveals the change.
void ContentServer::CorruptPath(const std::string& path, std::uint64_t file_offset, int times) {
  Impl::Fault fault;
  fault.kind = Impl::FaultKind::kCorrupt;
  fault.bytes = file_offset;
  fault.remaining = times;
  impl_->SetFault(path, fault);
}

void ContentServer::ClearFault(const std::string& path) { impl_->ClearFault(path); }
void ContentServer::ClearFaults() { impl_->ClearFaults(); }
void ContentServer::ReleaseStalls() { impl_->ReleaseStalls(); }
int ContentServer::RequestCount(const std::string& path) const { return impl_->RequestCount(path); }

}  // namespace brenvik::tools
