// Copyright 2026 The Brenvik Authors.
#pragma once

// Names of the hosted backend's wire format, shared by the backend client library and the local
// backend emulator so that both spell every path, header, field and error exactly alike.
//
// Field names are PascalCase as the backend spells them; envelope fields are lower case. Error
// codes keep their numbers for good (append new ones, never renumber). The format itself is
// described in docs/backend-emulator.md.

#include <string_view>

namespace brenvik::backend_client::wire {

// Operation groups and paths: every operation is `POST {base}/{Group}/{Method}`.
namespace group {
inline constexpr std::string_view kClient = "Client";
inline constexpr std::string_view kObject = "Object";
inline constexpr std::string_view kFile = "File";
}  // namespace group

namespace path {
inline constexpr std::string_view kLoginWithCustomId = "Client/LoginWithCustomID";
inline constexpr std::string_view kLinkCustomId = "Client/LinkCustomID";
inline constexpr std::string_view kGetUserData = "Client/GetUserData";
inline constexpr std::string_view kUpdateUserData = "Client/UpdateUserData";
inline constexpr std::string_view kGetTitleData = "Client/GetTitleData";
inline constexpr std::string_view kExecuteCloudScript = "Client/ExecuteCloudScript";
inline constexpr std::string_view kGetPlayerProfile = "Client/GetPlayerProfile";
inline constexpr std::string_view kGetTime = "Client/GetTime";
inline constexpr std::string_view kUpdateUserTitleDisplayName = "Client/UpdateUserTitleDisplayName";
inline constexpr std::string_view kAddOrUpdateContactEmail = "Client/AddOrUpdateContactEmail";
inline constexpr std::string_view kWritePlayerEvent = "Client/WritePlayerEvent";
inline constexpr std::string_view kGetUserPublisherData = "Client/GetUserPublisherData";
inline constexpr std::string_view kUpdateUserPublisherData = "Client/UpdateUserPublisherData";
inline constexpr std::string_view kSetObjects = "Object/SetObjects";
inline constexpr std::string_view kInitiateFileUploads = "File/InitiateFileUploads";
inline constexpr std::string_view kFinalizeFileUploads = "File/FinalizeFileUploads";
inline constexpr std::string_view kAbortFileUploads = "File/AbortFileUploads";
}  // namespace path

// The placeholder of the base address template ("https://{titleId}.<host>").
inline constexpr std::string_view kTitleIdPlaceholder = "{titleId}";

namespace header {
inline constexpr std::string_view kContentType = "Content-Type";
inline constexpr std::string_view kContentTypeJson = "application/json";
// Session ticket of the login answer; every Client call but the login.
inline constexpr std::string_view kAuthorization = "X-Authorization";
// Entity token of the login answer; every Object and File call.
inline constexpr std::string_view kEntityToken = "X-EntityToken";
}  // namespace header

// Envelope fields (lower case).
namespace envelope {
inline constexpr std::string_view kCode = "code";
inline constexpr std::string_view kStatus = "status";
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kErrorCode = "errorCode";
inline constexpr std::string_view kErrorMessage = "errorMessage";
inline constexpr std::string_view kErrorDetails = "errorDetails";
inline constexpr std::string_view kStatusOk = "OK";
inline constexpr std::string_view kStatusBadRequest = "BadRequest";
}  // namespace envelope

// Request and answer fields (PascalCase).
namespace field {
// Login and identity.
inline constexpr std::string_view kTitleId = "TitleId";
inline constexpr std::string_view kCustomId = "CustomId";
inline constexpr std::string_view kCreateAccount = "CreateAccount";
inline constexpr std::string_view kForceLink = "ForceLink";
inline constexpr std::string_view kPlayFabId = "PlayFabId";
inline constexpr std::string_view kSessionTicket = "SessionTicket";
inline constexpr std::string_view kEntityToken = "EntityToken";
inline constexpr std::string_view kTokenExpiration = "TokenExpiration";
inline constexpr std::string_view kEntity = "Entity";
inline constexpr std::string_view kId = "Id";
inline constexpr std::string_view kType = "Type";
inline constexpr std::string_view kNewlyCreated = "NewlyCreated";
inline constexpr std::string_view kLastLoginTime = "LastLoginTime";
inline constexpr std::string_view kCustomTags = "CustomTags";
// Player, publisher and title data.
inline constexpr std::string_view kKeys = "Keys";
inline constexpr std::string_view kIfChangedFromDataVersion = "IfChangedFromDataVersion";
inline constexpr std::string_view kData = "Data";
inline constexpr std::string_view kValue = "Value";
inline constexpr std::string_view kLastUpdated = "LastUpdated";
inline constexpr std::string_view kPermission = "Permission";
inline constexpr std::string_view kDataVersion = "DataVersion";
inline constexpr std::string_view kKeysToRemove = "KeysToRemove";
inline constexpr std::string_view kOverrideLabel = "OverrideLabel";
// Server functions.
inline constexpr std::string_view kFunctionName = "FunctionName";
inline constexpr std::string_view kFunctionParameter = "FunctionParameter";
inline constexpr std::string_view kGeneratePlayStreamEvent = "GeneratePlayStreamEvent";
inline constexpr std::string_view kRevisionSelection = "RevisionSelection";
inline constexpr std::string_view kSpecificRevision = "SpecificRevision";
inline constexpr std::string_view kFunctionResult = "FunctionResult";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kMessage = "Message";
inline constexpr std::string_view kStackTrace = "StackTrace";
inline constexpr std::string_view kLogs = "Logs";
inline constexpr std::string_view kRevision = "Revision";
inline constexpr std::string_view kExecutionTimeSeconds = "ExecutionTimeSeconds";
// The member of the "get_addressable_url" result that holds the remote content base address.
inline constexpr std::string_view kMessageValue = "messageValue";
// Player profile.
inline constexpr std::string_view kProfileConstraints = "ProfileConstraints";
inline constexpr std::string_view kShowPrefix = "Show";
inline constexpr std::string_view kShowLocations = "ShowLocations";
inline constexpr std::string_view kShowDisplayName = "ShowDisplayName";
inline constexpr std::string_view kShowAvatarUrl = "ShowAvatarUrl";
inline constexpr std::string_view kShowStatistics = "ShowStatistics";
inline constexpr std::string_view kShowTags = "ShowTags";
inline constexpr std::string_view kShowLinkedAccounts = "ShowLinkedAccounts";
inline constexpr std::string_view kShowContactEmailAddresses = "ShowContactEmailAddresses";
inline constexpr std::string_view kPlayerProfile = "PlayerProfile";
inline constexpr std::string_view kPlayerId = "PlayerId";
inline constexpr std::string_view kPublisherId = "PublisherId";
inline constexpr std::string_view kLocations = "Locations";
inline constexpr std::string_view kContinentCode = "ContinentCode";
inline constexpr std::string_view kCountryCode = "CountryCode";
inline constexpr std::string_view kCity = "City";
inline constexpr std::string_view kLatitude = "Latitude";
inline constexpr std::string_view kLongitude = "Longitude";
inline constexpr std::string_view kDisplayName = "DisplayName";
inline constexpr std::string_view kContactEmailAddresses = "ContactEmailAddresses";
inline constexpr std::string_view kCreated = "Created";
inline constexpr std::string_view kLastLogin = "LastLogin";
// Time, contact e-mail, events.
inline constexpr std::string_view kTime = "Time";
inline constexpr std::string_view kEmailAddress = "EmailAddress";
inline constexpr std::string_view kEventName = "EventName";
inline constexpr std::string_view kBody = "Body";
inline constexpr std::string_view kTimestamp = "Timestamp";
inline constexpr std::string_view kEventId = "EventId";
// Entity objects.
inline constexpr std::string_view kObjects = "Objects";
inline constexpr std::string_view kObjectName = "ObjectName";
inline constexpr std::string_view kDataObject = "DataObject";
inline constexpr std::string_view kEscapedDataObject = "EscapedDataObject";
inline constexpr std::string_view kDeleteObject = "DeleteObject";
inline constexpr std::string_view kExpectedProfileVersion = "ExpectedProfileVersion";
inline constexpr std::string_view kProfileVersion = "ProfileVersion";
inline constexpr std::string_view kSetResults = "SetResults";
inline constexpr std::string_view kSetResult = "SetResult";
inline constexpr std::string_view kOperationReason = "OperationReason";
// Entity files.
inline constexpr std::string_view kFileNames = "FileNames";
inline constexpr std::string_view kUploadDetails = "UploadDetails";
inline constexpr std::string_view kFileName = "FileName";
inline constexpr std::string_view kUploadUrl = "UploadUrl";
inline constexpr std::string_view kMetadata = "Metadata";
inline constexpr std::string_view kSize = "Size";
inline constexpr std::string_view kChecksum = "Checksum";
inline constexpr std::string_view kDownloadUrl = "DownloadUrl";
inline constexpr std::string_view kLastModified = "LastModified";
}  // namespace field

// Enumeration values, which travel as their names.
namespace value {
inline constexpr std::string_view kPrivate = "Private";
inline constexpr std::string_view kPublic = "Public";
inline constexpr std::string_view kTitlePlayerAccount = "title_player_account";
inline constexpr std::string_view kCreated = "Created";
inline constexpr std::string_view kUpdated = "Updated";
inline constexpr std::string_view kDeleted = "Deleted";
inline constexpr std::string_view kNone = "None";
inline constexpr std::string_view kLatest = "Latest";
inline constexpr std::string_view kLive = "Live";
inline constexpr std::string_view kSpecific = "Specific";
}  // namespace value

// Error codes of the `errorCode` envelope field. The two negative codes never travel: the
// client reserves them for a call that got no answer or an answer that is not an envelope.
enum class ErrorCode : int {
  kConnectionError = -1,
  kMalformedResponse = -2,
  kInvalidParams = 1000,
  kAccountNotFound = 1001,
  kInvalidTitleId = 1004,
  kNameNotAvailable = 1058,
  kNotAuthenticated = 1074,
  kNotAuthorized = 1089,
  kServiceUnavailable = 1123,
  kInvalidContentType = 1144,
  kLinkedIdentifierAlreadyClaimed = 1184,
  kApiClientRequestRateLimitExceeded = 1199,
  kProfaneDisplayName = 1234,
  kProfileDoesNotExist = 1298,
  kRequestViewConstraintParamsNotAllowed = 1303,
  kEntityTokenInvalid = 1335,
  kEntityTokenExpired = 1336,
  kEntityTokenRevoked = 1337,
  kEntityFileOperationPending = 1350,
  // Our number: the reference pages we work from name this error but give no number.
  kEntityProfileVersionMismatch = 1427,
  // Ours: an address that names no operation (HTTP 404).
  kNotFound = 404,
};

// The symbolic name of `code` as the `error` envelope field carries it; "Unknown" otherwise.
constexpr std::string_view ErrorName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kConnectionError:
      return "ConnectionError";
    case ErrorCode::kMalformedResponse:
      return "MalformedResponse";
    case ErrorCode::kInvalidParams:
      return "InvalidParams";
    case ErrorCode::kAccountNotFound:
      return "AccountNotFound";
    case ErrorCode::kInvalidTitleId:
      return "InvalidTitleId";
    case ErrorCode::kNameNotAvailable:
      return "NameNotAvailable";
    case ErrorCode::kNotAuthenticated:
      return "NotAuthenticated";
    case ErrorCode::kNotAuthorized:
      return "NotAuthorized";
    case ErrorCode::kServiceUnavailable:
      return "ServiceUnavailable";
    case ErrorCode::kInvalidContentType:
      return "InvalidContentType";
    case ErrorCode::kLinkedIdentifierAlreadyClaimed:
      return "LinkedIdentifierAlreadyClaimed";
    case ErrorCode::kApiClientRequestRateLimitExceeded:
      return "APIClientRequestRateLimitExceeded";
    case ErrorCode::kProfaneDisplayName:
      return "ProfaneDisplayName";
    case ErrorCode::kProfileDoesNotExist:
      return "ProfileDoesNotExist";
    case ErrorCode::kRequestViewConstraintParamsNotAllowed:
      return "RequestViewConstraintParamsNotAllowed";
    case ErrorCode::kEntityTokenInvalid:
      return "EntityTokenInvalid";
    case ErrorCode::kEntityTokenExpired:
      return "EntityTokenExpired";
    case ErrorCode::kEntityTokenRevoked:
      return "EntityTokenRevoked";
    case ErrorCode::kEntityFileOperationPending:
      return "EntityFileOperationPending";
    case ErrorCode::kEntityProfileVersionMismatch:
      return "EntityProfileVersionMismatch";
    case ErrorCode::kNotFound:
      return "NotFound";
  }
  return "Unknown";
}

}  // namespace brenvik::backend_client::wire
