// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

TEST(ContentHashTest, KnownDigests) {
  // Both values are well-known SHA-256 results. The empty text matters because it has a digest
  // like any other input and is not an error.
  EXPECT_EQ(Sha256Hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  EXPECT_EQ(Sha256Hex(bytes), Sha256Hex(std::string_view("abc")));
}

// Files are hashed in pieces; a file over several pieces must hash like its bytes.
TEST(ContentHashTest, FileHashMatchesBytesHash) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("content_hash_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The length is odd, so reading in pieces of an even size ends with a partial piece. The pattern
  // repeats every 251 bytes, a prime, so pieces of a power-of-two size start at different points
  // in it, and a lost or swapped piece changes the hash.
  std::vector<std::uint8_t> bytes(200'001);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  const std::string path = (dir / "bundle").string();
  engine::file::WriteAllBytes(path, bytes);
  auto hash = Sha256HexOfFile(path);
  ASSERT_TRUE(hash.ok()) << hash.status().ToString();
  EXPECT_EQ(hash.value(), Sha256Hex(bytes));
  EXPECT_TRUE(Sha256HexOfFile((dir / "missing").string()).status().IsIoError());
  std::filesystem::remove_all(dir);
}

TEST(ContentHashTest, HashTextRules) {
  const std::string hash = Sha256Hex(std::string_view("abc"));
  EXPECT_TRUE(IsContentHash(hash));
  struct Case {
    std::string text;
    bool ok;
  };
  // White space around the hash is dropped, but inside it is refused. The rest must be exactly 64
  // lower-case hex digits: the refused cases have 63 or 65 characters, capital letters, or a "g".
  const Case cases[] = {
      {hash, true},
      {hash + "\n", true},
      {"  " + hash + "\r\n", true},
      {"", false},
      {hash.substr(1), false},
      {hash + "0", false},
      {std::string(64, 'A'), false},
      {std::string(63, '0') + "g", false},
      {hash.substr(0, 32) + " " + hash.substr(32), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseHashText(c.text);
    EXPECT_EQ(parsed.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed.value(), hash);
    } else {
      EXPECT_TRUE(parsed.status().IsMalformed());
    }
  }
}

}  // namespace
}  // namespace brenvik::catalog
