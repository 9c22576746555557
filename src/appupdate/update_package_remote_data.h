// Copyright 2026 The Brenvik Authors.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The update rules in their parsed form, and the parse itself.
//
// A rules text is one JSON object whose member "UpdateData" maps platform keys (the value names
// of PlatformType: "AppStore", "GooglePlay", "Amazon") to objects that map version keys (an
// installed version string exactly as the application reports it, or its major and minor
// numbers as "1.2") to an update word ("ignore", "force" or "choice"):
//
//   {"UpdateData": {"GooglePlay": {"1.0.7": "ignore", "1.0": "force"}}}
//
//   auto rules = UpdatePackageRemoteData::Parse(text);   // nullptr for the JSON literal null
//
// Main thread or any thread: the type is a plain value and Parse touches no shared state.

// Raised by UpdatePackageRemoteData::Parse when a rules text is not JSON of the shape above.
// The message says where and why, and is what the update gate logs.
class UpdateRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by UpdateRulesVersionKey when an installed version string is not a version number.
class AppVersionFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UpdatePackageRemoteData {
 public:
  // Version key -> update word; nullopt where the rules hold JSON null for the word (the key is
  // there, the word counts as missing).
  using VersionRules = std::map<std::string, std::optional<std::string>>;
  // Platform key -> version rules; nullopt where the rules hold JSON null for the entry.
  using PlatformRules = std::map<std::string, std::optional<VersionRules>>;

  // The rules by platform; nullopt when the text has no "UpdateData" member or holds null there.
  std::optional<PlatformRules> UpdateData;

  // Parses a rules text. Answers nullptr for the JSON literal null, otherwise the parsed rules.
  //
  // The member "UpdateData" is matched exactly; failing that, the first member in document order
  // whose name equals "UpdateData" without regard to ASCII case is taken (so {"updatedata": ..,
  // "UPDATEDATA": ..} reads the first). Other members of the root are ignored, whatever they
  // hold. JSON null for "UpdateData", for a platform entry or for a word counts as missing.
  // Where a name repeats inside one object, the last value counts.
  //
  // Throws UpdateRulesError when the text is not JSON, the root is neither an object nor null,
  // "UpdateData" or a platform entry is neither an object nor null, or a word is neither a text
  // nor null.
  static std::shared_ptr<UpdatePackageRemoteData> Parse(std::string_view text);

  // The rules as JSON text, nulls included: {"UpdateData": ...} or {} when UpdateData is nullopt.
  std::string ToJson() const;
};

// The version key formed from the first two numbers of `version` in plain decimal, joined by "."
// ("1.02.3" -> "1.2"). `version` must be two to four non-negative decimal integers, each within
// 32 bits, separated by "." with nothing else around them (no sign, no blanks). Throws
// AppVersionFormatError naming the version otherwise.
std::string UpdateRulesVersionKey(std::string_view version);
