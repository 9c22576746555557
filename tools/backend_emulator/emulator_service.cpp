// Copyright 2026 The Brenvik Authors.
#include "emulator_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "api_error.h"
#include "emulator_store.h"
#include "operations.h"
#include "platform/backend_client/wire_names.h"
#include "platform/engine/log.h"
#include "tools/http_support/log_path.h"

namespace brenvik::tools::emulator {
namespace {

namespace wire = backend_client::wire;
namespace f = wire::field;
namespace env = wire::envelope;

// Says which credential HandleApi demands before it runs an operation. kNone skips the session
// lookup, kTicket looks up the authorization value and kEntityToken the entity token.
enum class Auth { kNone, kTicket, kEntityToken };

// The path is "group/name" without a leading slash, the form in which Handle joins the address
// segments, so FindRoute can compare it directly.
struct Route {
  std::string_view path;
  Auth auth;
  Operation operation;
};

// The size is written out, so it must change with the entries: one too many fails to compile,
// while one too few leaves a trailing entry with an empty path and a null operation.
constexpr std::array<Route, 17> kRoutes = {{
    {wire::path::kLoginWithCustomId, Auth::kNone, &LoginWithCustomId},
    {wire::path::kLinkCustomId, Auth::kTicket, &LinkCustomId},
    {wire::path::kGetUserData, Auth::kTicket, &GetUserData},
    {wire::path::kUpdateUserData, Auth::kTicket, &UpdateUserData},
    {wire::path::kGetTitleData, Auth::kTicket, &GetTitleData},
    {wire::path::kExecuteCloudScript, Auth::kTicket, &ExecuteCloudScript},
    {wire::path::kGetPlayerProfile, Auth::kTicket, &GetPlayerProfile},
    {wire::path::kGetTime, Auth::kTicket, &GetTime},
    {wire::path::kUpdateUserTitleDisplayName, Auth::kTicket, &UpdateUserTitleDisplayName},
    {wire::path::kAddOrUpdateContactEmail, Auth::kTicket, &AddOrUpdateContactEmail},
    {wire::path::kWritePlayerEvent, Auth::kTicket, &WritePlayerEvent},
    {wire::path::kGetUserPublisherData, Auth::kTicket, &GetUserPublisherData},
    {wire::path::kUpdateUserPublisherData, Auth::kTicket, &UpdateUserPublisherData},
    {wire::path::kSetObjects, Auth::kEntityToken, &SetObjects},
    {wire::path::kInitiateFileUploads, Auth::kEntityToken, &InitiateFileUploads},
    {wire::path::kFinalizeFileUploads, Auth::kEntityToken, &FinalizeFileUploads},
    {wire::path::kAbortFileUploads, Auth::kEntityToken, &AbortFileUploads},
}};

struct AdminRoute {
  std::string_view name;
  Operation operation;
};

// Admin operations that need the database and a CallContext. Reset, SetClock, InjectFault and
// GetRequests are missing here because HandleAdmin answers them itself, working on state guarded
// by state_mutex_.
constexpr std::array<AdminRoute, 8> kAdminRoutes = {{
    {"ConfigureTitle", &AdminConfigureTitle},
    {"SetTitleData", &AdminSetTitleData},
    {"SeedAccount", &AdminSeedAccount},
    {"SetLocations", &AdminSetLocations},
    {"RegisterFunction", &AdminRegisterFunction},
    {"GrantObjectWrite", &AdminGrantObjectWrite},
    {"GetEvents", &AdminGetEvents},
    {"GetAccount", &AdminGetAccount},
}};

// The path under which faults and recorded requests name the upload PUT.
constexpr std::string_view kUploadPath = "_upload";
constexpr std::size_t kMaxRecordedRequests = 10000;
constexpr std::size_t kMaxRecordedBytes = 16u << 20;

// Matches the whole path, case included. The pointer refers to the static table, so it stays
// valid; null means no such operation, which InjectFault also uses to check its Path.
const Route* FindRoute(std::string_view path) {
  for (const auto& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

bool IsGroup(std::string_view segment) {
  return segment == wire::group::kClient || segment == wire::group::kObject ||
         segment == wire::group::kFile;
}

// "/abc/Client/GetTime" gives three segments. A path without a leading slash gives none, and a
// trailing slash adds an empty last segment, so "/_emu/Reset/" has three and misses the
// two-segment admin address. Nothing is percent-decoded.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    // With no slash left, find returns npos and substr takes the whole rest, so the last segment
    // is stored before the loop ends.
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Injected faults can carry any status from 400 to 599, so the default branch is reachable: 418,
// for example, becomes "Error".
std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return env::kStatusOk;
    case 400:
      return env::kStatusBadRequest;
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalServerError";
    case 503:
      return "ServiceUnavailable";
    default:
      return status < 400 ? "OK" : "Error";
  }
}

// Writes compact JSON. The replace handler substitutes invalid UTF-8 instead of throwing, which
// matters because recorded bodies may hold arbitrary client bytes or text cut in the middle of a
// character.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ServiceResponse Success(const Json& data) {
  ServiceResponse response;
  response.body = Dump(Json{{env::kCode, 200}, {env::kStatus, env::kStatusOk}, {env::kData, data}});
  return response;
}

// The status appears both in the response and in the body, and both come from the same argument.
// Null details leave the details key out altogether.
ServiceResponse ErrorEnvelope(int status, ErrorCode code, std::string_view name,
                              std::string_view message, const Json& details) {
  Json body = {{env::kCode, status},
               {env::kStatus, StatusText(status)},
               {env::kError, name},
               {env::kErrorCode, static_cast<int>(code)},
               {env::kErrorMessage, message}};
  if (!details.is_null()) body[env::kErrorDetails] = details;
  ServiceResponse response;
  response.status = status;
  response.body = Dump(body);
  return response;
}

// The error name is looked up from the code, so the textual and numeric forms in the body agree.
ServiceResponse FromApiError(const ApiError& error) {
  return ErrorEnvelope(error.http_status(), error.code(), wire::ErrorName(error.code()),
                       error.message(), error.details());
}

ServiceResponse NotFound(std::string_view message) {
  return ErrorEnvelope(404, ErrorCode::kNotFound, wire::ErrorName(ErrorCode::kNotFound), message,
                       nullptr);
}

// Parameters and surrounding spaces are ignored and case does not matter: "Application/JSON;
// charset=utf-8" is cut at the semicolon and accepted.
bool IsJsonContentType(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  while (!content_type.empty() && content_type.back() == ' ') content_type.remove_suffix(1);
  while (!content_type.empty() && content_type.front() == ' ') content_type.remove_prefix(1);
  // The three-iterator std::equal below reads as many characters from the constant as the input
  // has, so the lengths must match first.
  if (content_type.size() != wire::header::kContentTypeJson.size()) return false;
  // Just the request's side is lowered, so this relies on the constant being lower case.
  return std::equal(
      content_type.begin(), content_type.end(), wire::header::kContentTypeJson.begin(),
      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Refuses a request by content type or size; nullopt when it may go on.
std::optional<ServiceResponse> CheckJsonRequest(const ServiceRequest& request, std::size_t limit) {
  if (!IsJsonContentType(request.content_type)) {
    return FromApiError(ApiError(ErrorCode::kInvalidContentType,
                                 "The request must have the content type application/json"));
  }
  // A body of exactly the limit is accepted.
  if (request.body.size() > limit) {
    return FromApiError(ApiError(ErrorCode::kInvalidParams,
                                 fmt::format("The request body exceeds {} bytes", limit)));
  }
  return std::nullopt;
}

// The title id of a host-name form address ("{titleId}.example.com[:port]"), or "" when the
// host is an address literal, has a single label, or its first label is not a title id.
std::string TitleFromHost(std::string_view host) {
  // A leading bracket marks an IPv6 literal, whose colons would confuse the port removal below.
  if (host.empty() || host.front() == '[') return {};
  host = host.substr(0, host.find(':'));
  const auto dot = host.find('.');
  if (dot == std::string_view::npos) return {};
  const bool numeric = std::all_of(host.begin(), host.end(),
                                   [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  if (numeric) return {};
  const std::string_view label = host.substr(0, dot);
  return IsValidTitleId(label) ? std::string(label) : std::string();
}

// Accepts 1 to 255 characters from those found in host names, ports and bracketed IPv6 addresses.
// BaseUrl puts the text into URLs, so a slash, space or "@" has to be refused.
bool IsSafeHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
  });
}

// The form of upload and download ids: exactly 64 lower-case hex digits. Upper-case digits are
// refused, so anything that creates such ids must write them in lower case.
bool IsOpaque(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Reports which header was present, not whether its value is valid, and keeps the credential
// itself out of the record. Authorization wins when both are sent.
std::string AuthKind(const ServiceRequest& request) {
  if (request.authorization) return std::string(wire::header::kAuthorization);
  if (request.entity_token) return std::string(wire::header::kEntityToken);
  return "None";
}

}  // namespace

// An injected failure waiting for requests to its path. InjectFault fills it and TakeFault uses it
// up.
struct EmulatorService::Fault {
  std::string path;
  std::int64_t remaining = 1;
  ResponseAction action = ResponseAction::kAnswer;
  int status = 400;
  // Stays null for faults made from Mode, which have no answer to describe.
  Json envelope;
};

// What GetRequests reports about one API call or upload. The body is null for uploads, and the
// auth field holds a header name or "None".
struct EmulatorService::RecordedRequest {
  std::int64_t seq = 0;
  std::string path;
  std::string title_id;
  std::string auth;
  Json body;
  // The full length received, even when the stored body is shortened or absent. Eviction subtracts
  // this value, so it must equal what Record added to request_bytes_.
  std::size_t size = 0;
  TimePoint time;
};

EmulatorService::EmulatorService(const std::string& db_path, ServiceConfig config)
    : config_(std::move(config)) {
  // RealNow calls the clock unconditionally, and calling an empty std::function throws, so a
  // default is installed before anything else.
  if (!config_.clock) config_.clock = [] { return std::chrono::system_clock::now(); };
  db_ = std::make_unique<Database>(db_path);
  Transaction transaction(*db_);
  ApplyDefaultTitleData(*db_, config_);
  transaction.Commit();
}

// Defined here because Fault and RecordedRequest, which the member containers hold, are complete
// types only in this file.
EmulatorService::~EmulatorService() = default;

// Gives the time set by SetClock, or the real time when none is set. It locks state_mutex_, so
// callers must not already hold that mutex.
TimePoint EmulatorService::Now() {
  {
    std::lock_guard lock(state_mutex_);
    if (fixed_time_) return *fixed_time_;
  }
  return RealNow();
}

// Ignores SetClock, which lets session and upload expiry run on while a test freezes the visible
// time. Rounds down to whole milliseconds: 12.3456 s becomes 12.345 s.
TimePoint EmulatorService::RealNow() const {
  return std::chrono::floor<std::chrono::milliseconds>(config_.clock());
}

std::string EmulatorService::BaseUrl(const ServiceRequest& request) const {
  return "http://" + (IsSafeHost(request.host) ? request.host : request.local_host);
}

// Faults for the same path are used in the order they were injected. With Count 2, the first
// request lowers remaining to 1 and the second lowers it to 0 and removes the entry.
std::optional<EmulatorService::Fault> EmulatorService::TakeFault(const std::string& operation) {
  std::lock_guard lock(state_mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->path != operation) continue;
    // Copied first because erase invalidates the iterator and destroys the entry.
    Fault fault = *it;
    if (--it->remaining <= 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Stores the request for GetRequests. Time and parsing are dealt with before the lock: Now takes
// the same mutex, and parsing a large body would keep other threads waiting.
void EmulatorService::Record(const std::string& operation, const std::string& title_id,
                             const ServiceRequest& request) {
  RecordedRequest record;
  record.path = operation;
  record.title_id = title_id;
  record.auth = AuthKind(request);
  record.size = request.body.size();
  record.time = Now();
  if (operation != kUploadPath) {
    try {
      record.body = ParseJson(request.body, /*require_object=*/false);
    } catch (const ApiError&) {
      record.body = request.body.substr(0, 4096);  // not JSON: kept as (a prefix of) the text
    }
  }
  std::lock_guard lock(state_mutex_);
  // Numbered under the same lock as the append, so the queue stays in Seq order.
  record.seq = next_request_seq_++;
  request_bytes_ += record.size;
  requests_.push_back(std::move(record));
  // Drops the oldest records until both limits hold. The newest one is kept even if it alone
  // exceeds the byte limit, so a large upload can still be observed.
  while (requests_.size() > kMaxRecordedRequests ||
         (request_bytes_ > kMaxRecordedBytes && requests_.size() > 1)) {
    request_bytes_ -= requests_.front().size;
    requests_.pop_front();
  }
}

ServiceResponse EmulatorService::Handle(const ServiceRequest& request) {
  ServiceResponse response;
  std::string log_path = http::LogPath(request.path);
  try {
    const auto segments = SplitPath(request.path);
    if (request.body_state != BodyState::kWhole) {
      if (segments.size() == 2 && (segments[0] == "_upload" || segments[0] == "_download")) {
        log_path = "/" + segments[0] + "/*";
      }
      throw ApiError(ErrorCode::kInvalidParams, request.body_state == BodyState::kTooLarge
                                                    ? "The request body is too large"
                                                    : "The request could not be read");
    }
    if (segments.size() == 2 && segments[0] == "_upload") {
      log_path = "/_upload/*";
      response = request.method == "PUT" ? HandleUpload(request, segments[1])
                                         : NotFound("No such address");
    } else if (segments.size() == 2 && segments[0] == "_download") {
      log_path = "/_download/*";
      response =
          request.method == "GET" ? HandleDownload(segments[1]) : NotFound("No such address");
    } else if (segments.size() == 2 && segments[0] == "_emu") {
      response = config_.admin && request.method == "POST" ? HandleAdmin(request, segments[1])
                                                           : NotFound("No such address");
    } else if (segments.size() == 3 && IsGroup(segments[1]) && request.method == "POST") {
      response = HandleApi(request, segments[0], segments[1] + "/" + segments[2]);
    } else if (segments.size() == 2 && IsGroup(segments[0]) && request.method == "POST" &&
               !TitleFromHost(request.host).empty()) {
      response = HandleApi(request, TitleFromHost(request.host), segments[0] + "/" + segments[1]);
    } else {
      response = NotFound("No such address");
    }
  } catch (const ApiError& error) {
    response = FromApiError(error);
  } catch (const std::exception& error) {
    engine::Log::Error(fmt::format("backend emulator: {} failed: {}", log_path, error.what()));
    response = ErrorEnvelope(503, ErrorCode::kServiceUnavailable,
                             wire::ErrorName(ErrorCode::kServiceUnavailable),
                             "The emulator could not complete the request", nullptr);
  }
  response.log_path = std::move(log_path);
  return response;
}

// The order of steps decides what a client sees: unknown operations and invalid title ids are
// refused unrecorded, then come recording, faults, the content check, authentication and body
// parsing, and last the operation itself.
ServiceResponse EmulatorService::HandleApi(const ServiceRequest& request,
                                           const std::string& title_id,
                                           const std::string& operation) {
  const Route* route = FindRoute(operation);
  if (route == nullptr) return NotFound("No such operation");
  if (!IsValidTitleId(title_id)) {
    throw ApiError(ErrorCode::kInvalidTitleId, "The title id of the address is not valid");
  }
  Record(operation, title_id, request);
  // Taken before the content and session checks, so a fault also hits requests that would have
  // been refused, and such requests use up its count.
  if (auto fault = TakeFault(operation)) {
    ServiceResponse response;
    response.action = fault->action;
    response.status = fault->status;
    response.body = Dump(fault->envelope);
    return response;
  }
  if (auto refused = CheckJsonRequest(request, config_.body_limit)) return *refused;

  // Both times are read before db_mutex_ is taken, since Now locks state_mutex_ and this way the
  // two mutexes are not held together here.
  const TimePoint now = Now();
  const TimePoint real_now = RealNow();
  // Held until return, so operations run one at a time. Being declared before the transaction, it
  // is released after the transaction is destroyed.
  std::lock_guard lock(db_mutex_);
  Transaction transaction(*db_);
  std::optional<SessionRow> session;
  if (route->auth == Auth::kTicket) {
    if (request.authorization) {
      session = FindSession(*db_, SessionKind::kTicket, *request.authorization);
    }
    // A missing, unknown, expired or other title's ticket gives the same error. A session is still
    // accepted at the exact instant it expires.
    if (!session || session->title_id != title_id || session->expires < real_now) {
      throw ApiError(ErrorCode::kNotAuthenticated,
                     "This call needs a valid session ticket in X-Authorization");
    }
  } else if (route->auth == Auth::kEntityToken) {
    if (request.entity_token) {
      session = FindSession(*db_, SessionKind::kEntityToken, *request.entity_token);
    }
    if (!session || session->title_id != title_id) {
      throw ApiError(ErrorCode::kEntityTokenInvalid,
                     "This call needs a valid entity token in X-EntityToken");
    }
    // Unlike tickets, an expired entity token has its own error code, so it is tested apart from
    // the unknown and wrong-title cases.
    if (session->expires < real_now) {
      throw ApiError(ErrorCode::kEntityTokenExpired, "The entity token has expired");
    }
  }
  // Parsed after authentication, so a request with both a bad credential and a bad body reports
  // the credential.
  const Json body = ParseJson(request.body, /*require_object=*/true);
  CallContext call{*db_, config_,      title_id, now, real_now, BaseUrl(request),
                   body, Fields(body), session};
  // An operation reports failure by throwing, which skips the commit and leaves Handle to build
  // the error response.
  const Json data = route->operation(call);
  transaction.Commit();
  return Success(data);
}

// Admin calls are neither recorded nor open to faults, so a test can steer the emulator without
// disturbing what it observes.
ServiceResponse EmulatorService::HandleAdmin(const ServiceRequest& request,
                                             const std::string& operation) {
  if (auto refused = CheckJsonRequest(request, config_.body_limit)) return *refused;
  const Json body = ParseJson(request.body, /*require_object=*/true);
  const Fields fields(body);

  if (operation == "Reset") {
    {
      std::lock_guard lock(db_mutex_);
      Transaction transaction(*db_);
      db_->Clear();
      transaction.Commit();
    }
    // Taken after the database lock is released. next_request_seq_ is left alone, so numbers keep
    // rising across a reset and an older Since value does not hide new requests.
    std::lock_guard lock(state_mutex_);
    faults_.clear();
    requests_.clear();
    request_bytes_ = 0;
    fixed_time_.reset();
    return Success(Json::object());
  }
  if (operation == "SetClock") {
    const auto time = fields.OptionalTime(f::kTime);
    {
      // The scope ends before Now is called below, because Now locks the same mutex. Leaving out
      // the time clears the fixed value and returns to the real clock.
      std::lock_guard lock(state_mutex_);
      fixed_time_ = time;
    }
    return Success({{f::kTime, FormatTime(Now())}});
  }
  if (operation == "InjectFault") {
    Fault fault;
    fault.path = fields.RequiredString("Path");
    // Accepts "/Client/GetTime" as well as "Client/GetTime"; the stored form must equal the
    // operation name TakeFault compares.
    if (!fault.path.empty() && fault.path.front() == '/') fault.path.erase(0, 1);
    if (FindRoute(fault.path) == nullptr && fault.path != kUploadPath) {
      FailField("Path", "Path must name an operation (\"Client/GetTime\") or \"_upload\"");
    }
    fault.remaining = fields.OptionalInteger("Count").value_or(1);
    if (fault.remaining < 1) FailField("Count", "Count must be at least 1");
    const Json* error = fields.OptionalObject(f::kError);
    const auto mode = fields.OptionalString("Mode");
    // The two sides are equal when both or neither are given, so exactly one of Error and Mode is
    // let through.
    if ((error != nullptr) == mode.has_value()) {
      FailField("Error", "a fault takes either Error or Mode");
    }
    if (mode) {
      if (*mode == "NoAnswer") {
        fault.action = ResponseAction::kHold;
      } else if (*mode == "CloseConnection") {
        fault.action = ResponseAction::kDropConnection;
      } else {
        FailField("Mode", "Mode must be NoAnswer or CloseConnection");
      }
    } else {
      const Fields error_fields(*error);
      const auto status = error_fields.OptionalInteger(env::kCode).value_or(400);
      // Checked while the value still has its full width, before it is narrowed to int below.
      if (status < 400 || status > 599) FailField(env::kCode, "code must be 400 to 599");
      // An empty Error object is enough: it yields status 400 together with the
      // kServiceUnavailable code and an empty message.
      const auto code = error_fields.OptionalInteger(env::kErrorCode)
                            .value_or(static_cast<int>(ErrorCode::kServiceUnavailable));
      fault.status = static_cast<int>(status);
      fault.envelope = {
          {env::kCode, status},
          {env::kStatus, StatusText(fault.status)},
          {env::kError, error_fields.OptionalString(env::kError)
                            .value_or(std::string(
                                wire::ErrorName(static_cast<ErrorCode>(static_cast<int>(code)))))},
          {env::kErrorCode, code},
          {env::kErrorMessage, error_fields.OptionalString(env::kErrorMessage).value_or("")}};
      if (const Json* details = error_fields.OptionalObject(env::kErrorDetails)) {
        fault.envelope[env::kErrorDetails] = *details;
      }
    }
    // Locked only once the fault is fully built, so a rejected request adds nothing.
    std::lock_guard lock(state_mutex_);
    faults_.push_back(std::move(fault));
    return Success(Json::object());
  }
  if (operation == "GetRequests") {
    const auto since = fields.OptionalInteger("Since").value_or(0);
    Json list = Json::array();
    std::lock_guard lock(state_mutex_);
    for (const auto& record : requests_) {
      // Since is exclusive: a caller passes the last Seq it has seen, so 5 returns records from 6
      // on.
      if (record.seq <= since) continue;
      list.push_back({{"Seq", record.seq},
                      {"Path", record.path},
                      {f::kTitleId, record.title_id},
                      {"Auth", record.auth},
                      {f::kBody, record.body},
                      {f::kSize, record.size},
                      {f::kTime, FormatTime(record.time)}});
    }
    return Success({{"Requests", list}});
  }
  for (const auto& route : kAdminRoutes) {
    if (route.name != operation) continue;
    // Read before db_mutex_ is taken, for the same reason as in HandleApi.
    const TimePoint now = Now();
    std::lock_guard lock(db_mutex_);
    Transaction transaction(*db_);
    // The title id is empty and there is no session, because an admin address carries neither.
    CallContext call{*db_, config_,      "",          now, RealNow(), BaseUrl(request),
                     body, Fields(body), std::nullopt};
    const Json data = route.operation(call);
    transaction.Commit();
    return Success(data);
  }
  return NotFound("No such admin operation");
}

// Recording and faults come before the size and id checks, so even an upload to an unknown id is
// recorded and can fail on purpose.
ServiceResponse EmulatorService::HandleUpload(const ServiceRequest& request,
                                              const std::string& opaque) {
  Record(std::string(kUploadPath), "", request);
  if (auto fault = TakeFault(std::string(kUploadPath))) {
    ServiceResponse response;
    response.action = fault->action;
    response.status = fault->status;
    response.body = Dump(fault->envelope);
    return response;
  }
  if (request.body.size() > config_.upload_limit) {
    throw ApiError(ErrorCode::kInvalidParams,
                   fmt::format("The upload exceeds {} bytes", config_.upload_limit));
  }
  if (!IsOpaque(opaque)) return NotFound("No such upload address");
  // Real time, so a clock set by SetClock does not affect whether an upload address has expired.
  const TimePoint now = RealNow();
  std::lock_guard lock(db_mutex_);
  Transaction transaction(*db_);
  // A refused upload returns without committing.
  if (!ReceiveUpload(*db_, opaque, request.body, now)) {
    return NotFound("No such upload address, or it has expired");
  }
  transaction.Commit();
  ServiceResponse response;
  response.status = 201;
  // A successful upload answers 201 without a JSON envelope, so no content type is given.
  response.content_type.clear();
  return response;
}

// Needs no ticket or token: knowing the id is enough. Downloads are not recorded and take no
// faults.
ServiceResponse EmulatorService::HandleDownload(const std::string& opaque) {
  if (!IsOpaque(opaque)) return NotFound("No such file");
  std::lock_guard lock(db_mutex_);
  auto bytes = ReadDownload(*db_, opaque);
  if (!bytes) return NotFound("No such file");
  ServiceResponse response;
  response.content_type = "application/octet-stream";
  // Copied by range, so zero bytes in the file are kept.
  response.body.assign(bytes->begin(), bytes->end());
  return response;
}

}  // namespace brenvik::tools::emulator
