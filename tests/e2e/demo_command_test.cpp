// Copyright 2026 The Brenvik Authors.
// `brenvik demo` as a user runs it: three launches ending in the game module, the update's
// download and the optional prompt; --force-update stopping at the forced prompt until the
// user quits; and a work folder it did not make left alone.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/support/child_process.h"
#include "e2e/support/startup_world.h"

namespace {

namespace fs = std::filesystem;
using brenvik::e2e::BrenvikProgram;
using brenvik::e2e::ChildProcess;
using brenvik::e2e::CountOf;
using brenvik::e2e::SourceDir;

// Runs the built program's demo command as a child process and judges it by its exit status and by
// text counted or searched in its captured output. StartDemo sends that output to demo.txt in a
// scratch folder made for the test, beside the work folder and not in it. Two of the tests let the
// demo end by itself; the forced-update one watches the growing output, interrupts the child and
// then waits. The child is a local of the test body, so it is gone before TearDown deletes the
// folder it writes to.
constexpr const char* kModuleLine = "[info] Kestrel: the game module is running";
// An upper limit, not a delay: Wait returns as soon as the child ends, and a child killed at the
// limit fails ok().
constexpr auto kDemoBound = std::chrono::seconds(120);

class DemoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("brenvik-e2e-demo-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    // The test name and process id keep parallel runs apart; this clears what an earlier process
    // with the same id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ChildProcess StartDemo(const fs::path& workdir, bool force_update = false) {
    std::vector<std::string> argv = {BrenvikProgram().string(), "demo", "--workdir",
                                     workdir.string(), "--samples", (SourceDir() / "samples").string()};
    if (force_update) argv.push_back("--force-update");
    return ChildProcess(std::move(argv), dir_ / "demo.txt");
  }

  fs::path dir_;
};

TEST_F(DemoCommandTest, RunsTheFirstLaunchTheUpdateAndTheOptionalPrompt) {
  auto demo = StartDemo(dir_ / "work");
  const auto exit = demo.Wait(kDemoBound);
  // Copied now because the second StartDemo below truncates the same demo.txt.
  const std::string output = demo.Output();
  ASSERT_TRUE(exit.ok()) << exit.Describe() << "\n" << output;
  // The count is exact, so a fourth hand-over to the module fails the test just as a missing one
  // does.
  EXPECT_EQ(CountOf(output, kModuleLine), 3) << output;
  EXPECT_EQ(CountOf(output, "[AAS] 需要更新"), 1) << output;
  EXPECT_NE(output.find("[AAS] 资源版本号更新成功 res_version = 2"), std::string::npos) << output;
  EXPECT_NE(output.find("[L] Later"), std::string::npos) << output;
  EXPECT_NE(output.find("downloaded       40.0 MB in 3 bundle(s)"), std::string::npos) << output;
  EXPECT_NE(output.find("Project_Catalog_ResVersion = 2"), std::string::npos) << output;
  EXPECT_NE(output.find("data folder      " + (dir_ / "work" / "data").string()),
            std::string::npos)
      << output;

  // A second demo in the same folder starts afresh: its first launch seeds again.
  auto again = StartDemo(dir_ / "work");
  ASSERT_TRUE(again.Wait(kDemoBound).ok()) << again.Output();
  // demo.txt holds the second run's text alone, so this 1 cannot come from the first run.
  EXPECT_EQ(CountOf(again.Output(), "[AAS] TryDeCompressCatalogInResources Succeeded"), 1)
      << again.Output();
}

TEST_F(DemoCommandTest, ForceUpdateStopsAtTheForcedPromptUntilTheUserQuits) {
  auto demo = StartDemo(dir_ / "work", /*force_update=*/true);
  ASSERT_TRUE(demo.WaitForOutput("[ui] dialog: ", kDemoBound)) << demo.Output();
  EXPECT_EQ(demo.Output().find("[L] Later"), std::string::npos) << demo.Output();
  // The start-up stays on the prompt: no second hand-over while it is up.
  EXPECT_FALSE(demo.WaitForOutput("== Summary", std::chrono::seconds(2))) << demo.Output();
  EXPECT_EQ(CountOf(demo.Output(), kModuleLine), 1) << demo.Output();
  demo.Signal(SIGINT);  // Ctrl-C
  const auto exit = demo.Wait(std::chrono::seconds(30));
  const std::string output = demo.Output();
  // SIGINT's default action would end the child by signal 2 and fail ok(), so the demo has to
  // catch Ctrl-C and exit with 0.
  EXPECT_TRUE(exit.ok()) << exit.Describe() << "\n" << output;
  // The two-second wait above also gives false if the child ends early without a summary;
  // requiring the heading here rules that case out.
  EXPECT_NE(output.find("== Summary"), std::string::npos) << output;
  EXPECT_EQ(CountOf(output, kModuleLine), 1) << output;
}

TEST_F(DemoCommandTest, LeavesAFolderItDidNotMakeAlone) {
  const fs::path workdir = dir_ / "mine";
  fs::create_directories(workdir);
  std::ofstream(workdir / "notes.txt") << "keep me";
  auto demo = StartDemo(workdir);
  const auto exit = demo.Wait(kDemoBound);
  EXPECT_TRUE(exit.exited && exit.exit_code == 1) << exit.Describe() << "\n" << demo.Output();
  EXPECT_NE(demo.Output().find("was not made by brenvik demo"), std::string::npos) << demo.Output();
  std::ifstream kept(workdir / "notes.txt");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  // The single entry is notes.txt, so the refused demo added nothing to the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(workdir), fs::directory_iterator()), 1);
}

}  // namespace
