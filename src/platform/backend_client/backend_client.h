// Copyright 2026 The Brenvik Authors.
#pragma once

// The hosted game backend's client library. Start here.
//
// What it does
//   A BackendClient sends the backend operations the start-up layer uses (login with a custom
//   identifier, player and publisher data, title data, server functions, profile, time,
//   display name, contact e-mail, player events, entity objects, entity file uploads) as JSON
//   POSTs over the engine's HTTP layer (net::HttpClient), and answers each call exactly once,
//   on the main thread, through its success or its error callback. It also offers the plain
//   HTTP PUT of the upload step.
//
// One signed-in identity
//   The client keeps one identity: the session ticket and the entity token of the last login
//   that succeeded. Each successful login replaces both, when its answer is handled; a failed
//   login changes nothing. Every other call runs as the identity held when it is made: Client
//   calls carry the session ticket ("X-Authorization"), Object and File calls the entity token
//   ("X-EntityToken"). A call that needs an identity while the client holds none throws
//   NotSignedInError from the call, before anything is sent. The identity is never logged,
//   never put in an error, and never handed out (SignedIn() gives only the account id and the
//   entity key).
//
// Main flow of one call
//   1. The main thread calls an operation. The identity is checked (or the call throws), the
//      request is serialised and posted to "{base}/{Group}/{Method}", where {base} is the
//      endpoint template with "{titleId}" replaced by the title identifier of the settings.
//   2. The HTTP layer moves the bytes on its worker thread and hands the answer to the main
//      thread through the engine's Dispatcher, in a later frame.
//   3. The answer is read: HTTP 2xx with an envelope whose `code` is 200 gives the typed result
//      (or -2 when the result lacks a required field); any other envelope gives its error; no
//      answer gives -1, a body that is not an envelope -2 (see backend_error.h).
//   4. Exactly one callback runs. A login success first replaces the identity, then calls back.
//   No callback ever runs inside the call that started it; even a refused title identifier is
//   answered in a later frame. Nothing is retried.
//
// Transports and time-outs
//   Settings select one of two transports, both on the same net::HttpClient:
//   - kEngineWebRequest, the engine's web requests: the request time-out setting is kept but
//     NOT applied, so a call carries no overall time-out of its own;
//   - kTimedHttp: every call is cut off after `request_timeout` (answered with -1).
//   On both, the HTTP layer stops, by the settings of the net::HttpClient given to the client
//   (HttpClientOptions), a connection on which no byte moves for its stall bound (30 s by
//   default), one that cannot be made within its connect time-out (15 s), and a call not
//   answered within its request deadline (30 s): -1. So no call waits for ever on a dead
//   connection or a trickling server. TLS certificates and host names are always verified.
//
// Threading and lifetimes
//   The client lives on the main thread; every method must be called there, and every callback
//   runs there. Callbacks run whenever the answer arrives: they must capture only what outlives
//   the call, or the caller cancels the call (BackendCall::Cancel), after which neither of its
//   callbacks runs. The client may be destroyed with calls pending: each one is then answered
//   with a -1 error ("cancelled") on the main thread in a later frame, like the HTTP layer does
//   when it shuts down; when the frame loop never runs again, those answers are dropped with the
//   dispatcher's queue. `http` must outlive the client; `dispatcher` must outlive every answer.
//
// Usage
//   net::HttpClient http(engine.dispatcher());
//   backend_client::BackendClient backend(engine.dispatcher(), http);
//   backend.Settings().title_id = "B7E11";
//   backend.LoginWithCustomID({.CustomId = device_id, .CreateAccount = true},
//       [](const LoginResult& r) { /* signed in as r.PlayFabId */ },
//       [](const BackendError& e) { engine::Log::Error(e.Report()); });
//   backend.GetTime({}, [](const GetTimeResult& r) { ... }, {});   // runs as that account
//
// ----------------------------------------------------------------------------------------------
// Notes for maintainers
// - Wire names live in wire_names.h (shared with the emulator); model <-> JSON in
//   wire_codec.cpp; envelope reading in answer_reader.cpp. Keep secrets out of every message:
//   errors name fields, never their values, and the client writes no log lines at all.
// - A call's callbacks live in its completion lambda (held by the HTTP layer) and its
//   CallState; the lambda reaches the client only through a weak pointer, so an answer that
//   comes after the client has gone still answers its caller and touches nothing else.
// - Pending calls are kept in the client's core so that the destructor can cancel them; the
//   completion removes its entry. The HTTP layer guarantees one completion per request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/backend_client/backend_error.h"
#include "platform/backend_client/backend_models.h"

namespace brenvik::engine {
class Dispatcher;
}
namespace brenvik::net {
class HttpClient;
}

namespace brenvik::backend_client {

enum class Transport {
  kEngineWebRequest = 0,  // the engine's web requests; ignores request_timeout
  kTimedHttp = 1,         // applies request_timeout to every call
};

struct BackendSettings {
  // The title every call goes to. Letters, digits, '-' and '_' only; anything else (and an
  // empty text) is answered with InvalidTitleId (1004) in a later frame, nothing sent.
  std::string title_id;
  // The base address; "{titleId}" is replaced by `title_id`. Tests use
  // "http://127.0.0.1:{port}/{titleId}".
  std::string endpoint_template = std::string(kDefaultEndpointTemplate);
  Transport transport = Transport::kTimedHttp;
  // Applied by kTimedHttp only; 0 or less: no time-out on that transport either.
  std::chrono::milliseconds request_timeout{10000};

  static constexpr std::string_view kDefaultEndpointTemplate = "https://{titleId}.playfabapi.com";
};

// The account of the signed-in identity, without its secrets.
struct SignedInAccount {
  std::string PlayFabId{};
  EntityKey Entity{};
};

// One call in flight, as its caller sees it. Copyable; an empty handle does nothing.
class BackendCall {
 public:
  struct State;
  BackendCall() = default;
  explicit BackendCall(std::shared_ptr<State> state);

  bool IsValid() const { return state_ != nullptr; }
  // True once the call has been answered (its callback ran) or cancelled.
  bool IsDone() const;
  // Stops the call: neither of its callbacks runs after this returns, and its transfer is
  // stopped. A login cancelled this way does not replace the identity. No effect once done.
  void Cancel() const;

 private:
  std::shared_ptr<State> state_;
};

template <class Result>
using SuccessCallback = std::function<void(const Result& result)>;
using ErrorCallback = std::function<void(const BackendError& error)>;
// The PUT's callbacks: the answer's body on success; a readable text (no address) on failure.
using PutSuccessCallback = std::function<void(const std::string& body)>;
using PutErrorCallback = std::function<void(const std::string& error_text)>;

// See the notes at the top of this file. Main thread only. Not copyable.
//
// Every operation below: returns at once; later, on the main thread, exactly one of
// `on_success` or `on_error` runs (either may be empty, and is then skipped), unless the call
// is cancelled. Operations marked "needs an identity" throw NotSignedInError when no login has
// succeeded, before anything is sent. A request field that cannot be sent (WritePlayerEvent's
// Body or SetObjects' DataObject not a JSON object) is answered with InvalidParams (1000) in
// a later frame, nothing sent.
class BackendClient {
 public:
  // Answers larger than this are refused (-2).
  static constexpr std::uint64_t kMaxAnswerBytes = 16u << 20;

  // `dispatcher` carries the locally made answers (a refused title identifier or request) to
  // the main thread; it must be the one `http` posts to. Both must outlive the client.
  BackendClient(engine::Dispatcher& dispatcher, net::HttpClient& http,
                BackendSettings settings = {});
  // Cancels the pending calls; see "Threading and lifetimes" above.
  ~BackendClient();
  BackendClient(const BackendClient&) = delete;
  BackendClient& operator=(const BackendClient&) = delete;

  // --- Settings and identity ---
  // Changes apply to calls made afterwards. Changing the title keeps the identity.
  BackendSettings& Settings();
  const BackendSettings& Settings() const;
  bool IsSignedIn() const;
  // The signed-in account, or nullopt before the first successful login.
  std::optional<SignedInAccount> SignedIn() const;
  // Calls sent and not answered or cancelled yet (a program that exits after its last call
  // waits for this to reach 0).
  std::size_t PendingCallCount() const;

  // --- Login (no identity needed); a success replaces the identity before on_success ---
  BackendCall LoginWithCustomID(const LoginWithCustomIDRequest& request,
                                SuccessCallback<LoginResult> on_success, ErrorCallback on_error);

  // --- Client calls: need an identity; run as its session ticket ---
  BackendCall LinkCustomID(const LinkCustomIDRequest& request,
                           SuccessCallback<LinkCustomIDResult> on_success, ErrorCallback on_error);
  BackendCall GetUserData(const GetUserDataRequest& request,
                          SuccessCallback<GetUserDataResult> on_success, ErrorCallback on_error);
  BackendCall UpdateUserData(const UpdateUserDataRequest& request,
                             SuccessCallback<UpdateUserDataResult> on_success,
                             ErrorCallback on_error);
  BackendCall GetTitleData(const GetTitleDataRequest& request,
                           SuccessCallback<GetTitleDataResult> on_success, ErrorCallback on_error);
  BackendCall ExecuteCloudScript(const ExecuteCloudScriptRequest& request,
                                 SuccessCallback<ExecuteCloudScriptResult> on_success,
                                 ErrorCallback on_error);
  BackendCall GetPlayerProfile(const GetPlayerProfileRequest& request,
                               SuccessCallback<GetPlayerProfileResult> on_success,
                               ErrorCallback on_error);
  BackendCall GetTime(const GetTimeRequest& request, SuccessCallback<GetTimeResult> on_success,
                      ErrorCallback on_error);
  BackendCall UpdateUserTitleDisplayName(
      const UpdateUserTitleDisplayNameRequest& request,
      SuccessCallback<UpdateUserTitleDisplayNameResult> on_success, ErrorCallback on_error);
  BackendCall AddOrUpdateContactEmail(const AddOrUpdateContactEmailRequest& request,
                                      SuccessCallback<AddOrUpdateContactEmailResult> on_success,
                                      ErrorCallback on_error);
  BackendCall WritePlayerEvent(const WritePlayerEventRequest& request,
                               SuccessCallback<WritePlayerEventResult> on_success,
                               ErrorCallback on_error);
  BackendCall GetUserPublisherData(const GetUserPublisherDataRequest& request,
                                   SuccessCallback<GetUserPublisherDataResult> on_success,
                                   ErrorCallback on_error);
  BackendCall UpdateUserPublisherData(const UpdateUserPublisherDataRequest& request,
                                      SuccessCallback<UpdateUserPublisherDataResult> on_success,
                                      ErrorCallback on_error);

  // --- Entity calls: need an identity; run as its entity token ---
  BackendCall SetObjects(const SetObjectsRequest& request,
                         SuccessCallback<SetObjectsResult> on_success, ErrorCallback on_error);
  // Answered with EntityFileOperationPending (1350) while another upload is pending on the
  // entity; AbortFileUploads clears it.
  BackendCall InitiateFileUploads(const InitiateFileUploadsRequest& request,
                                  SuccessCallback<InitiateFileUploadsResult> on_success,
                                  ErrorCallback on_error);
  BackendCall FinalizeFileUploads(const FinalizeFileUploadsRequest& request,
                                  SuccessCallback<FinalizeFileUploadsResult> on_success,
                                  ErrorCallback on_error);
  BackendCall AbortFileUploads(const AbortFileUploadsRequest& request,
                               SuccessCallback<AbortFileUploadsResult> on_success,
                               ErrorCallback on_error);

  // --- The upload step (no identity needed, no auth header) ---
  // PUTs `bytes` (may be empty) to `url`, an upload address of InitiateFileUploads. Any 2xx
  // answer is a success and hands over its body; anything else hands over a text such as
  // "upload PUT failed: HTTP status 404" (the address is never in it). Same transport rules as
  // the calls above.
  BackendCall HttpPut(const std::string& url, std::span<const std::uint8_t> bytes,
                      PutSuccessCallback on_success, PutErrorCallback on_error);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace brenvik::backend_client
