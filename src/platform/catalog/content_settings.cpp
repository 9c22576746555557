// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_settings.h"

#include <nlohmann/json.hpp>

#include "platform/catalog/placeholders.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {
namespace {

using nlohmann::json;

// Turns the JSON text of the content settings into a checked ContentSettings and back. Reading
// goes from the outside in: size, JSON syntax, format name, version, then the main catalog's texts
// and the optional placeholder defaults, and the first failure ends it with a status naming the
// origin. Writing builds the JSON and passes the result through the same reader before handing it
// out, so both directions obey one set of rules. The file variants add only disk access and turn
// its failures into kIoError.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

class SettingsReader {
 public:
  explicit SettingsReader(std::string_view origin) : origin_(origin) {}

  FormatResult<ContentSettings> Read(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse; exactly 1048576 bytes still
    // passes.
    if (text.size() > kMaxSettingsBytes) {
      return FormatStatus(FormatCode::kTooLarge, origin_ + ": too large for a settings file");
    }
    // With exceptions off, a syntax error comes back as a discarded value, which the next line
    // tests.
    json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) return Malformed("not valid JSON");
    if (!root.is_object()) return Malformed("the settings must be a JSON object");

    const json* format = Field(root, "format");
    if (format == nullptr || !format->is_string()) return Malformed("\"format\" must be a text");
    if (format->get<std::string>() != kContentSettingsFormatName) {
      return Malformed("format is " + QuoteText(format->get<std::string>()) + ", expected \"" +
                       std::string(kContentSettingsFormatName) + "\"");
    }
    const json* version = Field(root, "formatVersion");
    // The number must be written as an integer: 1.0 parses as a float and is refused.
    if (version == nullptr || !version->is_number_integer()) {
      return Malformed("\"formatVersion\" must be an integer");
    }
    // Tested before the fields below, so a file of another version is reported as unsupported
    // rather than as malformed because its layout differs.
    if (version->get<std::int64_t>() != kContentSettingsFormatVersion) {
      return FormatStatus(FormatCode::kUnsupportedVersion,
                          origin_ + ": content settings version " +
                              std::to_string(version->get<std::int64_t>()) +
                              " is not supported (this build reads version " +
                              std::to_string(kContentSettingsFormatVersion) + ")");
    }
    const json* main = Field(root, "mainCatalog");
    if (main == nullptr || !main->is_object()) {
      return Malformed("\"mainCatalog\" must be an object");
    }

    ContentSettings settings;
    MainCatalogSettings& catalog = settings.main_catalog;
    FormatStatus status;
    // Each call fills its field through the reference; an early return discards the partly filled
    // settings.
    if (!(status = Text(*main, "catalogId", catalog.catalog_id)).ok()) return status;
    if (!(status = Text(*main, "cacheFile", catalog.cache_file)).ok()) return status;
    if (!(status = Text(*main, "cacheHashFile", catalog.cache_hash_file)).ok()) return status;
    if (!(status = Text(*main, "remoteCatalog", catalog.remote_catalog)).ok()) return status;
    if (!(status = Text(*main, "remoteHash", catalog.remote_hash)).ok()) return status;

    for (const auto& [name, value] :
         {std::pair<const char*, const std::string&>{"catalogId", catalog.catalog_id},
          {"cacheFile", catalog.cache_file},
          {"cacheHashFile", catalog.cache_hash_file}}) {
      if (!engine::file::IsSafeFileName(value)) {
        return Invalid(std::string("mainCatalog.") + name + " " + QuoteText(value) +
                       " is not a safe file name");
      }
    }
    // The catalog and its hash are kept in the same cache folder, so equal names would make one
    // file stand for both.
    if (catalog.cache_file == catalog.cache_hash_file) {
      return Invalid("mainCatalog.cacheFile and cacheHashFile must differ");
    }
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string&>{"remoteCatalog", catalog.remote_catalog},
          {"remoteHash", catalog.remote_hash}}) {
      if (value.empty()) return Invalid(std::string("mainCatalog.") + name + " is empty");
      // These values are addresses, not file names, so only emptiness and the placeholder syntax
      // are checked here.
      FormatStatus placeholders = CheckPlaceholders(value);
      if (!placeholders.ok()) {
        return Invalid(std::string("mainCatalog.") + name + ": " + placeholders.message());
      }
    }
    if (const json* defaults = Field(root, "placeholderDefaults")) {
      if (!defaults->is_object()) return Malformed("\"placeholderDefaults\" must be an object");
      for (const auto& [name, value] : defaults->items()) {
        if (!value.is_string()) {
          return Malformed("placeholderDefaults." + name + " must be a text");
        }
        // The name is checked by wrapping it in braces and reading it as a placeholder; it must
        // come back alone and unchanged. A name such as "A.B}{C.D" would become "{A.B}{C.D}",
        // which is not one placeholder with that name.
        FormatResult<std::vector<std::string>> names = PlaceholderNames("{" + name + "}");
        if (!names.ok() || names.value().size() != 1 || names.value()[0] != name) {
          return Invalid("placeholderDefaults: " + QuoteText(name) +
                         " is not a placeholder name (write Name.Field)");
        }
        settings.placeholder_defaults[name] = value.get<std::string>();
      }
    }
    return settings;
  }

 private:
  // The pointer refers into `object` and is valid only while that lives unchanged. A key holding
  // JSON null gives a non-null pointer, so callers still have to test the type.
  static const json* Field(const json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  }

  // An empty text is accepted here; Read judges the values afterwards. The messages name
  // "mainCatalog", so use this only for members of that object.
  FormatStatus Text(const json& object, const char* name, std::string& out) const {
    const json* value = Field(object, name);
    if (value == nullptr) return Malformed(std::string("mainCatalog.") + name + " is missing");
    if (!value->is_string()) {
      return Malformed(std::string("mainCatalog.") + name + " must be a text");
    }
    out = value->get<std::string>();
    return FormatStatus::Ok();
  }

  // Malformed is for JSON of the wrong shape or type; Invalid below is for values of the right
  // type that break a rule.
  FormatStatus Malformed(const std::string& what) const {
    return FormatStatus(FormatCode::kMalformed, origin_ + ": " + what);
  }
  FormatStatus Invalid(const std::string& what) const {
    return FormatStatus(FormatCode::kInvalidValue, origin_ + ": " + what);
  }

  std::string origin_;
};

}  // namespace

FormatResult<ContentSettings> ReadContentSettings(std::string_view json_text,
                                                  std::string_view origin) {
  return SettingsReader(origin).Read(json_text);
}

FormatResult<ContentSettings> ReadContentSettingsFile(const std::string& path) {
  std::optional<std::string> text = engine::file::ReadAllText(path);
  if (!text) {
    return FormatStatus(FormatCode::kIoError, "cannot read content settings " + path);
  }
  return ReadContentSettings(*text, path);
}

FormatResult<std::string> WriteContentSettings(const ContentSettings& settings) {
  const MainCatalogSettings& catalog = settings.main_catalog;
  json root = {
      {"format", std::string(kContentSettingsFormatName)},
      {"formatVersion", kContentSettingsFormatVersion},
      {"mainCatalog",
       {{"catalogId", catalog.catalog_id},
        {"cacheFile", catalog.cache_file},
        {"cacheHashFile", catalog.cache_hash_file},
        {"remoteCatalog", catalog.remote_catalog},
        {"remoteHash", catalog.remote_hash}}},
  };
  // The section is left out when there are no defaults; the reader takes its absence as an empty
  // map, so the settings read back the same.
  if (!settings.placeholder_defaults.empty()) {
    json defaults = json::object();
    for (const auto& [name, value] : settings.placeholder_defaults) defaults[name] = value;
    root["placeholderDefaults"] = std::move(defaults);
  }
  std::string text;
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing or dropping bytes;
    // the catch turns that into a status.
    text = root.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::strict) + "\n";
  } catch (const json::exception& e) {
    return FormatStatus(
        FormatCode::kInvalidValue,
        std::string("content settings hold a text that is not valid UTF-8 (") + e.what() + ")");
  }
  // Reading the text back applies each of the reader's checks, the size limit included, so
  // settings that could not be loaded again are refused here.
  FormatResult<ContentSettings> check = ReadContentSettings(text, "content settings to write");
  if (!check.ok()) return check.status();
  return text;
}

FormatStatus WriteContentSettingsFile(const ContentSettings& settings, const std::string& path) {
  FormatResult<std::string> text = WriteContentSettings(settings);
  // Returning before the write leaves a file already at `path` untouched when the settings are
  // refused.
  if (!text.ok()) return text.status();
  try {
    engine::file::WriteAllText(path, text.value());
  } catch (const engine::FileError& e) {
    return FormatStatus(FormatCode::kIoError, e.what());
  }
  return FormatStatus::Ok();
}

}  // namespace brenvik::catalog
