// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/backend_client.h"

#include <cassert>
#include <map>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/backend_client/answer_reader.h"
#include "platform/backend_client/wire_codec.h"
#include "platform/backend_client/wire_names.h"
#include "platform/engine/dispatcher.h"
#include "platform/net/http_client.h"

namespace brenvik::backend_client {

// Runs backend operations as asynchronous HTTP POSTs, plus a plain PUT, and gives each call one
// shared State that the caller's handle, the completion and the pending map all see. A call takes
// its credential, checks the title, encodes its body and goes to the HTTP layer; a call refused
// locally is posted to the dispatcher instead. Either way the answer first removes the pending
// entry, then stops if `done` is set, then sets `done` and runs a callback. Completions hold the
// Core only weakly, so they can outlive the client, and a login's completion stores the identity
// that later calls copy.
struct BackendCall::State {
  std::uint64_t id = 0;
  // Set once a callback has run or the caller cancelled; no callback runs after that.
  bool done = false;
  net::HttpHandle transfer;  // empty for calls answered locally
};

BackendCall::BackendCall(std::shared_ptr<State> state) : state_(std::move(state)) {}

// An empty handle reports false, so a caller that waits for true must check IsValid() first.
bool BackendCall::IsDone() const { return state_ != nullptr && state_->done; }

// Const because it changes the shared State, not the handle: cancelling through one copy is seen
// by all copies and by the completion.
void BackendCall::Cancel() const {
  if (state_ == nullptr || state_->done) return;
  // Set before the transfer is stopped, so that whenever the completion runs it already finds the
  // call finished and skips the callbacks.
  state_->done = true;
  // The HTTP layer still answers the transfer (kCancelled); the completion sees `done` and
  // only drops its pending entry.
  state_->transfer.Cancel();
}

namespace {

using detail::Json;
namespace hdr = wire::header;

// Which part of the identity Send copies into a header. kNone skips the signed-in check and adds
// neither header.
enum class Auth { kNone, kSessionTicket, kEntityToken };

// The text becomes part of the URL, where a '/', ':' or '.' would change the host or the path. The
// ranges are spelled out so the result does not depend on the locale; a byte outside ASCII matches
// none of them and is refused.
bool IsValidTitleId(const std::string& title_id) {
  if (title_id.empty()) return false;
  for (const char c : title_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Fills in the title and strips trailing slashes, since Send adds its own '/' before the path.
// With title "B7E11", "host/{titleId}/" becomes "host/B7E11".
std::string BaseAddress(const BackendSettings& settings) {
  std::string base = settings.endpoint_template;
  const std::string_view placeholder = wire::kTitleIdPlaceholder;
  // The search resumes after the inserted text, not at its start, so inserted text is never
  // scanned again and the loop ends whatever the title holds. In "host/{titleId}/" the match is at
  // 5 and, with a five-letter title, the next search starts at 10.
  for (std::size_t at = base.find(placeholder); at != std::string::npos;
       at = base.find(placeholder, at + settings.title_id.size())) {
    base.replace(at, placeholder.size(), settings.title_id);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Applies the transport's rules to a request of either kind. The stall bound and the request
// deadline are the HTTP client's, so one setting holds for every client of the process.
void ApplyTransport(const BackendSettings& settings, net::HttpRequest& request) {
  if (settings.transport == Transport::kTimedHttp && settings.request_timeout.count() > 0) {
    request.overall_timeout = settings.request_timeout;
  }
}

}  // namespace

// Must be owned by a shared_ptr, because weak_from_this() supplies the weak pointers that the
// completions hold. The client keeps the lasting reference; a running completion locks another for
// its own duration, so the Core survives a callback that destroys the client.
struct BackendClient::Core : std::enable_shared_from_this<BackendClient::Core> {
  // Kept as one value so that a login replaces ticket, token and account together and no call can
  // mix two logins.
  struct Identity {
    std::string session_ticket;
    std::string entity_token;
    SignedInAccount account;
  };

  Core(engine::Dispatcher& dispatcher_in, net::HttpClient& http_in, BackendSettings settings_in)
      : dispatcher(dispatcher_in), http(http_in), settings(std::move(settings_in)) {}

  // Every entry point runs on the main thread (the one that built the client); checked in
  // debug builds only, as the frame loop's objects are.
  void CheckThread() const { assert(std::this_thread::get_id() == owner_thread); }

  // Ids rise from 1 and are not reused, so a late completion can erase only its own pending entry.
  std::shared_ptr<BackendCall::State> NewState() {
    CheckThread();
    auto state = std::make_shared<BackendCall::State>();
    state->id = next_id++;
    return state;
  }

  // Answers `state` with `error` in a later frame, nothing sent.
  void PostError(const std::shared_ptr<BackendCall::State>& state, ErrorCallback on_error,
                 BackendError error) {
    // Registered like a sent call, so PendingCallCount() includes it until the posted answer runs.
    pending.emplace(state->id, state);
    std::weak_ptr<Core> weak_core = weak_from_this();
    // The lambda owns the state, the callback and the error, so the answer can still be delivered
    // after the client has gone.
    dispatcher.Post([weak_core, state, on_error = std::move(on_error), error = std::move(error)] {
      if (const auto core = weak_core.lock()) core->pending.erase(state->id);
      if (state->done) return;
      // Set before the callback, which therefore sees IsDone() as true and can call Cancel()
      // without effect.
      state->done = true;
      if (on_error) on_error(error);
    });
  }

  // Sends one operation. `encode` builds the body (it may throw RequestFieldError).
  template <class Result, class Encode>
  BackendCall Send(std::string_view path, Auth auth, Encode&& encode,
                   SuccessCallback<Result> on_success, ErrorCallback on_error) {
    std::string credential;
    // Checked before a state exists, so a throw leaves no pending entry behind. It also comes
    // before the title check: a call with no identity and a bad title throws instead of being
    // answered with kInvalidTitleId.
    if (auth != Auth::kNone) {
      if (!identity) throw NotSignedInError(std::string(path));
      // A copy taken now: a login answered while this call is in flight does not change what it
      // was sent with.
      credential = auth == Auth::kSessionTicket ? identity->session_ticket : identity->entity_token;
    }
    auto state = NewState();
    if (!IsValidTitleId(settings.title_id)) {
      PostError(state, std::move(on_error),
                detail::MakeError(path, wire::ErrorCode::kInvalidTitleId,
                                  "the title identifier is empty or holds characters other than "
                                  "letters, digits, '-' and '_'"));
      return BackendCall(state);
    }

    std::string body;
    try {
      // Both steps can fail: encode() with RequestFieldError, dump() with a Json exception. Each
      // handler returns after posting its error, so on_error is moved from only once.
      body = encode().dump();
    } catch (const detail::RequestFieldError& problem) {
      BackendError error = detail::MakeError(path, wire::ErrorCode::kInvalidParams,
                                             problem.field + " " + problem.problem);
      // The same problem text is also filed under the field's name, so a caller can find the field
      // without parsing the message.
      error.ErrorDetails[problem.field].push_back(problem.problem);
      PostError(state, std::move(on_error), std::move(error));
      return BackendCall(state);
    } catch (const Json::exception&) {
      // nlohmann refuses texts that are not UTF-8 when writing them out.
      PostError(state, std::move(on_error),
                detail::MakeError(path, wire::ErrorCode::kInvalidParams,
                                  "a text field of the request is not valid UTF-8"));
      return BackendCall(state);
    }

    net::HttpRequest request;
    request.method = net::HttpMethod::kPost;
    request.url = BaseAddress(settings) + "/" + std::string(path);
    request.body = std::move(body);
    request.content_type = std::string(hdr::kContentTypeJson);
    // 16u << 20 is 16,777,216 bytes, or 16 MiB.
    request.max_body_bytes = kMaxAnswerBytes;
    if (auth == Auth::kSessionTicket) {
      request.headers.push_back({std::string(hdr::kAuthorization), std::move(credential)});
    } else if (auth == Auth::kEntityToken) {
      request.headers.push_back({std::string(hdr::kEntityToken), std::move(credential)});
    }
    ApplyTransport(settings, request);

    std::weak_ptr<Core> weak_core = weak_from_this();
    // `path` is copied into a string because the caller's view may no longer be valid when the
    // answer comes.
    auto completion = [weak_core, state, path = std::string(path),
                       on_success = std::move(on_success),
                       on_error = std::move(on_error)](const net::HttpResponse& response) {
      const std::shared_ptr<Core> core = weak_core.lock();
      // Erased before the `done` test, so that a cancelled call loses its entry too.
      if (core) core->pending.erase(state->id);
      if (state->done) return;
      state->done = true;

      auto answer = detail::ReadAnswer(path, response);
      // get_if gives null when the variant holds the `data` object, and the code then goes on to
      // decode it.
      if (auto* error = std::get_if<BackendError>(&answer)) {
        if (on_error) on_error(*error);
        return;
      }
      Result result;
      try {
        // A missing or mistyped field leaves through the handler below, so a login answer that is
        // incomplete never reaches the identity update. The error keeps the HTTP status, which may
        // well be 200.
        detail::Decode(std::get<Json>(answer), result);
      } catch (const detail::AnswerFieldError& problem) {
        if (on_error) {
          on_error(detail::MakeError(path, wire::ErrorCode::kMalformedResponse,
                                     "malformed answer from the backend: \"" + problem.field +
                                         "\" is missing or of the wrong type",
                                     response.status_code));
        }
        return;
      }
      // Resolved at compile time, because only LoginResult needs to have the members read here.
      if constexpr (std::is_same_v<Result, LoginResult>) {
        // The identity changes when the answer is handled, and only while the client lives.
        if (core) {
          core->identity = Identity{result.SessionTicket, result.EntityToken.EntityToken,
                                    SignedInAccount{result.PlayFabId, result.EntityToken.Entity}};
        }
      }
      // Runs after the identity is stored, so on_success can start calls that need it. If the
      // client has gone, the caller still gets the result but no identity is kept.
      if (on_success) on_success(result);
    };
    state->transfer = http.Send(std::move(request), std::move(completion));
    // Added after Send returns, which relies on the completion running in a later frame. If it ran
    // inside Send, its erase would find nothing and this entry would stay.
    pending.emplace(state->id, state);
    return BackendCall(state);
  }

  BackendCall Put(const std::string& url, std::span<const std::uint8_t> bytes,
                  PutSuccessCallback on_success, PutErrorCallback on_error) {
    auto state = NewState();
    net::HttpRequest request;
    request.method = net::HttpMethod::kPut;
    request.url = url;
    // The bytes are copied into the request, so the caller's buffer need only last until this call
    // returns.
    request.body.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    request.max_body_bytes = kMaxAnswerBytes;
    ApplyTransport(settings, request);

    std::weak_ptr<Core> weak_core = weak_from_this();
    auto completion = [weak_core, state, on_success = std::move(on_success),
                       on_error = std::move(on_error)](const net::HttpResponse& response) {
      if (const auto core = weak_core.lock()) core->pending.erase(state->id);
      if (state->done) return;
      state->done = true;
      if (response.IsOk()) {
        if (on_success) on_success(response.body);
        return;
      }
      // The address may grant access while it is valid: the text names only what went wrong.
      std::string text = "upload PUT failed: ";
      // With an HTTP status the server did answer, and its number is reported; otherwise the
      // transfer itself failed and the HTTP layer's name for the error is used.
      if (response.result.IsHttpStatus()) {
        text += "HTTP status " + std::to_string(response.status_code);
      } else {
        text += net::HttpErrorCodeName(response.result.Code());
      }
      if (on_error) on_error(text);
    };
    state->transfer = http.Send(std::move(request), std::move(completion));
    pending.emplace(state->id, state);
    return BackendCall(state);
  }

  engine::Dispatcher& dispatcher;
  net::HttpClient& http;
  // Read anew for each call, when it is made; requests already sent keep the values they were
  // built with.
  BackendSettings settings;
  std::optional<Identity> identity;
  // Holds calls from their start until their answer is handled, cancelled ones included. Keys rise
  // with each call, so iteration goes from oldest to newest.
  std::map<std::uint64_t, std::shared_ptr<BackendCall::State>> pending;
  std::uint64_t next_id = 1;
  // Taken when the Core is built, which makes the constructing thread the one CheckThread accepts.
  std::thread::id owner_thread = std::this_thread::get_id();
};

BackendClient::BackendClient(engine::Dispatcher& dispatcher, net::HttpClient& http,
                             BackendSettings settings)
    : core_(std::make_shared<Core>(dispatcher, http, std::move(settings))) {}

BackendClient::~BackendClient() {
  // Each pending transfer is answered by the HTTP layer with kCancelled in a later frame; its
  // completion turns that into a -1 "cancelled" error for the caller.
  core_->CheckThread();
  // Moved out first, so that a completion erasing from the Core's map cannot disturb the loop over
  // this one.
  auto pending = std::move(core_->pending);
  for (const auto& [id, state] : pending) state->transfer.Cancel();
}

// A live reference into the Core, valid only as long as the client: edits need no further call to
// take effect.
BackendSettings& BackendClient::Settings() { return core_->settings; }
const BackendSettings& BackendClient::Settings() const { return core_->settings; }
bool BackendClient::IsSignedIn() const { return core_->identity.has_value(); }

std::size_t BackendClient::PendingCallCount() const {
  // A cancelled call keeps its entry until the HTTP layer's answer comes; it is done already.
  std::size_t count = 0;
  // With three entries of which one was cancelled, the result is 2.
  for (const auto& [id, state] : core_->pending) {
    if (!state->done) ++count;
  }
  return count;
}

std::optional<SignedInAccount> BackendClient::SignedIn() const {
  if (!core_->identity) return std::nullopt;
  return core_->identity->account;
}

namespace path = wire::path;

// Written out instead of using the macro because its body also carries the title identifier. It
// sends no credential even while signed in, and the earlier identity stays until this login
// succeeds.
BackendCall BackendClient::LoginWithCustomID(const LoginWithCustomIDRequest& request,
                                             SuccessCallback<LoginResult> on_success,
                                             ErrorCallback on_error) {
  const std::string title_id = core_->settings.title_id;
  return core_->Send<LoginResult>(
      path::kLoginWithCustomId, Auth::kNone, [&] { return detail::Encode(request, title_id); },
      std::move(on_success), std::move(on_error));
}

// The lambda captures `request` by reference, which is sound because Send encodes before it
// returns. Each operation needs an Encode overload for its Request and a Decode overload for its
// Result.
#define BRENVIK_BACKEND_OPERATION(Method, Path, AuthKind, Request, Result)                      \
  BackendCall BackendClient::Method(const Request& request, SuccessCallback<Result> on_success, \
                                    ErrorCallback on_error) {                                   \
    return core_->Send<Result>(                                                                 \
        Path, AuthKind, [&] { return detail::Encode(request); }, std::move(on_success),         \
        std::move(on_error));                                                                   \
  }

// AuthKind must match the kind of operation: the player and title operations use the session
// ticket, while SetObjects and the three file upload operations use the entity token.
BRENVIK_BACKEND_OPERATION(LinkCustomID, path::kLinkCustomId, Auth::kSessionTicket,
                          LinkCustomIDRequest, LinkCustomIDResult)
BRENVIK_BACKEND_OPERATION(GetUserData, path::kGetUserData, Auth::kSessionTicket, GetUserDataRequest,
                          GetUserDataResult)
BRENVIK_BACKEND_OPERATION(UpdateUserData, path::kUpdateUserData, Auth::kSessionTicket,
                          UpdateUserDataRequest, UpdateUserDataResult)
BRENVIK_BACKEND_OPERATION(GetTitleData, path::kGetTitleData, Auth::kSessionTicket,
                          GetTitleDataRequest, GetTitleDataResult)
BRENVIK_BACKEND_OPERATION(ExecuteCloudScript, path::kExecuteCloudScript, Auth::kSessionTicket,
                          ExecuteCloudScriptRequest, ExecuteCloudScriptResult)
BRENVIK_BACKEND_OPERATION(GetPlayerProfile, path::kGetPlayerProfile, Auth::kSessionTicket,
                          GetPlayerProfileRequest, GetPlayerProfileResult)
BRENVIK_BACKEND_OPERATION(GetTime, path::kGetTime, Auth::kSessionTicket, GetTimeRequest,
                          GetTimeResult)
BRENVIK_BACKEND_OPERATION(UpdateUserTitleDisplayName, path::kUpdateUserTitleDisplayName,
                          Auth::kSessionTicket, UpdateUserTitleDisplayNameRequest,
                          UpdateUserTitleDisplayNameResult)
BRENVIK_BACKEND_OPERATION(AddOrUpdateContactEmail, path::kAddOrUpdateContactEmail,
                          Auth::kSessionTicket, AddOrUpdateContactEmailRequest,
                          AddOrUpdateContactEmailResult)
BRENVIK_BACKEND_OPERATION(WritePlayerEvent, path::kWritePlayerEvent, Auth::kSessionTicket,
                          WritePlayerEventRequest, WritePlayerEventResult)
BRENVIK_BACKEND_OPERATION(GetUserPublisherData, path::kGetUserPublisherData, Auth::kSessionTicket,
                          GetUserPublisherDataRequest, GetUserPublisherDataResult)
BRENVIK_BACKEND_OPERATION(UpdateUserPublisherData, path::kUpdateUserPublisherData,
                          Auth::kSessionTicket, UpdateUserPublisherDataRequest,
                          UpdateUserPublisherDataResult)
BRENVIK_BACKEND_OPERATION(SetObjects, path::kSetObjects, Auth::kEntityToken, SetObjectsRequest,
                          SetObjectsResult)
BRENVIK_BACKEND_OPERATION(InitiateFileUploads, path::kInitiateFileUploads, Auth::kEntityToken,
                          InitiateFileUploadsRequest, InitiateFileUploadsResult)
BRENVIK_BACKEND_OPERATION(FinalizeFileUploads, path::kFinalizeFileUploads, Auth::kEntityToken,
                          FinalizeFileUploadsRequest, FinalizeFileUploadsResult)
BRENVIK_BACKEND_OPERATION(AbortFileUploads, path::kAbortFileUploads, Auth::kEntityToken,
                          AbortFileUploadsRequest, AbortFileUploadsResult)

#undef BRENVIK_BACKEND_OPERATION

BackendCall BackendClient::HttpPut(const std::string& url, std::span<const std::uint8_t> bytes,
                                   PutSuccessCallback on_success, PutErrorCallback on_error) {
  // Goes through Put, not Send: neither the title identifier nor the identity is checked, and the
  // answer's body is handed over without being read as an envelope.
  return core_->Put(url, bytes, std::move(on_success), std::move(on_error));
}

}  // namespace brenvik::backend_client
