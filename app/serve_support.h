// Copyright 2026 The Brenvik Authors.
#pragma once

// What `brenvik backend serve` and `brenvik content serve` share: the --listen address and the
// wait for Ctrl-C or SIGTERM.

#include <optional>
#include <string>
#include <utility>

#include <signal.h>

namespace brenvik::app {

// "HOST:PORT" or "[IPv6]:PORT" into its parts; nullopt when it is not of that form or the port
// is outside 0..65535.
std::optional<std::pair<std::string, int>> SplitHostPort(const std::string& listen);

// Blocks SIGINT and SIGTERM in the calling thread from construction on, so that every thread
// started afterwards (the servers' own) inherits the mask and the signals wait for Wait().
// Construct it before starting a server.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Returns once one of the signals has arrived.
  void Wait();

 private:
  sigset_t signals_;
};

}  // namespace brenvik::app
