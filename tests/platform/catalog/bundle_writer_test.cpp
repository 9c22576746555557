// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/bundle_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/catalog/bundle_reader.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

// Builds bundles with BundleWriter and checks that the bytes depend on the assets alone, survive a
// round trip through BundleReader and reach the disk whole. A writer is filled through Add, which
// reports a status for each asset, and then Build or WriteFile turns what it holds into one
// bundle. Build leaves the writer as it was, so it can be called again and compared with itself,
// with another writer or with the file.
TEST(BundleWriterTest, SameAssetsInAnyOrderGiveTheSameBytes) {
  BundleWriter a;
  ASSERT_TRUE(a.Add("x", AssetKind::kTextAsset, "1").ok());
  ASSERT_TRUE(a.Add("y", AssetKind::kPrefab, "{}").ok());
  ASSERT_TRUE(a.Add("AOTDataFile7", AssetKind::kTextAsset, "7").ok());
  BundleWriter b;
  ASSERT_TRUE(b.Add("AOTDataFile7", AssetKind::kTextAsset, "7").ok());
  ASSERT_TRUE(b.Add("y", AssetKind::kPrefab, "{}").ok());
  ASSERT_TRUE(b.Add("x", AssetKind::kTextAsset, "1").ok());
  EXPECT_EQ(a.Build(), b.Build());
  EXPECT_EQ(a.Build(), a.Build());
}

TEST(BundleWriterTest, RoundTripKeepsBinaryBytes) {
  std::vector<std::uint8_t> binary(70000);
  // As 31 is odd, each run of 256 bytes holds every byte value once, zero included, so a copy that
  // stops at a NUL shows up. The size of 70000 is also more than a 16-bit length can hold.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 31);
  BundleWriter writer;
  ASSERT_TRUE(writer.Add("blob", AssetKind::kTextAsset, binary).ok());
  ASSERT_TRUE(writer.Add("prefab", AssetKind::kPrefab, std::string_view("{\"a\":1}")).ok());
  auto open = BundleReader::FromBytes(writer.Build());
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  auto read = open.value().ReadAsset("blob");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), binary);
}

TEST(BundleWriterTest, RefusesBadNamesAndKindsAndKeepsWhatItHad) {
  struct Case {
    const char* name;
    std::string asset_name;
    AssetKind kind;
  };
  // The invalid UTF-8 is a three-byte character cut after two bytes. "kept" is tried again with
  // another kind, so the name alone has to be unique.
  const Case cases[] = {
      {"empty name", "", AssetKind::kTextAsset},
      {"name too long", std::string(kMaxAssetNameBytes + 1, 'a'), AssetKind::kTextAsset},
      {"invalid UTF-8", "\xe4\xb8", AssetKind::kTextAsset},
      {"already added", "kept", AssetKind::kPrefab},
      {"unknown kind", "other", static_cast<AssetKind>(7)},
  };
  BundleWriter writer;
  ASSERT_TRUE(writer.Add("kept", AssetKind::kTextAsset, "k").ok());
  // A name of exactly the limit and empty content are both accepted, which fixes the edge that the
  // "name too long" case passes by one byte.
  ASSERT_TRUE(writer.Add(std::string(kMaxAssetNameBytes, 'a'), AssetKind::kTextAsset, "").ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FormatStatus status = writer.Add(c.asset_name, c.kind, "x");
    EXPECT_TRUE(status.IsInvalidValue()) << status.ToString();
  }
  EXPECT_EQ(writer.size(), 2u);
  auto open = BundleReader::FromBytes(writer.Build());
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  EXPECT_EQ(open.value().ReadAsset("kept").value(), std::vector<std::uint8_t>{'k'});
}

TEST(BundleWriterTest, WritesTheFileAtomically) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("bundle_writer_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  BundleWriter writer;
  ASSERT_TRUE(writer.Add("GameDataFile", AssetKind::kTextAsset, "module").ok());
  const std::string path = (dir / "code_bundle").string();
  ASSERT_TRUE(writer.WriteFile(path).ok());
  EXPECT_EQ(engine::file::RequireAllBytes(path), writer.Build());
  // Only the bundle is left behind, no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  // The folder "missing" does not exist and is not created on the way, so the write reports an I/O
  // error.
  EXPECT_TRUE(writer.WriteFile((dir / "missing" / "b").string()).IsIoError());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brenvik::catalog
