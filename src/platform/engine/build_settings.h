// Copyright 2026 The Brenvik Authors.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brenvik::engine {

// Settings fixed when the application is built: backend title identifiers, the system user's
// custom identifier, store links and identifiers, the packer's key and initialisation vector,
// the default remote load path. They come from the "build" object of the app folder's
// settings.json (a flat object of text values) and never from code.
//
// Process-wide; read on the main thread once loaded. Tests set values directly.
class BuildSettings {
 public:
  // Replaces all settings with the "build" object of the JSON file at `path`. Throws
  // BuildSettingsError naming the file when it cannot be read or is not of that shape.
  static void LoadFile(const std::string& path);
  // Replaces all settings with the "build" object of `json_text`.
  static void LoadJson(std::string_view json_text, std::string_view origin = "settings");

  static std::optional<std::string> Get(std::string_view key);
  // The value, or throws BuildSettingsError("missing build setting <key>").
  static std::string Require(std::string_view key);
  static void Set(std::string_view key, std::string value);
  static void Clear();
};

class BuildSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace brenvik::engine
