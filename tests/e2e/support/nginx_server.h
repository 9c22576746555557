// Copyright 2026 The Brenvik Authors.
#pragma once

// nginx from the system's packages, started on a loopback port with a temporary configuration
// that serves one folder as static files (byte ranges, keep-alive), the way a CDN would: the
// end-to-end tests run start-ups against it beside our own content server.
//
//   NginxServer nginx(dir / "nginx", content_root);
//   BRENVIK_REQUIRE_TOOL(NginxServer::Available(), "nginx");   // support/require_tool.h
//   ASSERT_TRUE(nginx.Start()) << nginx.error();
//   std::string base = nginx.BaseUrl() + "/Kestrel";
//
// The process runs in the foreground of a child (no daemon, no master process) and is stopped
// with SIGTERM when the object goes. Everything it writes (pid, logs, temporary files) stays in
// the given work folder.

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/support/child_process.h"

namespace brenvik::e2e {

class NginxServer {
 public:
  // The nginx program: $BRENVIK_NGINX when set, else /usr/sbin/nginx.
  static std::filesystem::path Program();
  static bool Available();

  // `limit_rate`: nginx's per-connection rate limit ("4m" is 4 MB/s), empty for none; a slow
  // server lets a test stop a download half-way.
  NginxServer(std::filesystem::path work_dir, std::filesystem::path root,
              std::string limit_rate = "");
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Writes the configuration and starts nginx on a free loopback port; true once it answers.
  // On false, error() says why (its error log included).
  bool Start();
  void Stop();

  int port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT", no trailing "/"
  const std::string& error() const { return error_; }
  // The access log so far, one line per request: "<uri> <status> <Range header or -> <bytes>".
  std::string AccessLog() const;

 private:
  bool StartOnPort(int port);

  std::filesystem::path work_dir_;
  std::filesystem::path root_;
  std::string limit_rate_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
  std::string error_;
};

}  // namespace brenvik::e2e
