// Copyright 2026 The Brenvik Authors.
#include "serve_support.h"

#include <pthread.h>

#include <charconv>

namespace brenvik::app {

// Splits a listen address at its last colon and lets a thread wait for a stop signal. "[::1]:8080"
// is cut into "[::1]" and "8080", then loses its brackets; "host:80x" gives nullopt because the
// port must use up the rest of the text.
std::optional<std::pair<std::string, int>> SplitHostPort(const std::string& listen) {
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) return std::nullopt;
  std::string host = listen.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  int port = -1;
  const char* first = listen.data() + colon + 1;
  const char* last = listen.data() + listen.size();
  const auto [end, error] = std::from_chars(first, last, port);
  if (error != std::errc() || end != last || port < 0 || port > 65535) return std::nullopt;
  return std::make_pair(host, port);
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

void StopSignals::Wait() {
  int signal_number = 0;
  // sigwait needs the signals blocked, as the constructor left them; one that arrived before this
  // call is still pending and is returned at once.
  sigwait(&signals_, &signal_number);
}

}  // namespace brenvik::app
