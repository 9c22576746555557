// Copyright 2026 The Brenvik Authors.
#include "appupdate/update_package_remote_data.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Ordered, so that "the first member" of the root means the first in the document.
using Json = nlohmann::ordered_json;

// Turns a rules text into nested optional maps, writes such maps back as JSON, and derives the
// major-and-minor key of a version string. Parse checks the shape from the outside in: root,
// update data member, platform entry, word. The first mismatch throws through Fail with a path
// built by Where, so a caller gets complete rules or none. Null entries and null words are kept as
// nullopt, which ToJson writes back as null. Nothing is shared between calls.
constexpr std::string_view kUpdateDataMember = "UpdateData";
// Names from the rules are quoted into error messages; longer ones are cut.
constexpr std::size_t kMaxQuotedLength = 64;

// `text` as a JSON string literal (escaped, so control characters cannot reach the log), cut to
// kMaxQuotedLength bytes.
std::string Quote(std::string_view text) {
  // The cut counts bytes and can split a UTF-8 sequence. The replace handler below then writes a
  // replacement character, where the default strict handler would throw while an error message is
  // being built.
  std::string shown(text.substr(0, kMaxQuotedLength));
  std::string quoted = Json(shown).dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxQuotedLength) quoted += "...";
  return quoted;
}

std::string Where(std::string_view platform) {
  return Quote(kUpdateDataMember) + "." + Quote(platform);
}
std::string Where(std::string_view platform, std::string_view version) {
  return Where(platform) + "." + Quote(version);
}

[[noreturn]] void Fail(const std::string& what) { throw UpdateRulesError("update rules: " + what); }

// Folds only A to Z by hand, so the result does not depend on the locale; bytes of non-ASCII
// characters must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The root's "UpdateData" member: the exact name, else the first case-insensitive match.
const Json* FindUpdateData(const Json& root) {
  // An exact name wins even behind a near match: {"updatedata": 1, "UpdateData": {}} yields the
  // second. The pointer leads into `root`, which must outlive it.
  if (auto exact = root.find(kUpdateDataMember); exact != root.end()) return &*exact;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (EqualsIgnoringAsciiCase(it.key(), kUpdateDataMember)) return &it.value();
  }
  return nullptr;
}

UpdatePackageRemoteData::VersionRules ParseVersionRules(const Json& entry,
                                                        const std::string& platform) {
  UpdatePackageRemoteData::VersionRules rules;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    const Json& word = it.value();
    if (word.is_null()) {
      // The key is stored without a word, so a lookup can tell a version listed with null from one
      // not listed.
      rules[it.key()] = std::nullopt;
    } else if (word.is_string()) {
      rules[it.key()] = word.get<std::string>();
    } else {
      // One bad word rejects the whole text. For the word 5 under "Amazon" and "1.0" the path
      // reads "UpdateData"."Amazon"."1.0" and the type "number".
      Fail(Where(platform, it.key()) + " is not a text (got " + word.type_name() + ")");
    }
  }
  return rules;
}

}  // namespace

std::shared_ptr<UpdatePackageRemoteData> UpdatePackageRemoteData::Parse(std::string_view text) {
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::exception& e) {
    // parse_error, and out_of_range for a number past the range of a double.
    Fail(std::string("not valid JSON: ") + e.what());
  }
  // Callers must tell two empty results apart: a null pointer here, and for {} an object whose
  // UpdateData is unset.
  if (root.is_null()) return nullptr;
  if (!root.is_object()) Fail(std::string("expected a JSON object, got ") + root.type_name());

  auto data = std::make_shared<UpdatePackageRemoteData>();
  const Json* update_data = FindUpdateData(root);
  if (update_data == nullptr || update_data->is_null()) return data;
  if (!update_data->is_object()) {
    Fail(Quote(kUpdateDataMember) + " is not an object (got " + update_data->type_name() + ")");
  }
  // Filled apart from `data` and moved in only after each entry has passed.
  PlatformRules platforms;
  for (auto it = update_data->begin(); it != update_data->end(); ++it) {
    const Json& entry = it.value();
    if (entry.is_null()) {
      platforms[it.key()] = std::nullopt;
    } else if (entry.is_object()) {
      platforms[it.key()] = ParseVersionRules(entry, it.key());
    } else {
      Fail(Where(it.key()) + " is not an object (got " + entry.type_name() + ")");
    }
  }
  data->UpdateData = std::move(platforms);
  return data;
}

std::string UpdatePackageRemoteData::ToJson() const {
  nlohmann::json document = nlohmann::json::object();
  if (UpdateData) {
    nlohmann::json platforms = nlohmann::json::object();
    for (const auto& [platform, versions] : *UpdateData) {
      if (!versions) {
        // Null stays distinct from a platform with an empty rule map, which comes out as {}.
        platforms[platform] = nullptr;
        continue;
      }
      nlohmann::json words = nlohmann::json::object();
      for (const auto& [version, word] : *versions) {
        words[version] = word ? nlohmann::json(*word) : nlohmann::json(nullptr);
      }
      platforms[platform] = std::move(words);
    }
    document[std::string(kUpdateDataMember)] = std::move(platforms);
  }
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string UpdateRulesVersionKey(std::string_view version) {
  // Never returns; the string return type only lets callers write `return fail()`.
  auto fail = [&]() -> std::string {
    throw AppVersionFormatError("invalid version " + Quote(version) +
                                ": expected two to four non-negative integers separated by \".\"");
  };
  std::vector<std::int32_t> numbers;
  std::size_t start = 0;
  // Takes one dot-separated part per pass: "10.007" gives "10" and "007", stored as 10 and 7, so
  // the key is "10.7".
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty test catches "", "1." and "1..2"; the size test refuses a fifth number.
    if (part.empty() || numbers.size() == 4) return fail();
    // Needed before from_chars, which would accept a minus sign and stop quietly at the first
    // non-digit.
    for (char c : part) {
      if (c < '0' || c > '9') return fail();
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return fail();  // past 32 bits
    numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A lone number such as "7" passes the checks in the loop and is refused here.
  if (numbers.size() < 2) return fail();
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]);
}
