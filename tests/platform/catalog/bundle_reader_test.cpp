// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/bundle_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/catalog/bundle_writer.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests bundle reading against bytes built by hand. RawBundle() encodes the layout on its own, so
// the first test can compare it with BundleWriter's output, and the damage tests can patch single
// fields of a good bundle or encode entries that break a rule. Each broken bundle goes through
// BundleReader::FromBytes(), which must refuse it with a given code and message. The file tests
// write the same sample bundle to a temporary directory and cover opening, missing files and files
// cut short.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Encodes a bundle by the documented layout, without any of the writer's checks, so that
// tests can build the broken ones the writer refuses to make.
struct RawEntry {
  std::uint8_t kind = 1;
  std::string name;
  Bytes bytes;
};

// Shifts the value out lowest byte first, so the encoding does not depend on the byte order of the
// machine.
void Le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Le64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites eight bytes in place, so the length and all other offsets stay as they were. The
// range at to at + 8 must already exist; there is no bounds check.
void PatchLe64(Bytes& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PatchLe32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Works in two passes, because the header holds sizes that are known only after all entries are
// counted. The result is a 32-byte header, then the index, then the data of all entries back to
// back. Names, kinds and order are taken as given, which is what lets callers encode broken
// bundles.
Bytes RawBundle(const std::vector<RawEntry>& entries) {
  std::uint64_t index_size = 0, data_size = 0;
  for (const auto& e : entries) {
    // An index entry has 24 fixed bytes before its name: kind 1, reserved 3, name length 4, offset
    // 8 and size 8.
    index_size += 24 + e.name.size();
    data_size += e.bytes.size();
  }
  Bytes out(kBundleMagic.begin(), kBundleMagic.end());
  // Version at byte 8, entry count at 12, index size at 16 and file size at 24. The damage tests
  // patch these positions by number, so a change to the order here must be carried over to them.
  Le32(out, 1);
  Le32(out, static_cast<std::uint32_t>(entries.size()));
  Le64(out, index_size);
  Le64(out, 32 + index_size + data_size);
  // Offsets count from the start of the file, not from the start of the data. For the sample, the
  // index takes 3 * 36 = 108 bytes, so the first asset starts at 140.
  std::uint64_t offset = 32 + index_size;
  for (const auto& e : entries) {
    out.push_back(e.kind);
    out.insert(out.end(), 3, 0);
    Le32(out, static_cast<std::uint32_t>(e.name.size()));
    Le64(out, offset);
    Le64(out, e.bytes.size());
    out.insert(out.end(), e.name.begin(), e.name.end());
    offset += e.bytes.size();
  }
  for (const auto& e : entries) out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  return out;
}

// Listed in name order, as the format requires. The data is 8, 19 and 23 bytes long, so the assets
// start at 140, 148 and 167 and the file ends at 190. The patched offsets and cuts in the tests
// rely on these sizes.
const std::vector<RawEntry>& SampleEntries() {
  static const std::vector<RawEntry> entries = {
      {1, "AOTDataFile0", ToBytes("metadata")},
      {1, "GameDataFile", ToBytes("packed module bytes")},
      {2, "UI_EM_Update", ToBytes(R"({"name":"UI_EM_Update"})")},
  };
  return entries;
}

// Where the first index entry's fields are.
constexpr std::size_t kEntry0 = 32;

TEST(BundleReaderTest, ReadsTheWritersOutputAndEachAssetOnDemand) {
  BundleWriter writer;
  // Added in the reverse of name order, so the byte comparison below also proves that Build()
  // sorts the entries.
  ASSERT_TRUE(writer.Add("UI_EM_Update", AssetKind::kPrefab, R"({"name":"UI_EM_Update"})").ok());
  ASSERT_TRUE(writer.Add("GameDataFile", AssetKind::kTextAsset, "packed module bytes").ok());
  ASSERT_TRUE(writer.Add("AOTDataFile0", AssetKind::kTextAsset, "metadata").ok());
  Bytes bytes = writer.Build();
  // The writer follows the documented layout byte for byte.
  EXPECT_EQ(bytes, RawBundle(SampleEntries()));

  auto open = BundleReader::FromBytes(bytes);
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  const BundleReader& reader = open.value();
  ASSERT_EQ(reader.assets().size(), 3u);
  EXPECT_EQ(reader.assets()[0].name, "AOTDataFile0");
  EXPECT_EQ(reader.Find("UI_EM_Update")->kind, AssetKind::kPrefab);
  EXPECT_EQ(reader.Find("GameDataFile")->kind, AssetKind::kTextAsset);
  EXPECT_EQ(reader.Find("nothing"), nullptr);
  auto module = reader.ReadAsset("GameDataFile");
  ASSERT_TRUE(module.ok());
  EXPECT_EQ(module.value(), ToBytes("packed module bytes"));
  // Lookup is case-sensitive: this name differs from a stored one in case alone and must give
  // NotFound.
  auto missing = reader.ReadAsset("gamedatafile");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().IsNotFound());
}

TEST(BundleReaderTest, EmptyBundleAndEmptyAsset) {
  auto empty = BundleReader::FromBytes(BundleWriter().Build());
  ASSERT_TRUE(empty.ok()) << empty.status().ToString();
  EXPECT_TRUE(empty.value().assets().empty());

  BundleWriter writer;
  // An asset of zero bytes is legal and reads back as a success with no bytes, which keeps it
  // distinct from a missing one.
  ASSERT_TRUE(writer.Add("nothing", AssetKind::kTextAsset, "").ok());
  auto open = BundleReader::FromBytes(writer.Build());
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  auto bytes = open.value().ReadAsset("nothing");
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(bytes.value().empty());
}

// The bytes come from a function, so a bundle is built when its case runs; `message` needs to be
// just a part of the full error text.
struct BadBundle {
  const char* name;
  std::function<Bytes()> bytes;
  FormatCode code;
  const char* message;
};

// Every call starts from a fresh sample bundle, so the damage done by one case cannot leak into
// another.
std::function<Bytes()> Patched(std::function<void(Bytes&)> patch) {
  return [patch] {
    Bytes bytes = RawBundle(SampleEntries());
    patch(bytes);
    return bytes;
  };
}

std::function<Bytes()> Entries(std::vector<RawEntry> entries) {
  return [entries] { return RawBundle(entries); };
}

// Most cases break one field and leave the rest intact, so the expected message shows which check
// caught it. Magic is judged before length: the 28-byte catalog text is shorter than a header, yet
// it must be reported as bad magic, while five correct magic bytes count as truncated.
TEST(BundleReaderTest, RefusesDamagedBundles) {
  const std::size_t full = RawBundle(SampleEntries()).size();
  // Where the index ends and the data begins: 32 + 3 * 36 = 140, since all three sample names are
  // 12 bytes long.
  const std::size_t index_end = 32 + (24 + 12) + (24 + 12) + (24 + 12);
  // Some numbers are chosen to reach one check past another. A count of 2 uses 72 of the 108 index
  // bytes and leaves 36 over. A name length of 1000 is within the limit of 1024, so the bounds of
  // the index have to catch it.
  const std::vector<BadBundle> cases = {
      {"empty file", [] { return Bytes(); }, FormatCode::kTruncated,
       "shorter than a bundle header"},
      {"bad magic", Patched([](Bytes& b) { b[0] = 'X'; }), FormatCode::kMalformed, "bad magic"},
      {"another format", [] { return ToBytes("{\"format\":\"brenvik.catalog\"}"); },
       FormatCode::kMalformed, "bad magic"},
      {"truncated magic", [] { return Bytes(kBundleMagic.begin(), kBundleMagic.begin() + 5); },
       FormatCode::kTruncated, "shorter than a bundle header"},
      {"truncated header", Patched([](Bytes& b) { b.resize(20); }), FormatCode::kTruncated,
       "shorter than a bundle header"},
      {"later version", Patched([](Bytes& b) { PatchLe32(b, 8, 2); }),
       FormatCode::kUnsupportedVersion, "version 2"},
      {"truncated index", Patched([](Bytes& b) { b.resize(40); }), FormatCode::kTruncated,
       "its header says"},
      {"truncated data", Patched([full](Bytes& b) { b.resize(full - 3); }), FormatCode::kTruncated,
       "its header says"},
      {"trailing bytes", Patched([](Bytes& b) { b.push_back(0); }), FormatCode::kMalformed,
       "after the end"},
      {"index past the end", Patched([full](Bytes& b) { PatchLe64(b, 16, full); }),
       FormatCode::kMalformed, "index runs past the end"},
      {"count too large for the index", Patched([](Bytes& b) { PatchLe32(b, 12, 1000); }),
       FormatCode::kMalformed, "cannot hold 1000 assets"},
      {"count too small for the index", Patched([](Bytes& b) { PatchLe32(b, 12, 2); }),
       FormatCode::kMalformed, "bytes after its last entry"},
      {"offset past the end", Patched([full](Bytes& b) { PatchLe64(b, kEntry0 + 8, full + 1); }),
       FormatCode::kMalformed, "lies outside the data"},
      {"offset into the index", Patched([](Bytes& b) { PatchLe64(b, kEntry0 + 8, 0); }),
       FormatCode::kMalformed, "lies outside the data"},
      {"size past the end", Patched([](Bytes& b) { PatchLe64(b, kEntry0 + 16, 1000); }),
       FormatCode::kMalformed, "lies outside the data"},
      {"size wraps around", Patched([](Bytes& b) { PatchLe64(b, kEntry0 + 16, ~0ull); }),
       FormatCode::kMalformed, "lies outside the data"},
      {"offset and size overflow", Patched([index_end](Bytes& b) {
         // The offset itself is valid, being the first data byte.
         PatchLe64(b, kEntry0 + 8, index_end);
         // This makes the size 2^64 - 139, so offset plus size wraps around to 1. A reader that
         // added the two and compared the sum with the file size would accept it; the size has to
         // be compared with the room left after the offset.
         PatchLe64(b, kEntry0 + 16, ~0ull - index_end + 2);
       }),
       FormatCode::kMalformed, "lies outside the data"},
      {"unknown kind", Patched([](Bytes& b) { b[kEntry0] = 9; }), FormatCode::kMalformed,
       "unknown kind 9"},
      {"kind zero", Patched([](Bytes& b) { b[kEntry0] = 0; }), FormatCode::kMalformed,
       "unknown kind 0"},
      {"reserved bytes set", Patched([](Bytes& b) { b[kEntry0 + 2] = 1; }), FormatCode::kMalformed,
       "reserved bytes"},
      {"name length zero", Patched([](Bytes& b) { PatchLe32(b, kEntry0 + 4, 0); }),
       FormatCode::kMalformed, "a name of 0 bytes"},
      {"name past the index", Patched([](Bytes& b) { PatchLe32(b, kEntry0 + 4, 1000); }),
       FormatCode::kMalformed, "runs past the end of the index"},
      {"name too long", Entries({{1, std::string(kMaxAssetNameBytes + 1, 'n'), {}}}),
       FormatCode::kMalformed, "a name of 1025 bytes"},
      {"name not UTF-8", Entries({{1, "bad\xff", ToBytes("x")}}), FormatCode::kMalformed,
       "not valid UTF-8"},
      {"duplicate names",
       Entries({{1, "GameDataFile", ToBytes("a")}, {1, "GameDataFile", ToBytes("b")}}),
       FormatCode::kMalformed, "is given twice"},
      {"unsorted names", Entries({{1, "b", ToBytes("a")}, {1, "a", ToBytes("b")}}),
       FormatCode::kMalformed, "not sorted"},
  };
  for (const BadBundle& bad : cases) {
    SCOPED_TRACE(bad.name);
    // The second argument is a label for the source, which must appear at the front of the error
    // text.
    auto open = BundleReader::FromBytes(bad.bytes(), "ui_bundle");
    ASSERT_FALSE(open.ok());
    EXPECT_EQ(open.status().code(), bad.code) << open.status().ToString();
    EXPECT_NE(open.status().message().find(bad.message), std::string::npos)
        << open.status().ToString();
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(open.status().message().rfind("ui_bundle: ", 0), 0u) << open.status().ToString();
  }
}

TEST(BundleReaderTest, AcceptsUnicodeNames) {
  // Names are ordered by their UTF-8 bytes: the first begins with E6 and the second with E8, so
  // this pair counts as sorted. The second entry has the lower kind, which shows that kind plays
  // no part in the order.
  auto open = BundleReader::FromBytes(RawBundle({{2, "更新", {}}, {1, "资源", ToBytes("a")}}));
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  EXPECT_NE(open.value().Find("更新"), nullptr);
}

class BundleFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files,
    // which matters because TearDown() deletes the whole directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("bundle_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(BundleFileTest, OpensAFileAndReadsAssetsFromIt) {
  engine::file::WriteAllBytes(Path("b"), RawBundle(SampleEntries()));
  auto open = BundleReader::OpenFile(Path("b"));
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  EXPECT_EQ(open.value().file_size(), RawBundle(SampleEntries()).size());
  auto prefab = open.value().ReadAsset("UI_EM_Update");
  ASSERT_TRUE(prefab.ok());
  EXPECT_EQ(prefab.value(), ToBytes(R"({"name":"UI_EM_Update"})"));
}

// The index was checked against the file as it was; a file cut afterwards must give a status
// on read, not bytes from nowhere.
TEST_F(BundleFileTest, FileCutAfterOpenGivesTruncatedOnRead) {
  Bytes bytes = RawBundle(SampleEntries());
  engine::file::WriteAllBytes(Path("b"), bytes);
  auto open = BundleReader::OpenFile(Path("b"));
  ASSERT_TRUE(open.ok()) << open.status().ToString();
  // Cuts the file from 190 to 185 bytes. The last asset spans 167 to 190 and loses its tail, while
  // the first ends at 148 and stays readable, so the failure must be confined to the asset that
  // was hit.
  std::filesystem::resize_file(Path("b"), bytes.size() - 5);
  auto read = open.value().ReadAsset("UI_EM_Update");
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.status().IsTruncated()) << read.status().ToString();
  EXPECT_TRUE(open.value().ReadAsset("AOTDataFile0").ok());
}

TEST_F(BundleFileTest, MissingFileAndDamagedFile) {
  EXPECT_TRUE(BundleReader::OpenFile(Path("missing")).status().IsIoError());
  // A directory exists but cannot be read as a file, and it must give the same kind of error as a
  // missing path.
  EXPECT_TRUE(BundleReader::OpenFile(dir_.string()).status().IsIoError());
  Bytes bytes = RawBundle(SampleEntries());
  // 50 bytes leave the header whole and cut into the first index entry, so the file size stored in
  // the header exposes the loss.
  bytes.resize(50);
  engine::file::WriteAllBytes(Path("cut"), bytes);
  auto open = BundleReader::OpenFile(Path("cut"));
  ASSERT_FALSE(open.ok());
  EXPECT_TRUE(open.status().IsTruncated());
  // OpenFile() is given no label here, so the path itself has to identify the file in the message.
  EXPECT_NE(open.status().message().find(Path("cut")), std::string::npos);
}

}  // namespace
}  // namespace brenvik::catalog
