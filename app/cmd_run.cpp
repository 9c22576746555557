// Copyright 2026 The Brenvik Authors.
// `brenvik run --app DIR --data DIR [--offline] [--backend URL] [--press later|update]`: one
// start-up of an app folder (startup_runner.h).

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "command_registry.h"
#include "startup_runner.h"

namespace brenvik::app {
namespace {

// Registers the `run` subcommand and turns its parsed options into one call of RunStartup. The
// registrar stores the setup lambda before main starts; main calls it to declare the options, and
// CLI11 then writes the parsed values into the shared option struct. The lambda returned in the
// Leaf copies them into StartupRunOptions, and its result becomes the process exit code.
struct RunCommandOptions {
  std::string app;
  std::string data;
  bool offline = false;
  std::string backend;
  std::string press;
};

const CommandRegistrar kRun(20, [](CLI::App& parent) {
  auto options = std::make_shared<RunCommandOptions>();
  CLI::App* run = parent.add_subcommand("run", "run the start-up scene of an app folder");
  run->add_option("--app", options->app,
                  "the installed app: settings.json, Startup.scene.json, "
                  "Resources/, StreamingAssets/")
      ->required()
      ->check(CLI::ExistingDirectory);
  run->add_option("--data", options->data, "the app's writable data folder (created if missing)")
      ->required();
  run->add_flag("--offline", options->offline, "the network is not reachable for the start-up");
  run->add_option("--backend", options->backend,
                  "the backend's address template, http:// or https://, where {titleId} stands "
                  "for the app's title: http://HOST:PORT/{titleId} for a backend emulator "
                  "(default: the hosted endpoint of the app's title)");
  run->add_option("--press", options->press, "answer the update prompt without a keyboard")
      ->check(CLI::IsMember({"later", "update"}));
  return Leaf{run, [run, options] {
                StartupRunOptions run_options;
                run_options.app_folder = options->app;
                run_options.data_folder = options->data;
                run_options.offline = options->offline;
                // Given is given: an empty address is refused, not taken for the default.
                if (run->count("--backend") > 0) run_options.backend_url = options->backend;
                if (!options->press.empty()) run_options.press = options->press;
                return RunStartup(run_options);
              }};
});

}  // namespace
}  // namespace brenvik::app
