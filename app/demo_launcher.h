// Copyright 2026 The Brenvik Authors.
#pragma once

// One launch of the demo: `brenvik run` as a child process that shares the demo's terminal
// (so the terminal view draws the loading bar and takes keys), each launch a fresh process
// state, as on a phone. While a launch runs the demo ignores SIGINT and SIGQUIT, as system()
// does: Ctrl-C reaches the launch, which quits, and the demo goes on to stop its servers and
// print what happened.

#include <string>
#include <vector>

namespace brenvik::app {

struct DemoLaunchResult {
  bool started = false;  // false: the program could not be started (`error` says why)
  bool exited = false;
  int exit_code = -1;
  int signal = 0;  // the signal that ended the launch, else 0
  double seconds = 0;
  std::string error;

  bool ok() const { return exited && exit_code == 0; }
  // "exit 0", "exit 1", "ended by signal 2 (Interrupt)", or the start error.
  std::string Describe() const;
};

// Runs `argv` (argv[0] a path) to its end, with `extra_env` ("NAME=value" entries) added to
// the environment, and answers how it ended.
DemoLaunchResult RunDemoLaunch(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env = {});

// The path of the running program (/proc/self/exe), or `fallback` when it cannot be read.
std::string SelfProgramPath(const std::string& fallback);

}  // namespace brenvik::app
