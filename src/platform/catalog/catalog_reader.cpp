// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <utility>

#include <simdjson.h>

#include "platform/catalog/content_hash.h"
#include "platform/catalog/placeholders.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {

namespace od = simdjson::ondemand;

namespace {

std::string Quote(std::string_view text) { return QuoteText(text); }

// Bits marking which fields of an object were seen, to refuse a field given twice.
enum : unsigned {
  kFieldFormat = 1u << 0,
  kFieldVersion = 1u << 1,
  kFieldCatalogId = 1u << 2,
  kFieldRemoteHash = 1u << 3,
  kFieldRemoteCatalog = 1u << 4,
  kFieldLocations = 1u << 5,
};
enum : unsigned {
  kFieldPrimaryKey = 1u << 0,
  kFieldInternalId = 1u << 1,
  kFieldProvider = 1u << 2,
  kFieldDependencies = 1u << 3,
  kFieldKeys = 1u << 4,
  kFieldLabels = 1u << 5,
  kFieldData = 1u << 6,
};
enum : unsigned {
  kFieldBundleName = 1u << 0,
  kFieldHash = 1u << 1,
  kFieldSize = 1u << 2,
};
enum : unsigned {
  kFieldInternalName = 1u << 0,
  kFieldAddress = 1u << 1,
};

}  // namespace

// Reads one document into a Catalog. Lives for one ReadCatalog call. The string_views it takes
// from simdjson point into the parser's own buffer, which stays valid for the whole document;
// the texts the Catalog keeps are copied into the Catalog's storage.
class CatalogParser {
 public:
  explicit CatalogParser(std::string_view origin) : origin_(origin) {}

  FormatResult<Catalog> Parse(simdjson::padded_string_view input);

 private:
  // Per location, what is resolved once every location has been read.
  struct Pending {
    std::uint32_t dependencies_begin = 0;  // into pending_dependencies_
    std::uint32_t dependencies_count = 0;
    std::uint32_t keys_begin = 0;  // into catalog_.key_storage_
    std::uint32_t keys_count = 0;
    std::uint32_t labels_begin = 0;  // into catalog_.label_storage_
    std::uint32_t labels_count = 0;
  };

  FormatStatus ParseRoot(od::object root);
  FormatStatus ParseLocations(od::value& value);
  FormatStatus ParseLocation(od::value& value, std::uint32_t index);
  FormatStatus ParseBundleData(od::value& value, std::uint32_t index, BundleInfo& data,
                               unsigned& seen);
  FormatStatus ParseRemote(od::value& value, std::string_view field,
                           std::optional<RemoteLocation>& out);
  FormatStatus Finish();

  FormatStatus JsonError(simdjson::error_code error, std::string_view where);
  FormatStatus Malformed(std::string_view where, std::string_view what) const;
  FormatStatus Invalid(std::string_view where, std::string_view what) const;
  static std::string LocationName(std::uint32_t index, std::string_view primary_key);

  // Reads a text; a value of another type is kMalformed naming `where()`, which is only
  // called on failure (building messages for every field would cost more than the parse).
  template <typename Where>
  FormatStatus GetText(od::value& value, const Where& where, std::string_view& out);
  // Reads an array of non-empty texts.
  template <typename Where>
  FormatStatus GetTexts(od::value& value, const Where& where, std::vector<std::string_view>& out);

  std::string origin_;
  od::document* document_ = nullptr;
  const char* input_begin_ = nullptr;
  Catalog catalog_;
  std::vector<Pending> pending_;
  std::vector<std::string_view> pending_dependencies_;  // primary keys, in parser storage
  std::vector<std::string_view> scratch_;
  std::int64_t format_version_ = -1;
};

FormatStatus CatalogParser::JsonError(simdjson::error_code error, std::string_view where) {
  std::string text = origin_ + ": ";
  if (error == simdjson::UTF8_ERROR) {
    text += "not valid UTF-8";
    return FormatStatus(FormatCode::kMalformed, text);
  }
  if (error == simdjson::CAPACITY || error == simdjson::MEMALLOC) {
    return FormatStatus(FormatCode::kTooLarge, text + "too large to parse");
  }
  text += "not valid JSON";
  if (!where.empty()) {
    text += " in ";
    text += where;
  }
  text += " (";
  text += simdjson::error_message(error);
  text += ")";
  if (document_ != nullptr && input_begin_ != nullptr) {
    const char* at = nullptr;
    if (document_->current_location().get(at) == simdjson::SUCCESS) {
      text += " near offset " + std::to_string(at - input_begin_);
    }
  }
  return FormatStatus(FormatCode::kMalformed, text);
}

FormatStatus CatalogParser::Malformed(std::string_view where, std::string_view what) const {
  std::string text = origin_ + ": ";
  text += where;
  text += ": ";
  text += what;
  return FormatStatus(FormatCode::kMalformed, std::move(text));
}

FormatStatus CatalogParser::Invalid(std::string_view where, std::string_view what) const {
  std::string text = origin_ + ": ";
  text += where;
  text += ": ";
  text += what;
  return FormatStatus(FormatCode::kInvalidValue, std::move(text));
}

std::string CatalogParser::LocationName(std::uint32_t index, std::string_view primary_key) {
  std::string name = "location " + std::to_string(index);
  if (!primary_key.empty()) name += " (" + Quote(primary_key) + ")";
  return name;
}

template <typename Where>
FormatStatus CatalogParser::GetText(od::value& value, const Where& where, std::string_view& out) {
  simdjson::error_code error = value.get_string().get(out);
  if (error == simdjson::INCORRECT_TYPE) return Malformed(where(), "must be a text");
  if (error) return JsonError(error, where());
  return FormatStatus::Ok();
}

template <typename Where>
FormatStatus CatalogParser::GetTexts(od::value& value, const Where& where,
                                     std::vector<std::string_view>& out) {
  out.clear();
  od::array array;
  simdjson::error_code error = value.get_array().get(array);
  if (error == simdjson::INCORRECT_TYPE) return Malformed(where(), "must be an array of texts");
  if (error) return JsonError(error, where());
  for (auto element : array) {
    std::string_view text;
    error = element.get_string().get(text);
    if (error == simdjson::INCORRECT_TYPE) return Malformed(where(), "must be an array of texts");
    if (error) return JsonError(error, where());
    if (text.empty()) return Invalid(where(), "holds an empty text");
    out.push_back(text);
  }
  return FormatStatus::Ok();
}

FormatResult<Catalog> CatalogParser::Parse(simdjson::padded_string_view input) {
  od::parser parser;
  od::document document;
  input_begin_ = input.data();
  simdjson::error_code error = parser.iterate(input).get(document);
  if (error) return JsonError(error, "");
  document_ = &document;

  od::object root;
  error = document.get_object().get(root);
  if (error == simdjson::INCORRECT_TYPE) {
    return FormatStatus(FormatCode::kMalformed, origin_ + ": the catalog must be a JSON object");
  }
  if (error) return JsonError(error, "");
  FormatStatus status = ParseRoot(root);
  if (!status.ok()) return status;

  // Anything after the root object is an error, not something to ignore.
  const char* at = nullptr;
  if (document.current_location().get(at) == simdjson::SUCCESS) {
    return FormatStatus(FormatCode::kMalformed,
                        origin_ + ": content after the catalog object at offset " +
                            std::to_string(at - input_begin_));
  }

  status = Finish();
  if (!status.ok()) return status;
  return std::move(catalog_);
}

FormatStatus CatalogParser::ParseRoot(od::object root) {
  unsigned seen = 0;
  std::string_view format_name;
  for (auto field_result : root) {
    od::field field;
    simdjson::error_code error = std::move(field_result).get(field);
    if (error) return JsonError(error, "catalog");
    std::string_view key;
    error = field.unescaped_key().get(key);
    if (error) return JsonError(error, "catalog");
    od::value& value = field.value();

    unsigned bit = 0;
    if (key == "format") {
      bit = kFieldFormat;
    } else if (key == "formatVersion") {
      bit = kFieldVersion;
    } else if (key == "catalogId") {
      bit = kFieldCatalogId;
    } else if (key == "remoteHash") {
      bit = kFieldRemoteHash;
    } else if (key == "remoteCatalog") {
      bit = kFieldRemoteCatalog;
    } else if (key == "locations") {
      bit = kFieldLocations;
    } else {
      continue;  // a field of a later version
    }
    if (seen & bit) return Malformed("catalog", "field \"" + std::string(key) + "\" given twice");
    seen |= bit;

    FormatStatus status;
    switch (bit) {
      case kFieldFormat:
        status = GetText(
            value, [] { return std::string("field \"format\""); }, format_name);
        if (status.ok() && format_name != kCatalogFormatName) {
          return Malformed("catalog", "format is " + Quote(format_name) + ", expected \"" +
                                          std::string(kCatalogFormatName) + "\"");
        }
        break;
      case kFieldVersion: {
        std::int64_t version = 0;
        error = value.get_int64().get(version);
        if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE) {
          return Malformed("catalog", "field \"formatVersion\" must be an integer");
        }
        if (error) return JsonError(error, "field \"formatVersion\"");
        if (version != kCatalogFormatVersion) {
          return FormatStatus(FormatCode::kUnsupportedVersion,
                              origin_ + ": catalog format version " + std::to_string(version) +
                                  " is not supported (this build reads version " +
                                  std::to_string(kCatalogFormatVersion) + ")");
        }
        format_version_ = version;
        break;
      }
      case kFieldCatalogId: {
        std::string_view id;
        status = GetText(
            value, [] { return std::string("field \"catalogId\""); }, id);
        if (status.ok() && !engine::file::IsSafeFileName(id)) {
          return Invalid("field \"catalogId\"", Quote(id) + " is not a safe file name");
        }
        catalog_.catalog_id_ = catalog_.Store(id);
        break;
      }
      case kFieldRemoteHash:
        status = ParseRemote(value, "remoteHash", catalog_.remote_hash_);
        break;
      case kFieldRemoteCatalog:
        status = ParseRemote(value, "remoteCatalog", catalog_.remote_catalog_);
        break;
      case kFieldLocations:
        status = ParseLocations(value);
        break;
      default:
        break;
    }
    if (!status.ok()) return status;
  }

  if (!(seen & kFieldFormat)) return Malformed("catalog", "field \"format\" is missing");
  if (!(seen & kFieldVersion)) return Malformed("catalog", "field \"formatVersion\" is missing");
  if (!(seen & kFieldCatalogId)) return Malformed("catalog", "field \"catalogId\" is missing");
  if (!(seen & kFieldLocations)) return Malformed("catalog", "field \"locations\" is missing");
  return FormatStatus::Ok();
}

FormatStatus CatalogParser::ParseRemote(od::value& value, std::string_view field_name,
                                        std::optional<RemoteLocation>& out) {
  const std::string where = "field \"" + std::string(field_name) + "\"";
  od::object object;
  simdjson::error_code error = value.get_object().get(object);
  if (error == simdjson::INCORRECT_TYPE) return Malformed(where, "must be an object");
  if (error) return JsonError(error, where);
  unsigned seen = 0;
  RemoteLocation remote;
  for (auto field_result : object) {
    od::field field;
    error = std::move(field_result).get(field);
    if (error) return JsonError(error, where);
    std::string_view key;
    error = field.unescaped_key().get(key);
    if (error) return JsonError(error, where);
    unsigned bit = key == "internalName" ? kFieldInternalName
                   : key == "address"    ? kFieldAddress
                                         : 0u;
    if (bit == 0) continue;
    if (seen & bit) return Malformed(where, "field \"" + std::string(key) + "\" given twice");
    seen |= bit;
    std::string_view text;
    FormatStatus status = GetText(
        field.value(), [&] { return where + "." + std::string(key); }, text);
    if (!status.ok()) return status;
    if (text.empty()) return Invalid(where, "\"" + std::string(key) + "\" is empty");
    if (bit == kFieldInternalName) {
      remote.internal_name = catalog_.Store(text);
    } else {
      status = CheckPlaceholders(text);
      if (!status.ok()) return Invalid(where, status.message());
      remote.address = catalog_.Store(text);
    }
  }
  if (!(seen & kFieldInternalName)) return Malformed(where, "\"internalName\" is missing");
  if (!(seen & kFieldAddress)) return Malformed(where, "\"address\" is missing");
  out = remote;
  return FormatStatus::Ok();
}

FormatStatus CatalogParser::ParseLocations(od::value& value) {
  od::array array;
  simdjson::error_code error = value.get_array().get(array);
  if (error == simdjson::INCORRECT_TYPE) {
    return Malformed("field \"locations\"", "must be an array");
  }
  if (error) return JsonError(error, "field \"locations\"");
  std::uint32_t index = 0;
  for (auto element_result : array) {
    od::value element;
    error = std::move(element_result).get(element);
    if (error) return JsonError(error, LocationName(index, {}));
    if (index == Catalog::kNoEntry) {
      return FormatStatus(FormatCode::kTooLarge, origin_ + ": too many locations");
    }
    FormatStatus status = ParseLocation(element, index);
    if (!status.ok()) return status;
    ++index;
  }
  return FormatStatus::Ok();
}

FormatStatus CatalogParser::ParseBundleData(od::value& value, std::uint32_t index, BundleInfo& data,
                                            unsigned& seen) {
  auto where = [&] { return LocationName(index, {}) + " data"; };
  od::object object;
  simdjson::error_code error = value.get_object().get(object);
  if (error == simdjson::INCORRECT_TYPE) return Malformed(where(), "must be an object");
  if (error) return JsonError(error, where());
  for (auto field_result : object) {
    od::field field;
    error = std::move(field_result).get(field);
    if (error) return JsonError(error, where());
    std::string_view key;
    error = field.unescaped_key().get(key);
    if (error) return JsonError(error, where());
    unsigned bit = key == "bundleName" ? kFieldBundleName
                   : key == "hash"     ? kFieldHash
                   : key == "size"     ? kFieldSize
                                       : 0u;
    if (bit == 0) continue;
    if (seen & bit) return Malformed(where(), "field \"" + std::string(key) + "\" given twice");
    seen |= bit;
    if (bit == kFieldSize) {
      error = field.value().get_uint64().get(data.size);
      if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE) {
        return Malformed(where(), "\"size\" must be a whole number of bytes, 0 or more");
      }
      if (error) return JsonError(error, where());
      continue;
    }
    std::string_view text;
    FormatStatus status = GetText(
        field.value(), [&] { return where() + " \"" + std::string(key) + "\""; }, text);
    if (!status.ok()) return status;
    if (bit == kFieldBundleName) {
      data.bundle_name = catalog_.Store(text);
    } else {
      data.hash = catalog_.Store(text);
    }
  }
  return FormatStatus::Ok();
}

FormatStatus CatalogParser::ParseLocation(od::value& value, std::uint32_t index) {
  od::object object;
  simdjson::error_code error = value.get_object().get(object);
  if (error == simdjson::INCORRECT_TYPE) {
    return Malformed(LocationName(index, {}), "must be an object");
  }
  if (error) return JsonError(error, LocationName(index, {}));

  Location location;
  Pending pending;
  unsigned seen = 0;
  unsigned data_seen = 0;
  BundleInfo data;
  std::string_view provider;
  pending.keys_begin = static_cast<std::uint32_t>(catalog_.key_storage_.size());
  pending.labels_begin = static_cast<std::uint32_t>(catalog_.label_storage_.size());
  pending.dependencies_begin = static_cast<std::uint32_t>(pending_dependencies_.size());

  for (auto field_result : object) {
    od::field field;
    error = std::move(field_result).get(field);
    if (error) return JsonError(error, LocationName(index, location.primary_key));
    std::string_view key;
    error = field.unescaped_key().get(key);
    if (error) return JsonError(error, LocationName(index, location.primary_key));
    unsigned bit = key == "primaryKey"     ? kFieldPrimaryKey
                   : key == "internalId"   ? kFieldInternalId
                   : key == "provider"     ? kFieldProvider
                   : key == "dependencies" ? kFieldDependencies
                   : key == "keys"         ? kFieldKeys
                   : key == "labels"       ? kFieldLabels
                   : key == "data"         ? kFieldData
                                           : 0u;
    if (bit == 0) continue;
    auto where = [&] { return LocationName(index, location.primary_key); };
    if (seen & bit) return Malformed(where(), "field \"" + std::string(key) + "\" given twice");
    seen |= bit;
    auto field_where = [&] { return where() + " field \"" + std::string(key) + "\""; };

    FormatStatus status;
    std::string_view text;
    switch (bit) {
      case kFieldPrimaryKey:
        status = GetText(field.value(), field_where, text);
        if (status.ok() && text.empty()) return Invalid(where(), "the primary key is empty");
        location.primary_key = catalog_.Store(text);
        break;
      case kFieldInternalId:
        status = GetText(field.value(), field_where, text);
        if (status.ok() && text.empty()) {
          return Invalid(where(), "the internal identifier is empty");
        }
        location.internal_id = catalog_.Store(text);
        break;
      case kFieldProvider:
        status = GetText(field.value(), field_where, provider);
        break;
      case kFieldDependencies:
        status = GetTexts(field.value(), field_where, scratch_);
        pending_dependencies_.insert(pending_dependencies_.end(), scratch_.begin(), scratch_.end());
        break;
      case kFieldKeys:
        status = GetTexts(field.value(), field_where, scratch_);
        for (std::string_view key_text : scratch_) {
          catalog_.key_storage_.push_back(catalog_.Store(key_text));
        }
        break;
      case kFieldLabels:
        status = GetTexts(field.value(), field_where, scratch_);
        for (std::string_view label : scratch_) {
          auto found = catalog_.by_label_.find(label);
          if (found == catalog_.by_label_.end()) {
            std::string_view stored = catalog_.Store(label);
            catalog_.label_names_.push_back(stored);
            found = catalog_.by_label_.emplace(stored, std::vector<std::uint32_t>{}).first;
          }
          catalog_.label_storage_.push_back(found->first);
        }
        break;
      case kFieldData:
        status = ParseBundleData(field.value(), index, data, data_seen);
        break;
      default:
        break;
    }
    if (!status.ok()) return status;
  }

  pending.dependencies_count =
      static_cast<std::uint32_t>(pending_dependencies_.size()) - pending.dependencies_begin;
  pending.keys_count =
      static_cast<std::uint32_t>(catalog_.key_storage_.size()) - pending.keys_begin;
  pending.labels_count =
      static_cast<std::uint32_t>(catalog_.label_storage_.size()) - pending.labels_begin;

  auto where = [&] { return LocationName(index, location.primary_key); };
  if (!(seen & kFieldPrimaryKey)) return Malformed(where(), "field \"primaryKey\" is missing");
  if (!(seen & kFieldInternalId)) return Malformed(where(), "field \"internalId\" is missing");
  if (!(seen & kFieldProvider)) return Malformed(where(), "field \"provider\" is missing");

  if (provider == "bundle") {
    location.provider = ProviderKind::kBundle;
    if (!engine::file::IsSafeFileName(location.primary_key)) {
      return Invalid(where(), "a bundle's primary key must be a safe file name");
    }
    if (!(seen & kFieldData)) return Malformed(where(), "a bundle location needs \"data\"");
    if (!(data_seen & kFieldBundleName))
      return Malformed(where(), "data \"bundleName\" is missing");
    if (!(data_seen & kFieldHash)) return Malformed(where(), "data \"hash\" is missing");
    if (!(data_seen & kFieldSize)) return Malformed(where(), "data \"size\" is missing");
    if (!engine::file::IsSafeFileName(data.bundle_name)) {
      return Invalid(where(),
                     "bundle name " + Quote(data.bundle_name) + " is not a safe file name");
    }
    if (!IsContentHash(data.hash)) {
      return Invalid(where(),
                     "hash " + Quote(data.hash) + " must be 64 lowercase hex digits (SHA-256)");
    }
    if (pending.dependencies_count != 0) {
      return Invalid(where(), "a bundle location has no dependencies");
    }
    FormatStatus status = CheckPlaceholders(location.internal_id);
    if (!status.ok()) return Invalid(where(), status.message());
    location.data = data;
  } else if (provider == "asset") {
    location.provider = ProviderKind::kAsset;
    if (seen & kFieldData) return Malformed(where(), "an asset location has no \"data\"");
    if (pending.dependencies_count == 0) {
      return Invalid(where(), "an asset location depends on the bundle that holds it");
    }
  } else {
    return Invalid(where(), "provider " + Quote(provider) + " is neither \"bundle\" nor \"asset\"");
  }

  // Keys and labels: sorted, each once, the primary key not repeated among the keys.
  auto keys_begin = catalog_.key_storage_.begin() + pending.keys_begin;
  auto keys_end = keys_begin + pending.keys_count;
  std::sort(keys_begin, keys_end);
  if (std::adjacent_find(keys_begin, keys_end) != keys_end) {
    return Invalid(where(), "a key is given twice");
  }
  if (std::binary_search(keys_begin, keys_end, location.primary_key)) {
    return Invalid(where(), "the keys repeat the primary key");
  }
  auto labels_begin = catalog_.label_storage_.begin() + pending.labels_begin;
  auto labels_end = labels_begin + pending.labels_count;
  std::sort(labels_begin, labels_end);
  if (std::adjacent_find(labels_begin, labels_end) != labels_end) {
    return Invalid(where(), "a label is given twice");
  }

  auto [existing, inserted] = catalog_.by_primary_key_.emplace(location.primary_key, index);
  if (!inserted) {
    return Invalid(
        where(), "the primary key is also the one of location " + std::to_string(existing->second));
  }
  for (auto it = keys_begin; it != keys_end; ++it) {
    auto [head, added] = catalog_.key_heads_.emplace(*it, Catalog::kNoEntry);
    catalog_.key_entries_.push_back(Catalog::KeyEntry{index, head->second});
    head->second = static_cast<std::uint32_t>(catalog_.key_entries_.size() - 1);
  }
  for (auto it = labels_begin; it != labels_end; ++it) catalog_.by_label_[*it].push_back(index);

  catalog_.locations_.push_back(location);
  pending_.push_back(pending);
  return FormatStatus::Ok();
}

FormatStatus CatalogParser::Finish() {
  Catalog& catalog = catalog_;
  catalog.dependency_storage_.reserve(pending_dependencies_.size());
  std::vector<std::uint32_t> begins(pending_.size());
  std::unordered_set<std::uint32_t> seen_dependencies;
  for (std::uint32_t index = 0; index < pending_.size(); ++index) {
    const Pending& pending = pending_[index];
    const Location& location = catalog.locations_[index];
    begins[index] = static_cast<std::uint32_t>(catalog.dependency_storage_.size());
    seen_dependencies.clear();
    for (std::uint32_t i = 0; i < pending.dependencies_count; ++i) {
      std::string_view key = pending_dependencies_[pending.dependencies_begin + i];
      auto found = catalog.by_primary_key_.find(key);
      auto where = [&] { return LocationName(index, location.primary_key); };
      if (found == catalog.by_primary_key_.end()) {
        return Invalid(where(), "dependency " + Quote(key) + " is not a location of this catalog");
      }
      if (catalog.locations_[found->second].provider != ProviderKind::kBundle) {
        return Invalid(where(), "dependency " + Quote(key) + " is not a bundle location");
      }
      if (!seen_dependencies.insert(found->second).second) {
        return Invalid(where(), "dependency " + Quote(key) + " is given twice");
      }
      catalog.dependency_storage_.push_back(found->second);
    }
  }
  // Every storage vector has its final size now, so the spans can point into them.
  for (std::uint32_t index = 0; index < pending_.size(); ++index) {
    const Pending& pending = pending_[index];
    Location& location = catalog.locations_[index];
    location.dependencies = std::span<const std::uint32_t>(
        catalog.dependency_storage_.data() + begins[index], pending.dependencies_count);
    location.keys = std::span<const std::string_view>(
        catalog.key_storage_.data() + pending.keys_begin, pending.keys_count);
    location.labels = std::span<const std::string_view>(
        catalog.label_storage_.data() + pending.labels_begin, pending.labels_count);
  }
  return FormatStatus::Ok();
}

FormatResult<Catalog> ReadCatalog(std::string_view bytes, std::string_view origin) {
  if (bytes.size() > kMaxCatalogBytes) {
    return FormatStatus(FormatCode::kTooLarge, std::string(origin) + ": " +
                                                   std::to_string(bytes.size()) +
                                                   " bytes is more than a catalog may hold");
  }
  simdjson::padded_string padded(bytes.data(), bytes.size());
  return CatalogParser(origin).Parse(padded);
}

FormatResult<Catalog> ReadCatalogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return FormatStatus(FormatCode::kIoError,
                        "cannot open catalog " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FormatStatus(FormatCode::kIoError, "catalog " + path + " is not a readable file");
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > kMaxCatalogBytes) {
    ::close(fd);
    return FormatStatus(FormatCode::kTooLarge, path + ": " + std::to_string(size) +
                                                   " bytes is more than a catalog may hold");
  }
  simdjson::padded_string padded(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, padded.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int read_error = n < 0 ? errno : EIO;
      ::close(fd);
      return FormatStatus(FormatCode::kIoError,
                          "cannot read catalog " + path + ": " + std::strerror(read_error));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return CatalogParser(path).Parse(padded);
}

}  // namespace brenvik::catalog
