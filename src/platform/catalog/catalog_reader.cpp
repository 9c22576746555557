// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "platform/catalog/content_hash.h"
#include "platform/catalog/placeholders.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog {

namespace od = simdjson::ondemand;

namespace {

std::string Quote(std::string_view text) { return QuoteText(text); }

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The message for a name that is to become a file or folder name but is too long for one;
// `what` says which name it is ("bundle name").
std::string TooLongForAFileName(std::string_view what, std::string_view name) {
  return std::string(what) + " of " + std::to_string(name.size()) +
         " bytes is longer than a file name may be (" +
         std::to_string(engine::file::kMaxFileNameBytes) + " bytes)";
}

// The fields each object of the format knows, by position; a field's bit in the `seen` masks
// is 1 << position.
constexpr std::array<std::string_view, 6> kRootFields = {
    "format", "formatVersion", "catalogId", "remoteHash", "remoteCatalog", "locations"};
enum RootField { kFormat, kFormatVersion, kCatalogId, kRemoteHash, kRemoteCatalog, kLocations };

constexpr std::array<std::string_view, 7> kLocationFields = {
    "primaryKey", "internalId", "provider", "dependencies", "keys", "labels", "data"};
enum LocationField { kPrimaryKey, kInternalId, kProvider, kDependencies, kKeys, kLabels, kData };

constexpr std::array<std::string_view, 3> kDataFields = {"bundleName", "hash", "size"};
enum DataField { kBundleName, kHash, kSize };

constexpr std::array<std::string_view, 2> kRemoteFields = {"internalName", "address"};
enum RemoteField { kInternalName, kAddress };

constexpr int kUnknownField = -1;

constexpr unsigned Bit(int field) { return 1u << field; }

// Sorts [begin, end) and returns whether no text repeats. Most lists hold one or two texts.
template <typename It>
bool SortUnique(It begin, It end) {
  const auto count = end - begin;
  if (count < 2) return true;
  if (count == 2) {
    if (begin[1] < begin[0]) std::swap(begin[0], begin[1]);
    return begin[0] != begin[1];
  }
  std::sort(begin, end);
  return std::adjacent_find(begin, end) == end;
}

// A parser's buffers are several times the size of the input; allocating them afresh costs a
// page fault per page touched on every read, a fifth of the time of reading a 20 MB catalog.
// So parsers are kept for the next read, unless one grew for an input above this size.
constexpr std::size_t kKeptParserMaxBytes = std::size_t{64} << 20;

// A large catalog is read in runs of about this many bytes, each on whichever of up to
// kMaxReadThreads threads is free (see CatalogParser::ParseInRuns).
constexpr std::size_t kRunBytes = std::size_t{512} << 10;
constexpr unsigned kMaxReadThreads = 8;

// One parser per thread of a read is kept, so this many at most.
constexpr std::size_t kKeptParsers = kMaxReadThreads;

std::mutex kept_parsers_mutex;
std::vector<std::unique_ptr<od::parser>> kept_parsers;  // guarded by kept_parsers_mutex

// A kept parser, or a new one when all are in use by other reads.
std::unique_ptr<od::parser> TakeParser() {
  {
    std::lock_guard<std::mutex> lock(kept_parsers_mutex);
    if (!kept_parsers.empty()) {
      std::unique_ptr<od::parser> parser = std::move(kept_parsers.back());
      kept_parsers.pop_back();
      return parser;
    }
  }
  return std::make_unique<od::parser>();
}

void ReturnParser(std::unique_ptr<od::parser> parser) {
  if (parser->capacity() > kKeptParserMaxBytes) return;
  std::lock_guard<std::mutex> lock(kept_parsers_mutex);
  if (kept_parsers.size() < kKeptParsers) kept_parsers.push_back(std::move(parser));
}

// How many threads a read in runs uses.
unsigned ReadThreads() {
  return std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxReadThreads);
}

std::unique_ptr<char[]> PaddedBuffer(std::size_t size) {
  auto buffer = std::make_unique_for_overwrite<char[]>(size + simdjson::SIMDJSON_PADDING);
  std::memset(buffer.get() + size, 0, simdjson::SIMDJSON_PADDING);
  return buffer;
}

// Gives the parser back when the read ends, however it ends.
class BorrowedParser {
 public:
  BorrowedParser() : parser_(TakeParser()) {}
  ~BorrowedParser() { ReturnParser(std::move(parser_)); }
  BorrowedParser(const BorrowedParser&) = delete;
  BorrowedParser& operator=(const BorrowedParser&) = delete;
  od::parser& operator*() { return *parser_; }

 private:
  std::unique_ptr<od::parser> parser_;
};

}  // namespace

// Reads one document into a Catalog; lives for one read.
//
// Speed matters here (catalogs reach tens of MB), so: texts without escapes are taken as views
// into the input, which the Catalog keeps, and only texts with escapes are unescaped and
// copied; field names are compared raw; messages are built only on failure.
class CatalogParser {
 public:
  explicit CatalogParser(std::string_view origin) : origin_(origin) {}

  // `buffer` holds `size` bytes of input followed by simdjson::SIMDJSON_PADDING bytes.
  FormatResult<Catalog> Parse(std::unique_ptr<char[]> buffer, std::size_t size);
  // The same, leaving the Catalog in catalog_.
  FormatStatus ParseWhole(std::unique_ptr<char[]> buffer, std::size_t size);

  // Reads the input in runs of locations on several threads (see ReadInRuns below). Returns
  // the Catalog, or nullopt when the input does not split so or anything in it fails a check;
  // `buffer` is then left as it was, for a read in one run to give the error.
  static std::optional<Catalog> ParseInRuns(std::unique_ptr<char[]>& buffer, std::size_t size,
                                            std::string_view origin, std::size_t run_bytes);

 private:
  struct Run;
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

  // Reads `length` bytes at `begin` (readable up to `capacity`), a JSON array of locations,
  // into this parser as a run of its own: indexes count from 0, nothing is resolved.
  FormatStatus ParseRun(od::parser& parser, const char* begin, std::size_t length,
                        std::size_t capacity);
  // Appends `run`'s locations after the ones read so far (false when a check across runs
  // fails), then, once all are in, resolves the dependencies.
  bool Append(CatalogParser& run);
  // Resolves `run`'s dependencies with `find_bundle` (a PendingDependency -> the index of the
  // bundle location it names, or kNoEntry) and points its locations' spans into the run's
  // storage; false when a check fails.
  template <typename FindBundle>
  bool ResolveRun(CatalogParser& run, const FindBundle& find_bundle);

  // The position of `field`'s name in `names`, or kUnknownField; a name written with escapes
  // is unescaped first. On a JSON error returns kUnknownField and sets `error`.
  template <std::size_t N>
  int MatchField(od::field& field, const std::array<std::string_view, N>& names,
                 simdjson::error_code& error);

  // Reads a text value into a view that lives as long as the Catalog.
  simdjson::error_code ReadText(od::value& value, std::string_view& out);

  FormatStatus JsonError(simdjson::error_code error, std::string_view where);
  FormatStatus Malformed(std::string_view where, std::string_view what) const;
  FormatStatus Invalid(std::string_view where, std::string_view what) const;
  static std::string LocationName(std::uint32_t index, std::string_view primary_key);

  // Reads a text; a value of another type is kMalformed naming `where()`, which is only
  // called on failure.
  template <typename Where>
  FormatStatus GetText(od::value& value, const Where& where, std::string_view& out);
  // Reads an array of non-empty texts.
  template <typename Where>
  FormatStatus GetTexts(od::value& value, const Where& where, std::vector<std::string_view>& out);

  std::string origin_;
  od::document* document_ = nullptr;
  const char* input_begin_ = nullptr;
  const char* input_end_ = nullptr;  // one past the last byte of the text being parsed
  Catalog catalog_;
  std::vector<Pending> pending_;
  // A dependency as written, with what resolving it needs, taken while its text is in cache:
  // resolving comes after every location is read, when the text is far behind.
  struct PendingDependency {
    std::string_view key;           // a primary key
    std::size_t hash = 0;           // TextIndex::Hash(key)
    bool repeats_previous = false;  // the same key as the entry before it
  };
  std::vector<PendingDependency> pending_dependencies_;
  // Bundle primary keys -> location: dependencies name bundles only.
  TextIndex bundles_;
  std::vector<std::string_view> scratch_;
  std::string_view previous_primary_key_;
  static constexpr std::size_t kScannedLabels = 8;  // labels looked for without hashing
  // Set when reading the catalog's root without its locations, which are read in runs: texts
  // are copied (the input is a temporary one), and "locations" must be the empty array at
  // this address.
  const char* locations_at_ = nullptr;
  bool in_run_ = false;         // set by ParseRun
  std::uint32_t offset_ = 0;    // a run's: the index of its first location in the catalog
  std::string_view first_key_;  // a run's: the primary key of its first location
  // A run's locations until they are appended: what a Location holds before its dependencies
  // are resolved, without room for bundle data in each (a third of a Location's size).
  struct RunLocation {
    std::string_view primary_key;
    std::string_view internal_id;
    ProviderKind provider = ProviderKind::kBundle;
  };
  std::vector<RunLocation> run_locations_;
  std::vector<BundleInfo> run_bundles_;  // of the run's bundle locations, in order
  std::vector<std::uint32_t> resolved_;  // a run's dependencies, resolved
};

FormatStatus CatalogParser::JsonError(simdjson::error_code error, std::string_view where) {
  std::string text = origin_ + ": ";
  if (error == simdjson::UTF8_ERROR)
    return FormatStatus(FormatCode::kMalformed, text + "not valid UTF-8");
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

template <std::size_t N>
int CatalogParser::MatchField(od::field& field, const std::array<std::string_view, N>& names,
                              simdjson::error_code& error) {
  // The raw name is followed by at least its closing quote and the input's padding, so the
  // comparison, which reads one byte past each candidate, stays inside the buffer.
  // The first byte and the closing quote rule out most names before any comparison.
  od::raw_json_string raw = field.key();
  const char* text = raw.raw();
  for (std::size_t i = 0; i < N; ++i) {
    if (text[0] == names[i][0] && text[names[i].size()] == '"' &&
        std::memcmp(text, names[i].data(), names[i].size()) == 0) {
      return static_cast<int>(i);
    }
  }
  // Not a known name as written; it may still be one written with escapes.
  const char* begin = raw.raw();
  const char* end = begin;
  bool escaped = false;
  while (*end != '"') {
    if (*end == '\\') {
      escaped = true;
      ++end;  // the escaped character, which may be a quote
    }
    ++end;
  }
  if (!escaped) return kUnknownField;
  std::string_view name;
  error = field.unescaped_key().get(name);
  if (error) return kUnknownField;
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return kUnknownField;
}

simdjson::error_code CatalogParser::ReadText(od::value& value, std::string_view& out) {
  // The raw token runs from the opening quote to the next token, spaces included. Stage one
  // has checked the whole input's UTF-8 and that strings hold no raw control characters, so a
  // string without a backslash is its own unescaped text.
  std::string_view token = value.raw_json_token();
  // On malformed input the raw token can reach past the text (a run's structural index ends
  // at the run); such a token is not read, and the input is refused as not JSON.
  if (token.data() < input_begin_ || token.data() > input_end_ ||
      token.size() > static_cast<std::size_t>(input_end_ - token.data())) {
    return simdjson::TAPE_ERROR;
  }
  while (!token.empty() && IsJsonSpace(token.back())) token.remove_suffix(1);
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
      std::memchr(token.data() + 1, '\\', token.size() - 2) == nullptr) {
    out = token.substr(1, token.size() - 2);
    if (locations_at_ != nullptr) out = catalog_.Store(out);
    return simdjson::SUCCESS;
  }
  std::string_view unescaped;
  simdjson::error_code error = value.get_string().get(unescaped);
  if (error) return error;
  // The parser's copy dies with the parser; keep one in the Catalog.
  out = catalog_.Store(unescaped);
  return simdjson::SUCCESS;
}

template <typename Where>
FormatStatus CatalogParser::GetText(od::value& value, const Where& where, std::string_view& out) {
  simdjson::error_code error = ReadText(value, out);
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
  for (auto element_result : array) {
    od::value element;
    error = std::move(element_result).get(element);
    if (error) return JsonError(error, where());
    std::string_view text;
    error = ReadText(element, text);
    if (error == simdjson::INCORRECT_TYPE) return Malformed(where(), "must be an array of texts");
    if (error) return JsonError(error, where());
    if (text.empty()) return Invalid(where(), "holds an empty text");
    out.push_back(text);
  }
  return FormatStatus::Ok();
}

FormatResult<Catalog> CatalogParser::Parse(std::unique_ptr<char[]> buffer, std::size_t size) {
  FormatStatus status = ParseWhole(std::move(buffer), size);
  if (!status.ok()) return status;
  return std::move(catalog_);
}

FormatStatus CatalogParser::ParseWhole(std::unique_ptr<char[]> buffer, std::size_t size) {
  input_begin_ = buffer.get();
  input_end_ = buffer.get() + size;
  simdjson::padded_string_view input(buffer.get(), size, size + simdjson::SIMDJSON_PADDING);
  catalog_.input_ = std::move(buffer);
  // A location takes well over 100 bytes of JSON, so this is an upper bound in practice;
  // reserving it spares the copies of growing the largest vectors (untouched capacity costs
  // address space, not memory).
  const std::size_t expected = size / 128 + 16;
  catalog_.locations_.reserve(expected);
  pending_.reserve(expected);

  BorrowedParser parser;
  od::document document;
  simdjson::error_code error = (*parser).iterate(input).get(document);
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
  document_ = nullptr;
  if (locations_at_ != nullptr) return FormatStatus::Ok();  // the locations come in runs
  return Finish();
}

FormatStatus CatalogParser::ParseRoot(od::object root) {
  unsigned seen = 0;
  for (auto field_result : root) {
    od::field field;
    simdjson::error_code error = std::move(field_result).get(field);
    if (error) return JsonError(error, "catalog");
    const int which = MatchField(field, kRootFields, error);
    if (error) return JsonError(error, "catalog");
    if (which == kUnknownField) continue;  // a field of a later version
    const std::string_view name = kRootFields[which];
    if (seen & Bit(which)) {
      return Malformed("catalog", "field \"" + std::string(name) + "\" given twice");
    }
    seen |= Bit(which);
    auto where = [name] { return "field \"" + std::string(name) + "\""; };
    od::value& value = field.value();

    FormatStatus status;
    switch (which) {
      case kFormat: {
        std::string_view format_name;
        status = GetText(value, where, format_name);
        if (status.ok() && format_name != kCatalogFormatName) {
          return Malformed("catalog", "format is " + Quote(format_name) + ", expected \"" +
                                          std::string(kCatalogFormatName) + "\"");
        }
        break;
      }
      case kFormatVersion: {
        std::int64_t version = 0;
        error = value.get_int64().get(version);
        if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE) {
          return Malformed("catalog", "field \"formatVersion\" must be an integer");
        }
        if (error) return JsonError(error, where());
        if (version != kCatalogFormatVersion) {
          return FormatStatus(FormatCode::kUnsupportedVersion,
                              origin_ + ": catalog format version " + std::to_string(version) +
                                  " is not supported (this build reads version " +
                                  std::to_string(kCatalogFormatVersion) + ")");
        }
        break;
      }
      case kCatalogId:
        status = GetText(value, where, catalog_.catalog_id_);
        if (status.ok() && catalog_.catalog_id_.size() > engine::file::kMaxFileNameBytes) {
          return Invalid(where(), TooLongForAFileName("the catalog id", catalog_.catalog_id_));
        }
        if (status.ok() && !engine::file::IsSafeFileName(catalog_.catalog_id_)) {
          return Invalid(where(), Quote(catalog_.catalog_id_) + " is not a safe file name");
        }
        break;
      case kRemoteHash:
        status = ParseRemote(value, name, catalog_.remote_hash_);
        break;
      case kRemoteCatalog:
        status = ParseRemote(value, name, catalog_.remote_catalog_);
        break;
      case kLocations:
        if (locations_at_ != nullptr) {
          // The root as read here holds "[]" where the locations were: it must be that very
          // array, or the locations were not found where they were looked for.
          od::array array;
          if (value.raw_json_token().data() != locations_at_ ||
              value.get_array().get(array) != simdjson::SUCCESS) {
            return Malformed("catalog", "the locations are not where they were looked for");
          }
          for (auto element : array) {
            (void)element;
            return Malformed("catalog", "the locations are not where they were looked for");
          }
          break;
        }
        status = ParseLocations(value);
        break;
      default:
        break;
    }
    if (!status.ok()) return status;
  }

  for (int required : {kFormat, kFormatVersion, kCatalogId, kLocations}) {
    if (!(seen & Bit(required))) {
      return Malformed("catalog",
                       "field \"" + std::string(kRootFields[required]) + "\" is missing");
    }
  }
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
    const int which = MatchField(field, kRemoteFields, error);
    if (error) return JsonError(error, where);
    if (which == kUnknownField) continue;
    const std::string name(kRemoteFields[which]);
    if (seen & Bit(which)) return Malformed(where, "field \"" + name + "\" given twice");
    seen |= Bit(which);
    std::string_view text;
    FormatStatus status = GetText(
        field.value(), [&] { return where + "." + name; }, text);
    if (!status.ok()) return status;
    if (text.empty()) return Invalid(where, "\"" + name + "\" is empty");
    if (which == kInternalName) {
      remote.internal_name = text;
    } else {
      status = CheckPlaceholders(text);
      if (!status.ok()) return Invalid(where, status.message());
      remote.address = text;
    }
  }
  if (!(seen & Bit(kInternalName))) return Malformed(where, "\"internalName\" is missing");
  if (!(seen & Bit(kAddress))) return Malformed(where, "\"address\" is missing");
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
    const int which = MatchField(field, kDataFields, error);
    if (error) return JsonError(error, where());
    if (which == kUnknownField) continue;
    const std::string_view name = kDataFields[which];
    if (seen & Bit(which)) {
      return Malformed(where(), "field \"" + std::string(name) + "\" given twice");
    }
    seen |= Bit(which);
    if (which == kSize) {
      error = field.value().get_uint64().get(data.size);
      if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE) {
        return Malformed(where(), "\"size\" must be a whole number of bytes, 0 or more");
      }
      if (error) return JsonError(error, where());
      continue;
    }
    FormatStatus status = GetText(
        field.value(), [&] { return where() + " \"" + std::string(name) + "\""; },
        which == kBundleName ? data.bundle_name : data.hash);
    if (!status.ok()) return status;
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
  auto where = [&] { return LocationName(index, location.primary_key); };

  for (auto field_result : object) {
    od::field field;
    error = std::move(field_result).get(field);
    if (error) return JsonError(error, where());
    const int which = MatchField(field, kLocationFields, error);
    if (error) return JsonError(error, where());
    if (which == kUnknownField) continue;
    const std::string_view name = kLocationFields[which];
    if (seen & Bit(which)) {
      return Malformed(where(), "field \"" + std::string(name) + "\" given twice");
    }
    seen |= Bit(which);
    auto field_where = [&] { return where() + " field \"" + std::string(name) + "\""; };

    FormatStatus status;
    switch (which) {
      case kPrimaryKey:
        status = GetText(field.value(), field_where, location.primary_key);
        if (status.ok() && location.primary_key.empty()) {
          return Invalid(where(), "the primary key is empty");
        }
        break;
      case kInternalId:
        status = GetText(field.value(), field_where, location.internal_id);
        if (status.ok() && location.internal_id.empty()) {
          return Invalid(where(), "the internal identifier is empty");
        }
        break;
      case kProvider:
        status = GetText(field.value(), field_where, provider);
        break;
      case kDependencies:
        status = GetTexts(field.value(), field_where, scratch_);
        for (std::string_view key : scratch_) {
          // Assets of one bundle usually sit side by side, so most dependencies repeat the
          // one just before.
          const bool repeats =
              !pending_dependencies_.empty() && pending_dependencies_.back().key == key;
          pending_dependencies_.push_back(PendingDependency{
              key, repeats ? pending_dependencies_.back().hash : TextIndex::Hash(key), repeats});
        }
        break;
      case kKeys:
        status = GetTexts(field.value(), field_where, scratch_);
        catalog_.key_storage_.insert(catalog_.key_storage_.end(), scratch_.begin(), scratch_.end());
        break;
      case kLabels:
        status = GetTexts(field.value(), field_where, scratch_);
        // Labels repeat across thousands of locations: keep one copy of each. Catalogs have
        // few labels, so the first ones are looked for by comparison, without hashing.
        for (std::string_view label : scratch_) {
          // A label's id is its index in label_names_.
          const std::size_t known = catalog_.label_names_.size();
          std::size_t id = 0;
          while (id < known && id < kScannedLabels && catalog_.label_names_[id] != label) ++id;
          if (id == kScannedLabels) {
            const std::uint32_t* found = catalog_.label_ids_.Find(label);
            id = found != nullptr ? *found : known;
          }
          if (id == known) {
            catalog_.label_names_.push_back(label);
            catalog_.label_locations_.emplace_back();
            catalog_.label_ids_.Insert(label, static_cast<std::uint32_t>(id));
          }
          catalog_.label_storage_.push_back(catalog_.label_names_[id]);
        }
        break;
      case kData:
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

  for (int required : {kPrimaryKey, kInternalId, kProvider}) {
    if (!(seen & Bit(required))) {
      return Malformed(where(),
                       "field \"" + std::string(kLocationFields[required]) + "\" is missing");
    }
  }

  if (provider == "bundle") {
    location.provider = ProviderKind::kBundle;
    if (location.primary_key.size() > engine::file::kMaxFileNameBytes) {
      return Invalid(where(), TooLongForAFileName("a bundle's primary key", location.primary_key));
    }
    if (!engine::file::IsSafeFileName(location.primary_key)) {
      return Invalid(where(), "a bundle's primary key must be a safe file name");
    }
    if (!(seen & Bit(kData))) return Malformed(where(), "a bundle location needs \"data\"");
    for (int required : {kBundleName, kHash, kSize}) {
      if (!(data_seen & Bit(required))) {
        return Malformed(where(), "data \"" + std::string(kDataFields[required]) + "\" is missing");
      }
    }
    if (data.bundle_name.size() > engine::file::kMaxFileNameBytes) {
      return Invalid(where(), TooLongForAFileName("bundle name", data.bundle_name));
    }
    // The bundle name is most often the primary key, checked above.
    if (data.bundle_name != location.primary_key &&
        !engine::file::IsSafeFileName(data.bundle_name)) {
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
    if (seen & Bit(kData)) return Malformed(where(), "an asset location has no \"data\"");
    if (pending.dependencies_count == 0) {
      return Invalid(where(), "an asset location depends on the bundle that holds it");
    }
  } else {
    return Invalid(where(), "provider " + Quote(provider) + " is neither \"bundle\" nor \"asset\"");
  }

  // Keys and labels: sorted, each once, the primary key not repeated among the keys.
  auto keys_begin = catalog_.key_storage_.begin() + pending.keys_begin;
  auto keys_end = keys_begin + pending.keys_count;
  if (!SortUnique(keys_begin, keys_end)) return Invalid(where(), "a key is given twice");
  if (pending.keys_count != 0 && std::binary_search(keys_begin, keys_end, location.primary_key)) {
    return Invalid(where(), "the keys repeat the primary key");
  }
  auto labels_begin = catalog_.label_storage_.begin() + pending.labels_begin;
  auto labels_end = labels_begin + pending.labels_count;
  if (!SortUnique(labels_begin, labels_end)) return Invalid(where(), "a label is given twice");

  // The writer sorts locations by primary key, so while every key is greater than the one
  // before, none repeats and no index is needed: the catalog finds them by binary search. At
  // the first key out of order the index is built from the locations read so far and kept up
  // to date.
  if (!catalog_.sorted_by_primary_key_ ||
      (index != 0 && !(previous_primary_key_ < location.primary_key))) {
    if (catalog_.sorted_by_primary_key_) {
      catalog_.sorted_by_primary_key_ = false;
      catalog_.by_primary_key_.Reserve(index + 1);
      for (std::uint32_t at = 0; at < index; ++at) {
        catalog_.by_primary_key_.Insert(
            in_run_ ? run_locations_[at].primary_key : catalog_.locations_[at].primary_key, at);
      }
    }
    auto [existing, inserted] = catalog_.by_primary_key_.Insert(location.primary_key, index);
    if (!inserted) {
      return Invalid(where(),
                     "the primary key is also the one of location " + std::to_string(*existing));
    }
  }
  previous_primary_key_ = location.primary_key;
  if (location.provider == ProviderKind::kBundle) bundles_.Insert(location.primary_key, index);
  for (auto it = labels_begin; it != labels_end; ++it) {
    // The label is one of label_names_ itself, so its first ones are found by address.
    std::size_t id = 0;
    const std::size_t scanned = std::min(catalog_.label_names_.size(), kScannedLabels);
    while (id < scanned && catalog_.label_names_[id].data() != it->data()) ++id;
    if (id == scanned) id = *catalog_.label_ids_.Find(*it);
    catalog_.label_locations_[id].push_back(index);
  }

  if (in_run_) {
    run_locations_.push_back(
        RunLocation{location.primary_key, location.internal_id, location.provider});
    if (location.data) run_bundles_.push_back(*location.data);
  } else {
    catalog_.locations_.push_back(location);
  }
  pending_.push_back(pending);
  return FormatStatus::Ok();
}

FormatStatus CatalogParser::Finish() {
  Catalog& catalog = catalog_;
  std::uint32_t last_found = Catalog::kNoEntry;  // the entry before's location
  catalog.dependency_storage_.reserve(pending_dependencies_.size());
  std::vector<std::uint32_t> begins(pending_.size());
  for (std::uint32_t index = 0; index < pending_.size(); ++index) {
    const Pending& pending = pending_[index];
    const Location& location = catalog.locations_[index];
    auto where = [&] { return LocationName(index, location.primary_key); };
    begins[index] = static_cast<std::uint32_t>(catalog.dependency_storage_.size());
    for (std::uint32_t i = 0; i < pending.dependencies_count; ++i) {
      const PendingDependency& dependency = pending_dependencies_[pending.dependencies_begin + i];
      const std::string_view key = dependency.key;
      if (!dependency.repeats_previous) {
        const std::uint32_t* found = bundles_.Find(key, dependency.hash);
        if (found == nullptr) {
          if (catalog.IndexOf(key) == Catalog::kNoEntry) {
            return Invalid(where(),
                           "dependency " + Quote(key) + " is not a location of this catalog");
          }
          return Invalid(where(), "dependency " + Quote(key) + " is not a bundle location");
        }
        last_found = *found;
      }
      // Lists are short; a repeat is found among the entries resolved so far.
      auto resolved_begin = catalog.dependency_storage_.begin() + begins[index];
      if (std::find(resolved_begin, catalog.dependency_storage_.end(), last_found) !=
          catalog.dependency_storage_.end()) {
        return Invalid(where(), "dependency " + Quote(key) + " is given twice");
      }
      catalog.dependency_storage_.push_back(last_found);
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

// ---- Reading in runs ----
//
// Stage one of a JSON parser (the structural index) and the walk over each location are both
// sequential over one document, and together they take the better part of reading a large
// catalog. The writer puts one location on each line ("},\n{" between two), and a newline is
// never inside a JSON text, so the locations array splits there into runs that are JSON arrays
// of their own once the comma before a cut becomes "]" and the white space after it "[". Each
// run is parsed by its own parser on one of several threads, the root without its locations
// on the calling thread; the runs are then appended in order, which gives the indexes, the
// order of labels and every cross-location check of a read in one run.
//
// A cut is only a guess at where one location ends and the next begins: it is right exactly
// when every run parses as an array of whole values (JSON has one parse) and the root, with
// "[]" for its locations, has them at that very place. Anything else, and any failed check,
// makes the caller read the input in one run, which gives the same catalog or the error it
// always gives; so do inputs that are not laid out as the writer lays them out.

struct CatalogParser::Run {
  std::size_t open = 0;   // offset of the run's "["
  std::size_t close = 0;  // offset of its "]"
  std::unique_ptr<CatalogParser> parser;
};

FormatStatus CatalogParser::ParseRun(od::parser& parser, const char* begin, std::size_t length,
                                     std::size_t capacity) {
  in_run_ = true;
  input_begin_ = begin;
  input_end_ = begin + length;
  const std::size_t expected = length / 128 + 16;
  run_locations_.reserve(expected);
  pending_.reserve(expected);
  od::document document;
  simdjson::error_code error =
      parser.iterate(simdjson::padded_string_view(begin, length, capacity)).get(document);
  if (error) return JsonError(error, "");
  document_ = &document;
  od::array array;
  error = document.get_array().get(array);
  if (error) return JsonError(error, "");
  std::uint32_t index = 0;
  for (auto element_result : array) {
    od::value element;
    error = std::move(element_result).get(element);
    if (error) return JsonError(error, LocationName(index, {}));
    FormatStatus status = ParseLocation(element, index);
    if (!status.ok()) return status;
    ++index;
  }
  const char* at = nullptr;
  if (document.current_location().get(at) == simdjson::SUCCESS) {
    return Malformed("run", "content after the locations");
  }
  document_ = nullptr;
  return FormatStatus::Ok();
}

bool CatalogParser::Append(CatalogParser& run) {
  Catalog& to = catalog_;
  Catalog& from = run.catalog_;
  const std::vector<RunLocation>& locations = run.run_locations_;
  const std::size_t offset = to.locations_.size();
  run.offset_ = static_cast<std::uint32_t>(offset);
  if (locations.empty()) return false;  // not where a cut is made
  if (offset + locations.size() >= Catalog::kNoEntry) return false;

  // Primary keys: in order while each run is and each run starts above the one before;
  // otherwise every key goes into the index, which finds repeats.
  if (to.sorted_by_primary_key_ &&
      (!from.sorted_by_primary_key_ ||
       (offset != 0 && !(previous_primary_key_ < locations.front().primary_key)))) {
    to.sorted_by_primary_key_ = false;
    to.by_primary_key_.Reserve(offset + locations.size());
    for (std::uint32_t at = 0; at < offset; ++at) {
      to.by_primary_key_.Insert(to.locations_[at].primary_key, at);
    }
  }
  if (!to.sorted_by_primary_key_) {
    to.by_primary_key_.Reserve(offset + locations.size());
    for (std::size_t at = 0; at < locations.size(); ++at) {
      if (!to.by_primary_key_
               .Insert(locations[at].primary_key, static_cast<std::uint32_t>(offset + at))
               .second) {
        return false;
      }
    }
  }
  previous_primary_key_ = locations.back().primary_key;
  run.first_key_ = locations.front().primary_key;
  std::size_t bundle = 0;
  for (const RunLocation& in : locations) {
    Location& location = to.locations_.emplace_back();
    location.primary_key = in.primary_key;
    location.internal_id = in.internal_id;
    location.provider = in.provider;
    if (in.provider == ProviderKind::kBundle) location.data = run.run_bundles_[bundle++];
  }
  std::vector<RunLocation>().swap(run.run_locations_);
  std::vector<BundleInfo>().swap(run.run_bundles_);

  // Labels: the run's become this catalog's, new ones after the ones seen before. The runs'
  // views of a label are left as they are: the same text.
  for (std::size_t id = 0; id < from.label_names_.size(); ++id) {
    const std::string_view label = from.label_names_[id];
    auto [known, inserted] =
        to.label_ids_.Insert(label, static_cast<std::uint32_t>(to.label_names_.size()));
    const std::uint32_t global = *known;
    if (inserted) {
      to.label_names_.push_back(label);
      to.label_locations_.emplace_back();
    }
    std::vector<std::uint32_t>& into = to.label_locations_[global];
    for (std::uint32_t at : from.label_locations_[id]) {
      into.push_back(static_cast<std::uint32_t>(offset + at));
    }
  }
  return true;
}

template <typename FindBundle>
bool CatalogParser::ResolveRun(CatalogParser& run, const FindBundle& find_bundle) {
  Catalog& catalog = catalog_;
  Catalog& from = run.catalog_;
  std::vector<std::uint32_t>& resolved = run.resolved_;
  resolved.reserve(run.pending_dependencies_.size());
  bool have_last = false;
  std::uint32_t last_found = Catalog::kNoEntry;
  for (std::size_t at = 0; at < run.pending_.size(); ++at) {
    const Pending& pending = run.pending_[at];
    const std::size_t begin = resolved.size();
    for (std::uint32_t i = 0; i < pending.dependencies_count; ++i) {
      const PendingDependency& dependency =
          run.pending_dependencies_[pending.dependencies_begin + i];
      if (!dependency.repeats_previous || !have_last) {
        last_found = find_bundle(dependency);
        if (last_found == Catalog::kNoEntry) return false;
        have_last = true;
      }
      if (std::find(resolved.begin() + begin, resolved.end(), last_found) != resolved.end()) {
        return false;
      }
      resolved.push_back(last_found);
    }
  }
  // `resolved` has its final size now, so the spans can point into it.
  for (std::size_t at = 0; at < run.pending_.size(); ++at) {
    const Pending& pending = run.pending_[at];
    Location& location = catalog.locations_[run.offset_ + at];
    location.dependencies = std::span<const std::uint32_t>(
        resolved.data() + (pending.dependencies_begin), pending.dependencies_count);
    location.keys = std::span<const std::string_view>(from.key_storage_.data() + pending.keys_begin,
                                                      pending.keys_count);
    location.labels = std::span<const std::string_view>(
        from.label_storage_.data() + pending.labels_begin, pending.labels_count);
  }
  return true;
}

namespace {

// Calls `task(state, i)` for each i below `count`, on up to `threads` threads (the calling
// one among them), each with a State of its own and taking the next i when done with one.
// False when any task returned false or threw; the others then stop at their next task.
struct NoState {};
template <typename State, typename Task>
bool RunOnThreads(std::size_t count, unsigned threads, const Task& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      State state;
      while (!failed.load(std::memory_order_relaxed)) {
        const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count) break;
        if (!task(state, i)) failed = true;
      }
    } catch (...) {
      failed = true;  // out of memory, say: the read in one run meets it on the caller's thread
    }
  };
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  std::vector<std::thread> workers;
  workers.reserve(threads > 0 ? threads - 1 : 0);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads then
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  return !failed;
}

}  // namespace

std::optional<Catalog> CatalogParser::ParseInRuns(std::unique_ptr<char[]>& buffer, std::size_t size,
                                                  std::string_view origin, std::size_t run_bytes) {
  char* input = buffer.get();
  const std::string_view text(input, size);
  auto skip_spaces = [&](std::size_t at, std::size_t end) {
    while (at < end && IsJsonSpace(input[at])) ++at;
    return at;
  };

  // The locations array opens after the first "locations" name and closes at the last "]"
  // that begins a line, within the last MiB.
  std::size_t open = text.find("\"locations\"");
  if (open == std::string_view::npos) return std::nullopt;
  open = skip_spaces(open + 11, size);
  if (open == size || input[open] != ':') return std::nullopt;
  open = skip_spaces(open + 1, size);
  if (open == size || input[open] != '[') return std::nullopt;
  constexpr std::size_t kTailBytes = std::size_t{1} << 20;
  std::size_t close = std::string_view::npos;
  for (std::size_t line = text.rfind('\n'); line != std::string_view::npos && line > open;
       line = text.rfind('\n', line - 1)) {
    if (size - line > kTailBytes) return std::nullopt;
    const std::size_t at = skip_spaces(line + 1, size);
    if (at < size && input[at] == ']') {
      close = at;
      break;
    }
  }
  if (close == std::string_view::npos) return std::nullopt;

  // Cuts: a newline after "}," and before "{", about every run_bytes.
  std::vector<Run> runs(1);
  runs[0].open = open;
  for (std::size_t from = open + run_bytes; from < close;) {
    const void* found = std::memchr(input + from, '\n', close - from);
    if (found == nullptr) break;
    const std::size_t line = static_cast<const char*>(found) - input;
    from = line + 1;
    std::size_t comma = line;
    while (comma > open && IsJsonSpace(input[comma - 1])) --comma;
    if (comma <= open + 1 || input[comma - 1] != ',') continue;
    --comma;
    std::size_t end = comma;
    while (end > open && IsJsonSpace(input[end - 1])) --end;
    if (end <= open || input[end - 1] != '}') continue;
    const std::size_t brace = skip_spaces(line + 1, close);
    if (brace == close || input[brace] != '{') continue;
    runs.back().close = comma;
    runs.emplace_back().open = brace - 1;  // white space, since the newline is before it
    from = brace + run_bytes;
  }
  runs.back().close = close;
  if (runs.size() < 2) return std::nullopt;

  // The root, with "[]" for its locations.
  const std::size_t skeleton_size = open + 1 + (size - close);
  std::unique_ptr<char[]> skeleton = PaddedBuffer(skeleton_size);
  std::memcpy(skeleton.get(), input, open + 1);
  std::memcpy(skeleton.get() + open + 1, input + close, size - close);
  CatalogParser root(origin);
  root.locations_at_ = skeleton.get() + open;
  if (!root.ParseWhole(std::move(skeleton), skeleton_size).ok()) return std::nullopt;

  // Each run becomes an array of its own for as long as the runs are read.
  std::vector<std::pair<std::size_t, char>> changed;
  changed.reserve(2 * runs.size());
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    changed.emplace_back(runs[i].close, input[runs[i].close]);
    changed.emplace_back(runs[i + 1].open, input[runs[i + 1].open]);
    input[runs[i].close] = ']';
    input[runs[i + 1].open] = '[';
  }
  const unsigned threads = ReadThreads();
  // One parser per thread.
  const bool parsed = RunOnThreads<BorrowedParser>(
      runs.size(), threads, [&](BorrowedParser& parser, std::size_t i) {
        Run& run = runs[i];
        run.parser = std::make_unique<CatalogParser>(origin);
        return run.parser
            ->ParseRun(*parser, input + run.open, run.close + 1 - run.open,
                       size + simdjson::SIMDJSON_PADDING - run.open)
            .ok();
      });
  for (auto [at, was] : changed) input[at] = was;
  if (!parsed) return std::nullopt;

  std::size_t total = 0;
  for (const Run& run : runs) total += run.parser->run_locations_.size();
  root.catalog_.locations_.reserve(total);
  for (Run& run : runs) {
    if (!root.Append(*run.parser)) return std::nullopt;
  }
  // A dependency names a bundle of some run: in a catalog in primary key order the one whose
  // keys span it, else the one the primary key index names.
  std::vector<std::string_view> first_keys;
  for (const Run& run : runs) first_keys.push_back(run.parser->first_key_);
  const Catalog& catalog = root.catalog_;
  auto find_bundle = [&](const PendingDependency& dependency) -> std::uint32_t {
    std::size_t in = 0;
    if (catalog.sorted_by_primary_key_) {
      auto after = std::upper_bound(first_keys.begin(), first_keys.end(), dependency.key);
      if (after == first_keys.begin()) return Catalog::kNoEntry;
      in = static_cast<std::size_t>(after - first_keys.begin()) - 1;
    } else {
      const std::uint32_t at = catalog.IndexOf(dependency.key);
      if (at == Catalog::kNoEntry) return Catalog::kNoEntry;
      in = static_cast<std::size_t>(std::upper_bound(runs.begin(), runs.end(), at,
                                                     [](std::uint32_t index, const Run& run) {
                                                       return index < run.parser->offset_;
                                                     }) -
                                    runs.begin()) -
           1;
    }
    const CatalogParser& owner = *runs[in].parser;
    const std::uint32_t* found = owner.bundles_.Find(dependency.key, dependency.hash);
    return found == nullptr ? Catalog::kNoEntry : owner.offset_ + *found;
  };
  if (!RunOnThreads<NoState>(runs.size(), threads, [&](NoState&, std::size_t i) {
        return root.ResolveRun(*runs[i].parser, find_bundle);
      })) {
    return std::nullopt;
  }
  // The runs' storage lives on in the Catalog, which the spans point into.
  for (Run& run : runs) {
    Catalog& from = run.parser->catalog_;
    root.catalog_.run_texts_.push_back(std::move(from.key_storage_));
    root.catalog_.run_texts_.push_back(std::move(from.label_storage_));
    root.catalog_.run_dependencies_.push_back(std::move(run.parser->resolved_));
    root.catalog_.arena_.insert(root.catalog_.arena_.begin(),
                                std::make_move_iterator(from.arena_.begin()),
                                std::make_move_iterator(from.arena_.end()));
    run.parser.reset();
  }
  root.catalog_.input_ = std::move(buffer);
  return std::move(root.catalog_);
}

namespace {

// Reads the catalog in `buffer` (`size` bytes and padding): in runs when it is large, else,
// or when that does not apply, in one run.
FormatResult<Catalog> ReadBuffer(std::unique_ptr<char[]> buffer, std::size_t size,
                                 std::string_view origin, std::size_t run_bytes,
                                 bool* read_in_runs = nullptr) {
  if (read_in_runs != nullptr) *read_in_runs = false;
  if (run_bytes != 0 && size >= 2 * run_bytes) {
    std::optional<Catalog> catalog = CatalogParser::ParseInRuns(buffer, size, origin, run_bytes);
    if (catalog) {
      if (read_in_runs != nullptr) *read_in_runs = true;
      return std::move(*catalog);
    }
  }
  return CatalogParser(origin).Parse(std::move(buffer), size);
}

}  // namespace

FormatResult<Catalog> ReadCatalog(std::string_view bytes, std::string_view origin) {
  return ReadCatalogForTesting(bytes, origin, kRunBytes);
}

FormatResult<Catalog> ReadCatalogForTesting(std::string_view bytes, std::string_view origin,
                                            std::size_t run_bytes, bool* read_in_runs) {
  if (bytes.size() > kMaxCatalogBytes) {
    return FormatStatus(FormatCode::kTooLarge, std::string(origin) + ": " +
                                                   std::to_string(bytes.size()) +
                                                   " bytes is more than a catalog may hold");
  }
  std::unique_ptr<char[]> buffer = PaddedBuffer(bytes.size());
  if (run_bytes != 0 && bytes.size() >= 2 * run_bytes) {
    // A fresh buffer of tens of MB costs a page fault per page written: copy on all threads.
    const std::size_t blocks = (bytes.size() + run_bytes - 1) / run_bytes;
    RunOnThreads<NoState>(blocks, ReadThreads(), [&](NoState&, std::size_t i) {
      const std::size_t at = i * run_bytes;
      std::memcpy(buffer.get() + at, bytes.data() + at, std::min(run_bytes, bytes.size() - at));
      return true;
    });
  } else if (!bytes.empty()) {
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
  }
  return ReadBuffer(std::move(buffer), bytes.size(), origin, run_bytes, read_in_runs);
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
  std::unique_ptr<char[]> buffer = PaddedBuffer(size);
  // Reads [at, at + length) of the file; 0, or the errno of the failure (EIO: the file ended
  // early).
  auto read_at = [&](std::size_t at, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
      const ssize_t n =
          ::pread(fd, buffer.get() + at + done, length - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<std::size_t>(n);
    }
    return 0;
  };
  std::atomic<int> read_error{0};
  if (size >= 2 * kRunBytes) {
    // A fresh buffer of tens of MB costs a page fault per page written: read on all threads.
    const std::size_t blocks = (size + kRunBytes - 1) / kRunBytes;
    RunOnThreads<NoState>(blocks, ReadThreads(), [&](NoState&, std::size_t i) {
      const int error = read_at(i * kRunBytes, std::min(kRunBytes, size - i * kRunBytes));
      if (error != 0) read_error = error;
      return error == 0;
    });
  } else {
    read_error = read_at(0, size);
  }
  ::close(fd);
  if (read_error != 0) {
    return FormatStatus(FormatCode::kIoError,
                        "cannot read catalog " + path + ": " + std::strerror(read_error));
  }
  return ReadBuffer(std::move(buffer), size, path, kRunBytes);
}

}  // namespace brenvik::catalog
