// Copyright 2026 The Brenvik Authors.
// Downloads to files through HttpClient: part files, resume with Range, size and digest.
#include "platform/net/http_client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/dispatcher.h"
#include "platform/net/download_file.h"
#include "support/http_test_server.h"

namespace brenvik::net {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::RecordedRequest;
using brenvik::testing::RunDispatcherUntil;
using brenvik::testing::TestFault;
using brenvik::testing::TestReply;
using namespace std::chrono_literals;

// The digits must be lower case and the high half of each byte first, because the result is
// compared as plain text with the digest in the answer. Byte 0x0b gives "0b", with its leading
// zero kept.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    static const char* const kDigits = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// Bytes that differ at every offset, so a shifted or doubled resume shows in the result.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The i / 251 term keeps the sequence from repeating every 256 bytes: offset 0 holds 0, offset
  // 256 holds 1 and offset 512 holds 2. A resume that is off by a multiple of 256 therefore still
  // shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return bytes;
}

// Opened in binary mode so that no byte is translated. A missing file reads as empty, which is why
// tests that need to tell the two apart call exists() as well.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every download of a test goes to the same `destination_`, so a second download finds the part
// file the first one left. That is how the resume tests work: WritePart or a broken transfer sets
// the part up, and the next request picks it up.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("net_download_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A part file from an earlier run would turn a fresh download into a resume, so the folder
    // starts out empty.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    destination_ = (folder_ / "bundle.bin").string();
    client_ = std::make_unique<HttpClient>(dispatcher_);
  }
  void TearDown() override {
    client_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Sets only the address and the destination. Expected size, digest, cap and resume stay at their
  // defaults, so each test shows the one setting it is about.
  DownloadRequest Request(const std::string& path) {
    DownloadRequest request;
    request.url = server_.Url(path);
    request.destination = destination_;
    return request;
  }

  // The default bound of 10 seconds suits tests that end on their own; a test that waits for a
  // client timeout passes a longer one. When the bound runs out the failure is recorded and the
  // test continues.
  HttpResponse Await(const HttpHandle& handle, std::chrono::milliseconds timeout = 10s) {
    EXPECT_TRUE(RunDispatcherUntil(
        dispatcher_, [&] { return handle.IsDone(); }, timeout));
    return handle.Response();
  }

  std::string Part() const { return PartPath(destination_); }
  // Opening for output empties the file, so repeated calls replace the part and do not add to it.
  // The stream is closed before the call returns.
  void WritePart(const std::string& bytes) { std::ofstream(Part(), std::ios::binary) << bytes; }

  HttpTestServer server_;
  // Declared before the client, which is built on it, so that it is destroyed after the client.
  engine::Dispatcher dispatcher_;
  std::unique_ptr<HttpClient> client_;
  std::filesystem::path folder_;
  std::string destination_;
};

TEST_F(DownloadTest, WritesPartFileWithSizeAndDigestAndLeavesTheRenameToTheCaller) {
  const std::string file = Pattern(300000);
  server_.SetFile("/b", file);
  const HttpResponse response = Await(client_->Download(Request("/b")));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(response.part_path, Part());
  EXPECT_EQ(response.file_size, file.size());
  EXPECT_EQ(response.sha256, Sha256Hex(file));
  EXPECT_FALSE(response.resumed);
  EXPECT_EQ(ReadFile(Part()), file);
  // The complete file is still under its part name. The final name appears only when the caller
  // runs CommitDownload, which leaves no part behind.
  EXPECT_FALSE(std::filesystem::exists(destination_));

  ASSERT_TRUE(CommitDownload(destination_).IsOk());
  EXPECT_EQ(ReadFile(destination_), file);
  EXPECT_FALSE(std::filesystem::exists(Part()));
}

TEST_F(DownloadTest, TruncatedTransferKeepsPartThenResumesWithRange) {
  const std::string file = Pattern(200000);
  server_.SetFile("/b", file);
  // The fault is spent on the first request, so the second one is served in full.
  server_.SetFault("/b", TestFault::TruncateAfter(70000).Times(1));
  const HttpResponse broken = Await(client_->Download(Request("/b")));
  EXPECT_TRUE(broken.result.IsTransferFailed()) << broken.result.ToString();
  ASSERT_TRUE(std::filesystem::exists(Part()));
  const std::uintmax_t kept = std::filesystem::file_size(Part());
  // The exact count is not fixed: bytes on their way when the connection broke may be lost. The
  // part must hold something, and no more than the 70000 that were sent.
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 70000u);

  const HttpHandle handle = client_->Download(Request("/b"));
  const HttpResponse resumed = Await(handle);
  ASSERT_TRUE(resumed.IsOk()) << resumed.result.ToString();
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(resumed.file_size, file.size());
  EXPECT_EQ(resumed.sha256, Sha256Hex(file)) << "the digest covers the kept bytes too";
  EXPECT_EQ(ReadFile(Part()), file);
  // The counter includes the bytes kept from the first attempt, so it ends at 200000 and not at
  // the size of the second answer.
  EXPECT_EQ(handle.BytesReceived(), file.size());
  EXPECT_EQ(handle.BytesTotal(), static_cast<std::int64_t>(file.size()));

  const auto requests = server_.RequestsTo("/b");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  // The range starts at the length of the part, because offsets count from 0: with 70000 bytes
  // kept, the next one needed is number 70000.
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(DownloadTest, ServerIgnoringTheRangeRestartsTheFile) {
  const std::string file = Pattern(100000);
  server_.SetFile("/b", file);
  server_.SetFault("/b", TestFault::IgnoreRange());
  // The client asks for the file from 40000 on, but the server sends all 100000 bytes. Appending
  // them would give 140000, so the part must be emptied first and the digest started afresh.
  WritePart(file.substr(0, 40000));
  const HttpResponse response = Await(client_->Download(Request("/b")));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_FALSE(response.resumed);
  EXPECT_EQ(response.file_size, file.size());
  EXPECT_EQ(ReadFile(Part()), file) << "not the old prefix followed by the whole file";
  EXPECT_EQ(response.sha256, Sha256Hex(file));
  // The full answer is used as it comes; no second request without a range is made.
  ASSERT_EQ(server_.RequestsTo("/b").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("/b")[0].Header("Range"), "bytes=40000-");
}

TEST_F(DownloadTest, ResumeOffIgnoresAnExistingPart) {
  const std::string file = Pattern(5000);
  server_.SetFile("/b", file);
  // These 11 bytes are no prefix of the file. With resume left on they would be counted as already
  // received and would end up at its start.
  WritePart("stale bytes");
  DownloadRequest request = Request("/b");
  request.resume = false;
  const HttpResponse response = Await(client_->Download(request));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(ReadFile(Part()), file);
  EXPECT_FALSE(server_.RequestsTo("/b")[0].HasHeader("Range"));
}

TEST_F(DownloadTest, PartLongerThanTheFileStartsOverAfter416) {
  const std::string file = Pattern(1000);
  server_.SetFile("/b", file);
  // The part is 3000 bytes long and the file 1000, so the requested range begins past the end and
  // the server answers 416. The client then drops the part and asks again without a range, hence
  // two requests.
  WritePart(Pattern(3000));
  const HttpResponse response = Await(client_->Download(Request("/b")));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(ReadFile(Part()), file);
  const auto requests = server_.RequestsTo("/b");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Range"), "bytes=3000-");
  EXPECT_FALSE(requests[1].HasHeader("Range"));
}

TEST_F(DownloadTest, PartLongerThanTheExpectedSizeIsNotResumed) {
  const std::string file = Pattern(1000);
  server_.SetFile("/b", file);
  WritePart(Pattern(3000));
  DownloadRequest request = Request("/b");
  // Knowing the size up front, the client can see that 3000 bytes cannot be the start of a
  // 1000-byte file. It starts over at once and saves the request that would end in a 416.
  request.expected_size = file.size();
  const HttpResponse response = Await(client_->Download(request));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(ReadFile(Part()), file);
  ASSERT_EQ(server_.RequestsTo("/b").size(), 1u);
  EXPECT_FALSE(server_.RequestsTo("/b")[0].HasHeader("Range"));
}

TEST_F(DownloadTest, PartialAnswerThatIsNotTheRestOfTheFileIsRefusedAndThePartRemoved) {
  const std::string file = Pattern(1000);
  struct Case {
    const char* content_range;
    std::size_t first;
    std::size_t length;
  };
  // The part holds 300 bytes of a 1000-byte file, so the one fitting answer is "bytes
  // 300-999/1000". The last case sends exactly those bytes, but without the header nothing says
  // where they belong, and it is refused as well.
  const Case cases[] = {
      {"bytes 0-499/1000", 0, 500},      // from the start, not where we asked
      {"bytes 300-499/1000", 300, 200},  // right start, but stops short of the end
      {"", 300, 700},                    // no Content-Range at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_range);
    // The handler refers to `c` and `file` of this round and is replaced in the next, before
    // another request is made.
    server_.Handle("GET", "/b", [&](const RecordedRequest&) {
      TestReply reply(206, file.substr(c.first, c.length));
      if (*c.content_range) reply.headers = {{"Content-Range", c.content_range}};
      return reply;
    });
    // Written anew in each round, since the refused answer of the round before removed it.
    WritePart(file.substr(0, 300));
    const HttpResponse response = Await(client_->Download(Request("/b")));
    EXPECT_TRUE(response.result.IsBadResponse()) << response.result.ToString();
    EXPECT_FALSE(std::filesystem::exists(Part()));
  }
}

TEST_F(DownloadTest, ExpectedSizeMismatchFailsAndRemovesThePart) {
  struct Case {
    const char* name;
    std::size_t actual;
    bool chunked;
  };
  // An announced length can be compared with the expected 1000 before the body is read. A chunked
  // body has no length in its headers, so there the mismatch shows only in the bytes that arrive.
  const Case cases[] = {{"longer, announced", 2000, false},
                        {"shorter, announced", 500, false},
                        {"longer, chunked", 2000, true},
                        {"shorter, chunked", 500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetFile("/b", Pattern(c.actual));
    // A plain TestFault() takes the place of the fault set in the round before.
    server_.SetFault("/b", c.chunked ? TestFault::Chunked() : TestFault());
    DownloadRequest request = Request("/b");
    request.expected_size = 1000;
    const HttpResponse response = Await(client_->Download(request));
    EXPECT_TRUE(response.result.IsSizeMismatch()) << response.result.ToString();
    EXPECT_FALSE(std::filesystem::exists(Part()));
    EXPECT_TRUE(response.sha256.empty());
  }
}

TEST_F(DownloadTest, FileOverTheCapIsTooLarge) {
  server_.SetFile("/b", Pattern(10000));
  // Chunked, so no header tells the 10000 bytes in advance and the cap of 4096 has to be applied
  // to what arrives.
  server_.SetFault("/b", TestFault::Chunked());
  DownloadRequest request = Request("/b");
  request.max_bytes = 4096;
  const HttpResponse response = Await(client_->Download(request));
  EXPECT_TRUE(response.result.IsTooLarge()) << response.result.ToString();
  EXPECT_FALSE(std::filesystem::exists(Part()));
}

TEST_F(DownloadTest, ErrorStatusLeavesThePartAloneAndKeepsTheErrorBody) {
  // An error answer says nothing about the bytes already on disk, so the part must stay as it was.
  // The text of the answer goes to `body` and never into the part file.
  WritePart("kept for later");
  server_.SetFault("/missing", TestFault::Status(404, "no such bundle"));
  const HttpResponse response = Await(client_->Download(Request("/missing")));
  EXPECT_TRUE(response.result.IsHttpStatus()) << response.result.ToString();
  EXPECT_EQ(response.status_code, 404);
  EXPECT_EQ(response.body, "no such bundle");
  EXPECT_EQ(ReadFile(Part()), "kept for later");

  // The same request without a part: an error must not leave a new, empty one behind.
  std::filesystem::remove(Part());
  const HttpResponse fresh = Await(client_->Download(Request("/missing")));
  EXPECT_TRUE(fresh.result.IsHttpStatus());
  EXPECT_FALSE(std::filesystem::exists(Part())) << "no empty part file for an error";
}

TEST_F(DownloadTest, StalledDownloadTimesOutAndKeepsWhatArrived) {
  server_.SetFile("/b", Pattern(100000));
  server_.SetFault("/b", TestFault::StallAfter(30000).Times(1));
  DownloadRequest request = Request("/b");
  // The client's own timeout of 1 second has to strike well before the 15 seconds Await allows, or
  // the test would fail for the wrong reason.
  request.stall_timeout = 1s;
  const HttpResponse response = Await(client_->Download(request), 15s);
  EXPECT_TRUE(response.result.IsTimedOut()) << response.result.ToString();
  // All 30000 bytes received before the stall are in the part file by the time the answer comes,
  // ready for a resume.
  EXPECT_EQ(std::filesystem::file_size(Part()), 30000u);
  server_.ReleaseStalls();
}

TEST_F(DownloadTest, TooSlowDownloadTimesOutAndResumesLater) {
  // Pins the defaults, which the shorter window below replaces for this test.
  EXPECT_EQ(HttpClientOptions{}.min_download_rate, 1024u);
  EXPECT_EQ(HttpClientOptions{}.min_rate_window, 30s);
  HttpClientOptions options;
  options.min_download_rate = 1024;
  // At 1024 bytes a second, 800 ms would bring about 819 bytes. The trickled body stays under that
  // rate although it never stops, so it is the rate and not a stall that ends the transfer.
  options.min_rate_window = 800ms;
  client_ = std::make_unique<HttpClient>(dispatcher_, options);
  const std::string file = Pattern(100000);
  server_.SetFile("/b", file);
  server_.SetFault("/b", TestFault::Trickle(10ms).Times(1));
  const HttpResponse slow = Await(client_->Download(Request("/b")));
  EXPECT_TRUE(slow.result.IsTimedOut()) << slow.result.ToString();
  EXPECT_NE(slow.result.Message().find("too slow"), std::string::npos) << slow.result.Message();
  ASSERT_TRUE(std::filesystem::exists(Part())) << "the part file is kept for a resume";
  const std::uintmax_t kept = std::filesystem::file_size(Part());
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 1024u);

  // The slow fault has been used up, so this request runs at full speed and continues from the few
  // bytes kept.
  const HttpResponse resumed = Await(client_->Download(Request("/b")));
  ASSERT_TRUE(resumed.IsOk()) << resumed.result.ToString();
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(resumed.sha256, Sha256Hex(file));
}

// A download is held to its rate, not to the deadline of in-memory requests.
TEST_F(DownloadTest, DownloadAboveTheMinimumRateOutlastsTheRequestDeadline) {
  HttpClientOptions options;
  options.request_deadline = 100ms;
  // One byte a second is a floor the trickled body stays above, so the rate check does not end
  // this download either.
  options.min_download_rate = 1;
  options.min_rate_window = 1s;
  client_ = std::make_unique<HttpClient>(dispatcher_, options);
  const std::string file = Pattern(40);
  server_.SetFile("/b", file);
  server_.SetFault("/b", TestFault::Trickle(10ms));
  const HttpResponse response = Await(client_->Download(Request("/b")));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(ReadFile(Part()), file);
}

TEST_F(DownloadTest, ByteCountersCanBePolledWhileTheTransferRuns) {
  server_.SetFile("/b", Pattern(100000));
  server_.SetFault("/b", TestFault::StallAfter(25000).Times(1));
  const HttpHandle handle = client_->Download(Request("/b"));
  // The server stops after 25000 bytes, so the counter comes to rest there and the checks below do
  // not race with the transfer. 25000 of 100000 is exactly 0.25.
  ASSERT_TRUE(RunDispatcherUntil(dispatcher_, [&] { return handle.BytesReceived() == 25000; }));
  EXPECT_FALSE(handle.IsDone());
  EXPECT_EQ(handle.BytesTotal(), 100000);
  EXPECT_DOUBLE_EQ(handle.Progress(), 0.25);
  // Lets the held answer go on, so the same download runs to its end without a second request.
  server_.ReleaseStalls();
  ASSERT_TRUE(Await(handle).IsOk());
  EXPECT_EQ(handle.BytesReceived(), 100000u);
  EXPECT_DOUBLE_EQ(handle.Progress(), 1.0);
}

TEST_F(DownloadTest, CancelKeepsThePartForALaterResume) {
  const std::string file = Pattern(100000);
  server_.SetFile("/b", file);
  server_.SetFault("/b", TestFault::StallAfter(20000).Times(1));
  const HttpHandle handle = client_->Download(Request("/b"));
  // Waits for the stall point before the cancel, so that the size of the part is known: 20000
  // bytes.
  ASSERT_TRUE(RunDispatcherUntil(dispatcher_, [&] { return handle.BytesReceived() == 20000; }));
  // A cancelled download is still answered, with a cancelled result, so Await works as for any
  // other.
  handle.Cancel();
  EXPECT_TRUE(Await(handle).result.IsCancelled());
  server_.ReleaseStalls();
  EXPECT_EQ(std::filesystem::file_size(Part()), 20000u);

  const HttpResponse resumed = Await(client_->Download(Request("/b")));
  ASSERT_TRUE(resumed.IsOk()) << resumed.result.ToString();
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(resumed.sha256, Sha256Hex(file));
}

TEST_F(DownloadTest, ProgressReportsWholeFileCountsEndingWithTheTotal) {
  const std::string file = Pattern(120000);
  server_.SetFile("/b", file);
  WritePart(file.substr(0, 20000));
  std::vector<std::pair<std::uint64_t, std::int64_t>> reports;
  const HttpHandle handle = client_->Download(
      Request("/b"), {},
      [&](std::uint64_t received, std::int64_t total) { reports.emplace_back(received, total); });
  ASSERT_TRUE(Await(handle).IsOk());
  ASSERT_FALSE(reports.empty());
  // The last report carries the full count, 120000 of 120000, so a caller can show completion from
  // progress alone.
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{120000}, std::int64_t{120000}));
  // The total is that of the whole file, not the 100000 bytes still to come. Reports start at
  // 20000 or more, so a progress bar does not jump back on a resume.
  for (const auto& [received, total] : reports) {
    EXPECT_GE(received, 20000u) << "resumed bytes count from the start";
    EXPECT_EQ(total, 120000);
  }
}

TEST_F(DownloadTest, LocalFileDownloadCopiesTheFile) {
  const std::string file = Pattern(4000);
  const std::string source = (folder_ / "source.bin").string();
  std::ofstream(source, std::ios::binary) << file;
  WritePart("xx");  // local copies never resume
  DownloadRequest request;
  // A plain path in place of an address: the file is copied into the part file and hashed like a
  // transfer, and the rename is left to the caller here too.
  request.url = source;
  request.destination = destination_;
  const HttpResponse response = Await(client_->Download(request));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(ReadFile(Part()), file);
  EXPECT_EQ(response.sha256, Sha256Hex(file));
}

TEST_F(DownloadTest, BadDestinationIsReported) {
  server_.SetFile("/b", "abc");
  DownloadRequest empty = Request("/b");
  // A request with no destination is a bad request, whereas the one below is well formed and fails
  // on the file system.
  empty.destination = "";
  EXPECT_TRUE(Await(client_->Download(empty)).result.IsBadRequest());

  DownloadRequest no_folder = Request("/b");
  // create_folder is not set, so the missing parent is an error and is not made. The message has
  // to name the path, which is why it is searched for "missing".
  no_folder.destination = (folder_ / "missing" / "x.bin").string();
  const HttpResponse response = Await(client_->Download(no_folder));
  EXPECT_TRUE(response.result.IsFileError()) << response.result.ToString();
  EXPECT_NE(response.result.Message().find("missing"), std::string::npos);
}

TEST_F(DownloadTest, EmptyFileDownloadsAsEmpty) {
  server_.SetFile("/empty", "");
  // The old bytes must go even though the server has none to put in their place.
  WritePart("old");
  const HttpResponse response = Await(client_->Download(Request("/empty")));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(response.file_size, 0u);
  EXPECT_EQ(ReadFile(Part()), "");
  // A file of no bytes still has a digest of 64 characters, so a caller can check it like any
  // other.
  EXPECT_EQ(response.sha256, Sha256Hex(""));
}

}  // namespace
}  // namespace brenvik::net
