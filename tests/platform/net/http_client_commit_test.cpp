// Copyright 2026 The Brenvik Authors.
// Downloads the client checks and moves into place itself, and batches of downloads that share
// a parallel bound.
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
#include "platform/net/http_client.h"
#include "support/http_test_server.h"

namespace brenvik::net {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::RunDispatcherUntil;
using brenvik::testing::TestFault;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Hashes in one EVP_Digest call, then writes each byte as two lower-case digits, high half first:
// 0xaf becomes "af". `length` is set by the call, 32 for SHA-256, so the text has 64 characters.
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

// Byte i is (131 * i + i / 251 + seed) modulo 256: with seed 0 the file starts 0, 131, 6. 131 * i
// alone would repeat every 256 bytes; the i / 251 term breaks that, so offset 256 holds 1 where
// offset 0 holds 0. A different seed from 0 to 255 shifts every byte, which keeps files of one
// batch apart.
std::string Pattern(std::size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 251 + static_cast<std::size_t>(seed)) & 0xff);
  }
  return bytes;
}

// A file that cannot be opened reads as an empty string, with no error. A comparison with
// non-empty content therefore also proves that the file exists.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives every test its own server, dispatcher, client and empty folder. Answers are waited for by
// running `dispatcher_` on the test's thread, so a test that stops running it sees no handle
// finish.
class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's folder. The remove_all below clears what an earlier process with the same id may
    // have left, such as a part file that would be resumed.
    folder_ = fs::path(::testing::TempDir()) /
              ("net_commit_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    client_ = std::make_unique<HttpClient>(dispatcher_);
  }
  void TearDown() override {
    // The client goes before the folder, because its downloads write below it.
    client_.reset();
    fs::remove_all(folder_);
  }

  // A committing download of `path` to `destination`, checked against `file`.
  DownloadRequest Checked(const std::string& path, const std::string& file,
                          const std::string& destination) {
    DownloadRequest request;
    request.url = server_.Url(path);
    request.destination = destination;
    // Size and digest come from `file`, not from what the server holds. A test can thus serve
    // other bytes under `path` and watch the check refuse them.
    request.expected_size = file.size();
    request.expected_sha256 = Sha256Hex(file);
    request.commit = true;
    return request;
  }

  // Runs the dispatcher until the handle is done or 10 seconds have passed. A timeout is recorded
  // as a failure but does not stop the test, since the ASSERT macros need a function that returns
  // void; the caller then goes on with whatever Response() holds.
  HttpResponse Await(const HttpHandle& handle) {
    EXPECT_TRUE(RunDispatcherUntil(
        dispatcher_, [&] { return handle.IsDone(); }, 10s));
    return handle.Response();
  }

  // Members are destroyed in reverse order, so the client is gone before the dispatcher it was
  // built on. Keep `client_` below `dispatcher_`.
  HttpTestServer server_;
  engine::Dispatcher dispatcher_;
  std::unique_ptr<HttpClient> client_;
  fs::path folder_;
};

TEST_F(CommitTest, CheckedFileIsMovedIntoPlaceBeforeTheAnswer) {
  const std::string file = Pattern(300000);
  server_.SetFile("/b", file);
  // Neither "a" nor "a/b" exists yet, so the download succeeds only if create_folder makes both
  // levels.
  const std::string destination = (folder_ / "a" / "b" / "__data").string();
  DownloadRequest request = Checked("/b", file, destination);
  request.create_folder = true;
  std::uint64_t last_progress = 0;
  const HttpHandle handle =
      client_->Download(std::move(request), {},
                        [&](std::uint64_t received, std::int64_t) { last_progress = received; });
  const HttpResponse response = Await(handle);
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_TRUE(response.committed);
  // After a commit nothing is left for the caller to rename, so the answer names no part file; the
  // last check of this test looks for the same on disk.
  EXPECT_TRUE(response.part_path.empty());
  EXPECT_EQ(response.file_size, file.size());
  EXPECT_EQ(response.sha256, Sha256Hex(file));
  EXPECT_EQ(last_progress, file.size()) << "the final count is reported";
  EXPECT_EQ(ReadFile(destination), file);
  EXPECT_FALSE(fs::exists(PartPath(destination)));
}

// Serves three kinds of wrong body against the same expected size and digest. What differs is the
// error code, whether the part file survives for a resume, and whether the answer still carries
// the digest.
TEST_F(CommitTest, WrongBytesAreNeverMovedIntoPlace) {
  const std::string file = Pattern(200000);
  const std::string destination = (folder_ / "bundle.bin").string();
  struct Case {
    const char* name;
    std::string served;
    TestFault fault;
    HttpErrorCode code;
    bool part_kept;
    bool facts_kept;  // the answer tells the size and digest that came
  } cases[] = {
      {"digest", file, TestFault::CorruptAt(5000), HttpErrorCode::kBadResponse, false, true},
      {"size", file + "x", TestFault{}, HttpErrorCode::kSizeMismatch, false, false},
      {"truncated", file, TestFault::TruncateAfter(1000), HttpErrorCode::kTransferFailed, true,
       false},
  };
  for (const Case& c : cases) {
    // Both names are cleared so that no round resumes from, or is judged by, a file of the round
    // before.
    fs::remove(destination);
    fs::remove(PartPath(destination));
    server_.ClearFaults();
    server_.SetFile("/b", c.served);
    server_.SetFault("/b", c.fault);
    const HttpResponse response = Await(client_->Download(Checked("/b", file, destination)));
    EXPECT_EQ(response.result.Code(), c.code) << c.name << ": " << response.result.ToString();
    EXPECT_FALSE(response.committed) << c.name;
    EXPECT_FALSE(fs::exists(destination)) << c.name;
    EXPECT_EQ(fs::exists(PartPath(destination)), c.part_kept) << c.name;
    EXPECT_EQ(!response.sha256.empty(), c.facts_kept) << c.name;
    // The corrupted body has the right length, so the size check passes and the digest alone gives
    // it away. The answer carries the digest of the bytes that came, not the expected one.
    if (c.facts_kept) {
      EXPECT_EQ(response.file_size, file.size()) << c.name;
      EXPECT_NE(response.sha256, Sha256Hex(file)) << c.name;
    }
  }
}

TEST_F(CommitTest, FolderThatCannotBeMadeFailsWithoutARequest) {
  server_.SetFile("/b", "bytes");
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the download starts. A regular file cannot have a folder below it, which makes "plain/sub"
  // impossible to create.
  std::ofstream(folder_ / "plain") << "a file, not a folder";
  DownloadRequest request = Checked("/b", "bytes", (folder_ / "plain" / "sub" / "x").string());
  request.create_folder = true;
  const HttpResponse response = Await(client_->Download(std::move(request)));
  EXPECT_EQ(response.result.Code(), HttpErrorCode::kFileError) << response.result.ToString();
  EXPECT_NE(response.result.Message().find("cannot create folder"), std::string::npos)
      << response.result.Message();
  // The folder is made before the server is contacted; a failure there costs no request.
  EXPECT_EQ(server_.RequestCount(), 0);
}

// A name longer than a path component may be (255 bytes), or a path longer than a path may be,
// is an error answered like any other, never an exception on the transfer or commit thread.
TEST_F(CommitTest, OverlongFolderOrFileNameFailsWithAFileError) {
  server_.SetFile("/b", "bytes");
  // 256 is one byte over the limit for a component, while 5000 is also over Linux's limit of 4096
  // for a whole path, so the two lengths can fail with different system errors.
  const std::string long_256(256, 'n');
  const std::string long_5000(5000, 'n');
  // The folder cases put the long name among the parents, so creating the folder fails. The file
  // cases have a parent "f" that can be made, and fail on the file name itself.
  struct Case {
    const char* name;
    fs::path destination;
  } cases[] = {
      {"folder 256", folder_ / long_256 / "x"},
      {"folder 5000", folder_ / long_5000 / "x"},
      {"nested folder 5000", folder_ / "a" / long_5000 / "b" / "x"},
      {"file 256", folder_ / "f" / long_256},
      {"file 5000", folder_ / "f" / long_5000},
  };
  for (const Case& c : cases) {
    for (const bool commit : {true, false}) {
      // Two downloads into one folder: the first finds the folder made ahead on the commit
      // thread, the second makes it on the transfer thread when it starts.
      std::vector<HttpHandle> handles;
      for (int i = 0; i < 2; ++i) {
        DownloadRequest request = Checked("/b", "bytes", c.destination.string());
        request.commit = commit;
        request.create_folder = true;
        handles.push_back(client_->Download(std::move(request)));
      }
      // Both handles are awaited before the next round, and both must give the same error code
      // whichever thread met the long name.
      for (const HttpHandle& handle : handles) {
        const HttpResponse response = Await(handle);
        EXPECT_EQ(response.result.Code(), HttpErrorCode::kFileError)
            << c.name << (commit ? " (commit)" : "") << ": " << response.result.ToString();
      }
    }
  }
}

TEST_F(CommitTest, CommitNeedsTheExpectedSizeAndDigest) {
  server_.SetFile("/b", "bytes");
  DownloadRequest request = Checked("/b", "bytes", (folder_ / "x").string());
  // The expected size is still set, so this shows that a size without a digest is not enough for a
  // commit. The request is turned down before anything is sent.
  request.expected_sha256.reset();
  const HttpResponse response = Await(client_->Download(std::move(request)));
  EXPECT_EQ(response.result.Code(), HttpErrorCode::kBadRequest) << response.result.ToString();
  EXPECT_EQ(server_.RequestCount(), 0);
}

TEST_F(CommitTest, ResumedPartIsCheckedAndCommittedWhole) {
  const std::string file = Pattern(200000);
  server_.SetFile("/b", file);
  const std::string destination = (folder_ / "bundle.bin").string();
  // Leaves the first 80000 of 200000 bytes as an earlier transfer would have. The expected digest
  // is that of the whole file, so the commit passes only if the hash takes in these bytes as well
  // as the 120000 that follow.
  std::ofstream(PartPath(destination), std::ios::binary) << file.substr(0, 80000);
  const HttpResponse response = Await(client_->Download(Checked("/b", file, destination)));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_TRUE(response.resumed);
  EXPECT_TRUE(response.committed);
  EXPECT_EQ(ReadFile(destination), file);
}

TEST_F(CommitTest, BatchRunsAtMostItsLimitAndAnswersEveryDownload) {
  constexpr int kFiles = 12;
  const std::uint64_t batch = client_->NewBatch();
  EXPECT_NE(batch, 0u);
  // Two calls must give different ids, or downloads of unrelated batches would share one bound.
  EXPECT_NE(client_->NewBatch(), batch);
  std::vector<HttpHandle> handles;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    // Each file has its own length, 60000 to 60011, and its own seed, so content that lands under
    // another download's name shows in the comparison at the end.
    files.push_back(Pattern(60000 + static_cast<std::size_t>(i), i));
    const std::string path = "/f" + std::to_string(i);
    server_.SetFile(path, files.back());
    // The hang applies to one request per path and to the first two paths, which fills both slots
    // of the batch until ReleaseStalls.
    if (i < 2) server_.SetFault(path, TestFault::Hang().Times(1));
    DownloadRequest request =
        Checked(path, files.back(), (folder_ / std::to_string(i) / "__data").string());
    request.create_folder = true;
    request.batch = batch;
    // The bound travels with each request; all twelve name the same batch and the same limit.
    request.batch_limit = 2;
    handles.push_back(client_->Download(std::move(request)));
  }
  // The first two are held: no slot frees, so no third may start.
  ASSERT_TRUE(server_.WaitForInFlight(2, 5s));
  // With two requests held at the server, a count of 2 means that the other ten downloads are
  // waiting in the client.
  EXPECT_EQ(server_.RequestCount(), 2);
  server_.ReleaseStalls();
  ASSERT_TRUE(RunDispatcherUntil(
      dispatcher_,
      [&] {
        for (const auto& handle : handles) {
          if (!handle.IsDone()) return false;
        }
        return true;
      },
      20s));
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_TRUE(handles[i].Response().IsOk())
        << i << ": " << handles[i].Response().result.ToString();
    EXPECT_EQ(ReadFile(folder_ / std::to_string(i) / "__data"), files[i]) << i;
  }
  // Exactly 2 shows both sides of the bound: it was never passed, and the batch did use it in
  // full. The count after it shows one request per file, with none repeated.
  EXPECT_EQ(server_.MaxInFlight(), 2);
  EXPECT_EQ(server_.RequestCount(), kFiles);
}

TEST_F(CommitTest, ShutdownStillCommitsWhatHasBeenChecked) {
  const std::string file = Pattern(100000);
  server_.SetFile("/b", file);
  const std::string destination = (folder_ / "bundle.bin").string();
  const HttpHandle handle = client_->Download(Checked("/b", file, destination));
  // Waits until the server has seen the request, so that Shutdown meets a download under way and
  // not one still queued.
  ASSERT_TRUE(server_.WaitForRequests(1, 5s));
  // Whatever the worker had reached, the one answer is either a commit or a cancel, and a
  // cancel never leaves the file under its final name.
  client_->Shutdown();
  // The handle is still answered after Shutdown, through the dispatcher as before. Which of the
  // two answers comes depends on timing, so both are accepted, each with its own state on disk.
  const HttpResponse response = Await(handle);
  if (response.IsOk()) {
    EXPECT_TRUE(response.committed);
    EXPECT_EQ(ReadFile(destination), file);
  } else {
    EXPECT_EQ(response.result.Code(), HttpErrorCode::kCancelled) << response.result.ToString();
    EXPECT_FALSE(fs::exists(destination));
  }
}

// ---- Commits under an unsynced marker: no flush per file, one barrier for the batch ----

class UnsyncedCommitTest : public CommitTest {
 protected:
  // The base SetUp must run first, since it makes `folder_`. The client it creates does not know
  // this boot id file; a test calls StartClient to replace it.
  void SetUp() override {
    CommitTest::SetUp();
    boot_id_file_ = folder_ / "boot_id";
    WriteText(boot_id_file_, "boot-1\n");
    marker_ = folder_ / "cache" / ".unsynced";
  }
  // A client whose barrier runs once its transfer thread has been idle for `delay`.
  void StartClient(std::chrono::milliseconds delay) {
    // Drops the old client before the new one is built. Assigning to client_ alone would construct
    // the new client while the old one still lived, and both could work on the same marker.
    client_.reset();
    HttpClientOptions options;
    options.boot_id_file = boot_id_file_.string();
    options.unsynced_barrier_delay = delay;
    client_ = std::make_unique<HttpClient>(dispatcher_, options);
  }
  static void WriteText(const fs::path& path, const std::string& text) {
    // The temporary stream closes here, so a client started on the next line reads the complete
    // text.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  DownloadRequest Unsynced(const std::string& path, const std::string& file,
                           const std::string& destination) {
    DownloadRequest request = Checked(path, file, destination);
    // SetUp does not create the "cache" folder that holds the marker and the tests' destinations.
    request.create_folder = true;
    request.unsynced_marker = marker_.string();
    return request;
  }

  fs::path boot_id_file_;
  fs::path marker_;
};

TEST_F(UnsyncedCommitTest, MarkerNamesTheBootUntilTheBarrierHasRun) {
  StartClient(std::chrono::hours(1));  // no barrier while the test looks
  std::vector<std::string> files;
  std::vector<HttpHandle> handles;
  for (int i = 0; i < 5; ++i) {
    // Sizes run from 100000 to 380000 bytes in steps of 70000, and the seed differs too, so no two
    // files are alike.
    files.push_back(Pattern(100000 + 70000 * static_cast<std::size_t>(i), i));
    server_.SetFile("/f" + std::to_string(i), files.back());
    const std::string destination = (folder_ / "cache" / std::to_string(i) / "__data").string();
    handles.push_back(
        client_->Download(Unsynced("/f" + std::to_string(i), files.back(), destination)));
  }
  for (int i = 0; i < 5; ++i) {
    const HttpResponse response = Await(handles[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(response.IsOk()) << response.result.ToString();
    EXPECT_TRUE(response.committed);
    EXPECT_EQ(response.sha256, Sha256Hex(files[static_cast<std::size_t>(i)]));
    EXPECT_EQ(ReadFile(folder_ / "cache" / std::to_string(i) / "__data"),
              files[static_cast<std::size_t>(i)]);
  }
  // The answers came before the barrier: the marker tells the next launch which boot they
  // were committed in.
  EXPECT_EQ(ReadBootId(marker_.string()), "boot-1");

  // A client whose barrier runs at once removes it when its transfers are done.
  StartClient(0ms);
  const std::string file = Pattern(50000, 9);
  server_.SetFile("/g", file);
  ASSERT_TRUE(
      Await(client_->Download(Unsynced("/g", file, (folder_ / "cache" / "g").string()))).IsOk());
  // A generous bound: the barrier flushes the whole file system, slow on a busy machine.
  EXPECT_TRUE(RunDispatcherUntil(
      dispatcher_, [&] { return !fs::exists(marker_); }, 60s))
      << "the barrier removes the marker";
}

TEST_F(UnsyncedCommitTest, MarkerOfAnotherBootOutlivesTheBarrier) {
  // The marker is written here before any download has run, so its folder has to be made by hand.
  fs::create_directories(marker_.parent_path());
  WriteText(marker_, "boot-0\n");  // a restart came before that barrier: still to be checked
  StartClient(0ms);
  const std::string file = Pattern(50000);
  server_.SetFile("/g", file);
  ASSERT_TRUE(
      Await(client_->Download(Unsynced("/g", file, (folder_ / "cache" / "g").string()))).IsOk());
  client_->Shutdown();  // joins the commit thread, after any barrier it ran
  // The new commit took place in boot-1, yet the marker must still name boot-0: neither the commit
  // nor the barrier may replace or remove it. A flush now says nothing about files written before
  // the restart.
  EXPECT_EQ(ReadBootId(marker_.string()), "boot-0");
}

TEST_F(UnsyncedCommitTest, WithoutABootIdEveryFileIsFlushedAndNoMarkerIsWritten) {
  // The file is removed before StartClient, so the new client is given a path at which it can read
  // no boot id.
  fs::remove(boot_id_file_);
  // With a delay of an hour, the missing marker checked at the end cannot be explained by a
  // barrier that has already removed it.
  StartClient(std::chrono::hours(1));
  const std::string file = Pattern(50000);
  server_.SetFile("/g", file);
  const std::string destination = (folder_ / "cache" / "g").string();
  const HttpResponse response = Await(client_->Download(Unsynced("/g", file, destination)));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_TRUE(response.committed);
  EXPECT_EQ(ReadFile(destination), file);
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(UnsyncedCommitTest, WrongBytesNeverReachTheFinalName) {
  StartClient(std::chrono::hours(1));
  const std::string file = Pattern(300000);
  server_.SetFile("/g", file);
  // The damage lies at offset 250000 of 300000, late in the transfer, so a check of the first
  // bytes alone would miss it.
  server_.SetFault("/g", TestFault::CorruptAt(250000));
  const std::string destination = (folder_ / "cache" / "g").string();
  const HttpResponse response = Await(client_->Download(Unsynced("/g", file, destination)));
  EXPECT_EQ(response.result.Code(), HttpErrorCode::kBadResponse) << response.result.ToString();
  EXPECT_FALSE(fs::exists(destination));
  // The part is removed as in a flushed commit: a complete body with a wrong digest gives nothing
  // to resume.
  EXPECT_FALSE(fs::exists(PartPath(destination)));
}

TEST(ReadBootIdTest, ReadsTheFirstLineWithoutBlanks) {
  const fs::path path = fs::path(::testing::TempDir()) / ("boot_id_" + std::to_string(::getpid()));
  // The second case has blanks before the id, and a blank and a carriage return after it; all are
  // dropped, and so is the line that follows.
  const struct {
    const char* text;
    const char* id;
  } cases[] = {{"3f2a-11\n", "3f2a-11"}, {"  3f2a-11 \r\nrest\n", "3f2a-11"}, {"", ""}, {"\n", ""}};
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(ReadBootId(path.string()), c.id) << c.text;
  }
  fs::remove(path);
  // A missing file gives the same empty id as a file without one, so a caller has a single case to
  // handle for "no boot id".
  EXPECT_EQ(ReadBootId(path.string()), "");
  EXPECT_FALSE(ReadBootId(kBootIdFile).empty()) << "the kernel tells the boot id";
}

}  // namespace
}  // namespace brenvik::net
