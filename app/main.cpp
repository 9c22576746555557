// Copyright 2026 The Brenvik Authors.
// The brenvik command line: the demo start-up, one start-up of an app folder, and the studio
// tools around the start-up layer (content build and server, backend emulator, packer).

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "command_registry.h"

namespace brenvik::app {

std::vector<Command>& Commands() {
  static std::vector<Command> commands;
  return commands;
}

CLI::App& Group(CLI::App& parent, const std::string& name, const std::string& description) {
  for (CLI::App* sub : parent.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return *sub;
  }
  CLI::App* group = parent.add_subcommand(name, description);
  group->require_subcommand(1);
  return *group;
}

namespace {

// When parsing stopped at a word that should have named a subcommand ("brenvik bogus",
// "brenvik content bogus"), the message naming it and the exit code; nullopt otherwise.
std::optional<std::pair<std::string, int>> UnknownSubcommand(CLI::App& cli) {
  CLI::App* app = &cli;
  for (;;) {
    const auto parsed = app->get_subcommands();
    if (parsed.empty()) break;
    app = parsed.front();
  }
  if (app->get_require_subcommand_min() == 0) return std::nullopt;
  const std::vector<std::string> extra = app->remaining();
  if (extra.empty() || extra.front().empty() || extra.front().front() == '-') return std::nullopt;
  std::string names;
  for (const CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  const std::string path = app == &cli ? std::string("brenvik") : "brenvik " + app->get_name();
  return std::make_pair(
      "Unknown subcommand \"" + extra.front() + "\" of " + path + " (one of: " + names + ")",
      static_cast<int>(CLI::ExitCodes::ExtrasError));
}

}  // namespace

}  // namespace brenvik::app

int main(int argc, char** argv) {
  using namespace brenvik::app;
  CLI::App cli{"brenvik: the start-up layer of the Brenvik game, its demo and its studio tools"};
  cli.require_subcommand(1);
  auto& commands = Commands();
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  std::vector<Leaf> leaves;
  leaves.reserve(commands.size());
  for (auto& command : commands) leaves.push_back(command.setup(cli));

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (const auto unknown = UnknownSubcommand(cli)) {
      std::cerr << unknown->first << "\nRun with --help for more information.\n";
      return unknown->second;
    }
    return cli.exit(e);
  }
  try {
    for (auto& leaf : leaves) {
      if (leaf.command->parsed()) return leaf.run();
    }
  } catch (const std::exception& e) {
    std::cerr << "brenvik: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "brenvik: no subcommand ran\n";
  return 2;
}
