// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/wire_codec.h"

#include <cmath>

#include "platform/backend_client/wire_names.h"
#include "platform/backend_client/wire_time.h"

namespace brenvik::backend_client::detail {
namespace {

namespace f = wire::field;

// --- Encoding -----------------------------------------------------------------------------------

template <class T>
void PutOptional(Json& body, std::string_view name, const std::optional<T>& value) {
  // The key is created only inside the condition, because operator[] would otherwise insert it
  // with a null value, and a null can mean something else to the backend than a missing field.
  if (value) body[std::string(name)] = *value;
}

void PutTags(Json& body, const std::optional<CustomTagMap>& tags) {
  if (tags) body[std::string(f::kCustomTags)] = Json(*tags);  // an empty map is sent as {}
}

// Each inner pair starts with a string, so the JSON library builds an object from the list and not
// an array of arrays. Empty strings are sent as they are; nothing is checked here.
Json EncodeEntity(const EntityKey& key) {
  return Json{{std::string(f::kId), key.Id}, {std::string(f::kType), key.Type}};
}

// kLive leaves the switch and shares the final return with values outside the enumeration. There
// is no default label, so a compiler that checks enum switches can still point out an enumerator
// added later.
std::string_view RevisionName(CloudScriptRevisionOption option) {
  switch (option) {
    case CloudScriptRevisionOption::kLatest:
      return wire::value::kLatest;
    case CloudScriptRevisionOption::kSpecific:
      return wire::value::kSpecific;
    case CloudScriptRevisionOption::kLive:
      break;
  }
  return wire::value::kLive;
}

// Common body of the three file operations. Entity and file names are always written, an empty
// name list as []; the version and the tags appear only when set.
Json EncodeFileRequest(const EntityKey& entity, const std::vector<std::string>& names,
                       const std::optional<std::int64_t>& version,
                       const std::optional<CustomTagMap>& tags) {
  Json body = Json::object();
  body[std::string(f::kEntity)] = EncodeEntity(entity);
  body[std::string(f::kFileNames)] = names;
  PutOptional(body, f::kProfileVersion, version);
  PutTags(body, tags);
  return body;
}

// --- Decoding -----------------------------------------------------------------------------------

std::string Join(std::string_view path, std::string_view name) {
  // Fields at the top of an answer are looked up with an empty path and must not get a leading
  // dot: Join("", "Time") gives "Time", Join("A", "B") gives "A.B".
  if (path.empty()) return std::string(name);
  std::string joined(path);
  joined += '.';
  joined += name;
  return joined;
}

// The member `name` of `object`, or nullptr when it is absent or null.
const Json* Find(const Json& object, std::string_view name) {
  // A value that is not an object counts as one without members. Given an array, a decoder with a
  // required field therefore throws, while one with only optional fields leaves them unset.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  // The pointer leads into the caller's document and is valid only while that document lives
  // unchanged; decoders copy what they keep.
  return &*it;
}

// Absent and null are the same failure here, since Find returns nullptr for both. The error
// carries the full path of the field, and the returned reference still points into the answer.
const Json& Require(const Json& object, std::string_view name, std::string_view path) {
  const Json* value = Find(object, name);
  if (value == nullptr) throw AnswerFieldError{Join(path, name)};
  return *value;
}

std::string AsString(const Json& value, const std::string& where) {
  if (!value.is_string()) throw AnswerFieldError{where};
  return value.get<std::string>();
}

std::int64_t AsInt(const Json& value, const std::string& where) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<std::uint64_t>();
    if (unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(unsigned_value);
    }
  }
  // Some backends write whole numbers as 3.0.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Accepts 3.0 as 3 and refuses 3.5, infinities and NaN. The limit lies just below 2^53 (about
    // 9.007e15), up to which a double holds each whole number exactly, and it keeps the cast
    // within the range of int64.
    if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) < 9.0e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  throw AnswerFieldError{where};
}

UtcTime AsTime(const Json& value, const std::string& where) {
  if (!value.is_string()) throw AnswerFieldError{where};
  // get_ref reads the text in place without copying it. Text that does not parse is reported just
  // like a value of the wrong type.
  auto time = ParseUtcTime(value.get_ref<const std::string&>());
  if (!time) throw AnswerFieldError{where};
  return *time;
}

std::string ReqString(const Json& object, std::string_view name, std::string_view path) {
  return AsString(Require(object, name, path), Join(path, name));
}

// Pattern of the Opt functions: Find filters out absent and null first, because the strict
// conversion behind it would throw on a null. What remains must have the right type, or the whole
// answer fails.
std::optional<std::string> OptString(const Json& object, std::string_view name,
                                     std::string_view path) {
  const Json* value = Find(object, name);
  if (value == nullptr) return std::nullopt;
  return AsString(*value, Join(path, name));
}

std::optional<std::int64_t> OptInt(const Json& object, std::string_view name,
                                   std::string_view path) {
  const Json* value = Find(object, name);
  if (value == nullptr) return std::nullopt;
  return AsInt(*value, Join(path, name));
}

std::optional<double> OptDouble(const Json& object, std::string_view name, std::string_view path) {
  const Json* value = Find(object, name);
  if (value == nullptr) return std::nullopt;
  // Whole numbers pass too, so a JSON 12 is returned as 12.0; a number written as text is refused.
  if (!value->is_number()) throw AnswerFieldError{Join(path, name)};
  return value->get<double>();
}

std::optional<bool> OptBool(const Json& object, std::string_view name, std::string_view path) {
  const Json* value = Find(object, name);
  if (value == nullptr) return std::nullopt;
  // There is no conversion from other types: 1 and "true" both throw.
  if (!value->is_boolean()) throw AnswerFieldError{Join(path, name)};
  return value->get<bool>();
}

std::optional<UtcTime> OptTime(const Json& object, std::string_view name, std::string_view path) {
  const Json* value = Find(object, name);
  if (value == nullptr) return std::nullopt;
  return AsTime(*value, Join(path, name));
}

// A non-null result is guaranteed to be an object, so callers can walk its members without a check
// of their own. nullptr means absent or null.
const Json* OptObject(const Json& object, std::string_view name, std::string_view path) {
  const Json* value = Find(object, name);
  if (value != nullptr && !value->is_object()) throw AnswerFieldError{Join(path, name)};
  return value;
}

// Counterpart of OptObject for lists: a non-null result can be indexed from 0 to size() - 1.
const Json* OptArray(const Json& object, std::string_view name, std::string_view path) {
  const Json* value = Find(object, name);
  if (value != nullptr && !value->is_array()) throw AnswerFieldError{Join(path, name)};
  return value;
}

// Positions count from zero, so Index("A", 2) gives "A[2]" for the third element. Join can then
// append a member name to it.
std::string Index(std::string_view path, std::size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

// Takes the entity value itself and its own path, so that it serves a required entity (login) as
// well as an optional one (OptEntity). Id is read first and is the one reported when both are
// missing.
EntityKey DecodeEntity(const Json& value, const std::string& path) {
  if (!value.is_object()) throw AnswerFieldError{path};
  return EntityKey{ReqString(value, f::kId, path), ReqString(value, f::kType, path)};
}

// Only the entity as a whole may be missing; one that is present must have both Id and Type.
std::optional<EntityKey> OptEntity(const Json& object, std::string_view path) {
  const Json* value = Find(object, f::kEntity);
  if (value == nullptr) return std::nullopt;
  return DecodeEntity(*value, Join(path, f::kEntity));
}

void DecodeUserData(const Json& data, GetUserDataResult& out) {
  if (const Json* map = OptObject(data, f::kData, "")) {
    // Filled locally and moved out at the end, so a bad entry throws before out.Data is touched.
    std::map<std::string, UserDataRecord> records;
    for (const auto& [key, entry] : map->items()) {
      const std::string path = Join(f::kData, key);
      // items() also yields members that are null, which Find would have hidden. A key mapped to
      // null therefore throws here instead of being skipped.
      if (!entry.is_object()) throw AnswerFieldError{path};
      UserDataRecord record;
      record.Value = ReqString(entry, f::kValue, path);
      record.LastUpdated = OptTime(entry, f::kLastUpdated, path);
      // A name that is neither of the two leaves Permission unset and is no error, whereas a
      // permission that is not text throws in OptString. The comparison is case-sensitive.
      if (auto permission = OptString(entry, f::kPermission, path)) {
        if (*permission == wire::value::kPublic) record.Permission = UserDataPermission::kPublic;
        if (*permission == wire::value::kPrivate) record.Permission = UserDataPermission::kPrivate;
      }
      records.emplace(key, std::move(record));
    }
    out.Data = std::move(records);
  }
  out.DataVersion = OptInt(data, f::kDataVersion, "");
}

// Works for a result type that has optional Entity and ProfileVersion members, which the three
// file results share.
template <class Result>
void DecodeFileAnswer(const Json& data, Result& out) {
  out.Entity = OptEntity(data, "");
  out.ProfileVersion = OptInt(data, f::kProfileVersion, "");
}

}  // namespace

// --- Requests -----------------------------------------------------------------------------------

Json Encode(const LoginWithCustomIDRequest& request, std::string_view title_id) {
  Json body = Json::object();
  // The request has no title field, so the identifier comes in as a separate argument and is
  // written even when it is empty.
  body[std::string(f::kTitleId)] = std::string(title_id);
  body[std::string(f::kCustomId)] = request.CustomId;
  PutOptional(body, f::kCreateAccount, request.CreateAccount);
  return body;
}

Json Encode(const LinkCustomIDRequest& request) {
  Json body = Json::object();
  body[std::string(f::kCustomId)] = request.CustomId;
  PutOptional(body, f::kForceLink, request.ForceLink);
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const GetUserDataRequest& request) {
  // Starting from an explicit object matters when no field is set: the body is then {} and not
  // null, which a default-constructed Json would give.
  Json body = Json::object();
  PutOptional(body, f::kPlayFabId, request.PlayFabId);
  PutOptional(body, f::kKeys, request.Keys);
  PutOptional(body, f::kIfChangedFromDataVersion, request.IfChangedFromDataVersion);
  return body;
}

Json Encode(const UpdateUserDataRequest& request) {
  Json body = Json::object();
  if (request.Data) {
    Json data = Json::object();
    for (const auto& [key, value] : *request.Data) {
      // Both branches are wrapped in Json to give the conditional one type. With "a" set to "1"
      // and "b" to std::nullopt the map becomes {"a": "1", "b": null}.
      data[key] = value ? Json(*value) : Json(nullptr);  // null deletes the key
    }
    body[std::string(f::kData)] = std::move(data);
  }
  PutOptional(body, f::kKeysToRemove, request.KeysToRemove);
  // PutOptional would store the enum as its number; the body needs the name, so it is looked up
  // first.
  if (request.Permission) {
    body[std::string(f::kPermission)] = std::string(UserDataPermissionName(*request.Permission));
  }
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const GetTitleDataRequest& request) {
  Json body = Json::object();
  PutOptional(body, f::kKeys, request.Keys);
  PutOptional(body, f::kOverrideLabel, request.OverrideLabel);
  return body;
}

Json Encode(const ExecuteCloudScriptRequest& request) {
  Json body = Json::object();
  body[std::string(f::kFunctionName)] = request.FunctionName;
  if (request.FunctionParameter)
    body[std::string(f::kFunctionParameter)] = *request.FunctionParameter;
  PutOptional(body, f::kGeneratePlayStreamEvent, request.GeneratePlayStreamEvent);
  // Converted by hand for the same reason as the permission: the name goes into the body, not the
  // enumerator's number.
  if (request.RevisionSelection) {
    body[std::string(f::kRevisionSelection)] =
        std::string(RevisionName(*request.RevisionSelection));
  }
  // Written whenever it is set, whatever RevisionSelection holds; keeping the two consistent is up
  // to the caller.
  PutOptional(body, f::kSpecificRevision, request.SpecificRevision);
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const GetPlayerProfileRequest& request) {
  Json body = Json::object();
  PutOptional(body, f::kPlayFabId, request.PlayFabId);
  if (request.ProfileConstraints) {
    const PlayerProfileViewConstraints& c = *request.ProfileConstraints;
    // A flag added to PlayerProfileViewConstraints needs a pair of its own here, or its setting
    // never reaches the body. When the constraints are unset the whole object is left out.
    body[std::string(f::kProfileConstraints)] = Json{
        {std::string(f::kShowLocations), c.ShowLocations},
        {std::string(f::kShowDisplayName), c.ShowDisplayName},
        {std::string(f::kShowAvatarUrl), c.ShowAvatarUrl},
        {std::string(f::kShowStatistics), c.ShowStatistics},
        {std::string(f::kShowTags), c.ShowTags},
        {std::string(f::kShowLinkedAccounts), c.ShowLinkedAccounts},
        {std::string(f::kShowContactEmailAddresses), c.ShowContactEmailAddresses},
    };
  }
  return body;
}

// There is nothing to send, but the body is still an empty object.
Json Encode(const GetTimeRequest&) { return Json::object(); }

Json Encode(const UpdateUserTitleDisplayNameRequest& request) {
  Json body = Json::object();
  body[std::string(f::kDisplayName)] = request.DisplayName;
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const AddOrUpdateContactEmailRequest& request) {
  Json body = Json::object();
  body[std::string(f::kEmailAddress)] = request.EmailAddress;
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const WritePlayerEventRequest& request) {
  Json body = Json::object();
  body[std::string(f::kEventName)] = request.EventName;
  if (request.Body) {
    // A set Body that holds a JSON null is refused as well, unlike FunctionParameter, which is
    // passed on with whatever it holds. The throw leaves the function before a body is returned.
    if (!request.Body->is_object()) {
      throw RequestFieldError{std::string(f::kBody), "must be a JSON object"};
    }
    body[std::string(f::kBody)] = *request.Body;
  }
  // A time point has to become text before it can go into the body, so PutOptional is not used.
  if (request.Timestamp) body[std::string(f::kTimestamp)] = FormatUtcTime(*request.Timestamp);
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const SetObjectsRequest& request) {
  Json body = Json::object();
  body[std::string(f::kEntity)] = EncodeEntity(request.Entity);
  Json objects = Json::array();
  // Items keep the order of the request. One bad object throws and gives up the whole body, so no
  // partial list is returned.
  for (std::size_t i = 0; i < request.Objects.size(); ++i) {
    const SetObject& object = request.Objects[i];
    Json item = Json::object();
    item[std::string(f::kObjectName)] = object.ObjectName;
    if (object.DataObject) {
      if (!object.DataObject->is_object()) {
        // The path names the offending item by its zero-based position: a bad second object is
        // reported with [1].
        throw RequestFieldError{Join(Index(f::kObjects, i), f::kDataObject),
                                "must be a JSON object"};
      }
      item[std::string(f::kDataObject)] = *object.DataObject;
    }
    // Independent of DataObject: each of the three optional members is written when set, and no
    // combination of them is checked here.
    PutOptional(item, f::kEscapedDataObject, object.EscapedDataObject);
    PutOptional(item, f::kDeleteObject, object.DeleteObject);
    objects.push_back(std::move(item));
  }
  // The list is written even without items, as [], because Objects is not an optional field.
  body[std::string(f::kObjects)] = std::move(objects);
  PutOptional(body, f::kExpectedProfileVersion, request.ExpectedProfileVersion);
  PutTags(body, request.CustomTags);
  return body;
}

Json Encode(const InitiateFileUploadsRequest& request) {
  return EncodeFileRequest(request.Entity, request.FileNames, request.ProfileVersion,
                           request.CustomTags);
}

// ProfileVersion is a plain integer here and converts to a temporary optional that is set, so it
// is always written: 0 is sent as 0 and not left out.
Json Encode(const FinalizeFileUploadsRequest& request) {
  return EncodeFileRequest(request.Entity, request.FileNames, request.ProfileVersion,
                           request.CustomTags);
}

Json Encode(const AbortFileUploadsRequest& request) {
  return EncodeFileRequest(request.Entity, request.FileNames, request.ProfileVersion,
                           request.CustomTags);
}

// --- Answers ------------------------------------------------------------------------------------

void Decode(const Json& data, LoginResult& out) {
  // Fields are written straight into out, so a throw further down leaves it partly filled; it is
  // usable only after a normal return.
  out.PlayFabId = ReqString(data, f::kPlayFabId, "");
  out.SessionTicket = ReqString(data, f::kSessionTicket, "");
  const Json& token = Require(data, f::kEntityToken, "");
  const std::string token_path(f::kEntityToken);
  // Require only rules out absent and null. Without this check a plain text here would look like
  // an object without members, and the error would name the inner field instead of this one.
  if (!token.is_object()) throw AnswerFieldError{token_path};
  // The same wire name is used twice: for the outer object and for the token text inside it.
  out.EntityToken.EntityToken = ReqString(token, f::kEntityToken, token_path);
  out.EntityToken.TokenExpiration = OptTime(token, f::kTokenExpiration, token_path);
  out.EntityToken.Entity =
      DecodeEntity(Require(token, f::kEntity, token_path), Join(token_path, f::kEntity));
  // Absent and null become false, but a value that is not a boolean still throws.
  out.NewlyCreated = OptBool(data, f::kNewlyCreated, "").value_or(false);
  out.LastLoginTime = OptTime(data, f::kLastLoginTime, "");
}

// Nothing is read, so whatever data the answer carries is accepted.
void Decode(const Json&, LinkCustomIDResult&) {}

// Serves the publisher data as well, because GetUserPublisherDataResult is an alias of the same
// type.
void Decode(const Json& data, GetUserDataResult& out) { DecodeUserData(data, out); }

void Decode(const Json& data, UpdateUserDataResult& out) {
  out.DataVersion = OptInt(data, f::kDataVersion, "");
}

void Decode(const Json& data, GetTitleDataResult& out) {
  if (const Json* map = OptObject(data, f::kData, "")) {
    std::map<std::string, std::string> values;
    for (const auto& [key, value] : map->items()) {
      // Each value is handed to AsString directly, so a null or a number under any key fails the
      // whole answer, with the key as the last part of the path.
      values.emplace(key, AsString(value, Join(f::kData, key)));
    }
    out.Data = std::move(values);
  }
}

void Decode(const Json& data, ExecuteCloudScriptResult& out) {
  out.FunctionName = OptString(data, f::kFunctionName, "");
  if (data.is_object()) {
    // Looked up without Find, which would treat a null result as a missing one and lose the
    // difference the result type keeps.
    const auto it = data.find(f::kFunctionResult);
    if (it != data.end()) out.FunctionResult = *it;  // a null result stays a null
  }
  // A failure of the server function is decoded as ordinary data and does not throw. An empty
  // error object still sets Error, with all three texts unset, so test the optional itself and not
  // its texts.
  if (const Json* error = OptObject(data, f::kError, "")) {
    const std::string path(f::kError);
    out.Error = ScriptExecutionError{OptString(*error, f::kError, path),
                                     OptString(*error, f::kMessage, path),
                                     OptString(*error, f::kStackTrace, path)};
  }
  // Copied with whatever JSON type it has. Null counts as absent here, unlike FunctionResult
  // above.
  if (const Json* logs = Find(data, f::kLogs)) out.Logs = *logs;
  out.Revision = OptInt(data, f::kRevision, "");
  out.ExecutionTimeSeconds = OptDouble(data, f::kExecutionTimeSeconds, "");
}

void Decode(const Json& data, GetPlayerProfileResult& out) {
  const Json* profile = OptObject(data, f::kPlayerProfile, "");
  // Returns with PlayerProfile as it was, which is unset in a fresh result; a missing profile is
  // no error.
  if (profile == nullptr) return;
  const std::string path(f::kPlayerProfile);
  PlayerProfileModel model;
  model.PlayerId = OptString(*profile, f::kPlayerId, path);
  model.TitleId = OptString(*profile, f::kTitleId, path);
  model.PublisherId = OptString(*profile, f::kPublisherId, path);
  model.DisplayName = OptString(*profile, f::kDisplayName, path);
  const std::string locations_path = Join(path, f::kLocations);
  if (const Json* locations = OptArray(*profile, f::kLocations, path)) {
    std::vector<LocationModel> list;
    for (std::size_t i = 0; i < locations->size(); ++i) {
      const Json& entry = (*locations)[i];
      const std::string entry_path = Index(locations_path, i);
      // Null elements fail as well: the list is indexed directly, so Find does not filter them
      // out.
      if (!entry.is_object()) throw AnswerFieldError{entry_path};
      LocationModel location;
      if (auto continent = OptString(entry, f::kContinentCode, entry_path)) {
        // An unknown name gives nullopt, so only this field is lost and the rest of the location
        // is kept. A code that is not text has already thrown in OptString.
        location.ContinentCode = ParseContinentCode(*continent);
      }
      location.CountryCode = OptString(entry, f::kCountryCode, entry_path);
      location.City = OptString(entry, f::kCity, entry_path);
      location.Latitude = OptDouble(entry, f::kLatitude, entry_path);
      location.Longitude = OptDouble(entry, f::kLongitude, entry_path);
      // Added even when no field was set, so positions in the list match those in the answer: an
      // entry {} becomes an empty LocationModel.
      list.push_back(std::move(location));
    }
    model.Locations = std::move(list);
  }
  // Assigned last, so an error in the profile or in one of its locations leaves out without a
  // half-filled profile.
  out.PlayerProfile = std::move(model);
}

void Decode(const Json& data, GetTimeResult& out) {
  // The only field of this result is required: absent, null, not text and unparsable all end in
  // the same error with the same path.
  out.Time = AsTime(Require(data, f::kTime, ""), std::string(f::kTime));
}

void Decode(const Json& data, UpdateUserTitleDisplayNameResult& out) {
  out.DisplayName = ReqString(data, f::kDisplayName, "");
}

void Decode(const Json&, AddOrUpdateContactEmailResult&) {}

void Decode(const Json& data, WritePlayerEventResult& out) {
  out.EventId = OptString(data, f::kEventId, "");
}

void Decode(const Json& data, SetObjectsResult& out) {
  // Required here, while the file operations read the same field as optional. A whole number
  // written as a float, such as 4.0, is accepted through AsInt.
  out.ProfileVersion =
      AsInt(Require(data, f::kProfileVersion, ""), std::string(f::kProfileVersion));
  if (const Json* results = OptArray(data, f::kSetResults, "")) {
    for (std::size_t i = 0; i < results->size(); ++i) {
      const Json& entry = (*results)[i];
      const std::string path = Index(f::kSetResults, i);
      if (!entry.is_object()) throw AnswerFieldError{path};
      // Appends without clearing, so out must come in fresh or older entries stay in front of the
      // new ones.
      out.SetResults.push_back(SetObjectInfo{OptString(entry, f::kObjectName, path),
                                             OptString(entry, f::kSetResult, path),
                                             OptString(entry, f::kOperationReason, path)});
    }
  }
}

void Decode(const Json& data, InitiateFileUploadsResult& out) {
  DecodeFileAnswer(data, out);
  if (const Json* details = OptArray(data, f::kUploadDetails, "")) {
    std::vector<UploadDetails> list;
    for (std::size_t i = 0; i < details->size(); ++i) {
      const Json& entry = (*details)[i];
      const std::string path = Index(f::kUploadDetails, i);
      if (!entry.is_object()) throw AnswerFieldError{path};
      list.push_back(UploadDetails{OptString(entry, f::kFileName, path),
                                   ReqString(entry, f::kUploadUrl, path)});
    }
    // Reached for an empty array too, which sets the member to an empty list instead of leaving it
    // unset.
    out.UploadDetails = std::move(list);
  }
}

// Both fields are optional, so an empty answer object decodes without an error.
void Decode(const Json& data, FinalizeFileUploadsResult& out) { DecodeFileAnswer(data, out); }

void Decode(const Json& data, AbortFileUploadsResult& out) { DecodeFileAnswer(data, out); }

}  // namespace brenvik::backend_client::detail
