// Copyright 2026 The Brenvik Authors.
#include "backend_emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "emulator_service.h"
#include "emulator_store.h"
#include "platform/backend_client/wire_names.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "tools/http_support/request_body.h"

namespace brenvik::tools {
namespace {

namespace wire = backend_client::wire;
using emulator::ResponseAction;

constexpr int kWorkerThreads = 64;
constexpr auto kRequestReadTimeout = std::chrono::seconds(2);

bool IsLoopback(const std::string& address) {
  if (address == "localhost" || address == "::1") return true;
  in_addr ipv4{};
  if (inet_pton(AF_INET, address.c_str(), &ipv4) == 1) {
    return (ntohl(ipv4.s_addr) >> 24) == 127;
  }
  return false;
}

std::optional<std::string> Header(const httplib::Request& request, std::string_view name) {
  const std::string key(name);
  if (!request.has_header(key.c_str())) return std::nullopt;
  return request.get_header_value(key.c_str());
}

}  // namespace

struct BackendEmulator::Impl {
  std::unique_ptr<emulator::EmulatorService> service;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> listen_done{false};
  std::string address;
  int port = 0;
  std::chrono::milliseconds hold_bound{0};

  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool stopping = false;  // guarded by hold_mutex

  std::string UrlHost() const {
    return address.find(':') != std::string::npos ? fmt::format("[{}]:{}", address, port)
                                                  : fmt::format("{}:{}", address, port);
  }

  // Serves a request whose body, if any, the library has read (GET) or `body` holds.
  void Serve(const httplib::Request& request, httplib::Response& response, http::BoundedBody body);
  // Reads the body under the bound of its kind (upload or JSON), then serves the request.
  void ServeWithBody(const httplib::Request& request, httplib::Response& response,
                     const httplib::ContentReader& reader);
  void Hold();
};

void BackendEmulator::Impl::Hold() {
  std::unique_lock lock(hold_mutex);
  hold_changed.wait_for(lock, hold_bound, [this] { return stopping; });
}

void BackendEmulator::Impl::ServeWithBody(const httplib::Request& request,
                                          httplib::Response& response,
                                          const httplib::ContentReader& reader) {
  const emulator::ServiceConfig& config = service->config();
  const bool upload = request.path.rfind("/_upload/", 0) == 0;
  // A body over its bound is read on (and thrown away) up to the larger bound, so that the
  // connection stays usable for bodies of about the size the emulator takes.
  http::BoundedBody body =
      http::ReadBody(request, reader, upload ? config.upload_limit : config.body_limit,
                     std::max(config.body_limit, config.upload_limit));
  const bool close_connection = body.close_connection;
  Serve(request, response, std::move(body));
  if (close_connection) http::CloseAfterAnswer(request, response);
}

void BackendEmulator::Impl::Serve(const httplib::Request& request, httplib::Response& response,
                                  http::BoundedBody body) {
  const auto started = std::chrono::steady_clock::now();
  emulator::ServiceRequest call;
  call.method = request.method;
  call.path = request.path;
  call.host = request.get_header_value("Host");
  call.local_host = UrlHost();
  call.content_type = request.get_header_value("Content-Type");
  call.authorization = Header(request, wire::header::kAuthorization);
  call.entity_token = Header(request, wire::header::kEntityToken);
  call.body = std::move(body.body);
  switch (body.outcome) {
    case http::BodyOutcome::kRead:
      break;
    case http::BodyOutcome::kTooLarge:
      call.body_state = emulator::BodyState::kTooLarge;
      break;
    case http::BodyOutcome::kUnreadable:
      call.body_state = emulator::BodyState::kUnreadable;
      break;
  }

  emulator::ServiceResponse answer = service->Handle(call);
  int logged_status = answer.status;
  switch (answer.action) {
    case ResponseAction::kAnswer:
      response.status = answer.status;
      if (answer.content_type.empty()) {
        response.body.clear();
      } else {
        response.set_content(std::move(answer.body), answer.content_type.c_str());
      }
      break;
    case ResponseAction::kHold:
      Hold();
      http::DropConnection(request);
      logged_status = 0;
      break;
    case ResponseAction::kDropConnection:
      http::DropConnection(request);
      logged_status = 0;
      break;
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
  engine::Log::Info(fmt::format(
      "backend emulator: {} {} {} ({} ms)", request.method, answer.log_path,
      logged_status == 0 ? std::string("no answer") : std::to_string(logged_status), millis));
}

BackendEmulator::BackendEmulator(BackendEmulatorOptions options) : options_(std::move(options)) {}

BackendEmulator::~BackendEmulator() { Stop(); }

BackendEmulator::StartResult BackendEmulator::Start(const std::string& address, int port) {
  using Code = EmulatorStatus::Code;
  if (impl_) return {EmulatorStatus::Error(Code::kAlreadyRunning, "the emulator already runs"), 0};
  if (options_.db_path.empty()) {
    return {EmulatorStatus::Error(Code::kInvalidOptions, "no database path given"), 0};
  }
  if (!IsLoopback(address)) {
    return {EmulatorStatus::Error(
                Code::kInvalidOptions,
                fmt::format("the emulator listens on loopback only, not {}", address)),
            0};
  }
  if (port < 0 || port > 65535) {
    return {EmulatorStatus::Error(Code::kInvalidOptions, fmt::format("bad port {}", port)), 0};
  }
  auto impl = std::make_unique<Impl>();
  impl->address = address == "localhost" ? "127.0.0.1" : address;
  impl->hold_bound = options_.hold_bound;
  emulator::ServiceConfig config;
  config.admin = options_.admin;
  config.default_title_data = options_.title_data;
  config.addressable_url = options_.addressable_url;
  config.body_limit = options_.body_limit;
  config.upload_limit = options_.upload_limit;
  config.clock = options_.clock;
  try {
    impl->service =
        std::make_unique<emulator::EmulatorService>(options_.db_path, std::move(config));
  } catch (const std::exception& error) {
    return {EmulatorStatus::Error(Code::kDatabaseError, error.what()), 0};
  }

  Impl* raw = impl.get();
  impl->server.Get(".*", [raw](const httplib::Request& request, httplib::Response& response) {
    raw->Serve(request, response, http::BoundedBody{http::BodyOutcome::kRead, request.body});
  });
  // Requests with a body are read through a content reader under the emulator's bounds,
  // whatever their framing (the library's own cap only looks at Content-Length).
  const auto with_body = [raw](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    raw->ServeWithBody(request, response, reader);
  };
  impl->server.Post(".*", with_body);
  impl->server.Put(".*", with_body);
  impl->server.Delete(".*", with_body);
  impl->server.Patch(".*", with_body);
  // A Content-Length over the larger bound is refused by the server itself (HTTP 413, which
  // the error handler turns into the envelope below).
  impl->server.set_payload_max_length(std::max(options_.body_limit, options_.upload_limit));
  impl->server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (!response.body.empty() || response.content_provider_) return;
    // Refusals by the server itself (an oversized or unreadable request) travel as 400 too,
    // like every other failure; 404 stays.
    const bool too_large = response.status == 413;
    const int status = response.status == 404 ? 404 : 400;
    response.status = status;
    const auto code = status == 404 ? wire::ErrorCode::kNotFound : wire::ErrorCode::kInvalidParams;
    nlohmann::json body = {
        {wire::envelope::kCode, status},
        {wire::envelope::kStatus, status == 404 ? "NotFound" : "BadRequest"},
        {wire::envelope::kError, wire::ErrorName(code)},
        {wire::envelope::kErrorCode, static_cast<int>(code)},
        {wire::envelope::kErrorMessage,
         too_large ? "The request body is too large" : "The request could not be read"}};
    response.set_content(body.dump(), "application/json");
  });
  // Address reuse, but no port sharing: a second server on a port in use must fail to bind
  // instead of splitting the requests with the first (the library's default shares ports).
  impl->server.set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // Idle keep-alive connections end soon, so Stop() does not wait long for them.
  impl->server.set_keep_alive_timeout(1);
  // An answer goes out in more than one write (head, then body); without this the body waits
  // for the client's delayed acknowledgement of the head, tens of milliseconds per call.
  impl->server.set_tcp_nodelay(true);
  // Each open connection holds a worker while its request is read, so a handful of clients
  // that send half a request and go quiet must neither use up the workers nor hold one long:
  // many workers, and a short bound on a pause within a request.
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  impl->server.set_read_timeout(kRequestReadTimeout);
  impl->server.set_write_timeout(10);

  const int bound = port == 0 ? impl->server.bind_to_any_port(impl->address)
                              : (impl->server.bind_to_port(impl->address, port) ? port : -1);
  if (bound <= 0) {
    return {EmulatorStatus::Error(Code::kBindError,
                                  fmt::format("cannot listen on {} port {}", address, port)),
            0};
  }
  impl->port = bound;
  impl->thread = std::thread([raw] {
    raw->server.listen_after_bind();
    raw->listen_done = true;
  });
  // Stop() only works once the accept loop runs; the socket already listens, so this is short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_ = std::move(impl);
  engine::Log::Info(fmt::format("backend emulator: listening on {}", BaseUrl()));
  return {EmulatorStatus::Ok(), bound};
}

void BackendEmulator::Stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->hold_mutex);
    impl_->stopping = true;
  }
  impl_->hold_changed.notify_all();
  // stop() only takes effect once the accept loop runs, so it is repeated until the loop ends.
  while (!impl_->listen_done) {
    impl_->server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  impl_->thread.join();
  impl_.reset();
}

bool BackendEmulator::IsRunning() const { return impl_ != nullptr; }

int BackendEmulator::port() const { return impl_ ? impl_->port : 0; }

std::string BackendEmulator::BaseUrl() const {
  return impl_ ? "http://" + impl_->UrlHost() : std::string();
}

EmulatorStatus BackendEmulator::ReadTitleDataFile(const std::string& path,
                                                  std::map<std::string, std::string>& data) {
  using Code = EmulatorStatus::Code;
  std::optional<std::string> text;
  try {
    text = engine::file::ReadAllText(path);
  } catch (const std::exception& error) {
    return EmulatorStatus::Error(Code::kInputError, error.what());
  }
  if (!text) return EmulatorStatus::Error(Code::kInputError, fmt::format("{}: no such file", path));
  const auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) {
    return EmulatorStatus::Error(Code::kInputError,
                                 fmt::format("{}: not a JSON object of key -> text", path));
  }
  std::map<std::string, std::string> read;
  for (const auto& [key, entry] : value.items()) {
    if (key.empty() || !entry.is_string()) {
      return EmulatorStatus::Error(
          Code::kInputError,
          fmt::format("{}: every entry must have a non-empty key and a text value", path));
    }
    read.emplace(key, entry.get<std::string>());
  }
  data = std::move(read);
  return EmulatorStatus::Ok();
}

}  // namespace brenvik::tools
