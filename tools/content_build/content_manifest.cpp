// Copyright 2026 The Brenvik Authors.
#include "tools/content_build/content_manifest.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/engine/file_system.h"

namespace brenvik::tools {
namespace {

using nlohmann::json;

// A text quoted for a message, with control bytes shown as \xNN and long texts cut.
std::string Quote(std::string_view text) {
  // Counts input bytes, not output characters: an escaped byte takes four characters, so the
  // result can be much longer than 80. A text of exactly 80 bytes is shown whole; the 81st brings
  // the dots.
  constexpr std::size_t kMaxShown = 80;
  std::string out = "\"";
  std::size_t shown = 0;
  for (char c : text) {
    if (shown++ == kMaxShown) {
      out += "...";
      break;
    }
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test below
    // 0x20, so compare as unsigned. The quote and backslash are escaped too, which keeps the end
    // of the quoted text unambiguous.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // High four bits first, then low: a newline, 0x0a, comes out as \x0a.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The ranges are spelled out so that the answer does not depend on the locale. Dots, slashes and
// spaces are refused, as is an empty name. Keep this in step with kNameRule, which describes it to
// the user.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted; the ASCII control range and DEL are not.
bool HasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// Finds the first object that holds one field twice. nlohmann keeps the last of the two
// silently; a manifest with "entries" twice is a mistake worth naming.
class DuplicateFieldFinder {
 public:
  // The JSON parser calls this as it goes. open_ is a stack with one set of field names per object
  // still open, so a nested object may reuse a name of its parent: {"name": "a", "x": {"name":
  // "b"}} is no duplicate.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_.empty()) open_.pop_back();
        break;
      case json::parse_event_t::key:
        // The insert stands before the duplicate_ test so that names are still recorded after a
        // first find, while duplicate_ keeps the earliest one.
        if (!open_.empty() && parsed.is_string() &&
            !open_.back().insert(parsed.get<std::string>()).second && duplicate_.empty()) {
          duplicate_ = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // True tells the parser to keep the value; false would drop it from the parsed result.
    return true;
  }
  const std::string& duplicate() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> open_;
  std::string duplicate_;
};

// Reads one manifest from the top down: ReadInto checks the root fields and calls ReadGroup per
// group, which calls ReadEntry per entry. The first failure is handed straight back up as a
// status, with a place text that grows on the way down, so one run reports one mistake.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view origin) : origin_(origin) {}

  ContentManifestResult Read(std::string_view text) {
    ContentManifestResult result;
    result.status = ReadInto(text, result.manifest);
    // A failure may come after several groups were stored; clearing them keeps a caller from using
    // half a manifest.
    if (!result.status.ok()) result.manifest = ContentManifest{};
    return result;
  }

 private:
  ContentBuildStatus ReadInto(std::string_view text, ContentManifest& manifest) {
    // Checked before parsing, so an oversized text costs no parse time or memory.
    if (text.size() > kMaxManifestBytes) return Fail("", "too large for a manifest");
    DuplicateFieldFinder finder;
    json root;
    // The try covers the parse alone. Conversions further down run outside it, so each must follow
    // a type check or a wrong type would throw out of the reader.
    try {
      // The parser takes its callback by value. Without std::ref it would fill a copy, and finder
      // would stay empty here.
      root = json::parse(text.begin(), text.end(), std::ref(finder));
    } catch (const json::exception& e) {
      return Fail("", std::string("not valid JSON (") + e.what() + ")");
    }
    if (!finder.duplicate().empty()) {
      return Fail("", "the field " + Quote(finder.duplicate()) + " appears twice in one object");
    }
    if (!root.is_object()) return Fail("", "the manifest must be a JSON object");
    ContentBuildStatus status =
        OnlyFields(root, "", {"format", "formatVersion", "catalogId", "resVersion", "groups"});
    if (!status.ok()) return status;

    std::string format;
    if (!(status = Text(root, "", "format", format)).ok()) return status;
    if (format != kManifestFormatName) {
      return Fail("format", "is " + Quote(format) + ", expected \"" +
                                std::string(kManifestFormatName) + "\"");
    }
    std::int64_t version = 0;
    if (!(status = Integer(root, "", "formatVersion", version)).ok()) return status;
    if (version != kManifestFormatVersion) {
      return Fail("formatVersion", "manifest version " + std::to_string(version) +
                                       " is not supported (this build reads version " +
                                       std::to_string(kManifestFormatVersion) + ")");
    }
    if (!(status = Text(root, "", "catalogId", manifest.catalog_id)).ok()) return status;
    if (!IsPlainName(manifest.catalog_id)) {
      return Fail("catalogId", Quote(manifest.catalog_id) + " is not a safe name " + kNameRule);
    }
    // Read at 64 bits first, so that 2147483648 is refused here instead of wrapping to a negative
    // number in the cast below.
    std::int64_t res_version = 0;
    if (!(status = Integer(root, "", "resVersion", res_version)).ok()) return status;
    if (res_version < std::numeric_limits<std::int32_t>::min() ||
        res_version > std::numeric_limits<std::int32_t>::max()) {
      return Fail("resVersion", "must fit in 32 bits (signed)");
    }
    manifest.res_version = static_cast<std::int32_t>(res_version);

    const json* groups = Field(root, "groups");
    if (groups == nullptr) return Fail("groups", "is missing");
    if (!groups->is_array() || groups->empty()) {
      return Fail("groups", "must be a non-empty array");
    }
    // Lives outside the loop and is passed to each ReadGroup call, which makes asset keys unique
    // across the whole manifest and not just within a group.
    std::map<std::string, std::string> key_owners;  // asset key -> where it was first given
    std::set<std::string> group_names;
    for (std::size_t i = 0; i < groups->size(); ++i) {
      ManifestGroup group;
      if (!(status = ReadGroup((*groups)[i], i, key_owners, group)).ok()) return status;
      if (!group_names.insert(group.name).second) {
        return Fail(GroupPlace(i, group.name), "the group name is used twice");
      }
      manifest.groups.push_back(std::move(group));
    }
    return {};
  }

  ContentBuildStatus ReadGroup(const json& value, std::size_t index,
                               std::map<std::string, std::string>& key_owners,
                               ManifestGroup& group) {
    // Until the name has been read and checked, messages can point to the group by index alone;
    // place is rebuilt with the name afterwards.
    std::string place = GroupPlace(index, "");
    if (!value.is_object()) return Fail(place, "must be an object");
    // Refusing unknown fields matters most for optional ones: "label" written for "labels" would
    // otherwise be ignored and the group left without labels.
    ContentBuildStatus status = OnlyFields(value, place, {"name", "mode", "labels", "entries"});
    if (!status.ok()) return status;
    if (!(status = Text(value, place, "name", group.name)).ok()) return status;
    if (!IsPlainName(group.name)) {
      return Fail(place, "name " + Quote(group.name) + " is not a safe name " + kNameRule);
    }
    place = GroupPlace(index, group.name);

    std::string mode;
    if (!(status = Text(value, place, "mode", mode)).ok()) return status;
    if (mode == GroupModeName(GroupMode::kBuiltin)) {
      group.mode = GroupMode::kBuiltin;
    } else if (mode == GroupModeName(GroupMode::kRemote)) {
      group.mode = GroupMode::kRemote;
    } else {
      return Fail(place, "unknown mode " + Quote(mode) + " (expected \"builtin\" or \"remote\")");
    }

    // Labels are optional; a missing field and an empty array both leave the list empty.
    if (const json* labels = Field(value, "labels")) {
      if (!labels->is_array()) return Fail(place, "labels must be an array of texts");
      for (const json& label : *labels) {
        if (!label.is_string()) return Fail(place, "labels must be an array of texts");
        const std::string& text = label.get_ref<const std::string&>();
        if (!(status = CheckKeyText(text, place, "label")).ok()) return status;
        group.labels.push_back(text);
      }
      // Sorting puts equal labels side by side, which adjacent_find needs: "b", "a", "b" becomes
      // "a", "b", "b" and is refused. It also makes the stored order independent of the
      // manifest's.
      std::sort(group.labels.begin(), group.labels.end());
      if (std::adjacent_find(group.labels.begin(), group.labels.end()) != group.labels.end()) {
        return Fail(place, "a label is given twice");
      }
    }

    const json* entries = Field(value, "entries");
    if (entries == nullptr) return Fail(place, "entries is missing");
    if (!entries->is_array() || entries->empty()) {
      return Fail(place, "entries must be a non-empty array (a group is one bundle)");
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
      ManifestEntry entry;
      const std::string entry_place = place + ": entries[" + std::to_string(i) + "]";
      if (!(status = ReadEntry((*entries)[i], entry_place, entry)).ok()) return status;
      // Needs the entry fully read, since a metadata entry claims one key per library. With key
      // "lib" and two libraries it takes "lib0" and "lib1", so another entry called "lib1"
      // collides while one called "lib" does not.
      for (const std::string& key : entry.AssetKeys()) {
        // CheckKeyText has measured the key as written, but the number added for a metadata entry
        // can push it over the limit.
        if (key.size() > kMaxKeyBytes) {
          return Fail(entry_place, "the key " + Quote(key) + " is longer than " +
                                       std::to_string(kMaxKeyBytes) + " bytes");
        }
        // When the key is taken, emplace leaves the old value in place, so owner points to the
        // entry that claimed it first.
        auto [owner, added] = key_owners.emplace(key, entry_place);
        if (!added) {
          return Fail(entry_place,
                      "the key " + Quote(key) + " is already used by " + owner->second);
        }
      }
      group.entries.push_back(std::move(entry));
    }
    return {};
  }

  ContentBuildStatus ReadEntry(const json& value, const std::string& place, ManifestEntry& entry) {
    if (!value.is_object()) return Fail(place, "must be an object");
    ContentBuildStatus status;
    if (!(status = Text(value, place, "key", entry.key)).ok()) return status;
    // Once the key is known, messages carry it beside the index. Quote escapes it, so this may
    // come before the key is checked.
    const std::string named = place + " (" + Quote(entry.key) + ")";
    if (!(status = CheckKeyText(entry.key, place, "key")).ok()) return status;

    std::string kind;
    if (!(status = Text(value, named, "kind", kind)).ok()) return status;
    if (kind == EntryKindName(EntryKind::kText)) {
      entry.kind = EntryKind::kText;
    } else if (kind == EntryKindName(EntryKind::kPrefab)) {
      entry.kind = EntryKind::kPrefab;
    } else if (kind == EntryKindName(EntryKind::kModule)) {
      entry.kind = EntryKind::kModule;
    } else if (kind == EntryKindName(EntryKind::kMetadata)) {
      entry.kind = EntryKind::kMetadata;
    } else if (kind == EntryKindName(EntryKind::kGenerated)) {
      entry.kind = EntryKind::kGenerated;
    } else {
      return Fail(named, "unknown kind " + Quote(kind) +
                             " (expected text, prefab, module, metadata or generated)");
    }

    // The allowed fields depend on the kind, so OnlyFields has to wait until here. A "size" on a
    // text entry is refused instead of ignored.
    switch (entry.kind) {
      case EntryKind::kText:
      case EntryKind::kPrefab:
      case EntryKind::kModule:
        if (!(status = OnlyFields(value, named, {"key", "kind", "file"})).ok()) return status;
        if (!(status = Text(value, named, "file", entry.file)).ok()) return status;
        if (!IsSafeRelativePath(entry.file)) {
          return Fail(named, "file " + Quote(entry.file) +
                                 " must be a relative path inside the source folder");
        }
        break;
      case EntryKind::kMetadata: {
        if (!(status = OnlyFields(value, named, {"key", "kind", "libraries"})).ok()) return status;
        const json* libraries = Field(value, "libraries");
        if (libraries == nullptr || !libraries->is_array() || libraries->empty()) {
          return Fail(named, "libraries must be a non-empty array of texts");
        }
        // Finds repeats without touching the order of the list. Unlike labels, libraries must not
        // be sorted: a library's position becomes the number in its asset key.
        std::set<std::string> seen;
        for (const json& library : *libraries) {
          if (!library.is_string()) return Fail(named, "libraries must be an array of texts");
          const std::string& name = library.get_ref<const std::string&>();
          if (!(status = CheckKeyText(name, named, "library name")).ok()) return status;
          if (!seen.insert(name).second) {
            return Fail(named, "the library " + Quote(name) + " is named twice");
          }
          entry.libraries.push_back(name);
        }
        break;
      }
      case EntryKind::kGenerated: {
        if (!(status = OnlyFields(value, named, {"key", "kind", "size", "seed"})).ok()) {
          return status;
        }
        if (!(status = Unsigned(value, named, "size", entry.size)).ok()) return status;
        if (entry.size == 0 || entry.size > kMaxGeneratedBytes) {
          return Fail(named, "size must be 1 to " + std::to_string(kMaxGeneratedBytes) + " bytes");
        }
        // Zero is a valid seed, so there is no range check as there is for size.
        if (!(status = Unsigned(value, named, "seed", entry.seed)).ok()) return status;
        break;
      }
    }
    return {};
  }

  // Keys, labels and library names: 1 to kMaxKeyBytes bytes, no control characters.
  ContentBuildStatus CheckKeyText(const std::string& text, const std::string& place,
                                  const char* what) const {
    if (text.empty() || text.size() > kMaxKeyBytes) {
      return Fail(place,
                  std::string(what) + " must be 1 to " + std::to_string(kMaxKeyBytes) + " bytes");
    }
    if (HasControlBytes(text)) {
      return Fail(place, std::string(what) + " " + Quote(text) + " holds a control character");
    }
    return {};
  }

  // Returns a pointer into the object, valid while the parsed JSON lives unchanged. Null means the
  // field is absent; a field written as JSON null gives a non-null pointer, so "labels": null
  // fails the array check instead of counting as left out.
  static const json* Field(const json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  }

  ContentBuildStatus OnlyFields(const json& object, const std::string& place,
                                std::initializer_list<std::string_view> allowed) const {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) {
        return Fail(place, "unknown field " + Quote(it.key()));
      }
    }
    return {};
  }

  // Copies a required text field. On failure out is left as it was, so callers must test the
  // status before using it.
  ContentBuildStatus Text(const json& object, const std::string& place, const char* name,
                          std::string& out) const {
    const json* value = Field(object, name);
    if (value == nullptr) return Fail(place, std::string(name) + " is missing");
    if (!value->is_string()) return Fail(place, std::string(name) + " must be a text");
    out = value->get<std::string>();
    return {};
  }

  ContentBuildStatus Integer(const json& object, const std::string& place, const char* name,
                             std::int64_t& out) const {
    const json* value = Field(object, name);
    if (value == nullptr) return Fail(place, std::string(name) + " is missing");
    // nlohmann stores non-negative integers as unsigned, and is_number_integer accepts both forms.
    // The second test stops 9223372036854775808, one above the signed maximum, from turning
    // negative. A value written as 1.0 is a float and is refused.
    if (!value->is_number_integer() ||
        (value->is_number_unsigned() &&
         value->get<std::uint64_t>() >
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
      return Fail(place, std::string(name) + " must be an integer");
    }
    out = value->get<std::int64_t>();
    return {};
  }

  ContentBuildStatus Unsigned(const json& object, const std::string& place, const char* name,
                              std::uint64_t& out) const {
    const json* value = Field(object, name);
    if (value == nullptr) return Fail(place, std::string(name) + " is missing");
    // A negative number is stored as signed and a fraction as float, so this one test refuses
    // both. Integers too large for 64 bits are parsed as floats and fail here as well.
    if (!value->is_number_unsigned()) {
      return Fail(place, std::string(name) + " must be an integer of 0 or more");
    }
    out = value->get<std::uint64_t>();
    return {};
  }

  static std::string GroupPlace(std::size_t index, const std::string& name) {
    std::string place = "groups[" + std::to_string(index) + "]";
    if (!name.empty()) place += " (" + Quote(name) + ")";
    return place;
  }

  // Builds each refusal of the reader as "origin: place: what" under kBadManifest. An empty place,
  // used for faults of the document as a whole, drops the middle part.
  ContentBuildStatus Fail(const std::string& place, const std::string& what) const {
    std::string message = origin_ + ": ";
    if (!place.empty()) message += place + ": ";
    return ContentBuildStatus(ContentBuildCode::kBadManifest, message + what);
  }

  static constexpr const char* kNameRule = "(1 to 64 of A-Z, a-z, 0-9, \"_\" and \"-\")";

  std::string origin_;
};

}  // namespace

// ReadGroup compares the manifest's text with these names, so changing one changes which manifests
// are accepted. A mode other than kBuiltin is named "remote"; a further mode would need its own
// case.
std::string_view GroupModeName(GroupMode mode) {
  return mode == GroupMode::kBuiltin ? "builtin" : "remote";
}

// Serves reading as well as printing, since ReadEntry matches the manifest's kind against these
// names. A new kind also needs a branch and a switch case there, and a place in its list of
// expected kinds.
std::string_view EntryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kText:
      return "text";
    case EntryKind::kPrefab:
      return "prefab";
    case EntryKind::kModule:
      return "module";
    case EntryKind::kMetadata:
      return "metadata";
    case EntryKind::kGenerated:
      return "generated";
  }
  return "unknown";
}

// Depends on kind and libraries being filled in. A metadata entry numbers its libraries from 0 in
// list order: key "meta" with three gives "meta0", "meta1" and "meta2", and "meta" itself is not
// among them. Other kinds give their key unchanged.
std::vector<std::string> ManifestEntry::AssetKeys() const {
  if (kind != EntryKind::kMetadata) return {key};
  std::vector<std::string> keys;
  keys.reserve(libraries.size());
  for (std::size_t i = 0; i < libraries.size(); ++i) keys.push_back(key + std::to_string(i));
  return keys;
}

ContentManifestResult ReadContentManifest(std::string_view json_text, std::string_view origin) {
  return ManifestReader(origin).Read(json_text);
}

// Checks the text of the path without looking at the disk. A leading slash would make it absolute.
// A backslash is refused anywhere because Windows treats it as a separator, so one part could hide
// several.
bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  // Tests one part per turn: "ui/menu.json" gives "ui", then "menu.json", where no slash is left
  // and the path passes. After a trailing slash start equals the length, which substr allows, so
  // the empty last part is tested too.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!engine::file::IsSafeFileName(part) || HasControlBytes(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace brenvik::tools
