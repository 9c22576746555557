// Copyright 2026 The Brenvik Authors.
#include "e2e/support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/http_test_server.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

// Runs a real nginx as a child process on a loopback port, with its configuration, logs and
// temporary files in the work folder. Start tries up to five ports, since a free port can be taken
// before nginx binds it. StartOnPort writes the configuration, launches nginx and polls until a
// connection succeeds, the process ends or the time is up. Success sets port_, from which BaseUrl
// is built; failure leaves its reason in error_. Stop, which the destructor also calls, ends the
// process.
constexpr int kStartAttempts = 5;
// Applies to one attempt, so five silent ones take about 50 seconds before Start gives up.
constexpr auto kStartBound = std::chrono::seconds(10);

// Opens a TCP connection and closes it without sending a request; a refused connection or a
// missing socket counts as no answer.
bool Answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected =
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

fs::path NginxServer::Program() {
  // A variable that is set but empty counts as unset.
  if (const char* program = std::getenv("BRENVIK_NGINX"); program != nullptr && *program != 0) {
    return program;
  }
  return "/usr/sbin/nginx";
}

bool NginxServer::Available() { return ::access(Program().c_str(), X_OK) == 0; }

NginxServer::NginxServer(fs::path work_dir, fs::path root, std::string limit_rate)
    : work_dir_(std::move(work_dir)), root_(std::move(root)), limit_rate_(std::move(limit_rate)) {}

// Read from disk at each call. nginx appends to its log, so a second Start in the same work folder
// keeps the earlier lines.
std::string NginxServer::AccessLog() const { return ReadWhole(work_dir_ / "access.log"); }

NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool NginxServer::Start() {
  if (!Available()) {
    error_ = "nginx not found at " + Program().string();
    return false;
  }
  // nginx creates its own temporary folders but not their missing parents, so temp has to exist
  // first.
  fs::create_directories(work_dir_ / "temp");
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (StartOnPort(brenvik::testing::UnusedLoopbackPort())) return true;
  }
  return false;
}

bool NginxServer::StartOnPort(int port) {
  const fs::path temp = work_dir_ / "temp";
  const fs::path config = work_dir_ / "nginx.conf";
  const fs::path error_log = work_dir_ / "error.log";
  {
    // The inner block closes the stream, so the configuration is fully written before nginx reads
    // it.
    std::ofstream out(config, std::ios::trunc);
    // Without a daemon or a master process the child is the server itself, so signals and Ended
    // act on it directly. A request for bytes 4 onward of a 10-byte a.bundle logs as
    // "/Kestrel/a.bundle 206 bytes=4- 6". The root is made absolute because nginx would resolve a
    // relative one against the -p folder.
    out << "daemon off;\n"
        << "master_process off;\n"
        << "worker_processes 1;\n"
        << "pid " << (work_dir_ / "nginx.pid").string() << ";\n"
        << "error_log " << error_log.string() << " warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  log_format ranges '$request_uri $status $http_range $body_bytes_sent';\n"
        << "  access_log " << (work_dir_ / "access.log").string() << " ranges;\n"
        << "  sendfile on;\n"
        << "  keepalive_requests 1000;\n"
        << "  default_type application/octet-stream;\n"
        << "  client_body_temp_path " << (temp / "body").string() << ";\n"
        << "  proxy_temp_path " << (temp / "proxy").string() << ";\n"
        << "  fastcgi_temp_path " << (temp / "fastcgi").string() << ";\n"
        << "  uwsgi_temp_path " << (temp / "uwsgi").string() << ";\n"
        << "  scgi_temp_path " << (temp / "scgi").string() << ";\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port << ";\n"
        << "    root " << fs::absolute(root_).string() << ";\n"
        << "    autoindex off;\n"
        << (limit_rate_.empty() ? "" : "    limit_rate " + limit_rate_ + ";\n")
        << "  }\n"
        << "}\n";
  }
  // -e: the error log from the start, before the configuration is read (no /var/log access).
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{Program().string(), "-e", error_log.string(), "-p",
                               work_dir_.string() + "/", "-c", config.string()},
      work_dir_ / "stdout.txt");
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline) {
    // An nginx that has already exited leads straight to the error text instead of using up the
    // ten seconds.
    if (process_->Ended()) break;
    if (Answers(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "nginx did not start on 127.0.0.1:" + std::to_string(port) + ": " +
           ReadWhole(error_log) + process_->Output();
  // Comes after the output is read for error_. Dropping the object kills an nginx that still runs,
  // so the next attempt does not start beside it.
  process_.reset();
  return false;
}

void NginxServer::Stop() {
  // Makes a second Stop, or one after a failed Start, do nothing.
  if (!process_) return;
  process_->Signal(SIGTERM);
  // SIGTERM asks nginx to shut down; if it takes longer than five seconds, Wait kills it.
  process_->Wait(std::chrono::seconds(5));
  process_.reset();
  port_ = 0;
}

}  // namespace brenvik::e2e
