// Copyright 2026 The Brenvik Authors.
// The reader's fast paths: catalogs in primary key order need no primary key index, others
// fall back to one; the index of further keys is built on first use; the first labels are
// found without hashing; the parser is kept between reads. Each must give the same catalog
// and the same errors as the plain way.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_test_data.h"
#include "platform/catalog/catalog_writer.h"

namespace brenvik::catalog {
namespace {

using nlohmann::json;
using testing::SampleCatalog;
using testing::Sorted;

std::string SampleText() {
  auto written = WriteCatalog(SampleCatalog());
  EXPECT_TRUE(written.ok()) << written.status().ToString();
  return written.value();
}

// The sample catalog with its locations rearranged by `arrange` (the writer sorts them).
std::string Arranged(const std::function<void(json& locations)>& arrange) {
  json root = json::parse(SampleText());
  arrange(root["locations"]);
  return root.dump();
}

// Every location must be found by its primary key and every dependency must name a bundle.
void ExpectLookupsAgree(const Catalog& catalog) {
  for (std::uint32_t i = 0; i < catalog.size(); ++i) {
    const Location& location = catalog.location(i);
    EXPECT_EQ(catalog.FindByPrimaryKey(location.primary_key), &location) << location.primary_key;
    std::vector<std::uint32_t> by_key = catalog.FindByKey(location.primary_key);
    EXPECT_NE(std::find(by_key.begin(), by_key.end(), i), by_key.end()) << location.primary_key;
    for (std::uint32_t dependency : location.dependencies) {
      ASSERT_LT(dependency, catalog.size());
      EXPECT_TRUE(catalog.location(dependency).data) << location.primary_key;
    }
  }
  EXPECT_EQ(catalog.FindByPrimaryKey("nothing"), nullptr);
  EXPECT_EQ(catalog.FindByPrimaryKey(""), nullptr);
  EXPECT_EQ(catalog.FindByPrimaryKey("zzzz"), nullptr);
}

TEST(CatalogReaderOrderTest, AnyLocationOrderReadsTheSameCatalog) {
  struct Case {
    const char* name;
    std::function<void(json&)> arrange;
  };
  const std::vector<Case> cases = {
      {"as written", [](json&) {}},
      {"reversed", [](json& l) { std::reverse(l.begin(), l.end()); }},
      {"last first",
       [](json& l) {
         json last = l.back();
         l.erase(l.size() - 1);
         l.insert(l.begin(), last);
       }},
      {"out of order at the end", [](json& l) { std::swap(l[l.size() - 1], l[l.size() - 2]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = Arranged(c.arrange);
    auto read = ReadCatalog(text);
    ASSERT_TRUE(read.ok()) << read.status().ToString();
    ExpectLookupsAgree(read.value());
    // Sorted again, the owned form equals the sample's.
    EXPECT_EQ(Sorted(ToCatalogData(read.value())), Sorted(SampleCatalog()));
    // The further key of the update prompt finds it in either order.
    std::vector<std::uint32_t> found = read.value().FindByKey("ui/update_prompt");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(read.value().location(found[0]).primary_key, "UI_EM_Update");
    EXPECT_EQ(read.value().FindByKey("aot").size(), 8u);
  }
}

TEST(CatalogReaderOrderTest, RepeatedPrimaryKeyIsRefusedInAnyOrder) {
  // The sample as written: 0 AOTDataFile0 .. 7 AOTDataFile7, 8 GameDataFile, 9 UI_EM_Update,
  // 10 code_bundle, 11 ui_bundle.
  struct Case {
    const char* name;
    std::function<void(json&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"next to its twin, in order", [](json& l) { l[1]["primaryKey"] = "AOTDataFile0"; },
       "location 1 (\"AOTDataFile0\"): the primary key is also the one of location 0"},
      {"an asset right after its twin",
       [](json& l) {
         json twin = l[8];
         l.insert(l.begin() + 9, twin);
       },
       "location 9 (\"GameDataFile\"): the primary key is also the one of location 8"},
      {"after the order broke",
       [](json& l) {
         std::swap(l[0], l[7]);
         l[10]["primaryKey"] = "AOTDataFile3";
         l[10]["provider"] = "asset";
         l[10].erase("data");
         l[10]["dependencies"] = {"ui_bundle"};
       },
       "location 10 (\"AOTDataFile3\"): the primary key is also the one of location 3"},
      {"the order breaks at the twin", [](json& l) { l[11]["primaryKey"] = "code_bundle"; },
       "location 11 (\"code_bundle\"): the primary key is also the one of location 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadCatalog(Arranged(c.arrange), "cat");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().code(), FormatCode::kInvalidValue);
    EXPECT_EQ(read.status().message(), "cat: " + c.message);
  }
}

TEST(CatalogReaderOrderTest, DependencyOnMissingOrAssetLocationIsRefusedAfterARepeat) {
  // The second of two assets on one bundle reuses the first's resolution; a later asset on a
  // missing location must still be refused, as must one on an asset.
  struct Case {
    const char* name;
    std::function<void(json&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing",
       [](json& l) {
         l[2]["dependencies"] = {"code_bundle", "gone"};
       },
       "location 2 (\"AOTDataFile2\"): dependency \"gone\" is not a location of this catalog"},
      {"an asset", [](json& l) { l[3]["dependencies"] = {"GameDataFile"}; },
       "location 3 (\"AOTDataFile3\"): dependency \"GameDataFile\" is not a bundle location"},
      {"repeated after a cached one",
       [](json& l) {
         l[4]["dependencies"] = {"code_bundle", "code_bundle"};
       },
       "location 4 (\"AOTDataFile4\"): dependency \"code_bundle\" is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = ReadCatalog(Arranged(c.arrange), "cat");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().code(), FormatCode::kInvalidValue);
    EXPECT_EQ(read.status().message(), "cat: " + c.message);
  }
}

// Beyond the first few labels the reader hashes them; both kinds must find their locations.
TEST(CatalogReaderOrderTest, ManyLabelsAreAllFound) {
  CatalogData data = SampleCatalog();
  for (int i = 0; i < 20; ++i) {
    for (auto& location : data.locations) {
      if (location.primary_key == "AOTDataFile" + std::to_string(i % 8)) {
        location.labels.push_back("label" + std::to_string(i));
      }
    }
  }
  auto text = WriteCatalog(data);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  auto read = ReadCatalog(text.value());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  const Catalog& catalog = read.value();
  EXPECT_EQ(catalog.labels().size(), 22u);  // AUTO_UPDATE, UI and the 20
  for (int i = 0; i < 20; ++i) {
    std::span<const std::uint32_t> found = catalog.FindByLabel("label" + std::to_string(i));
    ASSERT_EQ(found.size(), 1u) << i;
    EXPECT_EQ(catalog.location(found[0]).primary_key, "AOTDataFile" + std::to_string(i % 8));
  }
  EXPECT_EQ(catalog.FindByLabel("AUTO_UPDATE").size(), 2u);
  EXPECT_EQ(catalog.FindByLabel("UI").size(), 2u);
  EXPECT_TRUE(catalog.FindByLabel("label20").empty());
  EXPECT_EQ(ToCatalogData(catalog), Sorted(data));
}

// The index of further keys is built by whichever lookup comes first; lookups from several
// threads at once must all see it whole.
TEST(CatalogReaderOrderTest, FirstKeyLookupsFromSeveralThreadsAgree) {
  auto read = ReadCatalog(SampleText());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  const Catalog& catalog = read.value();
  std::vector<std::size_t> found(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&catalog, &found, t] { found[t] = catalog.FindByKey("aot").size(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t count : found) EXPECT_EQ(count, 8u);
}

// The kept parser carries nothing from one read to the next: a large catalog, a broken one
// and a small one in turn, and reads from several threads at once, all read as alone.
TEST(CatalogReaderOrderTest, ReadsOneAfterAnotherAndAtOnceAreIndependent) {
  CatalogData large;
  large.catalog_id = "Large";
  for (int i = 0; i < 2000; ++i) {
    LocationData bundle;
    bundle.primary_key = "bundle_" + std::to_string(i);
    bundle.internal_id = "{AddressableInfo.BaseUrl}/bundle_" + std::to_string(i);
    bundle.data = testing::Bundle(bundle.primary_key, static_cast<std::uint64_t>(i));
    bundle.labels = {"AUTO_UPDATE"};
    large.locations.push_back(bundle);
  }
  auto large_text = WriteCatalog(large);
  ASSERT_TRUE(large_text.ok()) << large_text.status().ToString();
  const std::string small_text = SampleText();

  auto first = ReadCatalog(large_text.value());
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  auto broken = ReadCatalog(small_text.substr(0, small_text.size() / 2));
  EXPECT_FALSE(broken.ok());
  auto second = ReadCatalog(small_text);
  ASSERT_TRUE(second.ok()) << second.status().ToString();
  EXPECT_EQ(ToCatalogData(first.value()), Sorted(large));
  EXPECT_EQ(ToCatalogData(second.value()), Sorted(SampleCatalog()));

  std::vector<int> good(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        const bool is_large = (t + round) % 2 == 0;
        auto read = ReadCatalog(is_large ? large_text.value() : small_text);
        if (read.ok() && read.value().size() == (is_large ? 2000u : 12u)) ++good[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : good) EXPECT_EQ(count, 5);
}

// ---- Reading in runs ----

// `root` laid out as the writer lays a catalog out: one location per line.
std::string WriterLayout(const json& root) {
  std::string out = "{";
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it != root.begin()) out += ",";
    out += json(it.key()).dump() + ":";
    if (it.key() != "locations" || !it->is_array() || it->empty()) {
      out += it->dump();
      continue;
    }
    for (std::size_t i = 0; i < it->size(); ++i) out += (i == 0 ? "[\n" : ",\n") + (*it)[i].dump();
    out += "\n]";
  }
  return out + "}\n";
}

// Reads `text` in one run and in runs of a few bytes (every line may then start a run): both
// must give the same catalog, with the same indexes and label order, or the same status.
// Returns whether the reads in runs came from runs (not from the fallback to one run).
bool ExpectSameInRuns(const std::string& text) {
  auto whole = ReadCatalogForTesting(text, "cat", 0);
  bool all_in_runs = true;
  for (std::size_t run_bytes : {1u, 200u, 700u}) {
    SCOPED_TRACE(run_bytes);
    bool in_runs = false;
    auto read = ReadCatalogForTesting(text, "cat", run_bytes, &in_runs);
    all_in_runs = all_in_runs && in_runs;
    EXPECT_EQ(read.ok(), whole.ok()) << read.status().ToString() << whole.status().ToString();
    if (!read.ok() || !whole.ok()) {
      EXPECT_EQ(read.status().code(), whole.status().code());
      EXPECT_EQ(read.status().message(), whole.status().message());
      continue;
    }
    const Catalog& a = whole.value();
    const Catalog& b = read.value();
    EXPECT_EQ(ToCatalogData(b), ToCatalogData(a));
    if (b.size() != a.size()) {
      ADD_FAILURE() << b.size() << " locations, not " << a.size();
      continue;
    }
    for (std::uint32_t i = 0; i < a.size(); ++i) {
      EXPECT_TRUE(std::equal(a.location(i).dependencies.begin(), a.location(i).dependencies.end(),
                             b.location(i).dependencies.begin(), b.location(i).dependencies.end()))
          << i;
    }
    EXPECT_EQ(std::vector<std::string_view>(b.labels().begin(), b.labels().end()),
              std::vector<std::string_view>(a.labels().begin(), a.labels().end()));
    for (std::string_view label : a.labels()) {
      std::span<const std::uint32_t> x = a.FindByLabel(label);
      std::span<const std::uint32_t> y = b.FindByLabel(label);
      EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << label;
    }
    ExpectLookupsAgree(b);
  }
  return all_in_runs;
}

// A catalog of `bundles` bundles with two assets each, some labels and keys, in primary key
// order.
CatalogData RunsCatalog(int bundles) {
  CatalogData data;
  data.catalog_id = "Runs";
  for (int b = 0; b < bundles; ++b) {
    LocationData bundle;
    bundle.primary_key = "bundle_" + std::to_string(1000 + b);
    bundle.internal_id = "{AddressableInfo.BaseUrl}/" + bundle.primary_key;
    bundle.data = testing::Bundle(bundle.primary_key, static_cast<std::uint64_t>(b));
    bundle.labels = {"AUTO_UPDATE", "group" + std::to_string(b % 11)};
    for (int a = 0; a < 2; ++a) {
      LocationData asset;
      asset.primary_key = "Assets/" + std::to_string(1000 + b) + "/item" + std::to_string(a);
      asset.internal_id = asset.primary_key;
      asset.provider = ProviderKind::kAsset;
      asset.dependencies = {bundle.primary_key,
                            "bundle_" + std::to_string(1000 + (b + 7) % bundles)};
      if (asset.dependencies[1] == asset.dependencies[0]) asset.dependencies.pop_back();
      asset.keys = {"key" + std::to_string(b % 13), "guid" + std::to_string(b * 2 + a)};
      asset.labels = {"group" + std::to_string((b + a) % 11)};
      data.locations.push_back(asset);
    }
    data.locations.push_back(bundle);
  }
  return data;
}

TEST(CatalogReaderOrderTest, ReadingInRunsGivesTheSameCatalog) {
  const std::string sample = SampleText();
  const std::string runs = WriteCatalog(RunsCatalog(60)).value();
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"the sample as written", sample},
      {"many runs as written", runs},
      {"reversed",
       WriterLayout(json::parse(Arranged([](json& l) { std::reverse(l.begin(), l.end()); })))},
      {"out of order at the end", WriterLayout(json::parse(Arranged([](json& l) {
         std::swap(l[l.size() - 1], l[l.size() - 2]);
       })))},
      {"texts with escapes and unknown fields",
       [] {
         json root = json::parse(WriteCatalog(RunsCatalog(20)).value());
         root["locations"][5]["keys"] = {"资源/更新", "tab\there"};
         root["locations"][7]["future"] = {{"nested", {1, 2, 3}}};
         root["aFieldBefore"] = "\"locations\":[";
         return WriterLayout(root);
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ExpectSameInRuns(c.text));
  }
}

// Every refusal must be the one a read in one run gives, wherever the runs are cut, and
// inputs not laid out one location per line must still read, in one run.
TEST(CatalogReaderOrderTest, ReadingInRunsGivesTheSameErrorsAndFallsBack) {
  const json good = json::parse(WriteCatalog(RunsCatalog(40)).value());
  auto mutated = [&](const std::function<void(json&)>& mutate) {
    json root = good;
    mutate(root);
    return WriterLayout(root);
  };
  auto replaced = [&](std::string from, std::string to) {
    std::string text = WriterLayout(good);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string text = WriterLayout(good);
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"a primary key far from its twin", mutated([](json& r) {
         r["locations"][70]["primaryKey"] = r["locations"][2]["primaryKey"];
       })},
      {"a dependency on a missing bundle",
       mutated([](json& r) { r["locations"][90]["dependencies"] = {"bundle_9999"}; })},
      {"a dependency on an asset", mutated([](json& r) {
         r["locations"][3]["dependencies"] = {r["locations"][10]["primaryKey"]};
       })},
      {"a label twice", mutated([](json& r) {
         r["locations"][60]["labels"] = {"x", "x"};
       })},
      {"a bad hash in the last location",
       mutated([](json& r) { r["locations"].back()["data"]["hash"] = "nope"; })},
      {"a location that is not an object", mutated([](json& r) { r["locations"][50] = 7; })},
      {"a broken location", replaced("\"provider\":\"asset\"}", "\"provider\":\"asset\"")},
      {"content after the catalog", text + "{}"},
      {"the locations twice", replaced("\"catalogId\"", "\"locations\":[],\"catalogId\"")},
      {"invalid UTF-8 in a run", replaced("\"AUTO_UPDATE\"", "\"AUTO\xff_UPDATE\"")},
      {"a raw newline in a text", replaced("\"AUTO_UPDATE\"", "\"AUTO\n},\n{_UPDATE\"")},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadCatalogForTesting(c.text, "cat", 0).ok());
    ExpectSameInRuns(c.text);
  }
  const std::vector<Case> other_layouts = {
      {"on one line", good.dump()},
      {"indented", good.dump(2)},
      {"two locations on a line", replaced("},\n{", "},{")},
      {"a location over two lines",
       replaced(",\"provider\":\"asset\"}", ",\n\"provider\":\"asset\"}")},
  };
  for (const Case& c : other_layouts) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ReadCatalogForTesting(c.text, "cat", 0).ok());
    ExpectSameInRuns(c.text);
  }
}

// Found by the fuzz target: in a run, the raw token of a text in a broken array could reach past
// the run and was read. Such input is now refused in runs too, with the one-run error.
TEST(CatalogReaderOrderTest, BrokenArrayInARunIsRefusedLikeInOneRun) {
  const std::string text = R"CATALOG({"catalogId":"Kestrel","format":"brenvik.catalog","formatVersion":1,"locations":[
{"dependencies":["code_bundle"],"internalId":"AOTDataFile0","keys":["aot"],"primaryKey":"AOTDataFile0","provider":"asset"},
{"dependencies":["code_bund":["ui_bundle","code_bundle"],"internalId":"UI_EM_Update","keyompt"],"labels":["ndle","provider":"bundle"}
],"remoteCatalog":{"address":"{AddressableInfo.BaseUrl}/catalog_Kestrel.json","internalName":"MainCatalogRemoteCatalog"},"remoteHash":{"address":"{AddressableInfo.BaseUrl}/catalog_Kestrel.hash","internalName":"MainCatalogRemoteHash"}}
)CATALOG";
  const FormatResult<Catalog> whole = ReadCatalog(text, "t");
  const FormatResult<Catalog> in_runs = ReadCatalogForTesting(text, "t", 16);
  ASSERT_FALSE(whole.ok());
  ASSERT_FALSE(in_runs.ok());
  EXPECT_EQ(in_runs.status().message(), whole.status().message());
}

}  // namespace
}  // namespace brenvik::catalog
