// Copyright 2026 The Brenvik Authors.
#include "appupdate/update_package_remote_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using VersionRules = UpdatePackageRemoteData::VersionRules;

// The word under platform/version, or a text saying why there is none.
std::string WordAt(const UpdatePackageRemoteData& data, const std::string& platform,
                   const std::string& version) {
  // The checks go from the outside in, because each one guards the dereference that follows it.
  // Every way of having no word returns its own text in angle brackets, so a table row can tell a
  // key that is absent from a key that holds null.
  if (!data.UpdateData) return "<no UpdateData>";
  auto entry = data.UpdateData->find(platform);
  if (entry == data.UpdateData->end()) return "<no platform>";
  if (!entry->second) return "<null platform>";
  auto word = entry->second->find(version);
  if (word == entry->second->end()) return "<no version>";
  // An empty string is still a word and is returned as "", so it stays distinct from null.
  if (!word->second) return "<null word>";
  return *word->second;
}

// One document holds the states a platform can be in: filled, null and empty. A version may hold a
// word, an empty word or null. "Other" comes first with a mixed array to show that members beside
// "UpdateData" may have any shape.
TEST(UpdatePackageRemoteDataTest, ParsesPlatformsVersionsAndWords) {
  auto data = UpdatePackageRemoteData::Parse(R"({
    "Other": [1, {"x": null}],
    "UpdateData": {
      "GooglePlay": {"1.0.7": "ignore", "1.0": "force", "2.1": "choice"},
      "AppStore": {"1.0": "Force", "1.1": "", "1.2": null},
      "Amazon": null,
      "Windows": {}
    }
  })");
  ASSERT_NE(data, nullptr);
  struct Row {
    const char* platform;
    const char* version;
    const char* word;
  };
  // Versions are looked up as written: "1.0.7" and "1.0" are separate entries, and "1.0.8" finds
  // neither. Nothing here shortens a version to its major and minor parts; UpdateRulesVersionKey
  // does that and has its own tests below.
  const Row rows[] = {
      {"GooglePlay", "1.0.7", "ignore"},
      {"GooglePlay", "1.0", "force"},
      {"GooglePlay", "2.1", "choice"},
      {"AppStore", "1.0", "Force"},  // words kept as written
      {"AppStore", "1.1", ""},
      {"AppStore", "1.2", "<null word>"},
      {"Amazon", "1.0", "<null platform>"},
      {"Windows", "1.0", "<no version>"},
      {"googleplay", "1.0", "<no platform>"},  // platform keys are exact
      {"GooglePlay", "1.0.8", "<no version>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.platform) + " " + row.version);
    EXPECT_EQ(WordAt(*data, row.platform, row.version), row.word);
  }
}

TEST(UpdatePackageRemoteDataTest, NullAndMissingUpdateData) {
  // The literal null is no rules at all; a null or missing member is rules without UpdateData.
  EXPECT_EQ(UpdatePackageRemoteData::Parse("null"), nullptr);
  EXPECT_EQ(UpdatePackageRemoteData::Parse(" null\n"), nullptr);
  // The name match may ignore case but not an underscore, so "Update_Data" counts as some other
  // member and gives the same result as "{}".
  for (const char* text :
       {"{}", R"({"UpdateData": null})", R"({"Update_Data": {"AppStore": {}}})"}) {
    SCOPED_TRACE(text);
    auto data = UpdatePackageRemoteData::Parse(text);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->UpdateData.has_value());
  }
}

TEST(UpdatePackageRemoteDataTest, UpdateDataMatchedExactlyThenWithoutCase) {
  struct Row {
    const char* text;
    const char* word;  // under AppStore / 1.0
  };
  // Two passes explain these rows: first the exact name anywhere in the object, then the first
  // name that differs only in case. An exact name ends the search even when it holds null, which
  // is why the "force" beside it is not used.
  const Row rows[] = {
      {R"({"updatedata": {"AppStore": {"1.0": "force"}}})", "force"},
      {R"({"UPDATEDATA": {"AppStore": {"1.0": "choice"}}})", "choice"},
      // The exact name wins wherever it stands.
      {R"({"UPDATEDATA": {"AppStore": {"1.0": "force"}}, "UpdateData": {"AppStore": {"1.0": "choice"}}})",
       "choice"},
      // Without the exact name, the first match in document order wins.
      {R"({"updateData": {"AppStore": {"1.0": "force"}}, "UPDATEDATA": {"AppStore": {"1.0": "choice"}}})",
       "force"},
      // The exact name holding null counts as missing, even beside a variant.
      {R"({"UpdateData": null, "updatedata": {"AppStore": {"1.0": "force"}}})", "<no UpdateData>"},
      // Near misses are other members.
      {R"({"UpdateData ": {"AppStore": {"1.0": "force"}}})", "<no UpdateData>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto data = UpdatePackageRemoteData::Parse(row.text);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(WordAt(*data, "AppStore", "1.0"), row.word);
  }
}

TEST(UpdatePackageRemoteDataTest, ShapeErrorsFailWithAClearMessage) {
  struct Row {
    // A std::string, because the last row builds its text at run time and the row has to own it.
    std::string text;
    // A nullptr marks the one row whose message is put together in the loop, since it holds a cut
    // name.
    const char* message;  // exact; empty: starts with "update rules: not valid JSON: "
  };
  // The rows up to the -1e400 one fail as JSON, even where the bad number sits in a member the
  // rules do not use. The later ones are valid JSON of the wrong shape, and their message gives
  // the path to the value and the type found. The path says "UpdateData" even when the document
  // wrote "updatedata".
  const Row rows[] = {
      {"", ""},
      {"   ", ""},
      {"{", ""},
      {"{\"UpdateData\": {}} trailing", ""},
      {"{'UpdateData': {}}", ""},
      {"\xff", ""},
      {"1e999", ""},  // a number past the range of a double
      {R"({"Other": -1e400, "UpdateData": {}})", ""},
      {"[]", "update rules: expected a JSON object, got array"},
      {"\"force\"", "update rules: expected a JSON object, got string"},
      {"42", "update rules: expected a JSON object, got number"},
      {"true", "update rules: expected a JSON object, got boolean"},
      {R"({"UpdateData": []})", "update rules: \"UpdateData\" is not an object (got array)"},
      {R"({"updatedata": "x"})", "update rules: \"UpdateData\" is not an object (got string)"},
      {R"({"UpdateData": {"GooglePlay": "force"}})",
       "update rules: \"UpdateData\".\"GooglePlay\" is not an object (got string)"},
      {R"({"UpdateData": {"GooglePlay": {"1.0": 1}}})",
       "update rules: \"UpdateData\".\"GooglePlay\".\"1.0\" is not a text (got number)"},
      {R"({"UpdateData": {"GooglePlay": {"1.0": ["force"]}}})",
       "update rules: \"UpdateData\".\"GooglePlay\".\"1.0\" is not a text (got array)"},
      {R"({"UpdateData": {"GooglePlay": {"1.0": false}}})",
       "update rules: \"UpdateData\".\"GooglePlay\".\"1.0\" is not a text (got boolean)"},
      // Names from the rules are escaped and cut before they reach a message.
      {"{\"UpdateData\": {\"a\\nb\": 1}}",
       "update rules: \"UpdateData\".\"a\\nb\" is not an object (got number)"},
      {R"({"UpdateData": {")" + std::string(100, 'x') + R"(": 1}})", nullptr},  // cut to 64 bytes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      // The result is dropped because only the exception matters. Reaching the next statement
      // means the text was accepted, and an exception of another type is not caught here and fails
      // the test.
      UpdatePackageRemoteData::Parse(row.text);
      ADD_FAILURE() << "parsed";
    } catch (const UpdateRulesError& e) {
      const std::string message = e.what();
      // This test has to come before the one that reads *row.message, which would dereference the
      // null pointer.
      if (row.message == nullptr) {
        // Of the 100 x's in the name 64 are kept, and the dots stand after the closing quote, so
        // they cannot be taken for part of the name.
        EXPECT_EQ(message, "update rules: \"UpdateData\".\"" + std::string(64, 'x') +
                               "\"... is not an object (got number)");
      } else if (*row.message == '\0') {
        // With a start position of 0, rfind can match only at the beginning, so 0 means the prefix
        // is there. The parser's own words after it are left open.
        EXPECT_EQ(message.rfind("update rules: not valid JSON: ", 0), 0u) << message;
      } else {
        EXPECT_EQ(message, row.message);
      }
    }
  }
}

// A repeated name is no error: "force" is read first and "choice" replaces it. Case variants of
// "UpdateData" go the other way, with the first one winning.
TEST(UpdatePackageRemoteDataTest, RepeatedNamesKeepTheLastValue) {
  auto data = UpdatePackageRemoteData::Parse(
      R"({"UpdateData": {"AppStore": {"1.0": "force", "1.0": "choice"}}})");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(WordAt(*data, "AppStore", "1.0"), "choice");
}

TEST(UpdatePackageRemoteDataTest, DeepDocumentsAreParsedWithoutTrouble) {
  // Other members may nest deeply; the parse neither recurses on them nor fails.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto data = UpdatePackageRemoteData::Parse("{\"Other\": " + deep + "}");
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->UpdateData.has_value());
}

TEST(UpdatePackageRemoteDataTest, ToJsonKeepsNulls) {
  // Written without spaces and with its names in alphabetical order, because the output is
  // compared with it as a whole string.
  const char* text = R"({"UpdateData":{"Amazon":null,"AppStore":{"1.0":"force","1.1":null}}})";
  auto data = UpdatePackageRemoteData::Parse(text);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->ToJson(), text);
  EXPECT_EQ(UpdatePackageRemoteData::Parse(data->ToJson())->ToJson(), text);
  // Rules without UpdateData leave the member out instead of writing it as null.
  EXPECT_EQ(UpdatePackageRemoteData{}.ToJson(), "{}");
}

TEST(UpdateRulesVersionKeyTest, MajorAndMinorInPlainDecimal) {
  struct Row {
    const char* version;
    const char* key;  // nullptr: raises
  };
  // The key is rebuilt from the parsed numbers, so leading zeros vanish: "1.02.3" gives 1 and 2,
  // hence "1.2". A third and fourth part may be present but do not reach the key. 2147483647 is
  // the largest value a signed 32-bit integer holds, and one more raises.
  const Row rows[] = {
      {"1.0", "1.0"},
      {"1.0.7", "1.0"},
      {"1.02.3", "1.2"},
      {"01.00.00.00", "1.0"},
      {"10.20.30.40", "10.20"},
      {"2147483647.0", "2147483647.0"},
      {"1", nullptr},
      {"", nullptr},
      {"1.", nullptr},
      {".1", nullptr},
      {"1..2", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.-2", nullptr},
      {"+1.2", nullptr},
      {" 1.2", nullptr},
      {"1.2 ", nullptr},
      {"1.2a", nullptr},
      {"1.2-beta", nullptr},
      {"2147483648.0", nullptr},  // past 32 bits
      {"1.99999999999999999999", nullptr},
      {"v1.2", nullptr},
  };
  for (const Row& row : rows) {
    // The quotes make the leading or trailing space in rows such as "1.2 " visible in a failure.
    SCOPED_TRACE(std::string("version \"") + row.version + "\"");
    if (row.key != nullptr) {
      EXPECT_EQ(UpdateRulesVersionKey(row.version), row.key);
    } else {
      EXPECT_THROW(UpdateRulesVersionKey(row.version), AppVersionFormatError);
    }
  }
}

TEST(UpdateRulesVersionKeyTest, MessageNamesTheVersion) {
  try {
    UpdateRulesVersionKey("1");
    ADD_FAILURE() << "no error";
  } catch (const AppVersionFormatError& e) {
    // STREQ compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.what(),
                 "invalid version \"1\": expected two to four non-negative integers separated "
                 "by \".\"");
  }
}

}  // namespace
