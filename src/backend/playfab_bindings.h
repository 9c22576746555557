// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

// Offers the backend facade to the game module as the table `PlayFabManager`. Each function
// calls the PlayFabManager operation of the same name; answers come through the Lua callbacks
// given, on the main thread, whenever the backend answers (callbacks may be nil unless noted).
//
// State (read-only functions, and one setter):
//   IsLoggedIn(), IsFirstOpen(), ServerTimeVeryfied()        -> boolean
//   SetIsFirstOpen(flag)
//   ServerTime()          -> UTC text "2026-03-05T14:07:09Z"
//   TitleData()           -> table of text to text, or nil
//   ActiveUploadFileName(), SrcUploadFileName()             -> text
// Login and re-binding:
//   Login(onSuccess, onFailed)        onSuccess(); onFailed(error)
//   CheckAndBindThisDeviceAdId(callBack, onResult)   callBack() required; onResult(flag), the
//                                     task's flag, when the routine ends normally
//   GetAndroidAdvertiserId()          -> text ("" when the device has none)
// Start-up events and title data:
//   TrackLoadEvent(subEventName)
//   GetRemoteConfig(callback)         callback(table of text to text, or nil)
// Server time and profile:
//   GetServerTimeUtc()                raises when the client holds no identity
//   GetPlayerProfile()                -> the profile as JSON text, or nil
//   GetCountryCode()                  -> "US", or nil
//   GetContinentCode()                -> "EU", or nil
// Record on the second title:
//   RecordGoogleAdId2PlayFab(onResult)   onResult(flag)
//   RecordGoogleAdId2PlayFabLoop()
// Player data, publisher data, display name, contact e-mail:
//   BindNakamaFriendTag(UserID, callback)   callback(flag) required
//   SetUserData(table or nil, callback)     callback(flag)
//   GetUserData(callback)                   callback(table of key to value text, or nil)
//   DeleteUserData(list or nil, callback)   callback(flag)
//   LinkEmail(emailAddress, onSuccess, onFailed)              raises without identity
//   ClientGetUserPublisherData(onSuccess, onFailed)           onSuccess(table or nil)
//   ClientSetUserPublisherData(table or nil, list or nil)     raises without identity
// Entity file upload:
//   UploadFile(srcFile, fileName)
//   CompressBytes(bytes)              -> the gzip stream of the string's bytes
//
// An error handed to onFailed is a table of text: Error, ErrorCode (decimal), ErrorMessage and
// Report. Arguments of the wrong kind raise a Lua error naming the function. A Lua callback that
// raises is logged at error level ("PlayFabManager: a Lua callback raised: ...") and the
// facade carries on. Register before the game module is loaded. Main thread only.
void RegisterPlayFabBindings(brenvik::runtime::Bindings& bindings);
