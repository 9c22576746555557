// Copyright 2026 The Brenvik Authors.
// The nginx the end-to-end tests start serves a folder the way the start-up needs of a CDN:
// whole files, byte ranges for resumed downloads, 404 for what is not there, nothing outside.

#include "e2e/support/nginx_server.h"
#include "support/require_tool.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

namespace {

namespace fs = std::filesystem;
using brenvik::e2e::NginxServer;

class NginxServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BRENVIK_REQUIRE_TOOL(NginxServer::Available(), "nginx");
    dir_ = fs::temp_directory_path() / ("brenvik-nginx-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root" / "Kestrel");
    std::ofstream(dir_ / "root" / "Kestrel" / "a.bundle", std::ios::binary) << "0123456789";
    std::ofstream(dir_ / "secret.txt") << "outside the root";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(NginxServerTest, ServesFilesRangesAndNothingElse) {
  NginxServer nginx(dir_ / "nginx", dir_ / "root");
  ASSERT_TRUE(nginx.Start()) << nginx.error();
  httplib::Client client("127.0.0.1", nginx.port());

  auto whole = client.Get("/Kestrel/a.bundle");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");

  auto tail = client.Get("/Kestrel/a.bundle", {{"Range", "bytes=4-"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "456789");
  EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 4-9/10");

  auto missing = client.Get("/Kestrel/b.bundle");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto outside = client.Get("/../secret.txt");
  ASSERT_TRUE(outside);
  EXPECT_NE(outside->status, 200);
  EXPECT_EQ(outside->body.find("outside the root"), std::string::npos);
}

}  // namespace
