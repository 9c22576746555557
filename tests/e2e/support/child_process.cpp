// Copyright 2026 The Brenvik Authors.
#include "e2e/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Starts a program with posix_spawn, both output streams going to one file, and follows it to its
// end by polling. The waits call TryReap, sleep briefly and try again until the child is gone or
// the bound has passed. TryReap is the one place that collects the child: it sets reaped_ and
// fills exit_, and from then on running() is false. The kill calls depend on that, because the
// system may give a reaped pid to another process.
extern char** environ;

namespace brenvik::e2e {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// The time-out is tested first because a child killed at its bound also carries signal 9 and would
// otherwise read "signal 9".
std::string ChildExit::Describe() const {
  if (timed_out) return "timed out (killed)";
  if (exited) return "exit " + std::to_string(exit_code);
  if (signal != 0) return "signal " + std::to_string(signal);
  return "not ended";
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::filesystem::path output_file,
                           std::map<std::string, std::string> extra_env)
    : output_file_(std::move(output_file)) {
  if (argv.empty()) throw std::runtime_error("ChildProcess: no program given");
  // O_TRUNC drops the text of an earlier run with the same file. O_CLOEXEC closes this descriptor
  // in the child, while the copies made by dup2 below stay open as 1 and 2.
  const int out = ::open(output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                         0644);
  if (out < 0) {
    throw std::runtime_error("ChildProcess: cannot create " + output_file_.string() + ": " +
                             std::strerror(errno));
  }

  // The environment: ours, with the extra entries replacing same-named ones.
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string name(text.substr(0, eq));
    if (!extra_env.contains(name)) env_texts.emplace_back(text);
  }
  for (const auto& [name, value] : extra_env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into env_texts, so it must be complete by now: another push_back could
  // move the strings. The null pointer after the last entry marks the end of the list.
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  started_ = std::chrono::steady_clock::now();
  // posix_spawn does not search PATH, and it returns the error number itself, which is why the
  // message below uses spawned and not errno.
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("ChildProcess: cannot start " + argv[0] + ": " +
                             std::strerror(spawned));
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    // With options 0 this blocks until the killed child is collected, so no zombie stays behind.
    TryReap(0);
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      reaped_(other.reaped_),
      output_file_(std::move(other.output_file_)),
      started_(other.started_),
      exit_(other.exit_) {
  // Without a pid the moved-from object is not running, so its destructor does not kill the child
  // that now belongs to the new object.
  other.pid_ = -1;
}

std::string ChildProcess::Output() const { return ReadWhole(output_file_); }

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (Output().find(text) != std::string::npos) return true;
    // The child may have written the text between the read above and its end, so the file is read
    // once more before answering.
    if (!running() || TryReap(WNOHANG)) return Output().find(text) != std::string::npos;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

ChildExit ChildProcess::Wait(std::chrono::milliseconds bound) {
  if (!running()) return exit_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!TryReap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      TryReap(0);
      // Set even if the child managed to exit with 0 just before the kill, so ok() is false once
      // the bound has passed.
      exit_.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return exit_;
}

bool ChildProcess::Ended() { return TryReap(WNOHANG); }

void ChildProcess::Signal(int signal_number) {
  if (running()) ::kill(pid_, signal_number);
}

void ChildProcess::PollPeak() {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For a line "VmHWM:    2048 kB", the + 6 skips the label, and atol passes over the blanks and
    // stops at " kB", giving 2048.
    if (line.rfind("VmHWM:", 0) == 0) {
      polled_peak_kb_ = std::max(polled_peak_kb_, std::atol(line.c_str() + 6));
      return;
    }
  }
}

bool ChildProcess::TryReap(int options) {
  if (!running()) return true;
  // Must come before wait4: once the child is reaped, its /proc entry is gone.
  PollPeak();
  int status = 0;
  rusage usage{};
  pid_t got = -1;
  do {
    got = ::wait4(pid_, &status, options, &usage);
  } while (got < 0 && errno == EINTR);
  // Zero comes back only under WNOHANG and means that the child still runs.
  if (got == 0) return false;
  reaped_ = true;
  exit_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  if (got < 0) return true;  // not our child any more: nothing to report
  exit_.peak_rss_kb = polled_peak_kb_ > 0 ? polled_peak_kb_ : usage.ru_maxrss;
  if (WIFEXITED(status)) {
    exit_.exited = true;
    exit_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_.signal = WTERMSIG(status);
  }
  return true;
}


}  // namespace brenvik::e2e
