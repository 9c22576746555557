// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace brenvik::app {

// A subcommand of the brenvik program. Each cmd_*.cpp file registers its subcommands with a
// static `CommandRegistrar`, so that main.cpp never lists them.
//
// `setup` adds the subcommand (with its options) under `parent` and returns it together with
// the function that runs it once it was chosen; that function returns the process exit code.
struct Leaf {
  CLI::App* command;
  std::function<int()> run;
};
using CommandSetup = std::function<Leaf(CLI::App& parent)>;

struct Command {
  int order;  // position in the help text; lower first
  CommandSetup setup;
};

std::vector<Command>& Commands();

struct CommandRegistrar {
  CommandRegistrar(int order, CommandSetup setup) {
    Commands().push_back(Command{order, std::move(setup)});
  }
};

// The subcommand `name` of `parent` that groups further subcommands ("content build",
// "content serve"), created on first use.
CLI::App& Group(CLI::App& parent, const std::string& name, const std::string& description);

}  // namespace brenvik::app
