// Copyright 2026 The Brenvik Authors.
#include "tools/content_server/content_server.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "support/raw_http_connection.h"

namespace brenvik::tools {
namespace {

namespace fs = std::filesystem;

using testing::RawConnection;

// The byte at offset i is the last digit of i, so the expected content of a range can be read off
// its offsets: 199995 to 199999 is "56789".
std::string Digits(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('0' + i % 10));
  return text;
}

class ContentServerTest : public ::testing::Test {
 protected:
  // Builds a fresh tree and starts a server on it for each test. If the start fails, the fatal
  // assertion keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's
    // folders.
    base_ = fs::temp_directory_path() /
            ("content_server_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    root_ = base_ / "root";
    fs::create_directories(root_ / "Kestrel");
    bundle_ = Digits(200'000);
    engine::file::WriteAllText((root_ / "Kestrel" / "ui.bundle").string(), bundle_);
    engine::file::WriteAllText((root_ / "Kestrel" / "catalog_Kestrel.json").string(), "{}");
    engine::file::WriteAllText((root_ / "Kestrel" / "empty.txt").string(), "");
    // This file lies beside the served root, not in it. It is the bait for the requests that try
    // to leave the folder.
    engine::file::WriteAllText((base_ / "secret.txt").string(), "secret");
    server_ = std::make_unique<ContentServer>(root_.string());
    // Port 0 asks the system for a free port; the one really bound comes back in started.port.
    auto started = server_->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.ok()) << started.error;
    port_ = started.port;
  }
  void TearDown() override {
    // The server stops before its files are removed. Some tests have already stopped it, so this
    // relies on a second Stop being harmless.
    server_->Stop();
    fs::remove_all(base_);
  }

  // Opens a new connection for each call, so no leftover bytes or closed connection carries over
  // from an earlier request.
  RawConnection::Response Get(const std::string& target,
                              const std::map<std::string, std::string>& headers = {}) {
    RawConnection connection(port_);
    EXPECT_TRUE(connection.connected());
    connection.Send("GET", target, headers);
    return connection.Read();
  }

  fs::path base_;
  fs::path root_;
  std::string bundle_;
  std::unique_ptr<ContentServer> server_;
  int port_ = 0;
};

TEST_F(ContentServerTest, ServesWholeFilesWithLengthAndType) {
  auto response = Get("/Kestrel/ui.bundle");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.complete);
  EXPECT_EQ(response.body, bundle_);
  EXPECT_EQ(response.Header("content-length"), std::to_string(bundle_.size()));
  EXPECT_EQ(response.Header("accept-ranges"), "bytes");
  EXPECT_EQ(response.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(Get("/Kestrel/catalog_Kestrel.json").Header("content-type"), "application/json");
  EXPECT_EQ(server_->BaseUrl(), "http://127.0.0.1:" + std::to_string(port_));

  // A file with no bytes is still a success with an explicit zero length, not a missing file.
  auto empty = Get("/Kestrel/empty.txt");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Header("content-length"), "0");
}

// HEAD gives the length and no body: the next answer on the same connection starts right
// after the head.
TEST_F(ContentServerTest, HeadAndKeepAliveOnOneConnection) {
  RawConnection connection(port_);
  connection.Send("HEAD", "/Kestrel/ui.bundle");
  auto head = connection.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), std::to_string(bundle_.size()));
  connection.Send("GET", "/Kestrel/catalog_Kestrel.json");
  auto second = connection.Read();
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "{}");
  connection.Send("GET", "/Kestrel/ui.bundle", {{"Range", "bytes=0-1"}});
  auto third = connection.Read();
  EXPECT_EQ(third.status, 206);
  EXPECT_EQ(third.body, "01");
  // The HEAD and the range GET both count for this path; the catalog request between them does
  // not.
  EXPECT_EQ(server_->RequestCount("/Kestrel/ui.bundle"), 2);
}

TEST_F(ContentServerTest, SingleRanges) {
  const std::string size = std::to_string(bundle_.size());
  struct Case {
    const char* range;
    int status;
    std::string content_range;
    std::string body;
  };
  // With 200000 bytes the last offset is 199999. "bytes=-3" asks for the last three, so it starts
  // at 200000 - 3 = 199997, whose digits are "789". An end beyond the file is cut back to 199999,
  // and a suffix longer than the file gives all of it. A start at or past 200000, even one too big
  // for a 64-bit integer, gets 416.
  const Case cases[] = {
      {"bytes=0-4", 206, "bytes 0-4/" + size, "01234"},
      {"bytes=10-10", 206, "bytes 10-10/" + size, "0"},
      {"bytes=199995-", 206, "bytes 199995-199999/" + size, "56789"},
      {"bytes=199998-300000", 206, "bytes 199998-199999/" + size, "89"},
      {"bytes=-3", 206, "bytes 199997-199999/" + size, "789"},
      {"bytes=-300000", 206, "bytes 0-199999/" + size, bundle_},
      {"bytes=200000-", 416, "bytes */" + size, ""},
      {"bytes=999999999999999999999-", 416, "bytes */" + size, ""},
      {"bytes=-0", 416, "bytes */" + size, ""},
      // Several ranges, or another unit: the whole file.
      {"bytes=0-1,4-5", 200, "", bundle_},
      {"items=0-4", 200, "", bundle_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    auto response = Get("/Kestrel/ui.bundle", {{"Range", c.range}});
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("content-range"), c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(response.Header("content-length"), std::to_string(c.body.size()));
      // Compared as a plain bool because EXPECT_EQ would print both bodies, up to 200000
      // characters each; the first 40 are enough to recognise a wrong range.
      EXPECT_TRUE(response.body == c.body) << response.body.substr(0, 40);
    }
  }
  // An empty file has no byte 0, so even an open range from the start cannot be satisfied.
  auto empty = Get("/Kestrel/empty.txt", {{"Range", "bytes=0-"}});
  EXPECT_EQ(empty.status, 416);
  EXPECT_EQ(empty.Header("content-range"), "bytes */0");
}

TEST_F(ContentServerTest, NeverServesOutsideTheFolder) {
  // Three links: a file link that leaves the root, one that stays inside, and a folder link to the
  // root's parent, which makes /up/secret.txt look like an ordinary path.
  fs::create_symlink(base_ / "secret.txt", root_ / "Kestrel" / "out_link");
  fs::create_symlink(root_ / "Kestrel" / "catalog_Kestrel.json", root_ / "Kestrel" / "in_link");
  fs::create_directory_symlink(base_, root_ / "up");
  struct Case {
    const char* target;
    int status;
  };
  // Paths whose form is refused expect 400: dot segments, plain or percent-encoded, empty
  // segments, backslashes and an encoded zero byte. Well-formed paths that leave the root through
  // a link expect 403. Folders and missing names expect 404, but "/Kestrel/" ends in an empty
  // segment and so expects 400.
  const Case cases[] = {
      {"/../secret.txt", 400},
      {"/Kestrel/../../secret.txt", 400},
      {"/%2e%2e/secret.txt", 400},
      {"/Kestrel/%2E%2E/%2E%2E/secret.txt", 400},
      {"/./Kestrel/ui.bundle", 400},
      {"//secret.txt", 400},
      {"/Kestrel//ui.bundle", 400},
      {"/Kestrel\\..\\..\\secret.txt", 400},
      {"/Kestrel/ui.bundle%00.txt", 400},
      {"/Kestrel/out_link", 403},
      {"/up/secret.txt", 403},
      {"/", 404},
      {"/Kestrel", 404},
      {"/Kestrel/", 400},
      {"/Kestrel/missing.bundle", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = Get(c.target);
    EXPECT_EQ(response.status, c.status);
    // Checked for every answer, errors included. It would also catch an error text that repeats a
    // target containing "secret".
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
  }
  // A link that stays inside the folder is served.
  EXPECT_EQ(Get("/Kestrel/in_link").body, "{}");
}

TEST_F(ContentServerTest, OnlyGetAndHead) {
  RawConnection connection(port_);
  connection.Send("POST", "/Kestrel/ui.bundle", {{"Content-Length", "0"}});
  auto response = connection.Read();
  EXPECT_EQ(response.status, 405);
  EXPECT_EQ(response.Header("allow"), "GET, HEAD");
}

// A body sent with a refused method is thrown away while it is read: a small one keeps the
// connection serving, a large one (chunked, or of a large declared length) makes the server
// stop reading and close the connection after its 405.
TEST_F(ContentServerTest, BodiesOfRefusedMethodsAreNotKept) {
  struct Case {
    const char* name;
    std::size_t body_size;
    bool chunked;
    bool stays_open;
  };
  for (const Case& c :
       {Case{"small chunked", 4096, true, true}, Case{"large chunked", 32u << 20, true, false},
        Case{"large declared", 32u << 20, false, false}}) {
    RawConnection connection(port_);
    ASSERT_TRUE(connection.connected()) << c.name;
    std::size_t sent = 0;
    if (c.chunked) {
      connection.Send("POST", "/Kestrel/ui.bundle", {{"Transfer-Encoding", "chunked"}});
      sent = connection.SendChunkedBody(c.body_size, 64 * 1024);
    } else {
      connection.Send("PUT", "/Kestrel/ui.bundle",
                      {{"Content-Length", std::to_string(c.body_size)}});
    }
    const auto response = connection.Read();
    EXPECT_EQ(response.status, 405) << c.name;
    if (c.stays_open) {
      EXPECT_EQ(sent, c.body_size) << c.name;
      connection.Send("GET", "/Kestrel/catalog_Kestrel.json");
      EXPECT_EQ(connection.Read().body, "{}") << c.name << ": the connection serves on";
    } else {
      EXPECT_EQ(response.Header("connection"), "close") << c.name;
      if (c.chunked) {
        EXPECT_LT(sent, c.body_size) << c.name;
      }
    }
  }
}

// Clients that send half a request and go quiet hold no one else up.
TEST_F(ContentServerTest, IdleHalfSentConnectionsDoNotStallOthers) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 24; ++i) {
    // One whole request first, so that each connection is in the server's hands before the
    // next one is opened; then half of a second one.
    auto connection = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(connection->connected());
    connection->Send("GET", "/Kestrel/catalog_Kestrel.json");
    ASSERT_EQ(connection->Read().body, "{}") << i;
    connection->SendBytes("GET /Kestrel/ui.bundle HTTP/1.1\r\nHost: 127.0.0.1\r\nRan");
    idle.push_back(std::move(connection));
  }
  // Well within the time the idle connections could hold a worker before.
  RawConnection connection(port_);
  timeval timeout{4, 0};
  ASSERT_EQ(::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), 0);
  connection.Send("GET", "/Kestrel/catalog_Kestrel.json");
  EXPECT_EQ(connection.Read().body, "{}");
}

// One info line per answer: method, path (control bytes masked), status and body size.
TEST_F(ContentServerTest, LogsOneLinePerAnswer) {
  engine::ScopedLogCapture log;
  EXPECT_EQ(Get("/Kestrel/catalog_Kestrel.json").status, 200);
  EXPECT_EQ(Get("/Kestrel/missing.json").status, 404);
  EXPECT_EQ(Get("/Kestrel/ui.bundle", {{"Range", "bytes=0-9"}}).status, 206);
  EXPECT_EQ(Get("/Kestrel/a%0Ab").status, 404);
  server_->Stop();  // every answer's line is written once its worker has ended
  std::vector<std::string> lines;
  for (const auto& text : log->Texts(engine::LogLevel::kInfo)) {
    if (text.rfind("content server: ", 0) == 0) lines.push_back(text);
  }
  // Lines are written as the answers finish, on each connection's worker: any order.
  std::sort(lines.begin(), lines.end());
  const std::vector<std::string> expected = {
      "content server: GET /Kestrel/a?b 404 (0 bytes)",  // no handler takes a line break
      "content server: GET /Kestrel/catalog_Kestrel.json 200 (2 bytes)",
      "content server: GET /Kestrel/missing.json 404 (10 bytes)",
      "content server: GET /Kestrel/ui.bundle 206 (10 bytes)",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ContentServerTest, FailPathForTheNextRequestsOnly) {
  server_->FailPath("/Kestrel/ui.bundle", 503, /*times=*/2);
  EXPECT_EQ(Get("/Kestrel/ui.bundle").status, 503);
  EXPECT_EQ(Get("/Kestrel/ui.bundle").status, 503);
  EXPECT_EQ(Get("/Kestrel/ui.bundle").status, 200);
  EXPECT_EQ(Get("/Kestrel/catalog_Kestrel.json").status, 200);
  // Requests answered with an injected failure count as well: two 503s and one 200.
  EXPECT_EQ(server_->RequestCount("/Kestrel/ui.bundle"), 3);

  // Without a count the fault stays until ClearFault, as the three requests in a row show.
  server_->FailPath("/Kestrel/catalog_Kestrel.json", 404);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Get("/Kestrel/catalog_Kestrel.json").status, 404);
  server_->ClearFault("/Kestrel/catalog_Kestrel.json");
  EXPECT_EQ(Get("/Kestrel/catalog_Kestrel.json").status, 200);
}

TEST_F(ContentServerTest, TruncateSendsFullLengthThenCloses) {
  // The head still promises 200000 bytes but only 1000 arrive before the close, which is how a
  // client sees a broken download. The count of one leaves the resuming request below untouched.
  server_->TruncatePath("/Kestrel/ui.bundle", 1000, /*times=*/1);
  RawConnection connection(port_);
  connection.Send("GET", "/Kestrel/ui.bundle");
  auto cut = connection.Read();
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.Header("content-length"), std::to_string(bundle_.size()));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.body, bundle_.substr(0, 1000));

  // The next request gets everything; a resume from the cut works.
  auto resumed = Get("/Kestrel/ui.bundle", {{"Range", "bytes=1000-"}});
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.body, bundle_.substr(1000));
}

TEST_F(ContentServerTest, TruncateCountsBytesOfTheRangeBody) {
  // The limit counts from the start of the answer's body, not of the file. For bytes 100-199 a
  // limit of 3 lets offsets 100 to 102 through.
  server_->TruncatePath("/Kestrel/ui.bundle", 3);
  RawConnection connection(port_);
  connection.Send("GET", "/Kestrel/ui.bundle", {{"Range", "bytes=100-199"}});
  auto cut = connection.Read();
  EXPECT_EQ(cut.status, 206);
  EXPECT_EQ(cut.body, bundle_.substr(100, 3));
  EXPECT_FALSE(cut.complete);
}

TEST_F(ContentServerTest, CorruptInvertsOneByteOfTheFile) {
  server_->CorruptPath("/Kestrel/ui.bundle", 150'000);
  std::string expected = bundle_;
  // The corrupted position is an offset in the file. Offset 150000 holds '0' (0x30), which inverts
  // to 0xcf. The range 149999-150001 must show it in the middle, and 0-9 must come back unchanged.
  expected[150'000] = static_cast<char>(expected[150'000] ^ 0xff);
  auto whole = Get("/Kestrel/ui.bundle");
  EXPECT_TRUE(whole.complete);
  EXPECT_TRUE(whole.body == expected);
  EXPECT_EQ(Get("/Kestrel/ui.bundle", {{"Range", "bytes=149999-150001"}}).body,
            expected.substr(149'999, 3));
  EXPECT_EQ(Get("/Kestrel/ui.bundle", {{"Range", "bytes=0-9"}}).body, bundle_.substr(0, 10));
}

TEST_F(ContentServerTest, StalledAnswerSendsNothingMoreUntilReleased) {
  server_->StallPath("/Kestrel/ui.bundle", 10);
  RawConnection connection(port_);
  connection.Send("GET", "/Kestrel/ui.bundle");
  // Reads only the head of this GET. A normal read would wait for all 200000 bytes and end in the
  // timeout.
  auto head = connection.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), std::to_string(bundle_.size()));
  EXPECT_EQ(connection.ReadBytes(10), bundle_.substr(0, 10));
  // Then nothing, with the connection still open, until the stall is released.
  EXPECT_TRUE(connection.SilentFor(std::chrono::milliseconds(200)));
  server_->ReleaseStalls();
  // Releasing a stall ends the answer instead of completing it: the connection closes and the
  // other 199990 bytes never come.
  EXPECT_EQ(connection.ReadToClose(), "");
}

// Stop must not wait for a stalled or delayed answer.
TEST_F(ContentServerTest, StopLetsStalledAndDelayedAnswersGo) {
  // With a limit of 0 the head goes out and no body byte follows. The other request is held back
  // before its head, so the two cover both places where an answer can be waiting.
  server_->StallPath("/Kestrel/ui.bundle", 0);
  server_->DelayPath("/Kestrel/catalog_Kestrel.json", std::chrono::hours(1));
  RawConnection stalled(port_);
  stalled.Send("GET", "/Kestrel/ui.bundle");
  EXPECT_EQ(stalled.Read(/*head=*/true).status, 200);
  RawConnection delayed(port_);
  delayed.Send("GET", "/Kestrel/catalog_Kestrel.json");
  // Wait until the delayed request has reached the server, without sleeping blindly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The count rises when a request arrives, before its delay is over, so it shows that the delayed
  // answer is pending. Stopping earlier might find nothing to interrupt.
  while (server_->RequestCount("/Kestrel/catalog_Kestrel.json") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  server_->Stop();
  EXPECT_FALSE(server_->running());
  EXPECT_EQ(stalled.ReadToClose(), "");
  auto answer = delayed.Read();
  // Either outcome is accepted: a 503 sent on the way out, or a close without an answer, which
  // Read reports as status 0.
  EXPECT_TRUE(answer.status == 503 || answer.status == 0) << answer.status;
}

TEST_F(ContentServerTest, DelayWaitsBeforeAnswering) {
  server_->DelayPath("/Kestrel/catalog_Kestrel.json", std::chrono::milliseconds(100), 1);
  const auto start = std::chrono::steady_clock::now();
  auto response = Get("/Kestrel/catalog_Kestrel.json");
  // Only the lower bound is checked, since a busy machine can make the answer arbitrarily late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(response.body, "{}");
}

TEST_F(ContentServerTest, StartFailuresAndRestart) {
  EXPECT_FALSE(server_->Start("127.0.0.1", 0).ok());  // already running

  ContentServer same_port(root_.string());
  auto taken = same_port.Start("127.0.0.1", port_);
  EXPECT_FALSE(taken.ok());
  EXPECT_NE(taken.error.find(std::to_string(port_)), std::string::npos) << taken.error;

  ContentServer missing((base_ / "missing").string());
  auto no_root = missing.Start("127.0.0.1", 0);
  EXPECT_FALSE(no_root.ok());
  EXPECT_NE(no_root.error.find("does not exist"), std::string::npos) << no_root.error;

  server_->Stop();
  server_->Stop();  // twice is fine
  auto again = server_->Start("127.0.0.1", 0);
  ASSERT_TRUE(again.ok()) << again.error;
  // The restarted server may have a different port, and Get connects to port_.
  port_ = again.port;
  EXPECT_EQ(Get("/Kestrel/catalog_Kestrel.json").body, "{}");
}

}  // namespace
}  // namespace brenvik::tools
