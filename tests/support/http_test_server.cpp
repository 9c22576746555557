// Copyright 2026 The Brenvik Authors.
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/engine/dispatcher.h"

namespace brenvik::testing {
namespace {

// Runs an in-process HTTP or HTTPS server on the loopback address that serves files from memory,
// calls handlers and breaks its answers on request. Requests arrive on the library's worker
// threads and go through Serve, which records the request, takes a fault for its path, builds a
// reply and passes it to Emit, which sends it whole or through a content provider. Tests change
// and read the same state from their own threads, so one mutex guards it and one condition
// variable announces changes. Held requests compare a release generation with the one noted at
// arrival, and Stop wakes them before it joins the server thread.
constexpr std::size_t kChunk = 16 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter because tolower has undefined behaviour for negative values other than EOF,
    // and a plain char may be negative.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::size_t> ParseSize(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12" gives 12, while "12a", "-1" and a value too large
  // for size_t give nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A single byte range of a file of `size` bytes.
struct ByteRange {
  bool present = false;  // a usable single range was asked for
  // A range that is present but not satisfiable is answered with 416; one that is not present
  // leads to the whole file.
  bool satisfiable = false;
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// Reads "bytes=a-b", "bytes=a-" and "bytes=-n". Lists of ranges and malformed values are
// ignored, as a server may do: the whole file is sent.
ByteRange ParseRange(std::string_view value, std::size_t size) {
  ByteRange range;
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return range;
  value.remove_prefix(kPrefix.size());
  if (value.find(',') != std::string_view::npos) return range;
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos) return range;
  const auto first = ParseSize(value.substr(0, dash));
  const auto last = ParseSize(value.substr(dash + 1));
  if (!first && !last) return range;
  range.present = true;
  if (!first) {  // the last n bytes
    // "-0" asks for no bytes and an empty file has none to give, so both stay unsatisfiable. This
    // also keeps size - 1 below from wrapping around.
    if (*last == 0 || size == 0) return range;
    // With 10 bytes, "-3" gives 7 to 9, and "-50" is cut down to the whole file, 0 to 9.
    range.first = size - std::min(*last, size);
    range.last = size - 1;
  } else {
    // A reversed range such as "5-2" counts as malformed rather than unsatisfiable, so the whole
    // file is sent instead of a 416.
    if (last && *last < *first) {
      range.present = false;
      return range;
    }
    // With 10 bytes, "10-" starts just past the end and is left unsatisfiable.
    if (*first >= size) return range;
    range.first = *first;
    // An end past the file is clamped: with 10 bytes, "4-99" becomes 4 to 9, as does "4-".
    range.last = last ? std::min(*last, size - 1) : size - 1;
  }
  range.satisfiable = true;
  return range;
}

// Lets unique_ptr release OpenSSL objects through their own free functions, also when certificate
// building throws halfway.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// A self-signed certificate for 127.0.0.1, valid for a day.
std::pair<std::unique_ptr<X509, CertDeleter>, std::unique_ptr<EVP_PKEY, KeyDeleter>>
MakeSelfSignedCertificate() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // The version field counts from zero, so 2 means X.509 v3, the version that permits the
  // extension added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starting a minute in the past keeps the certificate valid for a client whose clock runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, which together with signing by its own key makes the certificate
  // self-signed.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate is passed as both issuer and subject, to match the self-signed setup.
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  if (X509_EXTENSION* san =
          X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
    // X509_add_ext stores a copy, so the extension made here still has to be freed. The position
    // -1 appends it.
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
  }
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it. The result is the signature's size, or 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
  return {std::move(cert), std::move(key)};
}

}  // namespace

TestFault TestFault::Hang() {
  TestFault fault;
  fault.hang = true;
  return fault;
}

TestFault TestFault::Status(int status, std::string body) {
  TestFault fault;
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

TestFault TestFault::IgnoreRange() {
  TestFault fault;
  fault.ignore_range = true;
  return fault;
}

TestFault TestFault::CorruptAt(std::size_t offset) {
  TestFault fault;
  fault.corrupt_at = offset;
  return fault;
}

TestFault TestFault::Chunked() {
  TestFault fault;
  fault.chunked = true;
  return fault;
}

TestFault TestFault::TruncateAfter(std::size_t bytes) {
  TestFault fault;
  fault.truncate_after = bytes;
  return fault;
}

TestFault TestFault::StallAfter(std::size_t bytes) {
  TestFault fault;
  fault.stall_after = bytes;
  return fault;
}

TestFault TestFault::Trickle(std::chrono::milliseconds every) {
  TestFault fault;
  fault.trickle_every = every;
  return fault;
}

std::string RecordedRequest::Header(std::string_view name) const {
  // The map orders names by exact case, so a lookup with find would miss "range" when asked for
  // "Range"; a scan compares them without case.
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::ranges::any_of(
      headers, [&](const auto& entry) { return EqualsIgnoringCase(entry.first, name); });
}

struct HttpTestServer::Impl {
  struct File {
    std::string bytes;
    std::string content_type;
  };

  Options options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Mutable, like the mutex, so that the const waiting methods can block on it.
  mutable std::condition_variable changed;  // requests, in-flight counts, releases, stop
  std::map<std::string, File> files;
  // Keyed by method and exact path.
  std::map<std::pair<std::string, std::string>, Handler> handlers;
  // One fault per path; setting another replaces it. Entries with a limit are removed once used
  // up.
  std::map<std::string, TestFault> faults;
  std::vector<RecordedRequest> requests;
  int in_flight = 0;
  int max_in_flight = 0;
  // Goes up by one per ReleaseStalls(). A held request goes on once this differs from the value it
  // saw on arrival, so a release does not carry over to requests that arrive later.
  std::uint64_t release_generation = 0;
  // Once set it stays set, so a stopped server cannot be started again.
  bool stopping = false;
  // Separate from `mutex` because Stop() holds it while joining, and the workers being joined
  // still need `mutex` to finish.
  std::mutex stop_mutex;

  // Waits `delay`, or until Stop(). True when the delay passed.
  bool Pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, delay, [&] { return stopping; });
  }

  // Waits until ReleaseStalls() after `generation`, or Stop(). True when released.
  bool WaitForRelease(std::uint64_t generation) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return stopping || release_generation != generation; });
    return !stopping;
  }

  std::optional<TestFault> TakeFault(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = faults.find(path);
    if (it == faults.end()) return std::nullopt;
    TestFault fault = it->second;
    // Counts down limited faults: with times 2, the first request leaves 1 and the second reaches
    // 0 and erases the entry. A negative count is not touched and so never runs out.
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return fault;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here (or ignored on purpose), never by the library.
    const std::string range_header = req.get_header_value("Range");
    // The library has already parsed the header into `ranges` and would cut the body itself;
    // emptying the list leaves the body as built here. The const_cast is needed because handlers
    // get a const request.
    const_cast<httplib::Request&>(req).ranges.clear();

    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    for (const auto& [name, value] : req.headers) record.headers.emplace(name, value);
    record.body = req.body;
    record.remote_port = req.remote_port;

    std::uint64_t generation;
    {
      std::lock_guard lock(mutex);
      requests.push_back(record);
      ++in_flight;
      max_in_flight = std::max(max_in_flight, in_flight);
      // Read under the same lock that records the request. A test that sees the request through
      // WaitForRequests() and then calls ReleaseStalls() is thus certain to release it, even if
      // the request has not begun to wait yet.
      generation = release_generation;
    }
    changed.notify_all();
    // Lowers the in-flight count on every way out of Serve, including the early returns and a
    // handler that throws. Content providers run after Serve has returned, so a body that stalls
    // or trickles is no longer counted.
    struct Leave {
      Impl& impl;
      ~Leave() {
        {
          std::lock_guard lock(impl.mutex);
          --impl.in_flight;
        }
        impl.changed.notify_all();
      }
    } leave{*this};

    // Taken once per request, before routing, so a limited fault is used up even if the path turns
    // out to be a 404.
    const TestFault fault = TakeFault(req.path).value_or(TestFault{});
    // After a release the request carries on with the remaining faults and the normal answer; only
    // Stop() ends it with the 503.
    if (fault.hang && !WaitForRelease(generation)) {
      res.status = 503;
      res.set_header("Connection", "close");
      return;
    }
    // Returns before routing, so no handler runs and the body faults do not apply.
    if (fault.status != 0) {
      res.status = fault.status;
      res.set_content(fault.body, "text/plain");
      return;
    }

    TestReply reply;
    bool found = false;
    Handler handler;
    std::optional<File> file;
    {
      std::lock_guard lock(mutex);
      // A HEAD request looks for its own handler first, then a GET handler, then a file.
      const std::string method = req.method == "HEAD" ? "GET" : req.method;
      if (auto it = handlers.find({req.method, req.path}); it != handlers.end()) {
        handler = it->second;
      } else if (auto head = handlers.find({method, req.path}); head != handlers.end()) {
        handler = head->second;
      } else if (method == "GET") {
        // The file is copied under the lock, so a later SetFile() or RemoveFile() does not disturb
        // the answer being built.
        if (auto f = files.find(req.path); f != files.end()) file = f->second;
      }
    }
    if (handler) {
      // Runs without the mutex held, so a handler may itself call methods such as SetFile() or
      // SetFault().
      reply = handler(record);
      found = true;
    } else if (file) {
      found = true;
      reply.content_type = file->content_type;
      reply.headers.emplace_back("Accept-Ranges", "bytes");
      const ByteRange range = fault.ignore_range || range_header.empty()
                                  ? ByteRange{}
                                  : ParseRange(range_header, file->bytes.size());
      if (range.present && !range.satisfiable) {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range",
                                   "bytes */" + std::to_string(file->bytes.size()));
      } else if (range.present) {
        reply.status = 206;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                        std::to_string(range.last) + "/" +
                                                        std::to_string(file->bytes.size()));
        // Both ends are inclusive, hence the + 1: bytes 2 to 5 of a 10-byte file are 4 bytes,
        // announced as "bytes 2-5/10".
        reply.body = file->bytes.substr(range.first, range.last - range.first + 1);
      } else {
        // Moves from this request's own copy; the stored file keeps its bytes.
        reply.body = std::move(file->bytes);
      }
    }
    if (!found) {
      reply.status = 404;
      reply.body = "not found: " + req.path;
    }
    // The offset counts within the body being sent, not the file: for the range 100-199, offset 0
    // flips file byte 100. An offset past the end changes nothing.
    if (fault.corrupt_at && *fault.corrupt_at < reply.body.size()) {
      reply.body[*fault.corrupt_at] = static_cast<char>(~reply.body[*fault.corrupt_at]);
    }
    Emit(std::move(reply), fault, generation, res);
  }

  void Emit(TestReply reply, const TestFault& fault, std::uint64_t generation,
            httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    // Without a delivery fault the library gets the whole body at once and sets its length.
    if (!fault.chunked && !fault.truncate_after && !fault.stall_after && !fault.trickle_every) {
      res.set_content(reply.body, reply.content_type);
      return;
    }
    // The provider is called after Emit has returned, so it shares ownership of the body and holds
    // copies of the fault settings instead of references.
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    const std::optional<std::size_t> truncate_after = fault.truncate_after;
    const std::optional<std::size_t> stall_after = fault.stall_after;
    const std::optional<std::chrono::milliseconds> trickle_every = fault.trickle_every;
    // Writes the next chunk at `offset`; false closes the connection.
    auto provide = [this, body, truncate_after, stall_after, trickle_every, generation](
                       std::size_t offset, httplib::DataSink& sink) {
      if (truncate_after && offset >= *truncate_after) return false;
      if (stall_after && offset >= *stall_after) {
        std::unique_lock lock(mutex);
        // Once released, later chunks also pass this check without waiting, since the generation
        // stays different.
        const bool released = release_generation != generation;
        lock.unlock();
        if (!released && !WaitForRelease(generation)) return false;
      }
      // Each limit can only shorten the chunk. With stall_after 20000, the chunks end at 16384 and
      // 20000, and the next call waits; a smaller truncate_after closes the connection first.
      std::size_t end = std::min(body->size(), offset + kChunk);
      if (truncate_after) end = std::min(end, *truncate_after);
      if (stall_after && offset < *stall_after) end = std::min(end, *stall_after);
      if (trickle_every && end > offset) {
        // The pause comes before the byte, so the first byte is delayed too. Stop() cuts the pause
        // short and closes the connection.
        if (!Pause(*trickle_every)) return false;
        end = offset + 1;
      }
      if (end > offset) sink.write(body->data() + offset, end - offset);
      return true;
    };
    if (fault.chunked) {
      res.set_chunked_content_provider(
          reply.content_type, [body, provide](std::size_t offset, httplib::DataSink& sink) {
            // Without an announced length, the end of the body has to be signalled through done().
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            return provide(offset, sink);
          });
    } else {
      // Announces the full body size even when the provider will stop early, which is how a client
      // can tell that a truncated answer is incomplete.
      res.set_content_provider(body->size(), reply.content_type,
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  }
};

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

HttpTestServer::HttpTestServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  if (options.tls) {
    auto [cert, key] = MakeSelfSignedCertificate();
    impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  // A pool needs at least one worker, so zero or negative settings become 1.
  const int threads = std::max(1, options.threads);
  // The library calls this when it starts listening and takes ownership of the pool.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_tcp_nodelay(true);  // no delayed-ACK waits on small answers
  // An idle keep-alive connection holds a server thread; let it go soon so Stop() is quick.
  server.set_keep_alive_timeout(1);
  // Holds a plain pointer to Impl, which stays valid because the destructor joins the server
  // before impl_ is destroyed.
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->Serve(req, res);
  };
  const std::string any = ".*";
  server.Get(any, serve);
  server.Post(any, serve);
  server.Put(any, serve);
  server.Delete(any, serve);
  server.Patch(any, serve);
  server.Options(any, serve);

  // Binding here rather than on the thread means that Port() is known, and a failure is thrown,
  // before the constructor returns.
  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("the test server cannot bind to 127.0.0.1");
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits for the accept loop so that a Stop() right after construction meets a running server.
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
}

// Has to stop first: destroying a std::thread that is still joinable terminates the program.
HttpTestServer::~HttpTestServer() { Stop(); }

// Call it from outside the server's threads: a handler calling it would wait for its own thread to
// end.
void HttpTestServer::Stop() {
  std::lock_guard stop_lock(impl_->stop_mutex);
  {
    std::lock_guard lock(impl_->mutex);
    // Set and announced before the join, because a worker held by a hang, stall or trickle would
    // otherwise keep the join waiting.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  // False on a second call, which then returns without doing anything more.
  if (impl_->thread.joinable()) {
    impl_->server->stop();
    impl_->thread.join();
  }
}

int HttpTestServer::Port() const { return impl_->port; }

std::string HttpTestServer::BaseUrl() const {
  return std::string(impl_->options.tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

std::string HttpTestServer::Url(std::string_view path) const {
  return BaseUrl() + std::string(path);
}

void HttpTestServer::SetFile(std::string path, std::string bytes, std::string content_type) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[std::move(path)] = Impl::File{std::move(bytes), std::move(content_type)};
}

void HttpTestServer::RemoveFile(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->files.erase(path);
}

void HttpTestServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpTestServer::SetFault(std::string path, TestFault fault) {
  std::lock_guard lock(impl_->mutex);
  // A stored count of 0 would be read as unlimited, since only positive counts go down. Returning
  // here leaves any earlier fault for the path in place.
  if (fault.times == 0) return;
  impl_->faults[std::move(path)] = std::move(fault);
}

void HttpTestServer::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

void HttpTestServer::ReleaseStalls() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->release_generation;
  }
  impl_->changed.notify_all();
}

std::vector<RecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> HttpTestServer::RequestsTo(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->requests) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

int HttpTestServer::RequestCount() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<int>(impl_->requests.size());
}

// Clears the record and so RequestCount(), but not the in-flight count or its maximum.
void HttpTestServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

int HttpTestServer::InFlight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->in_flight;
}

int HttpTestServer::MaxInFlight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->max_in_flight;
}

bool HttpTestServer::WaitForInFlight(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is checked before waiting, so a count already reached returns true at once; a
  // timeout returns false.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->in_flight >= n; });
}

bool HttpTestServer::WaitForRequests(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout,
                                 [&] { return static_cast<int>(impl_->requests.size()) >= n; });
}

bool RunDispatcherUntil(engine::Dispatcher& dispatcher, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    dispatcher.RunPending();
    // Checked before the deadline, so even a zero timeout runs the dispatcher once and can
    // succeed.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system to pick a free port; getsockname then writes the chosen one into
  // `address`.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a socket on 127.0.0.1");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace brenvik::testing
