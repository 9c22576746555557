// Copyright 2026 The Brenvik Authors.
#pragma once

// A program run as a child process by the end-to-end tests and the whole-process benchmarks:
// its standard output and error go together, in order, into one file that the parent reads
// while the child runs; its standard input is /dev/null. Every wait carries an upper bound, so
// that a child that hangs fails the test instead of hanging it; a child still running when the
// object goes is killed (SIGKILL) and reaped.
//
//   ChildProcess run({BRENVIK_EXE, "run", "--app", app, "--data", data}, dir / "launch1.txt");
//   ASSERT_TRUE(run.WaitForOutput("[AAS] 需要更新", 30s));
//   run.Signal(SIGKILL);
//   ChildExit exit = run.Wait(10s);
//
// One thread at a time per object. Not copyable; movable.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::e2e {

// How a child ended.
struct ChildExit {
  bool exited = false;     // returned from main or called exit
  int exit_code = -1;      // when `exited`
  int signal = 0;          // the signal that ended it, else 0
  bool timed_out = false;  // the wait's bound passed and the child was killed
  // Its peak resident memory in KiB: the largest VmHWM read from /proc while the parent
  // waited (the kernel's ru_maxrss of a spawned child also counts the parent's memory from
  // before the exec), else ru_maxrss.
  long peak_rss_kb = 0;
  double seconds = 0;      // from Start to its end

  bool ok() const { return exited && exit_code == 0 && !timed_out; }
  // "exit 0", "exit 3", "signal 9", "timed out (killed)": for failure messages.
  std::string Describe() const;
};

class ChildProcess {
 public:
  // Starts `argv` (argv[0] is the program's path) with `extra_env` added to this process's
  // environment. Throws std::runtime_error when the output file cannot be made or the program
  // cannot be started.
  ChildProcess(std::vector<std::string> argv, std::filesystem::path output_file,
               std::map<std::string, std::string> extra_env = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }
  // Reaps the child when it has ended, without waiting; true when it has.
  bool Ended();

  // Everything the child wrote so far.
  std::string Output() const;
  // Waits until the output holds `text`; false when the bound passes or the child ends first
  // (its last output still read).
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds bound);
  // Waits for the child's end; when `bound` passes first, kills it (SIGKILL) and answers
  // timed_out. Answers the remembered end when called again.
  ChildExit Wait(std::chrono::milliseconds bound);
  // Sends `signal_number` to the child when it still runs.
  void Signal(int signal_number);

 private:
  bool TryReap(int options);
  void PollPeak();  // reads the child's VmHWM into polled_peak_kb_

  long polled_peak_kb_ = 0;

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path output_file_;
  std::chrono::steady_clock::time_point started_;
  ChildExit exit_;
};


}  // namespace brenvik::e2e
