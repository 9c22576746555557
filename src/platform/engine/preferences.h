// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace brenvik::engine {

// Small key-value state that survives between launches: integers and texts by key.
//
// One key space: an integer and a text under the same key cannot both exist; the last write
// decides the kind. Reading a key as the other kind answers the default, as reading a missing
// key does.
//
// Values live in memory until `Save`, which writes all of them to a JSON file (one object:
// key to number or text) atomically: temporary file, flush, rename. Values set and not saved
// are lost when the process dies; that is the contract, and callers save right after the
// writes that matter. The engine also saves the current environment's store when the
// application quits in order (Engine::Run returning), so values set without a save reach the
// file at an orderly exit. A crash during Save leaves the old file or the new one, never a mix.
//
// Lives on the main thread; no lock.
//
//   PreferencesStore store(file::Join(data_folder, "prefs.json"));
//   if (store.GetInt("network_is_first_open", 0) == 0) { ... }
//   store.SetInt("network_is_first_open", 1);
//   store.Save();
class PreferencesStore {
 public:
  // A store kept in memory only; Save keeps nothing and answers true.
  PreferencesStore();
  // A store backed by the JSON file at `path`, read now. A missing file gives empty
  // preferences. A file that cannot be read or is not a JSON object gives empty preferences
  // and one warning in the log; entries that are neither a 32-bit integer nor a text are
  // dropped with one warning for the file. Never throws for a bad file.
  explicit PreferencesStore(std::string path);
  PreferencesStore(const PreferencesStore&) = delete;
  PreferencesStore& operator=(const PreferencesStore&) = delete;

  // The integer under `key`, or `default_value` when the key is missing or holds a text.
  std::int32_t GetInt(std::string_view key, std::int32_t default_value = 0) const;
  void SetInt(std::string_view key, std::int32_t value);
  // The text under `key`, or `default_value` when the key is missing or holds an integer.
  std::string GetString(std::string_view key, std::string_view default_value = {}) const;
  void SetString(std::string_view key, std::string_view value);

  bool HasKey(std::string_view key) const;  // either kind
  void DeleteKey(std::string_view key);     // no error when missing
  void DeleteAll();

  // Writes every value to the file, replacing it atomically. Returns true on success; on
  // failure logs an error naming the file and the reason, keeps the values in memory and the
  // old file in place, and returns false. Texts that are not valid UTF-8 are stored with
  // U+FFFD in place of the bad bytes.
  bool Save();
  // True when a value was set or deleted since the store was read or last saved with success.
  bool HasUnsavedChanges() const { return unsaved_changes_; }

  // The backing file; empty for a store kept in memory only.
  const std::string& path() const { return path_; }

 private:
  using Value = std::variant<std::int32_t, std::string>;

  void Load();

  std::string path_;
  std::map<std::string, Value, std::less<>> values_;
  bool unsaved_changes_ = false;
};

// The engine's stored preferences: the store of the current AppEnvironment (application.h),
// backed by "<data folder>/prefs.json" and read on first use. Every function throws
// std::logic_error when no AppEnvironment is current. Main thread only.
class PlayerPrefs {
 public:
  static std::int32_t GetInt(std::string_view key, std::int32_t default_value = 0);
  static void SetInt(std::string_view key, std::int32_t value);
  static std::string GetString(std::string_view key, std::string_view default_value = {});
  static void SetString(std::string_view key, std::string_view value);
  static bool HasKey(std::string_view key);
  static void DeleteKey(std::string_view key);
  static void DeleteAll();
  // Flushes the store to its file; a failure is logged as an error (see PreferencesStore).
  static void Save();
};

}  // namespace brenvik::engine
