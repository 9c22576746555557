// Copyright 2026 The Brenvik Authors.
#pragma once

// The backend facade: the start-up layer's one client of the hosted game backend. Start here.
//
// What it does
//   PlayFabManager is a class whose members are all static. Its fields hold what the backend
//   client knows during a run (whether a player is logged in, the player's identifier and
//   entity key, the system user, the server time, the title data, the first-open flag); its
//   operations wrap requests of the backend client library (platform/backend_client) and
//   report through callbacks and the engine's log. The start-up uses Login, TrackLoadEvent,
//   GetRemoteConfig, IsLoggedIn, IsFirstOpen and ExecuteCloudScript; everything else is offered
//   to the game module (see playfab_bindings.h).
//
// Main flow of the player login
//   1. Login selects the player title, the engine's web-request transport and a 2000 ms
//      time-out setting (which that transport does not apply);
//   2. it runs the advertising-identifier re-binding (CheckAndBindThisDeviceAdId): the system
//      user signs in, a pending table deletion is sent, this device's advertising identifier
//      is looked up in the system user's player data and, when an older account is named
//      there, that account signs in and the device's unique identifier is linked to it (forced);
//   3. unless the re-binding signed an older account in, the device signs in under its unique
//      identifier (creating the account); then the profile and the server time are requested.
//   Every request runs as the identity of the last successful login of any kind, except the
//   advertising-identifier record, whose sign-in and write go through a client of their own on
//   the second title (PlayFabEnvironment::second_title_client()).
//
// Where it reaches the backend
//   Through the PlayFabEnvironment (playfab_environment.h) that the app, or a test, installs:
//   it holds the BackendClient, its HTTP layer and the settings (titles, system user's
//   identifier, endpoint). An operation that must send a request while no environment is
//   installed throws std::logic_error: that is a wiring fault of the program, not a backend
//   failure. The system user's identifier, session tickets and entity tokens are never logged.
//
// Threading
//   Main thread only, like the engine and the backend client. Callbacks run on the main
//   thread, normally in a later frame; a callback whose Part says "at once" (a failed guard)
//   runs before the call returns. Answer waits inside the awaitable operations are awaited
//   delays of 100 ms on the engine's clock; the main thread runs frames meanwhile.
//
//   PlayFabEnvironment backend(engine.dispatcher(), PlayFabSettings::FromBuildSettings());
//   PlayFabManager::IsFirstOpen = PlayerPrefs::GetInt("network_is_first_open") == 0;
//   PlayFabManager::Login([] { PlayFabManager::TrackLoadEvent("LoginPlayfab"); },
//                         [](const BackendError& e) { /* go on offline */ });
//   PlayFabManager::GetRemoteConfig([](std::shared_ptr<PlayFabManager::StringMap> data) {...});
//
// ----------------------------------------------------------------------------------------------
// Notes for maintainers
// - Custom identifiers are login credentials: the re-binding's line " Playfab No AdId = >
//   deviceid:" shows only the last four characters of the older account's identifier.
// - Operations whose guard passed on IsLoggedIn but whose client holds no identity (a new
//   environment) answer their failure road and log the reason instead of throwing.
// - State lives in statics until the process exits; ResetForTesting puts every field back to
//   its value at class initialisation (ServerTime: the device's UTC time of that moment).
// - Callbacks given by callers are kept by value inside the request's handlers, so overlapping
//   calls never mix their answers. The awaitable routines keep their flags in the coroutine
//   frame; handlers reach them through a shared flag block, so an answer that arrives after
//   the frame was freed (engine torn down) touches nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/task.h"

namespace brenvik::backend_client {
struct BackendError;
struct EntityKey;
struct PlayerProfileModel;
struct UserDataRecord;
struct ExecuteCloudScriptRequest;
struct ExecuteCloudScriptResult;
enum class ContinentCode;
class BackendCall;
}  // namespace brenvik::backend_client

// See the notes at the top of this file. No instances.
class PlayFabManager {
 public:
  using BackendError = brenvik::backend_client::BackendError;
  using EntityKey = brenvik::backend_client::EntityKey;
  using PlayerProfileModel = brenvik::backend_client::PlayerProfileModel;
  using UserDataRecord = brenvik::backend_client::UserDataRecord;
  using ContinentCode = brenvik::backend_client::ContinentCode;
  using UtcTime = std::chrono::system_clock::time_point;

  using StringMap = std::map<std::string, std::string>;
  using UserDataMap = std::map<std::string, UserDataRecord>;
  using KeyList = std::vector<std::string>;

  using Action = std::function<void()>;
  using ErrorAction = std::function<void(const BackendError& error)>;
  using FlagAction = std::function<void(bool flag)>;
  // The title data: the object held in TitleData, or null.
  using RemoteConfigAction = std::function<void(std::shared_ptr<StringMap> titleData)>;
  using UserDataAction = std::function<void(const std::optional<UserDataMap>& data)>;
  using PublisherDataAction = std::function<void(const std::optional<StringMap>& data)>;
  using ScriptSuccess =
      std::function<void(const brenvik::backend_client::ExecuteCloudScriptResult& result)>;

  PlayFabManager() = delete;

  // --- Shared state (public fields) ---

  // Entity key of the last player login that succeeded; absent before it.
  static std::optional<EntityKey> PlayFabEntityKey;
  // Backend-side name and local path of the upload in progress; "" at first.
  static inline std::string ActiveUploadFileName;
  static inline std::string SrcUploadFileName;
  // A player login (the device's own or the re-binding's old account) succeeded in this run.
  // Never cleared.
  static inline bool IsLoggedIn = false;
  // A server-time answer was handled in this run. Never cleared.
  static inline bool ServerTimeVeryfied = false;
  // The backend's time when its answer was handled, or the device's UTC time after a failure;
  // the device's UTC time at class initialisation until then.
  static UtcTime ServerTime;
  // The title data of the last fetch that carried a map; null before it.
  static inline std::shared_ptr<StringMap> TitleData;
  // This launch is the first one; written by the loading screen, never by this class.
  static inline bool IsFirstOpen = false;
  // Entity key of the system user after the re-binding's sign-in; absent before it.
  static std::optional<EntityKey> SystemPlayFabEntityKey;

  // --- Player login ---

  // Applies the player title's settings, runs CheckAndBindThisDeviceAdId and then the device
  // login. At most one of the callbacks runs, once, on the main thread, normally after Login
  // returned; exactly one when the backend answers every request. Either may be empty.
  static void Login(Action onSuccess, ErrorAction onFailed);

  // The advertising-identifier re-binding. `callBack` is required (an empty one fails the task
  // when the routine reaches it) and runs exactly once on every normal road, before the task
  // completes. The task's flag: true when this run linked the device to an older account.
  static brenvik::engine::Task<bool> CheckAndBindThisDeviceAdId(Action callBack);

  // The device's advertising identifier, or empty text when it cannot be had. Never throws.
  static std::string GetAndroidAdvertiserId();

  // --- Start-up events and title data ---

  // While a player is logged in, sends the player event "LoadingStep" {"SubName": name} and
  // logs its answer; otherwise does nothing. Never fails to the caller.
  static void TrackLoadEvent(const std::string& subEventName);

  // Fetches all title data. `callback` (may be empty) gets, once: null before the call returns
  // when no player is logged in; null on an error or an answer without a map; otherwise the
  // answered map, which is then also TitleData (the same object). Integer-valued entries are
  // mirrored into the stored preferences under their own keys.
  static void GetRemoteConfig(RemoteConfigAction callback);

  // Runs a named server function through the backend client, as the signed-in identity. The
  // answer comes through one of the callbacks (either may be empty) in a later frame. Throws
  // brenvik::backend_client::NotSignedInError when the client holds no identity, and
  // std::logic_error without an environment.
  static brenvik::backend_client::BackendCall ExecuteCloudScript(
      const brenvik::backend_client::ExecuteCloudScriptRequest& request, ScriptSuccess onSuccess,
      ErrorAction onFailed);

  // --- Server time and player profile ---

  // The profile of the last successful profile answer (locations only), or nothing.
  static std::optional<PlayerProfileModel> GetPlayerProfile();
  // Country code of the profile's first location ("US"), or nothing.
  static std::optional<std::string> GetCountryCode();
  // Continent code of the profile's first location, or nothing.
  static std::optional<ContinentCode> GetContinentCode();
  // Requests the backend's time into ServerTime (and ServerTimeVeryfied). No check of its own:
  // throws NotSignedInError when the client holds no identity, nothing changed.
  static void GetServerTimeUtc();

  // --- Advertising-identifier record on the second title ---

  // One attempt, on the environment's second-title client: signs the system user in there
  // unless that client already holds its identity, and writes the entity object named by the
  // advertising identifier holding {"deviceId": device id} on the system user's entity of the
  // second title. True when the write was accepted. The facade's own client, its title and the
  // player's identity are not touched, nor are SystemUserLogin and the system user's fields
  // (those belong to the re-binding's sign-in on the player title).
  static brenvik::engine::Task<bool> RecordGoogleAdId2PlayFab();
  // Repeats attempts, 1000 ms apart, until one is accepted. Returns when the first attempt
  // first pauses; gives nothing to wait on.
  static void RecordGoogleAdId2PlayFabLoop();

  // --- Player data, publisher data, display name, contact e-mail ---

  // Sets the display name. `callback` is required; it runs exactly once (false at once while
  // logged out).
  static void BindNakamaFriendTag(const std::string& UserID, FlagAction callback);
  // Writes player data entries. `userData` may be absent; `callback` may be empty.
  static void SetUserData(const std::optional<StringMap>& userData, FlagAction callback);
  // Reads all player data of the logged-in player. `callback` may be empty.
  static void GetUserData(UserDataAction callback);
  // Removes player data keys. `keysToRemove` may be absent; `callback` may be empty.
  static void DeleteUserData(const std::optional<KeyList>& keysToRemove, FlagAction callback);
  // Adds or updates the contact e-mail address. No guard: throws NotSignedInError when the
  // client holds no identity.
  static void LinkEmail(const std::string& emailAddress, Action onSuccess, Action onFailed);
  // Reads the player's publisher data, flattened to text values.
  static void ClientGetUserPublisherData(PublisherDataAction onSuccess, Action onFailed);
  // Writes publisher data (public permission): entries of `dic`, removal of `delectKeyList`.
  // No guard: throws NotSignedInError when the client holds no identity.
  static void ClientSetUserPublisherData(const std::optional<StringMap>& dic,
                                         const std::optional<KeyList>& delectKeyList);

  // --- Entity file upload ---

  // Uploads the gzip stream of the local file `srcFile` as the entity file `fileName` of the
  // logged-in player. Fire and forget: the outcome shows only in the log. Logged out: nothing.
  // The file is read when the backend answers the begin step. A begin answered with 1350 (an
  // upload already pending) aborts that name and starts again, at most five times in a row;
  // the sixth 1350 is logged like any other begin failure.
  static void UploadFile(const std::string& srcFile, const std::string& fileName);
  // The gzip stream (RFC 1952: deflate level 6, mtime 0, no name) of `bytes`; empty input gives an
  // empty result. Throws brenvik::codec::CodecError (a std::runtime_error) when gzip fails.
  static std::vector<std::uint8_t> CompressBytes(std::span<const std::uint8_t> bytes);

  // --- Test seams ---

  // Puts every field back to its class-initialisation value.
  static void ResetForTesting();
  static const std::optional<std::string>& PlayfabIDForTesting();
  static bool SystemUserLoginForTesting();
  static const std::string& SystemPlayfabIDForTesting();
  // Sets mPlayfabID (tests of the guards that read it).
  static void SetPlayfabIDForTesting(std::optional<std::string> id);

 private:
  struct Internal;  // the handlers and routines of the cpp
  friend struct Internal;

  static void GetPlayerProfile(const std::optional<std::string>& playFabId);
  static void OnGetTimeFailed(const BackendError& error);

  static std::optional<PlayerProfileModel> mPlayerProfile;
  static inline std::optional<std::string> mPlayfabID;
  static inline bool SystemUserLogin = false;
  static inline std::string SystemPlayfabID;
};
