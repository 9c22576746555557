// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to backend_client: requests to JSON and JSON answers to results.
//
// Encode* functions build the request body; they throw RequestFieldError when a field cannot be
// sent (a Body that is not a JSON object). Decode* functions read the `data` member of a success
// envelope; they throw AnswerFieldError naming the first required field that is missing or of
// the wrong type, or an optional one of the wrong type. Neither error ever holds a value.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/backend_client/backend_models.h"

namespace brenvik::backend_client::detail {

using Json = nlohmann::json;

// A request field that cannot be sent. `field` is its wire name ("Body", "Objects[0].DataObject").
struct RequestFieldError {
  std::string field;
  std::string problem;  // "must be a JSON object"
};

// An answer field that is missing or of the wrong type; `field` is its path
// ("EntityToken.Entity.Id").
struct AnswerFieldError {
  std::string field;
};

Json Encode(const LoginWithCustomIDRequest& request, std::string_view title_id);
Json Encode(const LinkCustomIDRequest& request);
Json Encode(const GetUserDataRequest& request);
Json Encode(const UpdateUserDataRequest& request);
Json Encode(const GetTitleDataRequest& request);
Json Encode(const ExecuteCloudScriptRequest& request);
Json Encode(const GetPlayerProfileRequest& request);
Json Encode(const GetTimeRequest& request);
Json Encode(const UpdateUserTitleDisplayNameRequest& request);
Json Encode(const AddOrUpdateContactEmailRequest& request);
Json Encode(const WritePlayerEventRequest& request);
Json Encode(const SetObjectsRequest& request);
Json Encode(const InitiateFileUploadsRequest& request);
Json Encode(const FinalizeFileUploadsRequest& request);
Json Encode(const AbortFileUploadsRequest& request);

void Decode(const Json& data, LoginResult& out);
void Decode(const Json& data, LinkCustomIDResult& out);
void Decode(const Json& data, GetUserDataResult& out);
void Decode(const Json& data, UpdateUserDataResult& out);
void Decode(const Json& data, GetTitleDataResult& out);
void Decode(const Json& data, ExecuteCloudScriptResult& out);
void Decode(const Json& data, GetPlayerProfileResult& out);
void Decode(const Json& data, GetTimeResult& out);
void Decode(const Json& data, UpdateUserTitleDisplayNameResult& out);
void Decode(const Json& data, AddOrUpdateContactEmailResult& out);
void Decode(const Json& data, WritePlayerEventResult& out);
void Decode(const Json& data, SetObjectsResult& out);
void Decode(const Json& data, InitiateFileUploadsResult& out);
void Decode(const Json& data, FinalizeFileUploadsResult& out);
void Decode(const Json& data, AbortFileUploadsResult& out);

}  // namespace brenvik::backend_client::detail
