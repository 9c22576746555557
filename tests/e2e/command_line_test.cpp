// Copyright 2026 The Brenvik Authors.
// The brenvik program's command line as a user meets it: words it does not know, folders and
// addresses it must refuse at once, the help it gives, and the log file a start-up leaves in
// the data folder.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/child_process.h"
#include "e2e/support/startup_world.h"

namespace {

namespace fs = std::filesystem;
using brenvik::e2e::ChildProcess;
using brenvik::e2e::Launch;
using brenvik::e2e::StartupWorld;

constexpr const char* kModuleLine = "[info] Kestrel: the game module is running";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brenvik-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs brenvik with `args`; its exit and everything it wrote.
  Launch Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BRENVIK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess process(argv, dir_ / ("run-" + std::to_string(++runs_) + ".txt"));
    Launch launch;
    launch.exit = process.Wait(std::chrono::seconds(60));
    launch.output = process.Output();
    return launch;
  }

  fs::path dir_;
  int runs_ = 0;
};

// A word that is not a subcommand is named, at the top and inside a group.
TEST_F(CommandLineTest, UnknownSubcommandIsNamed) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bogus"}, std::vector<std::string>{"content", "bogus"}}) {
    const Launch launch = Run(args);
    EXPECT_TRUE(launch.exit.exited && launch.exit.exit_code != 0) << launch.exit.Describe();
    EXPECT_NE(launch.output.find("\"bogus\""), std::string::npos) << launch.output;
    EXPECT_EQ(launch.output.find("A subcommand is required"), std::string::npos) << launch.output;
  }
  // Without any word the old message still fits.
  const Launch bare = Run({});
  EXPECT_NE(bare.exit.exit_code, 0);
  EXPECT_NE(bare.output.find("A subcommand is required"), std::string::npos) << bare.output;
}

// `content build --app` names an app folder that must exist; nothing is built otherwise.
TEST_F(CommandLineTest, ContentBuildRefusesAMissingAppFolder) {
  const char* source_dir = std::getenv("BRENVIK_SOURCE_DIR");
  ASSERT_NE(source_dir, nullptr);
  const fs::path source = fs::path(source_dir) / "samples" / "content";
  const fs::path missing = dir_ / "missing" / "app";
  const Launch launch = Run({"content", "build", "--src", source.string(), "--out",
                             (dir_ / "out").string(), "--app", missing.string()});
  EXPECT_TRUE(launch.exit.exited && launch.exit.exit_code != 0) << launch.exit.Describe();
  EXPECT_NE(launch.output.find(missing.string()), std::string::npos) << launch.output;
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(CommandLineTest, RunHelpShowsTheBackendTemplate) {
  const Launch launch = Run({"run", "--help"});
  EXPECT_TRUE(launch.exit.ok()) << launch.exit.Describe();
  EXPECT_NE(launch.output.find("http://HOST:PORT/{titleId}"), std::string::npos) << launch.output;
}

// An empty backend address is refused at once, not taken for the hosted default.
TEST_F(CommandLineTest, RunRefusesAnEmptyBackendAddress) {
  StartupWorld world(::testing::UnitTest::GetInstance()->current_test_info()->name());
  world.BuildApp();
  const fs::path data = dir_ / "data";
  const Launch launch =
      Run({"run", "--app", world.app_dir().string(), "--data", data.string(), "--backend", ""});
  EXPECT_EQ(launch.exit.exit_code, 2) << launch.output;
  EXPECT_NE(launch.output.find("--backend"), std::string::npos) << launch.output;
  EXPECT_FALSE(fs::exists(data));
}

// A data folder that exists but takes no file is refused before the start-up begins, with a
// message, instead of failing writes after the game has started.
TEST_F(CommandLineTest, RunRefusesADataFolderThatTakesNoFile) {
  StartupWorld world(::testing::UnitTest::GetInstance()->current_test_info()->name());
  world.BuildApp();
  // sysfs takes no new file, whoever asks (permission bits do not stop root); a folder without
  // write permission stops everyone else.
  std::vector<fs::path> unwritable = {"/sys"};
  if (::geteuid() != 0) {
    const fs::path read_only = dir_ / "read-only";
    fs::create_directories(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    unwritable.push_back(read_only);
  }
  for (const fs::path& data : unwritable) {
    if (!fs::is_directory(data)) continue;
    const Launch launch =
        Run({"run", "--app", world.app_dir().string(), "--data", data.string(), "--offline"});
    EXPECT_EQ(launch.exit.exit_code, 2) << data << ": " << launch.output;
    EXPECT_NE(launch.output.find("cannot be written"), std::string::npos)
        << data << ": " << launch.output;
    EXPECT_EQ(launch.output.find(kModuleLine), std::string::npos) << data << ": the game ran";
  }
}

// A start-up writes its log to the data folder's log file; a later one appends.
TEST_F(CommandLineTest, RunLogsToTheDataFoldersLogFile) {
  StartupWorld world(::testing::UnitTest::GetInstance()->current_test_info()->name());
  world.BuildApp();
  const Launch first = world.RunLaunch("first", {"--offline"});
  ASSERT_TRUE(first.exit.ok()) << first.exit.Describe() << "\n" << first.output;
  const std::string log = ReadText(world.data_dir() / "log.txt");
  // The file marks entries "<time> [info] text", as the console shows them without the time.
  EXPECT_NE(log.find(kModuleLine), std::string::npos) << log;
  EXPECT_NE(log.find("[AAS]"), std::string::npos) << log;
  ASSERT_TRUE(world.RunLaunch("again", {"--offline"}).exit.ok());
  const std::string both = ReadText(world.data_dir() / "log.txt");
  EXPECT_EQ(both.substr(0, log.size()), log);
  EXPECT_GT(both.size(), log.size());
}

}  // namespace
