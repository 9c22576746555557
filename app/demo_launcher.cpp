// Copyright 2026 The Brenvik Authors.
#include "demo_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>

// Runs a child program to its end and reports how it ended. RunDemoLaunch spawns the child with
// the parent's environment plus the extra entries and waits for it, while ForwardSignal passes
// stop signals on to the pid kept in g_launch_pid. That pid and the signal actions belong to the
// whole process, so launches have to run one after another. The earlier signal actions are put
// back before the result is returned.
extern char** environ;

namespace brenvik::app {
namespace {

constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGQUIT};

// The launch running now, for the signal handler; 0 when none.
volatile sig_atomic_t g_launch_pid = 0;

// Calls only kill, which POSIX allows inside a signal handler. The pid test matters because kill
// with pid 0 would signal the caller's whole process group.
extern "C" void ForwardSignal(int signal_number) {
  const pid_t pid = g_launch_pid;
  if (pid > 0) ::kill(pid, signal_number);
}

}  // namespace

std::string DemoLaunchResult::Describe() const {
  // Has to come first: a launch that never started also has `exited` false, and would otherwise be
  // described as ended by signal 0.
  if (!started) return error;
  if (exited) return "exit " + std::to_string(exit_code);
  return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

DemoLaunchResult RunDemoLaunch(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env) {
  DemoLaunchResult result;
  if (argv.empty()) {
    result.error = "no program to launch";
    return result;
  }
  // posix_spawn wants null-terminated arrays of mutable char pointers, so the pointers go into
  // these copies, which must stay unchanged until the call is over.
  std::vector<std::string> args_copy = argv;
  std::vector<char*> args;
  for (auto& arg : args_copy) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> env_copy = extra_env;
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (auto& entry : env_copy) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // While the launch runs, the stop signals go on to it; it starts with their default actions
  // (its own handlers then take over).
  struct sigaction forward {};
  forward.sa_handler = ForwardSignal;
  sigemptyset(&forward.sa_mask);
  struct sigaction old_actions[std::size(kForwardedSignals)] = {};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (std::size_t i = 0; i < std::size(kForwardedSignals); ++i) {
    sigaction(kForwardedSignals[i], &forward, &old_actions[i]);
    sigaddset(&defaults, kForwardedSignals[i]);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the message is built from `spawned` and not
  // from errno.
  if (spawned != 0) {
    result.error = "cannot start " + argv[0] + ": " + std::strerror(spawned);
  } else {
    g_launch_pid = pid;
    result.started = true;
    int status = 0;
    pid_t got = -1;
    // The handler is installed without SA_RESTART, so a forwarded signal can break off waitpid
    // with EINTR. Without the repeat, the launch would be reported while the child is still
    // shutting down.
    do {
      got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (got == pid && WIFEXITED(status)) {
      result.exited = true;
      result.exit_code = WEXITSTATUS(status);
    } else if (got == pid && WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
  }
  g_launch_pid = 0;
  for (std::size_t i = 0; i < std::size(kForwardedSignals); ++i) {
    sigaction(kForwardedSignals[i], &old_actions[i], nullptr);
  }
  return result;
}

std::string SelfProgramPath(const std::string& fallback) {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? fallback : path.string();
}

}  // namespace brenvik::app
