// Copyright 2026 The Brenvik Authors.
#pragma once

// Typed requests and results of the hosted backend's operations (BackendClient in
// backend_client.h sends them). Fields keep the backend's wire names (PascalCase), so a model
// reads like the JSON it becomes.
//
// Conventions
//   - std::optional marks a field that may be left out of a request, or that an answer may lack.
//     An unset optional request field is not sent; a set one is sent, also when it holds an
//     empty map or list (`CustomTags: {}`).
//   - A value that may be the JSON null is an optional inside the container:
//     `UpdateUserDataRequest::Data` maps a key to std::optional<std::string>, and a key that
//     maps to std::nullopt is sent as `"key": null` (which deletes it on the backend).
//   - Fields without std::optional in a result are required answer fields: an answer that lacks
//     one, or gives one of the wrong type, is reported as a MalformedResponse error (-2) instead
//     of a success. An optional answer field that is present but null counts as absent; one of
//     the wrong type is malformed as well.
//   - Times are UTC time points. Answers may carry "2024-05-01T10:00:00Z" or fractional seconds
//     ("...59.999Z", up to nanoseconds; more digits are cut) and a "+HH:MM" zone.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenvik::backend_client {

using UtcTime = std::chrono::system_clock::time_point;
using CustomTagMap = std::map<std::string, std::string>;

// An entity of the entity APIs: its identifier and type ("title_player_account").
struct EntityKey {
  std::string Id{};
  std::string Type{};
  bool operator==(const EntityKey&) const = default;
};

enum class UserDataPermission { kPrivate = 0, kPublic = 1 };
// "Private", "Public".
std::string_view UserDataPermissionName(UserDataPermission permission);

// Continents, in the backend's order (the numbers are the enumeration's values).
enum class ContinentCode { kAF = 0, kAN = 1, kAS = 2, kEU = 3, kNA = 4, kOC = 5, kSA = 6 };
// "AF" ... "SA".
std::string_view ContinentCodeName(ContinentCode code);
// The code named by `name` ("EU"), or nullopt for any other text.
std::optional<ContinentCode> ParseContinentCode(std::string_view name);

enum class CloudScriptRevisionOption { kLive = 0, kLatest = 1, kSpecific = 2 };

// --- Login and identity -------------------------------------------------------------------------

// Client/LoginWithCustomID. The title identifier is taken from the client's settings.
struct LoginWithCustomIDRequest {
  std::string CustomId{};
  std::optional<bool> CreateAccount{};
};

struct EntityTokenResponse {
  std::string EntityToken{};  // secret: never log it
  std::optional<UtcTime> TokenExpiration{};
  EntityKey Entity{};
};

struct LoginResult {
  std::string PlayFabId{};
  std::string SessionTicket{};  // secret: never log it
  EntityTokenResponse EntityToken{};
  bool NewlyCreated = false;  // false when the answer does not say
  std::optional<UtcTime> LastLoginTime{};
};

// Client/LinkCustomID.
struct LinkCustomIDRequest {
  std::string CustomId{};
  std::optional<bool> ForceLink{};
  std::optional<CustomTagMap> CustomTags{};
};
struct LinkCustomIDResult {};

// --- Player data and publisher data
// ---------------------------------------------------------------

struct UserDataRecord {
  std::string Value{};
  std::optional<UtcTime> LastUpdated{};
  std::optional<UserDataPermission> Permission{};
};

// Client/GetUserData and Client/GetUserPublisherData.
struct GetUserDataRequest {
  std::optional<std::string> PlayFabId{};          // unset: the signed-in player
  std::optional<std::vector<std::string>> Keys{};  // unset: all keys
  std::optional<std::int64_t> IfChangedFromDataVersion{};
};
struct GetUserDataResult {
  // Unset when the answer carries no data map; an empty map when it carries an empty one.
  // Requested keys that do not exist are simply missing.
  std::optional<std::map<std::string, UserDataRecord>> Data{};
  std::optional<std::int64_t> DataVersion{};
};
using GetUserPublisherDataRequest = GetUserDataRequest;
using GetUserPublisherDataResult = GetUserDataResult;

// Client/UpdateUserData and Client/UpdateUserPublisherData.
struct UpdateUserDataRequest {
  // A key mapped to std::nullopt is sent as null, which deletes the key.
  std::optional<std::map<std::string, std::optional<std::string>>> Data{};
  std::optional<std::vector<std::string>> KeysToRemove{};
  std::optional<UserDataPermission> Permission{};
  std::optional<CustomTagMap> CustomTags{};
};
struct UpdateUserDataResult {
  std::optional<std::int64_t> DataVersion{};
};
using UpdateUserPublisherDataRequest = UpdateUserDataRequest;
using UpdateUserPublisherDataResult = UpdateUserDataResult;

// --- Title data, server functions, profile, time
// ---------------------------------------------------

// Client/GetTitleData.
struct GetTitleDataRequest {
  std::optional<std::vector<std::string>> Keys{};  // unset: all keys
  std::optional<std::string> OverrideLabel{};
};
struct GetTitleDataResult {
  // Unset when the answer carries no map; an empty map when it carries an empty one.
  std::optional<std::map<std::string, std::string>> Data{};
};

// Client/ExecuteCloudScript.
struct ExecuteCloudScriptRequest {
  std::string FunctionName{};
  // Unset: not sent. Set to a JSON null: sent as null.
  std::optional<nlohmann::json> FunctionParameter{};
  std::optional<bool> GeneratePlayStreamEvent{};
  std::optional<CloudScriptRevisionOption> RevisionSelection{};
  std::optional<std::int64_t> SpecificRevision{};
  std::optional<CustomTagMap> CustomTags{};
};
// A failure inside the server function: the call itself succeeded.
struct ScriptExecutionError {
  std::optional<std::string> Error{};
  std::optional<std::string> Message{};
  std::optional<std::string> StackTrace{};
};
struct ExecuteCloudScriptResult {
  std::optional<std::string> FunctionName{};
  // Unset when the answer has no FunctionResult member; a JSON null when the member is null.
  // Otherwise the value as the function returned it: object, array, text, number or boolean.
  std::optional<nlohmann::json> FunctionResult{};
  std::optional<ScriptExecutionError> Error{};  // set when the function failed
  std::optional<nlohmann::json> Logs{};
  std::optional<std::int64_t> Revision{};
  std::optional<double> ExecutionTimeSeconds{};
};

// Client/GetPlayerProfile. Each flag switches one part of the profile on; false ones are sent
// as false.
struct PlayerProfileViewConstraints {
  bool ShowLocations = false;
  bool ShowDisplayName = false;
  bool ShowAvatarUrl = false;
  bool ShowStatistics = false;
  bool ShowTags = false;
  bool ShowLinkedAccounts = false;
  bool ShowContactEmailAddresses = false;
};
struct GetPlayerProfileRequest {
  std::optional<std::string> PlayFabId{};  // unset: the signed-in player
  std::optional<PlayerProfileViewConstraints> ProfileConstraints{};
};
struct LocationModel {
  // Unset when absent, null, or a name outside the seven codes.
  std::optional<backend_client::ContinentCode> ContinentCode{};
  // ISO 3166-1 alpha-2 ("US") as the backend sends it; unset when absent or null.
  std::optional<std::string> CountryCode{};
  std::optional<std::string> City{};
  std::optional<double> Latitude{};
  std::optional<double> Longitude{};
};
struct PlayerProfileModel {
  std::optional<std::string> PlayerId{};
  std::optional<std::string> TitleId{};
  std::optional<std::string> PublisherId{};
  std::optional<std::string> DisplayName{};
  // Unset when the profile carries no location list (the part was not asked for).
  std::optional<std::vector<LocationModel>> Locations{};
};
struct GetPlayerProfileResult {
  std::optional<PlayerProfileModel> PlayerProfile{};  // unset for a player without a profile
};

// Client/GetTime.
struct GetTimeRequest {};
struct GetTimeResult {
  UtcTime Time{};
};

// --- Display name, contact e-mail, events
// ---------------------------------------------------------

// Client/UpdateUserTitleDisplayName.
struct UpdateUserTitleDisplayNameRequest {
  std::string DisplayName{};
  std::optional<CustomTagMap> CustomTags{};
};
struct UpdateUserTitleDisplayNameResult {
  std::string DisplayName{};  // the name now in effect
};

// Client/AddOrUpdateContactEmail.
struct AddOrUpdateContactEmailRequest {
  std::string EmailAddress{};
  std::optional<CustomTagMap> CustomTags{};
};
struct AddOrUpdateContactEmailResult {};

// Client/WritePlayerEvent.
struct WritePlayerEventRequest {
  std::string EventName{};
  // A JSON object of name -> value; unset: not sent. A value that is not an object is refused
  // with InvalidParams before anything is sent.
  std::optional<nlohmann::json> Body{};
  std::optional<UtcTime> Timestamp{};
  std::optional<CustomTagMap> CustomTags{};
};
struct WritePlayerEventResult {
  std::optional<std::string> EventId{};
};

// --- Entity objects and files
// ---------------------------------------------------------------------

struct SetObject {
  std::string ObjectName{};
  std::optional<nlohmann::json> DataObject{};  // a JSON object
  std::optional<std::string> EscapedDataObject{};
  std::optional<bool> DeleteObject{};
};
// Object/SetObjects.
struct SetObjectsRequest {
  EntityKey Entity{};
  std::vector<SetObject> Objects{};
  std::optional<std::int64_t> ExpectedProfileVersion{};
  std::optional<CustomTagMap> CustomTags{};
};
struct SetObjectInfo {
  std::optional<std::string> ObjectName{};
  std::optional<std::string> SetResult{};  // "Created", "Updated", "Deleted", "None"
  std::optional<std::string> OperationReason{};
};
struct SetObjectsResult {
  std::int64_t ProfileVersion = 0;          // the entity's new profile version
  std::vector<SetObjectInfo> SetResults{};  // empty when the answer has none
};

// File/InitiateFileUploads.
struct InitiateFileUploadsRequest {
  EntityKey Entity{};
  std::vector<std::string> FileNames{};
  std::optional<std::int64_t> ProfileVersion{};
  std::optional<CustomTagMap> CustomTags{};
};
struct UploadDetails {
  std::optional<std::string> FileName{};
  std::string UploadUrl{};  // secret while it is usable: never log it
};
struct InitiateFileUploadsResult {
  std::optional<EntityKey> Entity{};
  std::optional<std::int64_t> ProfileVersion{};
  // Unset when the answer carries no list; an empty list when it carries an empty one.
  std::optional<std::vector<backend_client::UploadDetails>> UploadDetails{};
};

// File/FinalizeFileUploads.
struct FinalizeFileUploadsRequest {
  EntityKey Entity{};
  std::vector<std::string> FileNames{};
  std::int64_t ProfileVersion = 0;  // always sent; 0 asks for no version check
  std::optional<CustomTagMap> CustomTags{};
};
struct FinalizeFileUploadsResult {
  std::optional<EntityKey> Entity{};
  std::optional<std::int64_t> ProfileVersion{};
};

// File/AbortFileUploads.
struct AbortFileUploadsRequest {
  EntityKey Entity{};
  std::vector<std::string> FileNames{};
  std::optional<std::int64_t> ProfileVersion{};
  std::optional<CustomTagMap> CustomTags{};
};
struct AbortFileUploadsResult {
  std::optional<EntityKey> Entity{};
  std::optional<std::int64_t> ProfileVersion{};
};

}  // namespace brenvik::backend_client
