// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/catalog/catalog_test_data.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

using nlohmann::json;
using testing::SampleCatalog;
using testing::Sorted;

// Every test that needs a well-formed document starts from this text. The check is an EXPECT
// because gtest's ASSERT macros return without a value and so can't be used in a function that
// returns a string; after a failed write, value() is still called.
std::string SampleText() {
  auto written = WriteCatalog(SampleCatalog());
  EXPECT_TRUE(written.ok()) << written.status().ToString();
  return written.value();
}

// The sample catalog as a JSON document, with location `name` at hand for a mutation.
json& LocationNamed(json& root, const std::string& name) {
  // The reference returned points into `root`, so callers can change the location in place. The
  // search goes by the current primary key: once a mutation has renamed a location, it is found
  // only under the new name.
  for (json& location : root["locations"]) {
    if (location["primaryKey"] == name) return location;
  }
  // A wrong name fails the test here, but the function must still return a reference to something
  // that outlives it. The root object serves for that, so the caller's mutation then lands on the
  // root and not on a location.
  ADD_FAILURE() << "no location " << name;
  return root;
}

TEST(CatalogReaderTest, RoundTripKeepsEveryField) {
  const CatalogData sample = SampleCatalog();
  // The JSON text is a temporary that is gone after this statement, so whatever is compared below
  // has to come from storage the catalog holds itself.
  FormatResult<Catalog> read = ReadCatalog(SampleText());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  // Only the expected side passes through Sorted: the catalog must already list its locations in
  // that order, whatever order SampleCatalog gives them in.
  EXPECT_EQ(ToCatalogData(read.value()), Sorted(sample));
}

TEST(CatalogReaderTest, LooksUpByPrimaryKeyKeyAndLabel) {
  FormatResult<Catalog> read = ReadCatalog(SampleText());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  const Catalog& catalog = read.value();

  EXPECT_EQ(catalog.catalog_id(), "Kestrel");
  // ASSERT and not EXPECT, because the next lines dereference the result; a missing remote hash
  // has to end the test before that.
  ASSERT_TRUE(catalog.remote_hash());
  EXPECT_EQ(catalog.remote_hash()->internal_name, kMainCatalogRemoteHashName);
  EXPECT_EQ(catalog.remote_hash()->address, "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash");

  const Location* prompt = catalog.FindByPrimaryKey("UI_EM_Update");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->provider, ProviderKind::kAsset);
  // An asset location carries no data of its own. The bundle read further down does, with name,
  // hash and size.
  EXPECT_FALSE(prompt->data);
  // The holding bundle first, then the others, as written.
  ASSERT_EQ(prompt->dependencies.size(), 2u);
  // Dependencies are stored as indexes into the catalog, not as names, so each one is resolved
  // through location() before its primary key can be compared.
  EXPECT_EQ(catalog.location(prompt->dependencies[0]).primary_key, "ui_bundle");
  EXPECT_EQ(catalog.location(prompt->dependencies[1]).primary_key, "code_bundle");

  const Location* code = catalog.FindByPrimaryKey("code_bundle");
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(code->data);
  EXPECT_EQ(code->data->bundle_name, "code_bundle");
  // The expected hash is worked out again from the text "code_bundle", so no digest has to be
  // written here and kept in step with the sample data.
  EXPECT_EQ(code->data->hash, Sha256Hex(std::string_view("code_bundle")));
  EXPECT_EQ(code->data->size, 4096u);
  // A failed lookup by primary key gives a null pointer, while the lookups by key and by label
  // below give an empty list.
  EXPECT_EQ(catalog.FindByPrimaryKey("nothing"), nullptr);

  // One key may stand for many locations: "aot" belongs to eight. The loop also fixes their order,
  // as position i must hold AOTDataFile0 up to AOTDataFile7.
  std::vector<std::uint32_t> aot = catalog.FindByKey("aot");
  ASSERT_EQ(aot.size(), 8u);
  for (std::size_t i = 0; i < aot.size(); ++i) {
    EXPECT_EQ(catalog.location(aot[i]).primary_key, "AOTDataFile" + std::to_string(i));
  }
  // An extra key leads to its location although the primary key reads differently. The
  // "GameDataFile" lookup below shows the other half of the rule: a primary key counts as a key
  // too.
  std::vector<std::uint32_t> by_extra_key = catalog.FindByKey("ui/update_prompt");
  ASSERT_EQ(by_extra_key.size(), 1u);
  EXPECT_EQ(catalog.location(by_extra_key[0]).primary_key, "UI_EM_Update");
  EXPECT_EQ(catalog.FindByKey("GameDataFile").size(), 1u);
  EXPECT_TRUE(catalog.FindByKey("missing").empty());

  std::vector<std::string> auto_update;
  // The names are gathered in the order the lookup returns them, and comparing vectors is
  // sensitive to order, so this checks the sequence as well as the membership.
  for (std::uint32_t index : catalog.FindByLabel("AUTO_UPDATE")) {
    auto_update.emplace_back(catalog.location(index).primary_key);
  }
  EXPECT_EQ(auto_update, (std::vector<std::string>{"code_bundle", "ui_bundle"}));
  EXPECT_EQ(catalog.FindByLabel("UI").size(), 2u);
  EXPECT_TRUE(catalog.FindByLabel("nope").empty());
  // labels() counts distinct labels, not uses: "AUTO_UPDATE" and "UI" are each carried by two
  // locations, yet the total is two.
  EXPECT_EQ(catalog.labels().size(), 2u);
}

// A key that is another location's primary key finds both, in catalog order.
TEST(CatalogReaderTest, KeySharedWithAnotherPrimaryKeyFindsBoth) {
  CatalogData data = SampleCatalog();
  for (auto& location : data.locations) {
    // After this, "GameDataFile" is an extra key of AOTDataFile0 and still the primary key of its
    // own location. The writer and the reader must both accept that overlap; only two equal
    // primary keys are refused.
    if (location.primary_key == "AOTDataFile0") location.keys.push_back("GameDataFile");
  }
  auto text = WriteCatalog(data);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  auto read = ReadCatalog(text.value());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  std::vector<std::string> found;
  for (auto index : read.value().FindByKey("GameDataFile")) {
    found.emplace_back(read.value().location(index).primary_key);
  }
  // The location whose primary key matches gets no precedence: AOTDataFile0, which merely lists
  // the name as a key, comes first because it stands earlier in the catalog.
  EXPECT_EQ(found, (std::vector<std::string>{"AOTDataFile0", "GameDataFile"}));
}

// The texts live in chunks of the catalog's own storage; a catalog with more text than one
// chunk, and one text larger than a chunk, must read back intact, also after a move.
TEST(CatalogReaderTest, LargeCatalogReadsIntactAcrossStorageChunksAndMoves) {
  CatalogData data;
  data.catalog_id = "Big";
  // Each internal identifier built here has 26 bytes of prefix, 300 of filler and up to 4 digits,
  // so 6000 of them come to nearly 2 MB of text.
  for (int i = 0; i < 6000; ++i) {
    LocationData bundle;
    bundle.primary_key = "bundle_" + std::to_string(i);
    // The filler letter cycles through the alphabet and the index closes the text, so a mix-up
    // between neighbours shows in the comparison. For i = 27 the filler is 300 times 'b', followed
    // by "27".
    bundle.internal_id =
        "{AddressableInfo.BaseUrl}/" + std::string(300, 'a' + i % 26) + std::to_string(i);
    bundle.data = testing::Bundle(bundle.primary_key, static_cast<std::uint64_t>(i));
    // All of these bundles share one label and are spread over seven more, group0 to group6; i =
    // 15 gets group1. The lookup by the shared label below therefore has to return thousands of
    // entries.
    bundle.labels = {"AUTO_UPDATE", "group" + std::to_string(i % 7)};
    data.locations.push_back(bundle);
  }
  LocationData huge;
  huge.primary_key = "huge";
  // 3 << 20 is 3,145,728 bytes, in a single text. With the 26 bytes of prefix the identifier is
  // 3,145,754 bytes long, and its length is checked again at the end.
  huge.internal_id = "{AddressableInfo.BaseUrl}/" + std::string(3 << 20, 'z');
  huge.data = testing::Bundle("huge", 1);
  data.locations.push_back(huge);

  auto text = WriteCatalog(data);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  auto read = ReadCatalog(text.value());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  // Both kinds of move are exercised: construction here, then assignment onto an already existing,
  // default-constructed catalog. The checks below use only the final target, so its lookups must
  // work without the two objects it passed through.
  Catalog moved = std::move(read).value();
  Catalog target;
  target = std::move(moved);
  EXPECT_EQ(ToCatalogData(target), Sorted(data));
  // The catalog has 6001 locations; the huge one was given no labels, which leaves 6000 for
  // "AUTO_UPDATE".
  EXPECT_EQ(target.FindByLabel("AUTO_UPDATE").size(), 6001u - 1u);
  EXPECT_EQ(target.FindByPrimaryKey("huge")->internal_id.size(), huge.internal_id.size());
}

TEST(CatalogReaderTest, UnescapesTextsAndKeepsUnicode) {
  json root = json::parse(SampleText());
  // The assignment replaces the keys the sample had. When dumped, the tab is written as the escape
  // \t while the Chinese text stays as plain UTF-8 bytes, so one input covers both an escaped and
  // an unescaped key.
  LocationNamed(root, "UI_EM_Update")["keys"] = {"资源/更新", "tab\there"};
  std::string text = root.dump();
  // A field name written with an escape is still that field.
  std::string escaped = text;
  escaped.replace(escaped.find("\"catalogId\""), 11, "\"catalog\\u0049d\"");
  for (const std::string& input : {text, escaped}) {
    auto read = ReadCatalog(input);
    ASSERT_TRUE(read.ok()) << read.status().ToString();
    const Location* prompt = read.value().FindByPrimaryKey("UI_EM_Update");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(read.value().FindByKey("资源/更新").size(), 1u);
    EXPECT_EQ(read.value().FindByKey("tab\there").size(), 1u);
  }
}

TEST(CatalogReaderTest, SkipsFieldsOfLaterVersionsAndTakesAnyFieldOrder) {
  json root = json::parse(SampleText());
  // nlohmann turns these nested braces into the object {"nested":[1,2,3]}, so skipping the unknown
  // field means stepping over a value with structure inside, not just over a single token.
  root["futureField"] = {{"nested", {1, 2, 3}}};
  LocationNamed(root, "code_bundle")["compression"] = "lz4";
  // Unknown fields are placed at three depths: the root, a location and its data object. Each of
  // those levels has to skip them.
  LocationNamed(root, "code_bundle")["data"]["crc"] = 7;
  // nlohmann writes fields sorted; reverse them by hand for the root object.
  std::string reversed = "{";
  bool first = true;
  // Read backwards, the root fields come out as remoteHash, remoteCatalog, locations, futureField,
  // formatVersion, format, catalogId. The reader thus meets all locations before it has seen the
  // format name or the version.
  for (auto it = root.rbegin(); it != root.rend(); ++it) {
    if (!first) reversed += ",";
    first = false;
    // The name goes through json's dump to gain its quotes and any escapes it needs. The values
    // keep nlohmann's sorted order inside; only the root is reversed.
    reversed += json(it.key()).dump() + ":" + it.value().dump();
  }
  reversed += "}";
  auto read = ReadCatalog(reversed);
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  // The comparison is with the unchanged sample: the three added fields must leave no trace in the
  // result.
  EXPECT_EQ(ToCatalogData(read.value()), Sorted(SampleCatalog()));
}

TEST(CatalogReaderTest, CatalogWithoutRemoteLocationsOrLocations) {
  auto read = ReadCatalog(
      R"({"format":"brenvik.catalog","formatVersion":1,"catalogId":"Local","locations":[]})");
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  // Leaving out the remote entries is allowed and shows as empty results, not as an error. An
  // empty locations array is likewise a valid catalog, whereas a missing one is refused.
  EXPECT_FALSE(read.value().remote_hash());
  EXPECT_FALSE(read.value().remote_catalog());
  EXPECT_EQ(read.value().size(), 0u);
}

// One row of the table in RefusesEveryBrokenRule. The text is held as a function so that it is
// built only when its row runs; a failure while building it is then reported under that row's
// name.
struct BadCatalog {
  const char* name;
  std::function<std::string()> text;
  FormatCode code;
  const char* message;  // a fragment of the status message
};

// Each call parses the sample afresh, so a mutation cannot carry over into another row. The
// mutation is captured by copy because the returned function is called after this one has ended.
// Since the result comes from a json value, it is always well-formed JSON; broken syntax needs
// Text or Replaced.
std::function<std::string()> Mutated(std::function<void(json&)> mutate) {
  return [mutate] {
    json root = json::parse(SampleText());
    mutate(root);
    return root.dump();
  };
}

// Wraps a finished text in the function type the table expects, for inputs that owe nothing to the
// sample.
std::function<std::string()> Text(std::string text) {
  return [text] { return text; };
}

// Edits the written text directly, for faults a json value cannot carry through: an object there
// holds each name once, and dump() throws on invalid UTF-8. `from` must match the writer's output
// to the character, including the absence of a space after the colon, and only its first
// occurrence is replaced.
std::function<std::string()> Replaced(std::string from, std::string to) {
  return [from, to] {
    std::string text = SampleText();
    auto at = text.find(from);
    // If the writer's layout changes and the pattern is no longer found, this says so by name. The
    // text then goes out unmodified and the row fails again, because the reader accepts it.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
}

// Sets one field of the bundle location, adding it if absent. `field` is captured as a bare
// pointer, so it has to be a string literal or something else that lives until the function is
// called; the value is copied.
std::function<std::string()> BundleField(const char* field, json value) {
  return Mutated([field, value](json& root) { LocationNamed(root, "ui_bundle")[field] = value; });
}

// Does the same one level down, in the bundle's data object. As the value is a json, a std::string
// with a NUL inside arrives whole: the four bytes of "ui\0x" are kept, where a plain C string
// would end after "ui".
std::function<std::string()> BundleDataField(const char* field, json value) {
  return Mutated(
      [field, value](json& root) { LocationNamed(root, "ui_bundle")["data"][field] = value; });
}

// The counterpart for an asset location, for the rules on dependencies, keys and labels. A braced
// list of plain values, such as {"a", "b", "a"}, becomes a JSON array; a list of name and value
// pairs becomes an object.
std::function<std::string()> AssetField(const char* field, json value) {
  return Mutated(
      [field, value](json& root) { LocationNamed(root, "UI_EM_Update")[field] = value; });
}

// The sample with bundle "ui_bundle" under the primary key `key`, its asset following it.
std::function<std::string()> RenamedBundle(std::string key) {
  return Mutated([key](json& root) {
    // The asset has to follow the rename. Otherwise it would depend on a "ui_bundle" that no
    // longer exists, a second broken rule that could be reported in place of the name's length.
    LocationNamed(root, "UI_EM_Update")["dependencies"] = {key, "code_bundle"};
    LocationNamed(root, "ui_bundle")["primaryKey"] = key;
  });
}

// Bundle names and bundle primary keys become folder and file names, so they may be as long
// as a file name and no longer (the refusals are in RefusesEveryBrokenRule).
TEST(CatalogReaderTest, NamesAsLongAsAFileNameAreAccepted) {
  const std::string longest(engine::file::kMaxFileNameBytes, 'n');
  // Ties the constant to the number used in the table of refusals: 255 bytes pass here and 256 are
  // refused there, so the limit is tested from both sides.
  ASSERT_EQ(longest.size(), 255u);
  const std::string text = Mutated([&](json& root) {
    root["catalogId"] = longest;
    LocationNamed(root, "UI_EM_Update")["dependencies"] = {longest, "code_bundle"};
    LocationNamed(root, "ui_bundle")["data"]["bundleName"] = longest;
    // The rename has to come last. The line before still looks the location up as "ui_bundle" and
    // would not find it under its new name.
    LocationNamed(root, "ui_bundle")["primaryKey"] = longest;
  })();
  auto read = ReadCatalog(text);
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read.value().catalog_id(), longest);
  const Location* bundle = read.value().FindByPrimaryKey(longest);
  ASSERT_NE(bundle, nullptr);
  ASSERT_TRUE(bundle->data);
  EXPECT_EQ(bundle->data->bundle_name, longest);
}

TEST(CatalogReaderTest, RefusesEveryBrokenRule) {
  // A well-formed hash that the rows vary: without its first character it has 63 digits, with "0"
  // added 65.
  const std::string hash(64, 'a');
  // Each row breaks one rule, so the expected code and message can be tied to it. kMalformed
  // stands for bad JSON, wrong types and missing fields, kInvalidValue for readable values that
  // break a rule. Two pairs are easy to confuse: a JSON field given twice is kMalformed, but a
  // dependency, key or label given twice is kInvalidValue; and an asset's missing dependencies are
  // kInvalidValue, unlike the other missing fields.
  const std::vector<BadCatalog> cases = {
      {"empty input", Text(""), FormatCode::kMalformed, "not valid JSON"},
      {"not JSON", Text("{\"format\":"), FormatCode::kMalformed, "not valid JSON"},
      {"root is an array", Text("[]"), FormatCode::kMalformed, "must be a JSON object"},
      {"content after the root", [] { return SampleText() + "{}"; }, FormatCode::kMalformed,
       "content after the catalog object"},
      {"invalid UTF-8", Replaced("\"Kestrel\"", "\"Kes\xff\xfetrel\""), FormatCode::kMalformed,
       "UTF-8"},
      {"truncated",
       [] {
         // Cutting the text in half leaves the root object unclosed, so the reader runs out of
         // input partway through.
         std::string t = SampleText();
         return t.substr(0, t.size() / 2);
       },
       FormatCode::kMalformed, "not valid JSON"},
      {"wrong format name", Mutated([](json& r) { r["format"] = "other.catalog"; }),
       FormatCode::kMalformed, "expected \"brenvik.catalog\""},
      {"format missing", Mutated([](json& r) { r.erase("format"); }), FormatCode::kMalformed,
       "\"format\" is missing"},
      {"later version", Mutated([](json& r) { r["formatVersion"] = 2; }),
       FormatCode::kUnsupportedVersion, "version 2 is not supported"},
      {"version as text", Mutated([](json& r) { r["formatVersion"] = "1"; }),
       FormatCode::kMalformed, "must be an integer"},
      {"version missing", Mutated([](json& r) { r.erase("formatVersion"); }),
       FormatCode::kMalformed, "\"formatVersion\" is missing"},
      {"catalog id unsafe", Mutated([](json& r) { r["catalogId"] = "../Kestrel"; }),
       FormatCode::kInvalidValue, "not a safe file name"},
      {"locations missing", Mutated([](json& r) { r.erase("locations"); }), FormatCode::kMalformed,
       "\"locations\" is missing"},
      {"locations not an array", Mutated([](json& r) { r["locations"] = json::object(); }),
       FormatCode::kMalformed, "must be an array"},
      {"location not an object", Mutated([](json& r) { r["locations"].push_back(3); }),
       FormatCode::kMalformed, "must be an object"},
      {"field given twice",
       Replaced("\"catalogId\":\"Kestrel\"", "\"catalogId\":\"Kestrel\",\"catalogId\":\"Other\""),
       FormatCode::kMalformed, "given twice"},
      {"location field given twice",
       Replaced("\"primaryKey\":\"ui_bundle\"",
                "\"primaryKey\":\"ui_bundle\",\"primaryKey\":\"ui_bundle2\""),
       FormatCode::kMalformed, "given twice"},
      {"primary key missing",
       Mutated([](json& r) { LocationNamed(r, "ui_bundle").erase("primaryKey"); }),
       FormatCode::kMalformed, "\"primaryKey\" is missing"},
      {"primary key empty", AssetField("primaryKey", ""), FormatCode::kInvalidValue,
       "primary key is empty"},
      {"primary key not a text", BundleField("primaryKey", 5), FormatCode::kMalformed,
       "must be a text"},
      {"duplicate primary key",
       Mutated([](json& r) { LocationNamed(r, "AOTDataFile1")["primaryKey"] = "AOTDataFile0"; }),
       FormatCode::kInvalidValue, "also the one of location"},
      {"internal id missing",
       Mutated([](json& r) { LocationNamed(r, "ui_bundle").erase("internalId"); }),
       FormatCode::kMalformed, "\"internalId\" is missing"},
      {"internal id empty", BundleField("internalId", ""), FormatCode::kInvalidValue,
       "internal identifier is empty"},
      {"provider missing",
       Mutated([](json& r) { LocationNamed(r, "ui_bundle").erase("provider"); }),
       FormatCode::kMalformed, "\"provider\" is missing"},
      {"unknown provider", BundleField("provider", "scene"), FormatCode::kInvalidValue,
       "neither \"bundle\" nor \"asset\""},
      {"bundle without data", Mutated([](json& r) { LocationNamed(r, "ui_bundle").erase("data"); }),
       FormatCode::kMalformed, "needs \"data\""},
      {"data not an object", BundleField("data", "ui_bundle"), FormatCode::kMalformed,
       "must be an object"},
      {"bundle name missing",
       Mutated([](json& r) { LocationNamed(r, "ui_bundle")["data"].erase("bundleName"); }),
       FormatCode::kMalformed, "\"bundleName\" is missing"},
      {"bundle name ..", BundleDataField("bundleName", ".."), FormatCode::kInvalidValue,
       "not a safe file name"},
      {"bundle name .", BundleDataField("bundleName", "."), FormatCode::kInvalidValue,
       "not a safe file name"},
      {"bundle name a/b", BundleDataField("bundleName", "a/b"), FormatCode::kInvalidValue,
       "not a safe file name"},
      {"bundle name absolute", BundleDataField("bundleName", "/etc/passwd"),
       FormatCode::kInvalidValue, "not a safe file name"},
      {"bundle name with backslash", BundleDataField("bundleName", "..\\x"),
       FormatCode::kInvalidValue, "not a safe file name"},
      {"bundle name with NUL", BundleDataField("bundleName", std::string("ui\0x", 4)),
       FormatCode::kInvalidValue, "not a safe file name"},
      {"bundle name empty", BundleDataField("bundleName", ""), FormatCode::kInvalidValue,
       "not a safe file name"},
      {"bundle name of 256 bytes", BundleDataField("bundleName", std::string(256, 'n')),
       FormatCode::kInvalidValue, "bundle name of 256 bytes is longer than a file name may be"},
      {"bundle name of 5,000 bytes", BundleDataField("bundleName", std::string(5000, 'n')),
       FormatCode::kInvalidValue, "bundle name of 5000 bytes is longer than a file name may be"},
      {"bundle primary key of 256 bytes", RenamedBundle(std::string(256, 'k')),
       FormatCode::kInvalidValue, "primary key of 256 bytes is longer than a file name may be"},
      {"bundle primary key of 5,000 bytes", RenamedBundle(std::string(5000, 'k')),
       FormatCode::kInvalidValue, "primary key of 5000 bytes is longer than a file name may be"},
      {"catalog id of 256 bytes", Mutated([](json& r) { r["catalogId"] = std::string(256, 'c'); }),
       FormatCode::kInvalidValue, "catalog id of 256 bytes is longer than a file name may be"},
      {"bundle primary key ..", Mutated([](json& r) {
         LocationNamed(r, "ui_bundle")["primaryKey"] = "..";
         // The dependency is renamed along with the bundle, which leaves the unusable name as the
         // only fault in the document.
         LocationNamed(r, "UI_EM_Update")["dependencies"] = {"..", "code_bundle"};
       }),
       FormatCode::kInvalidValue, "primary key must be a safe file name"},
      {"bundle primary key a/b", Mutated([](json& r) {
         LocationNamed(r, "ui_bundle")["primaryKey"] = "a/b";
         LocationNamed(r, "UI_EM_Update")["dependencies"] = {"a/b", "code_bundle"};
       }),
       FormatCode::kInvalidValue, "primary key must be a safe file name"},
      {"hash upper case", BundleDataField("hash", std::string(64, 'A')), FormatCode::kInvalidValue,
       "64 lowercase hex digits"},
      {"hash too short", BundleDataField("hash", hash.substr(1)), FormatCode::kInvalidValue,
       "64 lowercase hex digits"},
      {"hash too long", BundleDataField("hash", hash + "0"), FormatCode::kInvalidValue,
       "64 lowercase hex digits"},
      {"hash not hex", BundleDataField("hash", std::string(63, 'a') + "g"),
       FormatCode::kInvalidValue, "64 lowercase hex digits"},
      {"hash path", BundleDataField("hash", "../../../../etc"), FormatCode::kInvalidValue,
       "64 lowercase hex digits"},
      {"hash missing",
       Mutated([](json& r) { LocationNamed(r, "ui_bundle")["data"].erase("hash"); }),
       FormatCode::kMalformed, "\"hash\" is missing"},
      {"size negative", BundleDataField("size", -1), FormatCode::kMalformed, "whole number"},
      {"size fraction", BundleDataField("size", 1.5), FormatCode::kMalformed, "whole number"},
      {"size as text", BundleDataField("size", "512"), FormatCode::kMalformed, "whole number"},
      {"size missing",
       Mutated([](json& r) { LocationNamed(r, "ui_bundle")["data"].erase("size"); }),
       FormatCode::kMalformed, "\"size\" is missing"},
      {"bundle with dependencies", BundleField("dependencies", {"code_bundle"}),
       FormatCode::kInvalidValue, "has no dependencies"},
      {"bad placeholder in a bundle address",
       BundleField("internalId", "{AddressableInfo.BaseUrl/ui_bundle.bundle"),
       FormatCode::kInvalidValue, "bad placeholder"},
      {"asset with data", AssetField("data", {{"bundleName", "x"}, {"hash", hash}, {"size", 1}}),
       FormatCode::kMalformed, "has no \"data\""},
      {"asset without dependencies",
       Mutated([](json& r) { LocationNamed(r, "UI_EM_Update").erase("dependencies"); }),
       FormatCode::kInvalidValue, "depends on the bundle that holds it"},
      {"unknown dependency", AssetField("dependencies", {"ui_bundle", "lost_bundle"}),
       FormatCode::kInvalidValue, "\"lost_bundle\" is not a location of this catalog"},
      {"dependency on an asset", AssetField("dependencies", {"GameDataFile"}),
       FormatCode::kInvalidValue, "is not a bundle location"},
      {"dependency twice", AssetField("dependencies", {"ui_bundle", "ui_bundle"}),
       FormatCode::kInvalidValue, "given twice"},
      {"dependencies not texts", AssetField("dependencies", {1}), FormatCode::kMalformed,
       "array of texts"},
      {"keys not an array", AssetField("keys", "ui"), FormatCode::kMalformed, "array of texts"},
      {"key empty", AssetField("keys", {""}), FormatCode::kInvalidValue, "empty text"},
      {"key twice", AssetField("keys", {"a", "b", "a"}), FormatCode::kInvalidValue,
       "key is given twice"},
      {"key repeats primary key", AssetField("keys", {"UI_EM_Update"}), FormatCode::kInvalidValue,
       "repeat the primary key"},
      {"label twice", AssetField("labels", {"UI", "UI"}), FormatCode::kInvalidValue,
       "label is given twice"},
      {"label not a text", AssetField("labels", {true}), FormatCode::kMalformed, "array of texts"},
      {"remote hash not an object", Mutated([](json& r) { r["remoteHash"] = "x"; }),
       FormatCode::kMalformed, "must be an object"},
      {"remote hash without address", Mutated([](json& r) { r["remoteHash"].erase("address"); }),
       FormatCode::kMalformed, "\"address\" is missing"},
      {"remote hash without name", Mutated([](json& r) { r["remoteHash"].erase("internalName"); }),
       FormatCode::kMalformed, "\"internalName\" is missing"},
      {"remote address with a bad placeholder",
       Mutated([](json& r) { r["remoteCatalog"]["address"] = "{BaseUrl}/catalog.json"; }),
       FormatCode::kInvalidValue, "bad placeholder"},
      {"remote address empty", Mutated([](json& r) { r["remoteCatalog"]["address"] = ""; }),
       FormatCode::kInvalidValue, "is empty"},
  };
  for (const BadCatalog& bad : cases) {
    // Adds the row's name to any failure reported within this pass of the loop, including those
    // raised while bad.text() builds the input.
    SCOPED_TRACE(bad.name);
    // The second argument names the source of the text; the last check in the loop expects it at
    // the front of the message.
    FormatResult<Catalog> read = ReadCatalog(bad.text(), "catalog_Kestrel.json");
    // A row that is wrongly accepted ends the whole test, since the checks after it need an error
    // status; later rows do not run then. The other checks are EXPECTs, so a wrong code or message
    // does not hide the remaining rows.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().code(), bad.code) << read.status().ToString();
    EXPECT_NE(read.status().message().find(bad.message), std::string::npos)
        << read.status().ToString();
    // rfind with position 0 can match only at the very start, so this is a prefix test: the source
    // name must open the message, not just occur in it.
    EXPECT_EQ(read.status().message().rfind("catalog_Kestrel.json: ", 0), 0u)
        << read.status().ToString();
  }
}

TEST(CatalogReaderTest, MessageNamesTheLocation) {
  // The trailing () calls the returned function at once, as there is no table here to do it later.
  auto read = ReadCatalog(BundleDataField("hash", "nope")(), "cache/catalog_Kestrel.json");
  ASSERT_FALSE(read.ok());
  // The key is looked for with its quotes and parentheses, so the message has to point at the
  // location by primary key and not merely mention the bundle somewhere.
  EXPECT_NE(read.status().message().find("(\"ui_bundle\")"), std::string::npos)
      << read.status().message();
}

// Gives each test a real folder on disk. The process id in its name keeps test processes running
// at the same time apart; within one process gtest runs the tests one after another, and each
// removes the folder when it ends.
class CatalogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("catalog_reader_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  // gtest calls this even when an ASSERT has cut the test body short, so the files are removed
  // after a failure as well.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Set in SetUp, so Path() gives useful results only from then on.
  std::filesystem::path dir_;
};

TEST_F(CatalogFileTest, ReadsAFileAndNamesItInErrors) {
  engine::file::WriteAllText(Path("catalog_Kestrel.json"), SampleText());
  auto read = ReadCatalogFile(Path("catalog_Kestrel.json"));
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read.value().size(), SampleCatalog().locations.size());

  // A lone opening brace is a file that can be read but not parsed, so the error must be the
  // malformed kind and not an I/O error, and must carry the full path.
  engine::file::WriteAllText(Path("broken.json"), "{");
  auto broken = ReadCatalogFile(Path("broken.json"));
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.status().IsMalformed());
  EXPECT_NE(broken.status().message().find(Path("broken.json")), std::string::npos);
}

// A file of several MB is read in blocks on several threads: the same catalog as its bytes.
TEST_F(CatalogFileTest, LargeFileReadsAsItsBytes) {
  CatalogData data;
  data.catalog_id = "Large";
  for (int i = 0; i < 12000; ++i) {
    LocationData bundle;
    // Starting at 100000 gives every name six digits, up to bundle_111999, so the order of the
    // names as text is also the order in which they are made.
    bundle.primary_key = "bundle_" + std::to_string(100000 + i);
    // No index is added here, so bundles 0 and 26 share an internal identifier. The test relies on
    // that being allowed: primary keys must be unique, internal identifiers need not be.
    bundle.internal_id = "{AddressableInfo.BaseUrl}/" + std::string(200, 'a' + i % 26);
    bundle.data = testing::Bundle(bundle.primary_key, static_cast<std::uint64_t>(i));
    bundle.labels = {"AUTO_UPDATE"};
    data.locations.push_back(bundle);
  }
  auto text = WriteCatalog(data);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  // Makes sure the file is large enough for what is being tested. The internal identifiers alone
  // give 12000 times 226, or 2,712,000 bytes; the other fields must lift the text above 3,145,728.
  // Anyone lowering the count or the filler length will be stopped here.
  ASSERT_GT(text.value().size(), std::size_t{3} << 20);
  engine::file::WriteAllText(Path("catalog_Large.json"), text.value());
  auto read = ReadCatalogFile(Path("catalog_Large.json"));
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(ToCatalogData(read.value()), Sorted(data));
}

TEST_F(CatalogFileTest, MissingFileOrFolderIsAnIoError) {
  // status() is asked for directly, without value(), because no catalog is expected in either
  // case.
  EXPECT_TRUE(ReadCatalogFile(Path("missing.json")).status().IsIoError());
  // The folder does exist, so this covers a path that is there but cannot be read as a file; it
  // must be reported the same way as a missing one, not as malformed content.
  EXPECT_TRUE(ReadCatalogFile(dir_.string()).status().IsIoError());
}

}  // namespace
}  // namespace brenvik::catalog
