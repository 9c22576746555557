// Copyright 2026 The Brenvik Authors.
// The entity file upload against the emulator, and its gzip step.
#include "backend/playfab_manager.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"

namespace playfab_test {
namespace {

using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Follows a file upload from the call through its begin, PUT and finish requests, and checks the
// gzip step on its own. Gunzip and FromBase64 undo what the manager and the emulator did to the
// content, so stored files can be compared with the original text, while ReferenceGzip supplies
// the exact bytes to expect. Uploads need a login, and their file is read only once the begin has
// been answered. A begin answered with error 1350 leads to an abort and a new start, up to a fixed
// limit. Several tests upload a missing file first, because that leaves its name pending in the
// emulator.
std::vector<std::uint8_t> Gunzip(const std::vector<std::uint8_t>& gz) {
  z_stream stream{};
  // 15 asks for the largest window, 32 KiB, and the added 16 makes zlib expect a gzip header and
  // trailer instead of its own wrapper.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  // Room for 1 MiB of output. Content beyond that would not reach the end of the stream and would
  // end in the throw below; the largest input here is 100000 bytes.
  std::vector<std::uint8_t> out(1 << 20);
  stream.next_in = const_cast<Bytef*>(gz.data());
  stream.avail_in = static_cast<uInt>(gz.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = std::min<std::size_t>(stream.total_out, out.size());
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(produced), out.end());
  // Released before the status is judged, so the throw does not leak zlib's state.
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("not one whole gzip member");
  return out;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// zlib's own gzip stream of `input` with its defaults: level 6, 32 KiB window, memory level 8,
// default strategy, default header.
std::vector<std::uint8_t> ReferenceGzip(const std::vector<std::uint8_t>& input) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Asked for after the init, because the bound depends on the stream's settings. A buffer of this
  // size lets one deflate call with Z_FINISH complete the whole stream.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(input.size())));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

// Collects six bits per character and emits a byte whenever eight or more are waiting. "QUI="
// carries 16, 20 and 8, which is 18 bits: the bytes 0x41 and 0x42 come out, and the two bits left
// over are dropped.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  int bits = 0;
  std::uint32_t buffer = 0;
  for (char c : text) {
    const auto index = kAlphabet.find(c);
    if (index == std::string::npos) continue;  // padding
    // Old bits pushed off the top have already been emitted, as at most 12 bits are waiting at a
    // time.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

class UploadTest : public PlayFabTest {
 protected:
  // Replaces the content of an existing file. The stream is a temporary that closes at the end of
  // its statement, so the content has been written out by the time the path is returned.
  std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Needs a login first, because the account is looked up by the signed-in player's id.
  Json PlayerAccount() { return Account(PlayFabManager::PlayfabIDForTesting().value()); }
};

TEST_F(UploadTest, CompressBytesMakesOneGzipMemberOrNothing) {
  EXPECT_TRUE(PlayFabManager::CompressBytes({}).empty());
  // A single byte, a long run that shrinks well, and text with a zero inside. The explicit length
  // 23 keeps the part after the zero, which a plain C string would lose.
  for (const std::string& input :
       {std::string("a"), std::string(100000, 'z'), std::string("save game \0 with a zero", 23)}) {
    const auto gz = PlayFabManager::CompressBytes(Bytes(input));
    // A gzip member has at least a 10-byte header and an 8-byte trailer.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz[0], 0x1F);
    EXPECT_EQ(gz[1], 0x8B);
    EXPECT_EQ(gz[3], 0x00) << "no name, comment or extra field";
    EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0) << "modification time 0";
    EXPECT_EQ(Gunzip(gz), Bytes(input));
    // Stricter than the round trip above: another level or strategy could unpack to the same
    // content and still differ here.
    EXPECT_EQ(gz, ReferenceGzip(Bytes(input))) << "not the compression library's defaults";
  }
}

TEST_F(UploadTest, UploadWhileLoggedOutDoesNothing) {
  PlayFabManager::UploadFile(WriteFile("save.bin", "x"), "save");
  Settle(3);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(FacadeLines().empty());
  // The two static names are set only by an upload that really starts.
  EXPECT_EQ(PlayFabManager::ActiveUploadFileName, "");
  EXPECT_EQ(PlayFabManager::SrcUploadFileName, "");
}

TEST_F(UploadTest, UploadStoresTheGzipStreamReadWhenTheBeginIsAnswered) {
  LoginDevice();
  ClearLog();
  const std::string path = WriteFile("save.bin", "old content");
  PlayFabManager::UploadFile(path, "save");
  // Both names are stored before the call returns, while the file itself is opened later, so the
  // rewrite below still decides what gets uploaded.
  EXPECT_EQ(PlayFabManager::SrcUploadFileName, path);
  EXPECT_EQ(PlayFabManager::ActiveUploadFileName, "save");
  WriteFile("save.bin", "content at the begin answer");  // before any frame ran
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  EXPECT_THAT(FacadeEntries(), ElementsAre(LogEntry{LogLevel::kInfo, "File upload success: save"}));
  const Json files = PlayerAccount()["Files"];
  ASSERT_TRUE(files.contains("save"));
  EXPECT_EQ(Gunzip(FromBase64(files["save"]["Bytes"].get<std::string>())),
            Bytes("content at the begin answer"));
  const Json begin = RequestsOf("File/InitiateFileUploads")[0]["Body"];
  EXPECT_EQ(begin["FileNames"], Json::array({"save"}));
  EXPECT_EQ(begin["Entity"]["Id"], PlayFabManager::PlayFabEntityKey->Id);
  // The begin carries no profile version, and the key must be absent, not null.
  EXPECT_FALSE(begin.contains("ProfileVersion"));
}

TEST_F(UploadTest, EmptyFileSendsAnEmptyBody) {
  LoginDevice();
  ClearLog();
  PlayFabManager::UploadFile(WriteFile("empty.bin", ""), "empty");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  EXPECT_EQ(FacadeLines(), std::vector<std::string>{"File upload success: empty"});
  // Empty input compresses to nothing, so the stored size is 0 and not that of an empty gzip
  // member.
  EXPECT_EQ(PlayerAccount()["Files"]["empty"]["Size"], 0);
}

TEST_F(UploadTest, MissingFileEndsSilentlyAfterTheBegin) {
  LoginDevice();
  ClearLog();
  // The begin goes out before the file is opened, so the missing file is noticed only after the
  // backend has reserved the name.
  PlayFabManager::UploadFile(dir_ / "no-such-file", "ghost");
  ASSERT_TRUE(RunUntilRequests("File/InitiateFileUploads", 1));
  Settle();
  EXPECT_TRUE(FacadeLines().empty());
  EXPECT_TRUE(RequestsOf("_upload").empty());
  EXPECT_TRUE(RequestsOf("File/FinalizeFileUploads").empty());
  EXPECT_TRUE(RequestsOf("File/AbortFileUploads").empty());
  // No abort follows, so the name stays pending. The tests below rely on this to provoke error
  // 1350.
  EXPECT_TRUE(PlayerAccount()["PendingFiles"].contains("ghost"));
}

// A pending upload makes the next begin answer 1350: one abort of that name, then the whole
// upload again with the same two names.
TEST_F(UploadTest, PendingUploadIsAbortedAndTheUploadStartsAgain) {
  LoginDevice();
  PlayFabManager::UploadFile(dir_ / "no-such-file", "save");  // leaves "save" pending
  ASSERT_TRUE(RunUntilRequests("File/InitiateFileUploads", 1));
  // The first upload ends without a log line to wait for, so a number of frames has to pass before
  // the next one starts.
  Settle();
  ClearLog();
  const std::string path = WriteFile("save.bin", "second try");
  PlayFabManager::UploadFile(path, "save");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  EXPECT_EQ(FacadeLines(), std::vector<std::string>{"File upload success: save"});
  // One begin from the missing file, one answered with 1350, and one after the abort.
  EXPECT_EQ(RequestsOf("File/InitiateFileUploads").size(), 3u);
  const auto aborts = RequestsOf("File/AbortFileUploads");
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0]["Body"]["FileNames"], Json::array({"save"}));
  EXPECT_EQ(Gunzip(FromBase64(PlayerAccount()["Files"]["save"]["Bytes"].get<std::string>())),
            Bytes("second try"));
}

TEST_F(UploadTest, FailingAbortEndsWithOneErrorLine) {
  LoginDevice();
  PlayFabManager::UploadFile(dir_ / "no-such-file", "save");
  ASSERT_TRUE(RunUntilRequests("File/InitiateFileUploads", 1));
  Settle();
  ClearLog();
  InjectError("File/AbortFileUploads", 1, 1089, "NotAuthorized", "abort refused");
  PlayFabManager::UploadFile(WriteFile("save.bin", "x"), "save");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  // More frames after the first line, so that a second line or a restart would be caught by the
  // counts below.
  Settle();
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  EXPECT_THAT(entries[0].text, HasSubstr("abort refused"));
  // One begin left the name pending and one ran into it. A failed abort must not lead to a third.
  EXPECT_EQ(RequestsOf("File/InitiateFileUploads").size(), 2u);
}

TEST_F(UploadTest, BackendThatKeepsAnswering1350StopsAfterABoundedNumberOfRestarts) {
  LoginDevice();
  ClearLog();
  // Fifty errors are far more than the restarts allowed, so the manager's own limit ends the loop
  // and not a lack of errors.
  InjectError("File/InitiateFileUploads", 50, 1350, "EntityFileOperationPending", "pending");
  PlayFabManager::UploadFile(WriteFile("save.bin", "x"), "save");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  Settle();
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  EXPECT_THAT(entries[0].text, HasSubstr("pending"));
  EXPECT_EQ(RequestsOf("File/InitiateFileUploads").size(), 6u);  // the first and five restarts
  // One abort belongs to each restart. The sixth 1350 is logged instead of being answered with
  // another abort.
  EXPECT_EQ(RequestsOf("File/AbortFileUploads").size(), 5u);
}

TEST_F(UploadTest, FailedPutLogsItsTextAtInformationAndFinishesNothing) {
  LoginDevice();
  ClearLog();
  InjectError("_upload", 1, 404, "NotFound", "gone");
  PlayFabManager::UploadFile(WriteFile("save.bin", "x"), "save");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  Settle();
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  // A failed PUT is logged as information, unlike failures of the begin, abort and finish
  // requests, which are logged as errors.
  EXPECT_EQ(entries[0].level, LogLevel::kInfo);
  EXPECT_THAT(entries[0].text, HasSubstr("upload PUT failed"));
  // Without stored content there is nothing to finish, so the upload stops at the PUT.
  EXPECT_TRUE(RequestsOf("File/FinalizeFileUploads").empty());
}

TEST_F(UploadTest, FinishFailureLogsTheReport) {
  LoginDevice();
  ClearLog();
  // Begin and PUT succeed here, so the only line logged comes from the last step, and no success
  // line may join it.
  InjectError("File/FinalizeFileUploads", 1, 1000, "InvalidParams", "finish refused");
  PlayFabManager::UploadFile(WriteFile("save.bin", "x"), "save");
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  EXPECT_THAT(entries[0].text, HasSubstr("finish refused"));
}

}  // namespace
}  // namespace playfab_test
