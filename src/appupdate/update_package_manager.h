// Copyright 2026 The Brenvik Authors.
#pragma once

// The app update gate: decides once per launch whether the installed application goes on, must
// be updated from its store, or may be updated at the player's choice, and shows the update
// prompt that opens the store page.
//
// The rules are JSON text kept in the backend's title data under "KEY_FORCE_UPDATE_CONFIG"
// (format in update_package_remote_data.h). The gate stores the last non-empty rules text it
// receives ("update_check_data"), so that it decides the same way without network, and the day
// of the last completed evaluation ("update_check_date": UTC year * 366 + UTC day of the year).
//
// Main flow of CheckAppVersion:
//   1. take the rules text from the title data (or nothing when asked to use the stored copy);
//      no title data or no key answers false at once;
//   2. an empty text falls back to the stored copy; a non-empty one replaces the stored copy;
//   3. parse the rules, look up the entry of the target store (PlatformManager::Instance()
//      ->TargetPlatform) under the installed version or its major.minor key;
//   4. "force": show the forced prompt and answer true (the start-up stops); "choice": show the
//      optional prompt, which answers false when the player chooses to play on; anything else
//      answers false;
//   5. write the day marker.
// Any error in steps 3 to 5 (a text or version that does not parse, a prompt asset without its
// component) is logged as its message alone and answers false, without the day marker.
//
// Threading: main thread only, like the engine objects it uses. Every answer except the optional
// prompt's is given before CheckAppVersion returns; the optional prompt answers later, from the
// player's press, also on the main thread.
//
//   UpdatePackageManager::CheckAppVersion(title_data, [](bool stop) {
//     if (!stop) CheckCatalogs();   // false: go on with the start-up
//   });
//   UpdatePackageManager::CheckAppVersion(nullptr, on_checked, /*useLocal=*/true);  // offline
//
// ----------------------------------------------------------------------------------------------
// Notes for maintainers
// - Answers are given inside the guarded block, through one helper that calls a non-empty
//   callback and catches what it raises: an error raised by the caller's continuation is logged
//   at error level ("[AppUpdate] answer handler raised: ...") and is never mistaken for an
//   evaluation error, so the continuation is never called twice. The day marker is written
//   after the answer; an error after the answer was given is logged like an evaluation error
//   but answers nothing more.
// - The prompt asset is loaded through a replaceable loader (the content catalog system by
//   default); the UTC clock is replaceable too. Both are test seams.
// - State lives in statics until the process exits; ResetForTesting clears it between tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "appupdate/update_package_remote_data.h"

namespace brenvik::engine {
class Prefab;
}  // namespace brenvik::engine

// The kind of update a prompt offers.
enum class EUpdateType : std::int32_t {
  App = 0,    // application update through the store page
  Res = 1,    // resource update (no caller in the start-up layer)
  Count = 2,  // number of kinds
};

// What the rules ask for; the value names are also the update words of the rules.
enum class EUpdatePackageType : std::int32_t {
  ignore = 0,  // no update due
  force = 1,   // forced update: prompt without the later control; the start-up stops
  choice = 2,  // optional update: prompt with the later control
};

// The update gate. A class whose members are all static; main thread only.
class UpdatePackageManager {
 public:
  // The backend's title data: text to text. May be null.
  using RemoteData = std::shared_ptr<const std::map<std::string, std::string>>;
  // A gate answer: false = go on with the start-up, true = stop. May be empty (skipped).
  using CheckCallback = std::function<void(bool)>;
  // Loads the prompt asset by key and waits for it; nullptr when no asset results.
  using PromptLoader =
      std::function<std::shared_ptr<const brenvik::engine::Prefab>(const std::string& key)>;
  // The current UTC time.
  using UtcClock = std::function<std::chrono::system_clock::time_point()>;

  // Title data key of the app rules, and of the resource rules.
  static constexpr const char* kForceUpdateConfigKey = "KEY_FORCE_UPDATE_CONFIG";
  static constexpr const char* kForceResUpdateConfigKey = "KEY_FORCE_RES_UPDATE_CONFIG";
  // Stored preference keys: the rules copy (text) and the day marker (integer).
  static constexpr const char* kUpdateCheckDataKey = "update_check_data";
  static constexpr const char* kUpdateCheckDateKey = "update_check_date";
  // Content key of the prompt asset.
  static constexpr const char* kPromptAssetKey = "UI_EM_Update";

  UpdatePackageManager() = default;

  // --- The checks ---

  // The app version check. `remoteData` is the title data (null when there is none); with
  // `useLocal` true it is not read and the stored rules copy is evaluated. `onCheckUpdateApp`
  // gets exactly one answer, or none while an optional prompt waits for the player:
  //   - no title data, no "KEY_FORCE_UPDATE_CONFIG" in it (logged), no rules text at all,
  //     rules that fail to parse, an installed version that fails to parse when it is needed,
  //     or a prompt that cannot be created: false, at once; the day marker is not written;
  //   - no rule for the installed version, or a word other than "force" and "choice": false,
  //     at once;
  //   - "force": the forced prompt is shown (when its asset loads) and the answer is true, at
  //     once;
  //   - "choice": the optional prompt is shown and answers false when the player presses its
  //     later control (at once, false, when the asset does not load).
  // The day marker is written after each evaluation that completed. A non-empty rules text
  // from the title data is stored (and flushed) before it is parsed.
  // Needs a current AppEnvironment (preferences, version) and, for a prompt, an Engine.
  static void CheckAppVersion(const RemoteData& remoteData, CheckCallback onCheckUpdateApp,
                              bool useLocal = false);

  // The resource rules check, for the game module. Without title data or without the key
  // "KEY_FORCE_RES_UPDATE_CONFIG" it returns without answering and without logging. Otherwise
  // it parses the key's value (not stored; replaces the rules parsed last) and looks it up like
  // the app rules: "force" or "choice" shows the forced app prompt, which answers false only
  // when its asset does not load (else never); anything else answers false; an error is logged
  // as its message alone and answers false. Writes neither the stored copy nor the day marker.
  static void CheckResVersion(const RemoteData& remoteData, CheckCallback onCheckUpdateRes);

  // The update prompt. Loads "UI_EM_Update" synchronously, instantiates it at the root of the
  // active scene, parents it under the first active canvas as its last child (stays at the root
  // without a canvas, or when the first canvas is the prompt itself or inside it), fills it
  // (SetData with isForce = subType is force) and wires it:
  //   App force:  update control opens the store page; no answer;
  //   App choice: update control opens the store page; later control answers false; no answer
  //               now;
  //   App other:  nothing wired; answers false now;
  //   Res force:  nothing wired; answers true now;
  //   Res choice: nothing wired; no answer;
  //   Res other:  nothing wired; answers false now;
  //   other kind: nothing wired; no answer.
  // The store link is read (PlatformManager::GetPlatformStoreLink) at each press. When no asset
  // loads it answers false and shows nothing. Throws UpdatePromptError when the prompt holds no
  // UI_EM_Update component (the prompt then stays as placed, unfilled and unwired) or SetData
  // fails, and brenvik::engine::PrefabError when the asset cannot be instantiated.
  static void ShowUpdateUI(EUpdateType type, EUpdatePackageType subType,
                           CheckCallback onCheckUpdate);

  // --- The lookup and the stored state ---

  // The word for the installed version under the target store in the rules parsed last:
  // ignore without rules, without UpdateData, without an entry (or a null one) for the store;
  // else the word under the exact version string; else under its major.minor key; else ignore.
  // Throws AppVersionFormatError when the major.minor key is needed and the version does not
  // parse.
  static EUpdatePackageType GetUpdateType();

  // True when the stored "update_check_date" (default 0) equals today's day marker.
  static bool IsUpdateCheckedToday();
  // Stores today's day marker under "update_check_date" and flushes the store.
  static void SetUpdateCheckedToday();
  // The stored rules copy; empty text when there is none.
  static std::string GetForceUpdateData();
  // Stores `data` under "update_check_data" and flushes the store.
  static void SetForceUpdateData(const std::string& data);

  // The rules parsed last by either check (null before the first successful parse, and after
  // parsing the JSON literal null).
  static std::shared_ptr<const ::UpdatePackageRemoteData> UpdatePackageRemoteData();

  // --- Test seams ---

  // Replaces the prompt loader; an empty function restores the content catalog system's
  // synchronous load.
  static void SetPromptLoaderForTesting(PromptLoader loader);
  // Replaces the UTC clock; an empty function restores the system clock.
  static void SetUtcClockForTesting(UtcClock clock);
  // Forgets the rules parsed last and restores both seams.
  static void ResetForTesting();

 private:
  // Update word to value, by exact comparison; null and unknown words are ignore.
  static EUpdatePackageType ParseUpdateType(const std::optional<std::string>& type);
  // Today's day marker: UTC year * 366 + UTC day of the year (1 to 366).
  static std::int32_t GetDayOfYear();

  static inline std::shared_ptr<const ::UpdatePackageRemoteData> mUpdatePackageRemoteData;
};

// Raised out of ShowUpdateUI and UI_EM_Update::SetData when the prompt is not what the code
// relies on (no prompt component, no text label or later control set).
class UpdatePromptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
