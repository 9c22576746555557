// Copyright 2026 The Brenvik Authors.
// `brenvik backend serve`: the local backend emulator as a program, serving until SIGINT or
// SIGTERM.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "command_registry.h"
#include "platform/engine/log.h"
#include "platform/engine/log_sinks.h"
#include "serve_support.h"
#include "tools/backend_emulator/backend_emulator.h"

namespace brenvik::app {
namespace {

// Runs the emulator in the foreground of a command-line process. Parsing fills one shared
// ServeOptions, the Leaf's callback passes it to RunServe, and RunServe turns it into the
// emulator's own options. Start-up goes in a fixed order: check the input, attach the console log,
// set up the stop signals, start the server. Shutdown runs the other way, so the log outlives the
// server. A failure prints one line to stderr and gives exit code 1.
struct ServeOptions {
  std::string db;
  std::string listen = "127.0.0.1:0";
  std::string title_data;
  std::string addressable_url;
  bool admin = false;
};

int RunServe(const ServeOptions& options) {
  const auto fail = [](const std::string& message) {
    std::cerr << "brenvik backend serve: " << message << "\n";
    return 1;
  };
  const auto listen = SplitHostPort(options.listen);
  if (!listen) return fail("--listen must be HOST:PORT, e.g. 127.0.0.1:8790");

  tools::BackendEmulatorOptions emulator_options;
  emulator_options.db_path = options.db;
  emulator_options.admin = options.admin;
  // An empty string means the option was not given, and the emulator then keeps its own default.
  if (!options.addressable_url.empty()) emulator_options.addressable_url = options.addressable_url;
  if (!options.title_data.empty()) {
    const auto status =
        tools::BackendEmulator::ReadTitleDataFile(options.title_data, emulator_options.title_data);
    if (!status.ok()) return fail(status.message());
  }

  auto console = std::make_shared<engine::ConsoleSink>();
  // From here on each return path has to remove this same sink; the checks above return before it
  // is added and need no cleanup.
  engine::Log::AddSink(console);
  StopSignals stop_signals;  // before any server thread exists

  tools::BackendEmulator emulator(std::move(emulator_options));
  const auto started = emulator.Start(listen->first, listen->second);
  if (!started.status.ok()) {
    engine::Log::RemoveSink(console);
    return fail(started.status.message());
  }
  stop_signals.Wait();
  engine::Log::Info("backend emulator: stopping");
  // The sink is removed only after Stop returns, so messages logged while stopping still reach the
  // console.
  emulator.Stop();
  engine::Log::RemoveSink(console);
  return 0;
}

Leaf AddServeCommand(CLI::App& parent) {
  CLI::App& backend = Group(parent, "backend", "The local backend emulator");
  // CLI11 keeps references to these fields and writes them during parsing, after this function has
  // returned. The options therefore live on the heap, and the callback's copy of the pointer keeps
  // them alive.
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = backend.add_subcommand(
      "serve", "Serve the backend's wire format on loopback from a SQLite database");
  serve->add_option("--db", options->db, "the SQLite database file (created when missing)")
      ->required();
  serve
      ->add_option("--listen", options->listen,
                   "loopback HOST:PORT to listen on; port 0 picks a free one")
      ->capture_default_str();
  serve->add_option("--title-data", options->title_data,
                    "a JSON object of key -> text that every title's data starts with");
  serve->add_option("--addressable-url", options->addressable_url,
                    "the base address that get_addressable_url answers with");
  serve->add_flag("--admin", options->admin, "serve the admin operations under /_emu/");
  return Leaf{serve, [options] { return RunServe(*options); }};
}

const CommandRegistrar kBackendServe(40, AddServeCommand);

}  // namespace
}  // namespace brenvik::app
