// Copyright 2026 The Brenvik Authors.
// How fast the code loader unpacks the game module, against the command-line pipeline
//
//   openssl enc -d -aes-256-cbc -K <hex> -iv <hex> -in packed | gzip -dc > out
//
// on the same packed bytes of a 20 MiB module, in two ways, each run alternating with the
// pipeline so that both see the same machine:
//
//   in process     ZipUtility::DecompressBytes2 on bytes in memory, against the pipeline
//                  writing to /dev/null (goal: 3x);
//   whole process  `brenvik unpack packed out --settings settings.json`, against the pipeline
//                  writing its file to the same folder (goal: 2x).
//
// The key and IV are made at random for each run and set as build settings (and written to a
// settings.json for `brenvik unpack`), so no product key is used or shown (the pipeline needs
// them on its command line). Processes are started with posix_spawn, without a shell, and
// every road's output is checked once against the input.
//
// Usage: zip_utility_bench [--size MB] [--runs N] [--brenvik PATH]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip_utility.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/file_system.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Text that looks like a Lua game module: keywords, identifiers, numbers and strings in
// pseudo-random order. Compresses about as well as real source (roughly 4:1).
Bytes ModuleLikeText(std::size_t size) {
  static constexpr std::array<std::string_view, 24> kTokens = {
      "local ", "function ", "return ", "end\n", "if ",  " then\n", "else\n", "for ",
      " do\n",  "while ",    "self.",   " = ",   "nil",  "true",    "false",  ", ",
      "(",      ")",         "{",       "}\n",   " == ", " ~= ",    "\"",     "  "};
  static constexpr std::array<std::string_view, 12> kNames = {
      "player", "speed",  "target", "count",  "widget", "handler",
      "index",  "result", "config", "button", "scene",  "reward"};
  std::mt19937_64 rng(20260101);
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    const auto r = rng();
    text += kTokens[r % kTokens.size()];
    switch ((r >> 8) % 4) {
      case 0:
        text += kNames[(r >> 16) % kNames.size()];
        break;
      case 1:
        text += kNames[(r >> 16) % kNames.size()];
        text += std::to_string((r >> 24) % 1000);
        break;
      case 2:
        text += std::to_string((r >> 24) % 100000);
        break;
      default:
        text += "\"msg_" + std::to_string((r >> 24) % 20000) + "\"";
        break;
    }
  }
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16 |
                            (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                            (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

Bytes RandomBytes(std::size_t n) {
  std::random_device device;
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(device());
  return out;
}

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "zip_utility_bench: %s\n", message.c_str());
  std::exit(1);
}

pid_t Spawn(const std::vector<std::string>& argv, int in_fd, int out_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Die("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

void Wait(pid_t pid, const std::string& name) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) Die("waitpid failed for " + name);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(name + " failed");
}

// Runs `brenvik unpack` of `packed_path` into `output_path`; returns the seconds taken.
double RunUnpack(const std::string& brenvik, const std::string& packed_path,
                 const std::string& settings_path, const std::string& output_path) {
  const auto start = Clock::now();
  const pid_t pid =
      Spawn({brenvik, "unpack", packed_path, output_path, "--settings", settings_path}, -1, -1);
  Wait(pid, "brenvik unpack");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs openssl | gzip -dc with gzip's output going to `output_path`; returns the seconds taken.
double RunPipeline(const std::string& packed_path, const std::string& key_hex,
                   const std::string& iv_hex, const std::string& output_path) {
  const int out_fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) Die("cannot open " + output_path);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) Die("cannot make a pipe");
  const auto start = Clock::now();
  const pid_t openssl = Spawn(
      {"openssl", "enc", "-d", "-aes-256-cbc", "-K", key_hex, "-iv", iv_hex, "-in", packed_path},
      -1, pipe_fds[1]);
  const pid_t gzip = Spawn({"gzip", "-dc"}, pipe_fds[0], out_fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  Wait(openssl, "openssl");
  Wait(gzip, "gzip");
  const auto end = Clock::now();
  ::close(out_fd);
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mb = 20;
  int runs = 9;
  std::string brenvik = BRENVIK_BINARY;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--size") {
      size_mb = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (flag == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--brenvik") {
      brenvik = argv[i + 1];
    } else {
      Die("unknown option " + std::string(flag));
    }
  }
  if (size_mb == 0) Die("--size must be at least 1");

  const Bytes key = RandomBytes(32);
  const Bytes iv = RandomBytes(16);
  brenvik::engine::BuildSettings::Set("ZipUtility.key", Base64(key));
  brenvik::engine::BuildSettings::Set("ZipUtility.iv", Base64(iv));

  const Bytes module = ModuleLikeText(size_mb << 20);
  auto pack_start = Clock::now();
  const Bytes packed = ZipUtility::CompressBytes2(module);
  const double pack_seconds = std::chrono::duration<double>(Clock::now() - pack_start).count();

  char folder_template[] = "/tmp/zip_utility_bench.XXXXXX";
  if (!::mkdtemp(folder_template)) Die("cannot make a temporary folder");
  const std::string folder = folder_template;
  const std::string packed_path = folder + "/packed.bin";
  const std::string check_path = folder + "/unpacked.bin";
  const std::string settings_path = folder + "/settings.json";
  const std::string unpacked_path = folder + "/brenvik-out.bin";
  const std::string piped_path = folder + "/pipeline-out.bin";
  brenvik::engine::file::WriteAllBytes(packed_path, packed);
  brenvik::engine::file::WriteAllText(settings_path, "{\"build\": {\"ZipUtility.key\": \"" +
                                                         Base64(key) + "\", \"ZipUtility.iv\": \"" +
                                                         Base64(iv) + "\"}}\n");

  // Every road must give the module back before its times mean anything.
  if (ZipUtility::DecompressBytes2(packed) != module) Die("DecompressBytes2 gave other bytes");
  RunPipeline(packed_path, Hex(key), Hex(iv), check_path);
  if (brenvik::engine::file::RequireAllBytes(check_path) != module) {
    Die("the pipeline gave other bytes");
  }
  RunUnpack(brenvik, packed_path, settings_path, check_path);
  if (brenvik::engine::file::RequireAllBytes(check_path) != module) {
    Die("brenvik unpack gave other bytes");
  }
  brenvik::engine::file::Remove(check_path);

  std::vector<double> in_process;
  std::vector<double> pipeline;
  std::vector<double> whole_process;
  std::vector<double> pipeline_to_file;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const Bytes out = ZipUtility::DecompressBytes2(packed);
    in_process.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (out.size() != module.size()) Die("DecompressBytes2 gave another length");
    pipeline.push_back(RunPipeline(packed_path, Hex(key), Hex(iv), "/dev/null"));
    whole_process.push_back(RunUnpack(brenvik, packed_path, settings_path, unpacked_path));
    pipeline_to_file.push_back(RunPipeline(packed_path, Hex(key), Hex(iv), piped_path));
  }
  brenvik::engine::file::RemoveAll(folder);

  const double mib = static_cast<double>(module.size()) / (1 << 20);
  const auto line = [mib](const char* name, const std::vector<double>& times) {
    const double median = Median(times);
    std::printf("%-34s median %7.1f ms  (%6.0f MiB/s out), best %7.1f ms\n", name, median * 1e3,
                mib / median, *std::min_element(times.begin(), times.end()) * 1e3);
  };
  const auto ratio = [](const char* name, const std::vector<double>& ours,
                        const std::vector<double>& theirs, double goal) {
    const double r = Median(theirs) / Median(ours);
    std::printf("ratio %-28s %5.2fx (goal %.0fx: %s)\n", name, r, goal,
                r >= goal ? "met" : "NOT met");
  };
  std::printf(
      "module: %.1f MiB of Lua-like text, packed to %.1f MiB (%.2f:1) in %.1f ms; %d runs\n", mib,
      static_cast<double>(packed.size()) / (1 << 20),
      static_cast<double>(module.size()) / static_cast<double>(packed.size()), pack_seconds * 1e3,
      runs);
  line("DecompressBytes2:", in_process);
  line("openssl | gzip -dc > /dev/null:", pipeline);
  ratio("in process:", in_process, pipeline, 3);
  line("brenvik unpack (whole process):", whole_process);
  line("openssl | gzip -dc > file:", pipeline_to_file);
  ratio("whole process:", whole_process, pipeline_to_file, 2);
  return 0;
}
