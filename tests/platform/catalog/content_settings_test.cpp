// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/catalog/placeholders.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

using nlohmann::json;

// The smallest valid settings, with no placeholder defaults. The other tests start from this and
// spoil one thing at a time, so it has to stay acceptable to both writer and reader.
ContentSettings Sample() {
  ContentSettings settings;
  settings.main_catalog =
      MainCatalogSettings{"Kestrel", "catalog_Kestrel.json", "catalog_Kestrel.hash",
                          "{AddressableInfo.BaseUrl}/catalog_Kestrel.json",
                          "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
  return settings;
}

TEST(ContentSettingsTest, WritesTheDocumentedTextAndReadsItBack) {
  auto text = WriteContentSettings(Sample());
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  // The whole text is compared, so key order (alphabetical), the indent of two spaces and the
  // final newline are all part of the format. The sample has no placeholder defaults, and their
  // key is absent instead of being written as an empty object.
  EXPECT_EQ(text.value(),
            "{\n"
            "  \"format\": \"brenvik.content-settings\",\n"
            "  \"formatVersion\": 1,\n"
            "  \"mainCatalog\": {\n"
            "    \"cacheFile\": \"catalog_Kestrel.json\",\n"
            "    \"cacheHashFile\": \"catalog_Kestrel.hash\",\n"
            "    \"catalogId\": \"Kestrel\",\n"
            "    \"remoteCatalog\": \"{AddressableInfo.BaseUrl}/catalog_Kestrel.json\",\n"
            "    \"remoteHash\": \"{AddressableInfo.BaseUrl}/catalog_Kestrel.hash\"\n"
            "  }\n"
            "}\n");
  auto read = ReadContentSettings(text.value());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read.value(), Sample());
}

// The runtime's use: the remote paths expand against the table it is given.
TEST(ContentSettingsTest, RemotePathsExpandFromTheNamedBase) {
  auto read = ReadContentSettings(WriteContentSettings(Sample()).value());
  ASSERT_TRUE(read.ok());
  // The table's key is the text between the braces, without them. Only that part is replaced, and
  // "/catalog_Kestrel.hash" after it is kept as it is.
  PlaceholderTable table{{"AddressableInfo.BaseUrl", "http://127.0.0.1:8765/Kestrel"}};
  auto hash = ExpandPlaceholders(read.value().main_catalog.remote_hash, table);
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(hash.value(), "http://127.0.0.1:8765/Kestrel/catalog_Kestrel.hash");
}

// Defaults for named texts the application does not register; optional, written only when set.
TEST(ContentSettingsTest, PlaceholderDefaultsRoundTripAndAreChecked) {
  ContentSettings settings = Sample();
  settings.placeholder_defaults["AddressableInfo.BaseUrl"] = "http://cdn.example/Kestrel";
  auto text = WriteContentSettings(settings);
  ASSERT_TRUE(text.ok()) << text.status().ToString();
  // The search text includes the line breaks and indents, so it also proves that the object sits
  // at the top level, beside the main catalog and not inside it.
  EXPECT_NE(text.value().find("\"placeholderDefaults\": {\n    \"AddressableInfo.BaseUrl\": "
                              "\"http://cdn.example/Kestrel\"\n  }"),
            std::string::npos)
      << text.value();
  auto read = ReadContentSettings(text.value());
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read.value(), settings);

  json document = json::parse(text.value());
  struct Case {
    const char* name;
    // The JSON library reads a braced pair that starts with a text as an object member, so
    // json{{"BaseUrl", "x"}} is the object {"BaseUrl": "x"}. The empty array has to be asked for
    // by name.
    json defaults;
    // A value of the wrong JSON type is malformed. A value of the right type that breaks a rule,
    // such as a name without a dot, is invalid.
    FormatCode code;
  } cases[] = {
      {"not an object", json::array(), FormatCode::kMalformed},
      {"value not a text", json{{"AddressableInfo.BaseUrl", 1}}, FormatCode::kMalformed},
      {"name without a dot", json{{"BaseUrl", "x"}}, FormatCode::kInvalidValue},
      {"name with a brace", json{{"A.B}", "x"}}, FormatCode::kInvalidValue},
  };
  for (const Case& c : cases) {
    // Overwrites the entry of the previous case, so the faults do not pile up in the shared
    // document.
    document["placeholderDefaults"] = c.defaults;
    auto bad = ReadContentSettings(document.dump());
    ASSERT_FALSE(bad.ok()) << c.name;
    EXPECT_EQ(bad.status().code(), c.code) << c.name << ": " << bad.status().ToString();
  }
}

TEST(ContentSettingsTest, RefusesBrokenSettings) {
  struct Case {
    const char* name;
    // Changes the document in place. It is handed a copy, so it may erase or replace freely.
    std::function<void(json&)> mutate;
    FormatCode code;
    // A part of the expected message, not all of it. It shows that the intended check refused the
    // text and not another one with the same code.
    const char* message;
  };
  // Missing fields and wrong types are malformed, a later version has its own code, and rule
  // breaks are invalid values. The file name cases matter because these names are joined to a
  // cache folder: "..", "../x.hash" or "/tmp/c.json" would lead out of it. The two cache names
  // must differ, or one file would overwrite the other.
  const std::vector<Case> cases = {
      {"wrong format", [](json& j) { j["format"] = "brenvik.catalog"; }, FormatCode::kMalformed,
       "expected \"brenvik.content-settings\""},
      {"format missing", [](json& j) { j.erase("format"); }, FormatCode::kMalformed,
       "\"format\" must be a text"},
      {"later version", [](json& j) { j["formatVersion"] = 3; }, FormatCode::kUnsupportedVersion,
       "version 3"},
      {"version as text", [](json& j) { j["formatVersion"] = "1"; }, FormatCode::kMalformed,
       "must be an integer"},
      {"main catalog missing", [](json& j) { j.erase("mainCatalog"); }, FormatCode::kMalformed,
       "\"mainCatalog\" must be an object"},
      {"field missing", [](json& j) { j["mainCatalog"].erase("remoteHash"); },
       FormatCode::kMalformed, "remoteHash is missing"},
      {"field not a text", [](json& j) { j["mainCatalog"]["cacheFile"] = 1; },
       FormatCode::kMalformed, "cacheFile must be a text"},
      {"cache file ..", [](json& j) { j["mainCatalog"]["cacheFile"] = ".."; },
       FormatCode::kInvalidValue, "not a safe file name"},
      {"cache file a path", [](json& j) { j["mainCatalog"]["cacheHashFile"] = "../x.hash"; },
       FormatCode::kInvalidValue, "not a safe file name"},
      {"cache file absolute", [](json& j) { j["mainCatalog"]["cacheFile"] = "/tmp/c.json"; },
       FormatCode::kInvalidValue, "not a safe file name"},
      {"catalog id unsafe", [](json& j) { j["mainCatalog"]["catalogId"] = "a/b"; },
       FormatCode::kInvalidValue, "not a safe file name"},
      {"both cache files one name",
       [](json& j) { j["mainCatalog"]["cacheHashFile"] = "catalog_Kestrel.json"; },
       FormatCode::kInvalidValue, "must differ"},
      {"remote path empty", [](json& j) { j["mainCatalog"]["remoteCatalog"] = ""; },
       FormatCode::kInvalidValue, "is empty"},
      {"remote path bad placeholder",
       [](json& j) { j["mainCatalog"]["remoteHash"] = "{AddressableInfo.BaseUrl/c.hash"; },
       FormatCode::kInvalidValue, "bad placeholder"},
  };
  const json good = json::parse(WriteContentSettings(Sample()).value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the good document each time, so a case fails for its own change alone.
    json broken = good;
    c.mutate(broken);
    auto read = ReadContentSettings(broken.dump(), "content_settings.json");
    // Fatal, because the checks after it read an error that a successful result would not have.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.status().code(), c.code) << read.status().ToString();
    EXPECT_NE(read.status().message().find(c.message), std::string::npos)
        << read.status().ToString();
  }
  // These fail before any field can be judged: no text, JSON that is cut off, valid JSON that is
  // not an object, and a byte that cannot occur in UTF-8. Each must come back as a status and not
  // as an exception from the JSON library.
  for (const char* text : {"", "{", "[1]", "\"text\"", "{\"format\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(ReadContentSettings(text).status().IsMalformed());
  }
}

TEST(ContentSettingsTest, WriterRefusesWhatTheReaderRefuses) {
  ContentSettings settings = Sample();
  // The writer applies the same file name rule, so settings that no reader would accept are
  // refused when they are made.
  settings.main_catalog.cache_file = "../../outside.json";
  auto text = WriteContentSettings(settings);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.status().IsInvalidValue());
  // Restores the good cache file name. Otherwise the first fault would still be there, and the
  // check below would pass without testing the remote path.
  settings = Sample();
  // A lone 0xFF byte is not valid UTF-8, so it cannot be written as JSON. The writer has to report
  // this as an invalid value.
  settings.main_catalog.remote_hash = "\xff";
  EXPECT_TRUE(WriteContentSettings(settings).status().IsInvalidValue());
}

TEST(ContentSettingsTest, FileRoundTripAndMissingFile) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("content_settings_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / std::string(kContentSettingsFileName)).string();
  ASSERT_TRUE(WriteContentSettingsFile(Sample(), path).ok());
  auto read = ReadContentSettingsFile(path);
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read.value(), Sample());
  // A file that cannot be read is an I/O error, kept apart from a malformed one, so a caller can
  // tell absent settings from damaged ones.
  EXPECT_TRUE(ReadContentSettingsFile((dir / "missing.json").string()).status().IsIoError());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brenvik::catalog
