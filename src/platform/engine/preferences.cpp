// Copyright 2026 The Brenvik Authors.
#include "platform/engine/preferences.h"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/engine/application.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"

namespace brenvik::engine {
namespace {

// Keeps integers and texts by key in an in-memory map, filled from a JSON file when a store is
// built with a path and written back only by Save. The setters and deletes change the map alone,
// so the file lags behind until then. PlayerPrefs holds no state: each of its calls looks up the
// current environment's store through this function, which throws when there is none instead of
// handing back a null to check.
PreferencesStore& CurrentStore() {
  AppEnvironment* environment = AppEnvironment::Current();
  if (environment == nullptr) {
    throw std::logic_error("PlayerPrefs used while no AppEnvironment is current");
  }
  return environment->preferences();
}

}  // namespace

PreferencesStore::PreferencesStore() = default;

// The path must be in place before the body runs, because Load takes no argument and reads path_.
PreferencesStore::PreferencesStore(std::string path) : path_(std::move(path)) { Load(); }

// Runs only from the constructor, so values_ is empty on entry and each early return leaves an
// empty store that can still be used and saved.
void PreferencesStore::Load() {
  std::optional<std::string> text;
  try {
    text = file::ReadAllText(path_);
  } catch (const std::exception& e) {
    Log::Warning("Stored preferences " + path_ + " could not be read (" + e.what() +
                 "); starting with empty preferences");
    return;
  }
  if (!text) {
    // ReadAllText answers nothing for a missing file, a folder in its place or a file that
    // cannot be opened; only the first is a normal first launch.
    if (file::DirectoryExists(path_) || file::Exists(path_)) {
      Log::Warning("Stored preferences " + path_ +
                   " could not be read; starting with empty preferences");
    }
    return;  // missing: a first launch
  }
  // With exceptions off, malformed text comes back as a discarded value, so one check covers both
  // broken JSON and valid JSON of another shape, such as [1, 2].
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    Log::Warning("Stored preferences " + path_ +
                 " are not a JSON object; starting with empty preferences");
    return;
  }
  int dropped = 0;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const nlohmann::json& value = *it;
    if (value.is_string()) {
      values_[it.key()] = value.get<std::string>();
    } else if (value.is_number_integer()) {
      // Compare through the signed and unsigned forms: a huge unsigned number must not wrap.
      bool fits = value.is_number_unsigned()
                      ? value.get<std::uint64_t>() <=
                            static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                      : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                            value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
      // For example, 2147483647 is kept, while 2147483648 is one past the 32-bit maximum and is
      // dropped; -5 takes the signed branch and is kept.
      if (fits) {
        values_[it.key()] = static_cast<std::int32_t>(value.get<std::int64_t>());
      } else {
        ++dropped;
      }
    } else {
      // Fractions, booleans, nulls, arrays and nested objects end here; 1.0 does too, since it
      // parses as a floating-point number.
      ++dropped;
    }
  }
  if (dropped > 0) {
    Log::Warning("Stored preferences " + path_ + ": dropped " + std::to_string(dropped) +
                 " entries that are neither a 32-bit integer nor a text");
  }
}

std::int32_t PreferencesStore::GetInt(std::string_view key, std::int32_t default_value) const {
  // The map's std::less<> comparator lets find take the string_view directly, without building a
  // std::string for each lookup.
  auto it = values_.find(key);
  if (it == values_.end()) return default_value;
  // get_if answers null when the entry holds a text, which turns a kind mismatch into the default
  // instead of an exception.
  const auto* value = std::get_if<std::int32_t>(&it->second);
  return value ? *value : default_value;
}

void PreferencesStore::SetInt(std::string_view key, std::int32_t value) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    values_.emplace(std::string(key), value);
  } else {
    it->second = value;
  }
  unsaved_changes_ = true;
}

std::string PreferencesStore::GetString(std::string_view key,
                                        std::string_view default_value) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::string(default_value);
  const auto* value = std::get_if<std::string>(&it->second);
  return value ? *value : std::string(default_value);
}

void PreferencesStore::SetString(std::string_view key, std::string_view value) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    values_.emplace(std::string(key), std::string(value));
  } else {
    it->second = std::string(value);
  }
  unsaved_changes_ = true;
}

bool PreferencesStore::HasKey(std::string_view key) const { return values_.contains(key); }

void PreferencesStore::DeleteKey(std::string_view key) {
  auto it = values_.find(key);
  if (it != values_.end()) {
    values_.erase(it);
    unsaved_changes_ = true;
  }
}

void PreferencesStore::DeleteAll() {
  if (!values_.empty()) unsaved_changes_ = true;
  values_.clear();
}

bool PreferencesStore::Save() {
  if (path_.empty()) {
    unsaved_changes_ = false;
    return true;
  }
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : values_) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
      doc[key] = *number;
    } else {
      doc[key] = std::get<std::string>(value);
    }
  }
  try {
    std::string text =
        doc.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    file::WriteAllText(path_, text);
  } catch (const std::exception& e) {
    Log::Error("Stored preferences could not be saved to " + path_ + ": " + e.what());
    return false;
  }
  unsaved_changes_ = false;
  return true;
}

std::int32_t PlayerPrefs::GetInt(std::string_view key, std::int32_t default_value) {
  return CurrentStore().GetInt(key, default_value);
}

void PlayerPrefs::SetInt(std::string_view key, std::int32_t value) {
  CurrentStore().SetInt(key, value);
}

std::string PlayerPrefs::GetString(std::string_view key, std::string_view default_value) {
  return CurrentStore().GetString(key, default_value);
}

void PlayerPrefs::SetString(std::string_view key, std::string_view value) {
  CurrentStore().SetString(key, value);
}

bool PlayerPrefs::HasKey(std::string_view key) { return CurrentStore().HasKey(key); }

void PlayerPrefs::DeleteKey(std::string_view key) { CurrentStore().DeleteKey(key); }

void PlayerPrefs::DeleteAll() { CurrentStore().DeleteAll(); }

// The store's result is dropped here, so the log is the only sign of a failure for callers of this
// function.
void PlayerPrefs::Save() { CurrentStore().Save(); }

}  // namespace brenvik::engine
