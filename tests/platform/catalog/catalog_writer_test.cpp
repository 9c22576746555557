// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_test_data.h"
#include "platform/catalog/content_hash.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

using testing::SampleCatalog;

// The exact bytes of a small catalog: pins field order, spacing and line layout, so that a
// change that would make the same content hash differently shows up here.
TEST(CatalogWriterTest, WritesTheDocumentedLayout) {
  CatalogData data;
  data.catalog_id = "Kestrel";
  data.remote_hash =
      RemoteLocationData{"MainCatalogRemoteHash", "{AddressableInfo.BaseUrl}/c.hash"};
  // The provider is left unset; the expected text shows that a location is a bundle by default.
  LocationData bundle;
  bundle.primary_key = "b";
  bundle.internal_id = "{AddressableInfo.BaseUrl}/b.bundle";
  bundle.labels = {"AUTO_UPDATE"};
  bundle.data = BundleData{"b", std::string(64, '0'), 10};
  LocationData asset;
  asset.primary_key = "a";
  asset.internal_id = "a";
  asset.provider = ProviderKind::kAsset;
  asset.dependencies = {"b"};
  // The bundle is added first, but the output starts with "a", because locations are written in
  // order of primary key.
  data.locations = {bundle, asset};

  auto written = WriteCatalog(data);
  ASSERT_TRUE(written.ok()) << written.status().ToString();
  // Fields come in alphabetical order, each location has its own line and the text ends with one
  // line break. Whatever is empty or unset, such as the asset's labels or the remote catalog, is
  // left out and not written as an empty value.
  EXPECT_EQ(written.value(),
            "{\"catalogId\":\"Kestrel\",\"format\":\"brenvik.catalog\",\"formatVersion\":1,"
            "\"locations\":[\n"
            "{\"dependencies\":[\"b\"],\"internalId\":\"a\",\"primaryKey\":\"a\","
            "\"provider\":\"asset\"},\n"
            "{\"data\":{\"bundleName\":\"b\",\"hash\":\"" +
                std::string(64, '0') +
                "\",\"size\":10},\"internalId\":\"{AddressableInfo.BaseUrl}/b.bundle\","
                "\"labels\":[\"AUTO_UPDATE\"],\"primaryKey\":\"b\",\"provider\":\"bundle\"}\n"
                "],\"remoteHash\":{\"address\":\"{AddressableInfo.BaseUrl}/c.hash\","
                "\"internalName\":\"MainCatalogRemoteHash\"}}\n");
}

TEST(CatalogWriterTest, SameContentInAnyOrderGivesTheSameBytes) {
  const CatalogData data = SampleCatalog();
  auto first = WriteCatalog(data);
  ASSERT_TRUE(first.ok()) << first.status().ToString();

  // A fixed seed repeats the same shuffles on every run, so a failing round can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 5; ++round) {
    CatalogData shuffled = data;
    std::shuffle(shuffled.locations.begin(), shuffled.locations.end(), random);
    // Dependencies are not shuffled: their order is part of the content and is kept by the writer.
    for (auto& location : shuffled.locations) {
      std::shuffle(location.keys.begin(), location.keys.end(), random);
      std::shuffle(location.labels.begin(), location.labels.end(), random);
      // Repeats one label, which the writer has to drop for the bytes to stay equal.
      if (!location.labels.empty()) location.labels.push_back(location.labels.front());
    }
    auto again = WriteCatalog(shuffled);
    ASSERT_TRUE(again.ok()) << again.status().ToString();
    EXPECT_EQ(again.value(), first.value()) << "round " << round;
  }
}

TEST(CatalogWriterTest, NormalisesKeysLabelsAndDependencies) {
  CatalogData data = SampleCatalog();
  for (auto& location : data.locations) {
    if (location.primary_key == "UI_EM_Update") {
      // The primary key and the second "z" are dropped and the rest is sorted, which leaves "a",
      // "z".
      location.keys = {"z", "UI_EM_Update", "a", "z"};
      location.labels = {"UI", "UI"};
      // The repeated "ui_bundle" goes, but the order of first appearance stays. Sorting would put
      // "code_bundle" first.
      location.dependencies = {"ui_bundle", "code_bundle", "ui_bundle"};
    }
  }
  auto written = WriteCatalog(data);
  ASSERT_TRUE(written.ok()) << written.status().ToString();
  // Reading the text back checks the lists as a reader of the catalog gets them.
  auto read = ReadCatalog(written.value());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  CatalogData back = ToCatalogData(read.value());
  auto prompt = std::find_if(back.locations.begin(), back.locations.end(),
                             [](const LocationData& l) { return l.primary_key == "UI_EM_Update"; });
  // Must stop the test here, since the lines below dereference the iterator.
  ASSERT_NE(prompt, back.locations.end());
  EXPECT_EQ(prompt->keys, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(prompt->labels, (std::vector<std::string>{"UI"}));
  EXPECT_EQ(prompt->dependencies, (std::vector<std::string>{"ui_bundle", "code_bundle"}));
}

TEST(CatalogWriterTest, RefusesWhatTheReaderWouldRefuse) {
  struct Case {
    const char* name;
    void (*mutate)(CatalogData&);
    FormatCode code;
  };
  // The indices follow the order in SampleCatalog: 0 is the code bundle, 2 is GameDataFile and 3
  // is UI_EM_Update. Reordering it would aim these changes at other locations. In the UTF-8 case,
  // 0xC3 opens a two-byte sequence that 0x28 cannot continue.
  const Case cases[] = {
      {"unsafe bundle name", [](CatalogData& d) { d.locations[0].data->bundle_name = ".."; },
       FormatCode::kInvalidValue},
      {"bad hash", [](CatalogData& d) { d.locations[0].data->hash = "ABC"; },
       FormatCode::kInvalidValue},
      {"bundle without data", [](CatalogData& d) { d.locations[0].data.reset(); },
       FormatCode::kMalformed},
      {"dangling dependency", [](CatalogData& d) { d.locations[2].dependencies = {"gone"}; },
       FormatCode::kInvalidValue},
      {"duplicate primary key",
       [](CatalogData& d) { d.locations[3].primary_key = d.locations[2].primary_key; },
       FormatCode::kInvalidValue},
      {"invalid UTF-8", [](CatalogData& d) { d.locations[2].keys = {"\xc3\x28"}; },
       FormatCode::kInvalidValue},
      {"empty catalog id", [](CatalogData& d) { d.catalog_id.clear(); }, FormatCode::kInvalidValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sample for each case keeps one change from hiding behind another.
    CatalogData data = SampleCatalog();
    c.mutate(data);
    auto written = WriteCatalog(data);
    // Reading the status below makes sense only for a refusal, so a success ends the test here,
    // and later cases do not run.
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.status().code(), c.code) << written.status().ToString();
  }
}

// Gives each test a real folder, named after the process id so that test processes running side by
// side do not share files. Tests within one process reuse the name, so TearDown removes the
// folder.
class CatalogFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("catalog_writer_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(CatalogFilesTest, WritesCatalogAndItsHash) {
  auto hash = WriteCatalogFiles(SampleCatalog(), Path("catalog_Kestrel.json"),
                                Path("catalog_Kestrel.hash"));
  ASSERT_TRUE(hash.ok()) << hash.status().ToString();
  // Hashes the bytes as they lie on disk, so a line-ending change or a cut write would show.
  std::string bytes = engine::file::RequireAllText(Path("catalog_Kestrel.json"));
  EXPECT_EQ(hash.value(), Sha256Hex(bytes));
  // The hash file holds the 64 digits alone, no line break.
  EXPECT_EQ(engine::file::RequireAllText(Path("catalog_Kestrel.hash")), hash.value());
  EXPECT_TRUE(ReadCatalogFile(Path("catalog_Kestrel.json")).ok());
}

TEST_F(CatalogFilesTest, RefusedDataWritesNoFile) {
  CatalogData data = SampleCatalog();
  // The bad hash is found before either file is created, so no catalog is left without its
  // partner.
  data.locations[0].data->hash = "short";
  auto hash = WriteCatalogFiles(data, Path("c.json"), Path("c.hash"));
  EXPECT_FALSE(hash.ok());
  EXPECT_FALSE(engine::file::Exists(Path("c.json")));
  EXPECT_FALSE(engine::file::Exists(Path("c.hash")));
}

TEST_F(CatalogFilesTest, UnwritableFolderIsAnIoError) {
  // The writer does not create the parent folder. The data itself is valid, so the error must be
  // reported as one of input and output, not as a bad value.
  auto hash = WriteCatalogFiles(SampleCatalog(), Path("missing/c.json"), Path("missing/c.hash"));
  ASSERT_FALSE(hash.ok());
  EXPECT_TRUE(hash.status().IsIoError()) << hash.status().ToString();
}

TEST(CatalogWriterTest, HashFileNames) {
  EXPECT_EQ(HashFileNameFor("catalog_Kestrel.json"), "catalog_Kestrel.hash");
  // Only the last ".json" is replaced; a name without that ending, as in the next case, just gets
  // ".hash" added.
  EXPECT_EQ(HashFileNameFor("catalog.json.json"), "catalog.json.hash");
  EXPECT_EQ(HashFileNameFor("catalog"), "catalog.hash");
}

}  // namespace
}  // namespace brenvik::catalog
