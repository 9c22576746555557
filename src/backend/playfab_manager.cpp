// Copyright 2026 The Brenvik Authors.
#include "backend/playfab_manager.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend/playfab_environment.h"
#include "platform/backend_client/backend_client.h"
#include "platform/backend_client/backend_error.h"
#include "platform/backend_client/backend_models.h"
#include "platform/codec/gzip.h"
#include "platform/engine/advertising_id.h"
#include "platform/engine/application.h"
#include "platform/engine/culture.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread.h"
#include "platform/engine/preferences.h"

namespace bc = brenvik::backend_client;
using brenvik::engine::Delay;
using brenvik::engine::Log;
using brenvik::engine::PlayerPrefs;
using brenvik::engine::Task;

// Signs the player in, re-binds a device to its older account, and sends the data, event,
// configuration, time and upload requests, keeping answers in static members. Login selects the
// player title and starts CheckAndBindThisDeviceAdId, whose callback does the device login unless
// the older account is already signed in. Requests share one client, so its selected title and
// identity depend on which routine ran last. Awaitable routines poll an AnswerFlags object that
// the request handlers set; the other operations answer through callbacks. The static members
// outlive an environment, so IsLoggedIn can be true while the client has no identity.
std::optional<PlayFabManager::EntityKey> PlayFabManager::PlayFabEntityKey;
std::optional<PlayFabManager::EntityKey> PlayFabManager::SystemPlayFabEntityKey;
PlayFabManager::UtcTime PlayFabManager::ServerTime = std::chrono::system_clock::now();
std::optional<PlayFabManager::PlayerProfileModel> PlayFabManager::mPlayerProfile;

namespace {

// Interval at which waiting routines look for an answer, so an answer can be noticed about this
// much late.
constexpr auto kAnswerPause = std::chrono::milliseconds(100);
constexpr auto kLoopPause = std::chrono::milliseconds(1000);
constexpr auto kRequestTimeoutSetting = std::chrono::milliseconds(2000);
// Preference that carries the re-binding across runs: set to 1 after a successful link, then read
// after a later system user sign-in to delete the used lookup entry, and set back to 0.
constexpr const char* kBindSuccessKey = "adid_account_bind_succ";
// A backend answer to a begin step while another file operation is pending on the entity.
constexpr int kEntityFileOperationPending = 1350;
// Abort-and-restart cycles one upload may run when the backend keeps answering 1350 after
// successful aborts; the last 1350 is then logged like any other begin failure.
constexpr int kMaxUploadRestarts = 5;

// The answered and succeeded flags of one request of an awaitable routine. Shared with the
// request's handlers, so an answer after the routine was freed writes only here.
struct AnswerFlags {
  // WaitForAnswer looks at `finished` alone, and `succeeded` has meaning only after it. A failure
  // handler must therefore set `finished` too, or its routine waits forever.
  bool finished = false;
  bool succeeded = false;
};

// Looked up anew for each request, so no reference to the client of a destroyed environment is
// kept. Throws std::logic_error when none is installed.
bc::BackendClient& Client() { return PlayFabEnvironment::Require().client(); }

bc::BackendClient& SecondTitleClient() {
  return PlayFabEnvironment::Require().second_title_client();
}

// Points `client` at `title_id` with the engine's web-request transport. The time-out setting
// is kept for the other transport; this one does not apply it.
void ApplyClientSettings(bc::BackendClient& client, const std::string& title_id) {
  bc::BackendSettings& settings = client.Settings();
  settings.title_id = title_id;
  settings.transport = bc::Transport::kEngineWebRequest;
  settings.request_timeout = kRequestTimeoutSetting;
}

// Polls with no time limit of its own. The pointer is taken by value so that the coroutine frame
// keeps the flags alive across each pause.
Task<void> WaitForAnswer(std::shared_ptr<AnswerFlags> flags) {
  while (!flags->finished) co_await Delay(kAnswerPause);
}

// A custom identifier is a login credential: a log line shows only its last four characters.
// An empty one stays empty, so the line still tells an empty entry.
std::string Redacted(const std::string& identifier) {
  if (identifier.empty()) return identifier;
  // Up to eight characters are hidden whole, since four of them would be half or more: "abcdefgh"
  // gives "***", "abcdefghi" gives "***fghi".
  if (identifier.size() <= 8) return "***";
  return "***" + identifier.substr(identifier.size() - 4);
}

// An unset key becomes a default-made one instead of an error, so callers that need a real key
// must check first, as RecordGoogleAdId2PlayFab does.
bc::EntityKey CopyOf(const std::optional<bc::EntityKey>& key) {
  return key ? bc::EntityKey{key->Id, key->Type} : bc::EntityKey{};
}

}  // namespace

// The routines and handlers that need the private state.
struct PlayFabManager::Internal {
  static void DeviceLogin(const Action& onSuccess, const ErrorAction& onFailed) {
    // Also the way a re-bound device gets its success: the older-account login has already set
    // IsLoggedIn, and a second login here would replace that session with the device's own.
    if (IsLoggedIn) {
      if (onSuccess) onSuccess();
      return;
    }
    bc::LoginWithCustomIDRequest request;
    request.CustomId = brenvik::engine::SystemInfo::deviceUniqueIdentifier();
    // Lets a device without an account get one on its first login.
    request.CreateAccount = true;
    Client().LoginWithCustomID(
        request,
        [onSuccess](const bc::LoginResult& result) {
          Log::Info("Playfab Login completed PlayFabId : " + result.PlayFabId);
          // The login state is complete before onSuccess runs, so that callback can already use
          // operations that check IsLoggedIn or need the player's id.
          IsLoggedIn = true;
          mPlayfabID = result.PlayFabId;
          PlayFabEntityKey = result.EntityToken.Entity;
          if (onSuccess) onSuccess();
          // Both requests go out after onSuccess, so the callback must not count on a fresh
          // profile or server time.
          PlayFabManager::GetPlayerProfile(std::optional<std::string>(result.PlayFabId));
          GetServerTimeUtc();
        },
        [onFailed](const bc::BackendError& error) {
          Log::Info("Playfab Login failed : " + error.ErrorMessage);
          Log::Error(error.Report());
          if (onFailed) onFailed(error);
          // Without a login no time request follows, so the handler for failed time requests puts
          // ServerTime on the device clock here.
          OnGetTimeFailed(error);
        });
  }

  // Signs the system user in through `client`, on the title it is set to; the flags tell the
  // answer. With `keep_in_facade` the sign-in is the facade's (SystemUserLogin and the system
  // user's fields); the record's sign-in on the second title lives in its own client only.
  static std::shared_ptr<AnswerFlags> SystemUserSignIn(bc::BackendClient& client,
                                                       bool keep_in_facade) {
    auto flags = std::make_shared<AnswerFlags>();
    bc::LoginWithCustomIDRequest request;
    request.CustomId = PlayFabEnvironment::Require().settings().SystemUserDeviceId;
    request.CreateAccount = true;
    client.LoginWithCustomID(
        request,
        [flags, keep_in_facade](const bc::LoginResult& result) {
          Log::Info("Playfab Login completed PlayFabId : " + result.PlayFabId);
          if (keep_in_facade) {
            SystemUserLogin = true;
            SystemPlayfabID = result.PlayFabId;
            SystemPlayFabEntityKey = result.EntityToken.Entity;
          }
          flags->finished = true;
          flags->succeeded = true;
        },
        [flags](const bc::BackendError&) {
          flags->finished = true;
          flags->succeeded = false;
        });
    return flags;
  }

  static void SendTableDeletion(const std::string& adId1) {
    bc::UpdateUserDataRequest request;
    // An entry without a value tells the backend to remove that key from the player data.
    request.Data = std::map<std::string, std::optional<std::string>>{{adId1, std::nullopt}};
    Client().UpdateUserData(
        request,
        [adId1](const bc::UpdateUserDataResult&) {
          Log::Info("Delete Suc! AdId to DeviceId Data:" + adId1);
        },
        [adId1](const bc::BackendError& error) {
          Log::Info("Delete Fail! AdId to DeviceId Data:" + adId1);
          Log::Info(error.Report());
        });
  }

  static Task<void> RecordLoop() {
    // Tries until a write succeeds, without a limit on attempts. The pause follows each attempt,
    // the successful one included, so the loop ends about a second after its success.
    bool suc = false;
    while (!suc) {
      suc = co_await RecordGoogleAdId2PlayFab();
      co_await Delay(kLoopPause);
    }
  }

  static void OnGetTimeSuccess(const bc::GetTimeResult& timeResult) {
    ServerTimeVeryfied = true;
    ServerTime = timeResult.Time;
    Log::Info("Playfab Server time: " +
              brenvik::engine::CultureInfo::Current().FormatGeneralDateTime(timeResult.Time));
  }

  // --- Upload steps ---

  static void StartUpload(const std::string& srcFile, const std::string& fileName, int restarts) {
    // Ends without a log line or an answer; the caller is not told that nothing was uploaded.
    if (!IsLoggedIn) return;
    // The later steps read both names from these members instead of carrying them along, so the
    // members describe one upload at a time.
    SrcUploadFileName = srcFile;
    ActiveUploadFileName = fileName;
    bc::InitiateFileUploadsRequest request;
    request.Entity = CopyOf(PlayFabEntityKey);
    request.FileNames = {ActiveUploadFileName};
    try {
      Client().InitiateFileUploads(
          request,
          [](const bc::InitiateFileUploadsResult& response) { OnInitFileUpload(response); },
          [restarts](const bc::BackendError& error) { OnInitFailed(error, restarts); });
    } catch (const bc::NotSignedInError& e) {
      Log::Error(e.what());  // the upload never reaches its caller as a failure
    }
  }

  static void OnInitFileUpload(const bc::InitiateFileUploadsResult& response) {
    // The file is read only now, after the begin step has succeeded, so the upload holds its
    // content at this moment. An empty file compresses to an empty result and is sent as zero
    // bytes.
    try {
      std::optional<std::vector<std::uint8_t>> bytes =
          brenvik::engine::file::ReadAllBytes(SrcUploadFileName);
      if (!bytes) throw std::runtime_error("the file cannot be read");
      // Shared because the transfer outlasts this function: the success handler captures the
      // pointer without using it, which keeps the bytes alive as long as the handler exists.
      auto payload = std::make_shared<std::vector<std::uint8_t>>(CompressBytes(*bytes));
      if (!response.UploadDetails || response.UploadDetails->empty()) {
        throw std::runtime_error("the begin answer holds no upload address");
      }
      // The begin request named a single file, so the first entry is the one that belongs to it.
      const std::string& url = response.UploadDetails->front().UploadUrl;
      Client().HttpPut(
          url, *payload, [payload](const std::string& data) { FinalizeUpload(data); },
          [](const std::string& error_text) { Log::Info(error_text); });
    } catch (const std::exception&) {
      // Dropped without a log line: the upload ends after its begin step.
    }
  }

  static void FinalizeUpload(const std::string& /*data*/) {
    // Repeats the entity and file name of the begin step; the backend holds the sent bytes as
    // pending until this request completes the upload.
    bc::FinalizeFileUploadsRequest request;
    request.Entity = CopyOf(PlayFabEntityKey);
    request.FileNames = {ActiveUploadFileName};
    Client().FinalizeFileUploads(
        request, [](const bc::FinalizeFileUploadsResult&) { OnUploadSuccess(); },
        [](const bc::BackendError& error) { OnSharedFailure(error); });
  }

  static void OnUploadSuccess() { Log::Info("File upload success: " + ActiveUploadFileName); }

  static void OnInitFailed(const bc::BackendError& error, int restarts) {
    // The count starts at 0 and grows with each restart. Pending answers at counts 0 to 4 lead to
    // an abort and a new begin step, the one at 5 is logged, so one upload sends at most six begin
    // requests.
    if (error.ErrorCode != kEntityFileOperationPending || restarts >= kMaxUploadRestarts) {
      OnSharedFailure(error);
      return;
    }
    bc::AbortFileUploadsRequest request;
    request.Entity = CopyOf(PlayFabEntityKey);
    request.FileNames = {ActiveUploadFileName};
    Client().AbortFileUploads(
        request,
        [restarts](const bc::AbortFileUploadsResult&) {
          // Reached only after a successful abort; a failed one is logged and ends the upload. The
          // members are passed by reference and assigned to themselves in StartUpload, which
          // std::string allows.
          StartUpload(SrcUploadFileName, ActiveUploadFileName, restarts + 1);
        },
        [](const bc::BackendError& abort_error) { OnSharedFailure(abort_error); });
  }

  static void OnSharedFailure(const bc::BackendError& error) { Log::Error(error.Report()); }
};

// --- Player login -------------------------------------------------------------------------------

void PlayFabManager::Login(Action onSuccess, ErrorAction onFailed) {
  BRENVIK_DCHECK_MAIN_THREAD();
  ApplyClientSettings(Client(), PlayFabEnvironment::Require().settings().TitleId);
  // The task is dropped: neither its flag nor a failure it ends with is observed.
  Task<bool> rebinding = CheckAndBindThisDeviceAdId(
      [onSuccess = std::move(onSuccess), onFailed = std::move(onFailed)] {
        Internal::DeviceLogin(onSuccess, onFailed);
      });
  (void)rebinding;
}

Task<bool> PlayFabManager::CheckAndBindThisDeviceAdId(Action callBack) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (!SystemUserLogin) {
    std::shared_ptr<AnswerFlags> login =
        Internal::SystemUserSignIn(Client(), /*keep_in_facade=*/true);
    co_await WaitForAnswer(login);
    if (!login->succeeded) {
      callBack();
      co_return false;
    }
    if (PlayerPrefs::GetInt(kBindSuccessKey, 0) == 1) {
      const std::string adId1 = GetAndroidAdvertiserId();
      if (adId1.empty()) {
        callBack();
        co_return false;
      }
      Internal::SendTableDeletion(adId1);  // not awaited
      PlayerPrefs::SetInt(kBindSuccessKey, 0);
    }
  }

  // Lookup of this device's advertising identifier in the system user's player data.
  auto lookup = std::make_shared<AnswerFlags>();
  auto deviceId = std::make_shared<std::string>();
  const std::string adId = GetAndroidAdvertiserId();
  if (adId.empty()) {
    callBack();
    co_return false;
  }
  Log::Info(" Playfab Before Got user data");
  bc::GetUserDataRequest lookup_request;
  lookup_request.PlayFabId = SystemPlayfabID;
  lookup_request.Keys = std::vector<std::string>{adId};
  Client().GetUserData(
      lookup_request,
      [lookup, deviceId, adId](const bc::GetUserDataResult& result) {
        Log::Info(" Playfab Got user data:");
        bool found = false;
        if (result.Data) {
          if (const auto entry = result.Data->find(adId); entry != result.Data->end()) {
            *deviceId = entry->second.Value;
            found = true;
          }
        }
        if (found) {
          Log::Info(" Playfab No AdId = > deviceid:" + Redacted(*deviceId));
        } else {
          Log::Info(" Playfab No Ad Id");
        }
        lookup->finished = true;
      },
      [lookup](const bc::BackendError&) {
        Log::Info(" Playfab Got user data:");
        lookup->finished = true;
      });
  co_await WaitForAnswer(lookup);
  if (deviceId->empty()) {
    callBack();
    co_return false;
  }

  // Old-account login, without creating an account.
  auto old_login = std::make_shared<AnswerFlags>();
  try {
    bc::LoginWithCustomIDRequest request;
    request.CustomId = *deviceId;
    request.CreateAccount = false;
    Client().LoginWithCustomID(
        request,
        [old_login](const bc::LoginResult& result) {
          Log::Info("Old Playfab Login completed PlayFabId : " + result.PlayFabId);
          old_login->finished = true;
          old_login->succeeded = true;
          IsLoggedIn = true;
          mPlayfabID = result.PlayFabId;
          PlayFabEntityKey = result.EntityToken.Entity;
        },
        [old_login](const bc::BackendError&) {
          old_login->finished = true;
          old_login->succeeded = false;
        });
  } catch (const std::exception&) {
    old_login->finished = true;  // counts as an error answer, without a log line
    old_login->succeeded = false;
  }
  co_await WaitForAnswer(old_login);
  if (!old_login->succeeded) {
    callBack();
    co_return false;
  }

  // Forced link of the device's unique identifier to the older account.
  auto link = std::make_shared<AnswerFlags>();
  bc::LinkCustomIDRequest link_request;
  link_request.CustomId = brenvik::engine::SystemInfo::deviceUniqueIdentifier();
  link_request.ForceLink = true;
  Client().LinkCustomID(
      link_request,
      [link](const bc::LinkCustomIDResult&) {
        link->finished = true;
        link->succeeded = true;
      },
      [link](const bc::BackendError&) {
        link->finished = true;
        link->succeeded = false;
      });
  co_await WaitForAnswer(link);
  if (link->succeeded) {
    PlayerPrefs::SetInt(kBindSuccessKey, 1);
    callBack();
    co_return true;
  }
  callBack();
  co_return false;
}

std::string PlayFabManager::GetAndroidAdvertiserId() {
  // An exception and a missing value both come out as "", so the query cannot break a login.
  // CheckAndBindThisDeviceAdId takes that as no identifier.
  try {
    return brenvik::engine::AdvertisingId::Query().value_or(std::string());
  } catch (...) {
    return std::string();
  }
}

// --- Start-up events and title data -------------------------------------------------------------

void PlayFabManager::TrackLoadEvent(const std::string& subEventName) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // Events from before the login are dropped, not queued.
  if (!IsLoggedIn) return;
  bc::WritePlayerEventRequest request;
  request.EventName = "LoadingStep";
  // The doubled braces make an object, {"SubName": "..."}; single ones would make an array of two
  // texts.
  request.Body = nlohmann::json{{"SubName", subEventName}};
  try {
    Client().WritePlayerEvent(
        request,
        [subEventName](const bc::WritePlayerEventResult&) {
          Log::Info("[PlayfabAnalytics] TrackLoadEvent Success:" + subEventName);
        },
        [](const bc::BackendError& error) { Log::Error(error.Report()); });
  } catch (const bc::NotSignedInError& e) {
    Log::Error(e.what());  // never fails to the caller
  }
}

void PlayFabManager::GetRemoteConfig(RemoteConfigAction callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // A null answer covers each way to fail: no login, no data, an error answer and a client without
  // identity. The callback runs once in all of them.
  if (!IsLoggedIn) {
    if (callback) callback(nullptr);
    Log::Info("GetRemoteConfig failed : IsLoggedIn = false");
    return;
  }
  Log::Info("[AppUpdate] GetRemoteConfig start");
  try {
    Client().GetTitleData(
        bc::GetTitleDataRequest{},
        [callback](const bc::GetTitleDataResult& result) {
          if (!result.Data) {
            if (callback) callback(nullptr);
            return;
          }
          // Makes a new map for each answer, so maps handed out earlier keep their content. The
          // callback receives this same map, not a copy, and changes made through it show in
          // TitleData.
          TitleData = std::make_shared<StringMap>(*result.Data);
          const brenvik::engine::CultureInfo& culture = brenvik::engine::CultureInfo::Current();
          for (const auto& [key, value] : *TitleData) {
            // Values that parse as whole numbers are also stored as preferences under their own
            // key: "30" is saved as 30, while "abc" stays in TitleData alone. This happens before
            // the callback, which can therefore read the new preferences.
            if (const std::optional<std::int32_t> number = culture.TryParseInt32(value)) {
              PlayerPrefs::SetInt(key, *number);
            }
          }
          if (callback) callback(TitleData);
        },
        [callback](const bc::BackendError& error) {
          if (callback) callback(nullptr);
          Log::Error("GetRemoteConfig failed.");
          Log::Error(error.Report());
        });
  } catch (const bc::NotSignedInError& e) {
    // Logged in earlier, but the client holds no identity (a new environment): an error road.
    if (callback) callback(nullptr);
    Log::Error("GetRemoteConfig failed.");
    Log::Error(e.what());
  }
}

// Has neither a login check nor a catch, so what the client throws reaches the caller. The
// returned call object belongs to the caller.
bc::BackendCall PlayFabManager::ExecuteCloudScript(const bc::ExecuteCloudScriptRequest& request,
                                                   ScriptSuccess onSuccess, ErrorAction onFailed) {
  BRENVIK_DCHECK_MAIN_THREAD();
  return Client().ExecuteCloudScript(request, std::move(onSuccess), std::move(onFailed));
}

// --- Server time and player profile -------------------------------------------------------------

void PlayFabManager::GetPlayerProfile(const std::optional<std::string>& playFabId) {
  // Without an id nothing is sent, and the stored profile stays as it was.
  if (!playFabId || playFabId->empty()) return;
  bc::GetPlayerProfileRequest request;
  request.PlayFabId = *playFabId;
  bc::PlayerProfileViewConstraints constraints;
  // Locations have to be asked for; GetCountryCode and GetContinentCode have nothing to read
  // without them.
  constraints.ShowLocations = true;
  request.ProfileConstraints = constraints;
  Client().GetPlayerProfile(
      request,
      [](const bc::GetPlayerProfileResult& result) { mPlayerProfile = result.PlayerProfile; },
      [](const bc::BackendError& error) { Log::Error(error.Report()); });
}

std::optional<PlayFabManager::PlayerProfileModel> PlayFabManager::GetPlayerProfile() {
  return mPlayerProfile;
}

std::optional<std::string> PlayFabManager::GetCountryCode() {
  // The three tests run in this order because each makes the next access valid, and front() needs
  // at least one element. The code of the first location may itself be unset, which also gives
  // nullopt.
  if (!mPlayerProfile || !mPlayerProfile->Locations || mPlayerProfile->Locations->empty()) {
    return std::nullopt;
  }
  return mPlayerProfile->Locations->front().CountryCode;
}

std::optional<PlayFabManager::ContinentCode> PlayFabManager::GetContinentCode() {
  if (!mPlayerProfile || !mPlayerProfile->Locations || mPlayerProfile->Locations->empty()) {
    return std::nullopt;
  }
  return mPlayerProfile->Locations->front().ContinentCode;
}

// Does not check IsLoggedIn or catch what the client throws, so a call without an identity fails
// to its caller.
void PlayFabManager::GetServerTimeUtc() {
  BRENVIK_DCHECK_MAIN_THREAD();
  Client().GetTime(
      bc::GetTimeRequest{},
      [](const bc::GetTimeResult& result) { Internal::OnGetTimeSuccess(result); },
      [](const bc::BackendError& error) { OnGetTimeFailed(error); });
}

void PlayFabManager::OnGetTimeFailed(const BackendError& error) {
  // Leaves ServerTimeVeryfied alone, so that flag says that the server has answered before, not
  // that the latest request succeeded.
  ServerTime = std::chrono::system_clock::now();
  Log::Error("GetServerTimeUtc failed : " + error.Report());
}

// --- Advertising-identifier record on the second title ------------------------------------------

Task<bool> PlayFabManager::RecordGoogleAdId2PlayFab() {
  BRENVIK_DCHECK_MAIN_THREAD();
  // The record runs on a client of its own: the facade's client keeps the player title and the
  // player's identity, so player calls after the record go on as before. The client is looked
  // up again after every pause, as the environment may have gone meanwhile.
  ApplyClientSettings(SecondTitleClient(), PlayFabEnvironment::Require().settings().SecondTitleId);
  if (!SecondTitleClient().IsSignedIn()) {
    std::shared_ptr<AnswerFlags> login =
        Internal::SystemUserSignIn(SecondTitleClient(), /*keep_in_facade=*/false);
    co_await WaitForAnswer(login);
    if (!login->succeeded) co_return false;
  }
  const std::string adId = GetAndroidAdvertiserId();
  const std::optional<bc::SignedInAccount> system_user = SecondTitleClient().SignedIn();
  if (!system_user) throw std::logic_error("the system user is not signed in on the second title");
  bc::SetObject object;
  object.ObjectName = adId;
  object.DataObject =
      nlohmann::json{{"deviceId", brenvik::engine::SystemInfo::deviceUniqueIdentifier()}};
  bc::SetObjectsRequest request;
  request.Entity = bc::EntityKey{system_user->Entity.Id, system_user->Entity.Type};
  request.Objects = {std::move(object)};

  auto write = std::make_shared<AnswerFlags>();
  SecondTitleClient().SetObjects(
      request,
      [write](const bc::SetObjectsResult& result) {
        Log::Info("Write AdId Suc! :" + std::to_string(result.ProfileVersion));
        write->finished = true;
        write->succeeded = true;
      },
      [write](const bc::BackendError& error) {
        Log::Info("Write AdId Fail!:" + error.ErrorMessage);
        write->finished = true;
        write->succeeded = false;
      });
  co_await WaitForAnswer(write);
  co_return write->succeeded;
}

void PlayFabManager::RecordGoogleAdId2PlayFabLoop() {
  BRENVIK_DCHECK_MAIN_THREAD();
  Task<void> loop = Internal::RecordLoop();
  (void)loop;
}

// --- Player data, publisher data, display name, contact e-mail ----------------------------------

void PlayFabManager::BindNakamaFriendTag(const std::string& UserID, FlagAction callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // Checked before the login state, so a missing callback is noticed in a logged-out run as well.
  // After this point the callback can be called without a test.
  if (!callback) throw std::invalid_argument("BindNakamaFriendTag: callback is required");
  if (!IsLoggedIn) {
    callback(false);
    return;
  }
  bc::UpdateUserTitleDisplayNameRequest request;
  // The tag is stored as the player's display name on the title.
  request.DisplayName = UserID;
  try {
    Client().UpdateUserTitleDisplayName(
        request,
        [callback](const bc::UpdateUserTitleDisplayNameResult& result) {
          Log::Info("PlayfabAnalytics The player's display name is now: " + result.DisplayName);
          callback(true);
        },
        [callback](const bc::BackendError& error) {
          Log::Error(error.Report());
          callback(false);
        });
  } catch (const bc::NotSignedInError& e) {
    Log::Error(e.what());
    callback(false);
  }
}

namespace {

// The player data write of SetUserData and DeleteUserData, with their shared answers.
void SendUserDataWrite(const bc::UpdateUserDataRequest& request,
                       const PlayFabManager::FlagAction& callback) {
  // IsLoggedIn says only that some login succeeded earlier. The client may still refuse to send,
  // and the catch turns that into the same false answer as an error from the backend.
  try {
    Client().UpdateUserData(
        request,
        [callback](const bc::UpdateUserDataResult&) {
          if (callback) callback(true);
          Log::Info("Successfully updated user data");
        },
        [callback](const bc::BackendError& error) {
          if (callback) callback(false);
          Log::Info("Got error setting user data");
          Log::Info(error.Report());
        });
  } catch (const bc::NotSignedInError& e) {
    if (callback) callback(false);
    Log::Info("Got error setting user data");
    Log::Info(e.what());
  }
}

}  // namespace

void PlayFabManager::SetUserData(const std::optional<StringMap>& userData, FlagAction callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (!IsLoggedIn) {
    if (callback) callback(false);
    return;
  }
  // An unset and an empty map are both refused before a request is built, since there would be
  // nothing to write.
  if (!userData || userData->empty()) {
    Log::Error("userData is null or empty");
    if (callback) callback(false);
    return;
  }
  bc::UpdateUserDataRequest request;
  std::map<std::string, std::optional<std::string>> data;
  // Each value is wrapped as present. An entry without a value would delete its key, as
  // SendTableDeletion does on purpose.
  for (const auto& [key, value] : *userData) data.emplace(key, value);
  request.Data = std::move(data);
  SendUserDataWrite(request, callback);
}

void PlayFabManager::DeleteUserData(const std::optional<KeyList>& keysToRemove,
                                    FlagAction callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // All three cases answer false without a log line, so the caller cannot tell a missing login
  // from an empty list.
  if (!IsLoggedIn || !keysToRemove || keysToRemove->empty()) {
    if (callback) callback(false);
    return;
  }
  bc::UpdateUserDataRequest request;
  request.KeysToRemove = *keysToRemove;
  SendUserDataWrite(request, callback);
}

void PlayFabManager::GetUserData(UserDataAction callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // Tests the id instead of IsLoggedIn because the request needs it; both player login paths set
  // the two together.
  if (!mPlayfabID || mPlayfabID->empty()) {
    Log::Error("mPlayfabID is null or empty");
    if (callback) callback(std::nullopt);
    return;
  }
  bc::GetUserDataRequest request;
  request.PlayFabId = *mPlayfabID;
  try {
    Client().GetUserData(
        request,
        [callback](const bc::GetUserDataResult& result) {
          Log::Info("Got user data:");
          // Missing data becomes nullopt, whereas an empty map is passed on as it is and means
          // that the player has no entries.
          if (!result.Data) {
            Log::Info("No UserData found");
            if (callback) callback(std::nullopt);
            return;
          }
          if (callback) callback(result.Data);
        },
        [callback](const bc::BackendError& error) {
          Log::Info("Got error retrieving user data:");
          Log::Info(error.Report());
          if (callback) callback(std::nullopt);
        });
  } catch (const bc::NotSignedInError& e) {
    Log::Info("Got error retrieving user data:");
    Log::Info(e.what());
    if (callback) callback(std::nullopt);
  }
}

// Sends without a login check, and an exception from the client reaches the caller; onFailed
// reports error answers only.
void PlayFabManager::LinkEmail(const std::string& emailAddress, Action onSuccess, Action onFailed) {
  BRENVIK_DCHECK_MAIN_THREAD();
  bc::AddOrUpdateContactEmailRequest request;
  request.EmailAddress = emailAddress;
  // Sent as an empty map instead of being left unset.
  request.CustomTags = bc::CustomTagMap{};
  Client().AddOrUpdateContactEmail(
      request,
      [onSuccess](const bc::AddOrUpdateContactEmailResult&) {
        if (onSuccess) onSuccess();
      },
      [onFailed](const bc::BackendError& error) {
        if (onFailed) onFailed();
        Log::Error(error.Report());
      });
}

void PlayFabManager::ClientGetUserPublisherData(PublisherDataAction onSuccess, Action onFailed) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // The flag and the id are tested separately because the request below reads the id.
  if (!IsLoggedIn || !mPlayfabID || mPlayfabID->empty()) {
    if (onFailed) onFailed();
    return;
  }
  bc::GetUserPublisherDataRequest request;
  request.PlayFabId = *mPlayfabID;
  try {
    Client().GetUserPublisherData(
        request,
        [onSuccess](const bc::GetUserPublisherDataResult& result) {
          if (!onSuccess) return;
          if (!result.Data) {
            onSuccess(std::nullopt);
            return;
          }
          // Keeps only the value of each record, so callers get a plain map from key to text.
          StringMap flat;
          for (const auto& [key, record] : *result.Data) flat.emplace(key, record.Value);
          onSuccess(flat);
        },
        [onFailed](const bc::BackendError& error) {
          if (onFailed) onFailed();
          Log::Info(error.Report());
        });
  } catch (const bc::NotSignedInError& e) {
    if (onFailed) onFailed();
    Log::Info(e.what());
  }
}

void PlayFabManager::ClientSetUserPublisherData(const std::optional<StringMap>& dic,
                                                const std::optional<KeyList>& delectKeyList) {
  BRENVIK_DCHECK_MAIN_THREAD();
  bc::UpdateUserPublisherDataRequest request;
  // With no map the data field stays unset, so a call can delete keys without writing any; an
  // empty map is sent as present.
  if (dic) {
    std::map<std::string, std::optional<std::string>> data;
    for (const auto& [key, value] : *dic) data.emplace(key, value);
    request.Data = std::move(data);
  }
  request.KeysToRemove = delectKeyList;
  // Makes the written entries readable by other players, not just by their owner.
  request.Permission = bc::UserDataPermission::kPublic;
  Client().UpdateUserPublisherData(
      request,
      [](const bc::UpdateUserPublisherDataResult&) {
        Log::Info("交叉推广:上传其他游戏推广本游戏数据成功");
      },
      [](const bc::BackendError& error) { Log::Error(error.Report()); });
}

// --- Entity file upload -------------------------------------------------------------------------

void PlayFabManager::UploadFile(const std::string& srcFile, const std::string& fileName) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // Each call starts with a fresh restart count; only the abort handler raises it.
  Internal::StartUpload(srcFile, fileName, 0);
}

std::vector<std::uint8_t> PlayFabManager::CompressBytes(std::span<const std::uint8_t> bytes) {
  return brenvik::codec::GzipCompress(bytes);  // empty input: empty result, no member
}

// --- Test seams ---------------------------------------------------------------------------------

void PlayFabManager::ResetForTesting() {
  // Resets the static members alone. Requests still under way can write to them again, and stored
  // preferences such as the re-binding mark keep their values.
  PlayFabEntityKey.reset();
  ActiveUploadFileName.clear();
  SrcUploadFileName.clear();
  IsLoggedIn = false;
  mPlayerProfile.reset();
  mPlayfabID.reset();
  ServerTimeVeryfied = false;
  ServerTime = std::chrono::system_clock::now();
  TitleData.reset();
  IsFirstOpen = false;
  SystemUserLogin = false;
  SystemPlayfabID.clear();
  SystemPlayFabEntityKey.reset();
}

const std::optional<std::string>& PlayFabManager::PlayfabIDForTesting() { return mPlayfabID; }
bool PlayFabManager::SystemUserLoginForTesting() { return SystemUserLogin; }
const std::string& PlayFabManager::SystemPlayfabIDForTesting() { return SystemPlayfabID; }
// Sets the id without touching IsLoggedIn, so a test can reach the branches that check one but not
// the other.
void PlayFabManager::SetPlayfabIDForTesting(std::optional<std::string> id) {
  mPlayfabID = std::move(id);
}
