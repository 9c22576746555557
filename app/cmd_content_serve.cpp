// Copyright 2026 The Brenvik Authors.
// `brenvik content serve DIR --listen HOST:PORT`: the static content server as a program,
// serving a built content folder until SIGINT or SIGTERM.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "command_registry.h"
#include "platform/engine/log.h"
#include "platform/engine/log_sinks.h"
#include "serve_support.h"
#include "tools/content_server/content_server.h"

namespace brenvik::app {
namespace {

struct ContentServeOptions {
  std::string dir;
  std::string listen = "127.0.0.1:8765";
  int threads = 64;
};

int RunContentServe(const ContentServeOptions& options) {
  const auto fail = [](const std::string& message) {
    std::cerr << "brenvik content serve: " << message << "\n";
    return 1;
  };
  const auto listen = SplitHostPort(options.listen);
  if (!listen) return fail("--listen must be HOST:PORT, e.g. 127.0.0.1:8765");

  auto console = std::make_shared<engine::ConsoleSink>();
  engine::Log::AddSink(console);
  StopSignals stop_signals;  // before any server thread exists

  tools::ContentServer::Options server_options;
  server_options.threads = options.threads;
  tools::ContentServer server(options.dir, server_options);
  // With port 0 the real port is known only once Start has succeeded, which is why the address is
  // printed below and not before.
  const auto started = server.Start(listen->first, listen->second);
  if (!started.ok()) {
    engine::Log::RemoveSink(console);
    return fail(started.error);
  }
  // The flush matters because Wait blocks next: a script reading this output through a pipe gets
  // the address while the server is running.
  std::cout << "serving " << options.dir << " at " << server.BaseUrl() << "/ (Ctrl-C stops)"
            << std::endl;
  stop_signals.Wait();
  engine::Log::Info("content server: stopping");
  // Stop comes before the sink's removal, so that whatever the server logs while stopping is still
  // shown.
  server.Stop();
  engine::Log::RemoveSink(console);
  return 0;
}

Leaf AddContentServeCommand(CLI::App& parent) {
  CLI::App& content = Group(parent, "content", "Build and serve the app's content");
  // The fields must outlive this function, since CLI11 fills them later; the callback's copy of
  // the pointer sees to that.
  auto options = std::make_shared<ContentServeOptions>();
  CLI::App* serve = content.add_subcommand(
      "serve", "Serve a built content folder over HTTP (GET, HEAD, byte ranges, keep-alive)");
  serve->add_option("DIR", options->dir, "the folder to serve; nothing outside it is served")
      ->required()
      ->check(CLI::ExistingDirectory);
  serve->add_option("--listen", options->listen, "HOST:PORT to listen on; port 0 picks a free one")
      ->capture_default_str();
  // The range includes both ends, and a value outside it is rejected during parsing, before
  // RunContentServe is called.
  serve->add_option("--threads", options->threads, "worker threads (one per open connection)")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  return Leaf{serve, [options] { return RunContentServe(*options); }};
}

const CommandRegistrar kContentServe(31, AddContentServeCommand);

}  // namespace
}  // namespace brenvik::app
