// Copyright 2026 The Brenvik Authors.
#include "platform/net/download_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace brenvik::net {
namespace {

// A file that cannot be opened reads as an empty string, so a missing destination fails the
// comparisons below, which all expect some text.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class CommitDownloadTest : public ::testing::Test {
 protected:
  // The process id and the test name keep tests that run at the same time out of each other's
  // folders.
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("net_commit_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(CommitDownloadTest, ReplacesTheDestinationWithThePart) {
  const std::string destination = (folder_ / "catalog.json").string();
  EXPECT_EQ(PartPath(destination), destination + ".part");
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // CommitDownload runs.
  std::ofstream(destination) << "old";
  std::ofstream(PartPath(destination)) << "new";
  ASSERT_TRUE(CommitDownload(destination).IsOk());
  EXPECT_EQ(ReadFile(destination), "new");
  EXPECT_FALSE(std::filesystem::exists(PartPath(destination)));
}

// Without a part there is nothing to move, and the old file has to survive the attempt. The
// message names the part's path, not the destination's.
TEST_F(CommitDownloadTest, MissingPartIsFileErrorAndKeepsTheDestination) {
  const std::string destination = (folder_ / "catalog.json").string();
  std::ofstream(destination) << "old";
  const HttpResult result = CommitDownload(destination);
  EXPECT_TRUE(result.IsFileError()) << result.ToString();
  EXPECT_NE(result.Message().find(PartPath(destination)), std::string::npos);
  EXPECT_EQ(ReadFile(destination), "old");
  // An empty destination is refused as a bad request, not reported as a file error.
  EXPECT_TRUE(CommitDownload("").IsBadRequest());
}

}  // namespace
}  // namespace brenvik::net
