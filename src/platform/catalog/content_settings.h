// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string>
#include <string_view>

#include "platform/catalog/format_status.h"
#include "platform/catalog/placeholders.h"

namespace brenvik::catalog {

// The content settings file: it ships in the content folder of the application
// ("<shipped content folder>/content_settings.json", docs/content-settings.md) and tells the
// catalog system which catalog is the main one, under which file names it keeps its cached
// copy and hash, and where the remote copy and remote hash file are.
//
// Remote paths are written with placeholders, "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"
// (placeholders.h): the base of every remote path is a named static text that the application
// hands the catalog system when it initialises, so the settings never hold a server address.
//
// The content build writes this file (WriteContentSettings, reproducible: sorted keys, no time
// stamps); the runtime reads it once when it initialises (ReadContentSettingsFile).

inline constexpr std::string_view kContentSettingsFileName = "content_settings.json";
inline constexpr std::string_view kContentSettingsFormatName = "brenvik.content-settings";
inline constexpr int kContentSettingsFormatVersion = 1;

struct MainCatalogSettings {
  std::string catalog_id;       // "Kestrel": the catalogId of the main catalog
  std::string cache_file;       // "catalog_Kestrel.json", in the catalog cache folder
  std::string cache_hash_file;  // "catalog_Kestrel.hash", in the catalog cache folder
  std::string remote_catalog;   // "{AddressableInfo.BaseUrl}/catalog_Kestrel.json"
  std::string remote_hash;      // "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"
  bool operator==(const MainCatalogSettings&) const = default;
};

struct ContentSettings {
  MainCatalogSettings main_catalog;
  // Values for placeholders whose named static text is not known to the running application
  // ("AddressableInfo.BaseUrl" -> "http://127.0.0.1:8765/Kestrel"). Optional in the file
  // ("placeholderDefaults", an object of texts); names must be well-formed placeholder names.
  PlaceholderTable placeholder_defaults;
  bool operator==(const ContentSettings&) const = default;
};

// Reads settings from their JSON text; `origin` names them in messages. kMalformed (not
// JSON, wrong shape, a field missing or of the wrong type), kUnsupportedVersion, or
// kInvalidValue (a file name that is not a safe file name, the two cache files under one
// name, an empty remote path, a malformed placeholder).
FormatResult<ContentSettings> ReadContentSettings(std::string_view json_text,
                                                  std::string_view origin = "content settings");
// Reads the settings file at `path`; kIoError when it cannot be read.
FormatResult<ContentSettings> ReadContentSettingsFile(const std::string& path);

// The settings' JSON text (sorted keys, two-space indent, final line break), or the status
// that the reader would refuse them with.
FormatResult<std::string> WriteContentSettings(const ContentSettings& settings);
// Writes the settings file atomically; kIoError when it cannot be written.
FormatStatus WriteContentSettingsFile(const ContentSettings& settings, const std::string& path);

}  // namespace brenvik::catalog
