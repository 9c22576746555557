// Copyright 2026 The Brenvik Authors.
#include "platform/engine/build_settings.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace brenvik::engine {
namespace {

// Keeps one process-wide table of text settings, a function-local static that is created on first
// use and reached through a single accessor that takes no lock. Loading goes from file to text to
// JSON and builds a complete new table before moving it into place, so a load that fails throws
// and leaves the previous settings as they were. Lookups copy the value out, so a later reload or
// clear does not disturb results already returned.
std::map<std::string, std::string, std::less<>>& Values() {
  static std::map<std::string, std::string, std::less<>> values;
  return values;
}

}  // namespace

void BuildSettings::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BuildSettingsError("cannot read settings file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  LoadJson(text.str(), path);
}

void BuildSettings::LoadJson(std::string_view json_text, std::string_view origin) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, so bad syntax
  // and a wrong top-level type end in the same error naming the origin.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    throw BuildSettingsError(std::string(origin) + ": not a JSON object");
  }
  auto build = doc.find("build");
  if (build == doc.end() || !build->is_object()) {
    throw BuildSettingsError(std::string(origin) + ": no \"build\" object");
  }
  std::map<std::string, std::string, std::less<>> values;
  for (auto it = build->begin(); it != build->end(); ++it) {
    if (!it->is_string()) {
      throw BuildSettingsError(std::string(origin) + ": build setting \"" + it.key() +
                               "\" is not a text");
    }
    values[it.key()] = it->get<std::string>();
  }
  Values() = std::move(values);
}

std::optional<std::string> BuildSettings::Get(std::string_view key) {
  auto& values = Values();
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string BuildSettings::Require(std::string_view key) {
  auto value = Get(key);
  // A key set to an empty text counts as present; an absent key throws.
  if (!value) throw BuildSettingsError("missing build setting " + std::string(key));
  return *value;
}

void BuildSettings::Set(std::string_view key, std::string value) {
  Values()[std::string(key)] = std::move(value);
}

void BuildSettings::Clear() { Values().clear(); }

}  // namespace brenvik::engine
