// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/net/http_client.h"

namespace brenvik::engine {
class Dispatcher;
}  // namespace brenvik::engine
namespace brenvik::backend_client {
class BackendClient;
}  // namespace brenvik::backend_client

// The backend settings of the application. None of them is a literal in the code: the app
// reads them from its build settings, tests fill them in.
struct PlayFabSettings {
  // The player title, which Login selects.
  std::string TitleId;
  // The second title, which RecordGoogleAdId2PlayFab selects.
  std::string SecondTitleId;
  // The system user's custom identifier (GUID text). A credential: never logged.
  std::string SystemUserDeviceId;
  // The backend's base address; "{titleId}" stands for the selected title. Empty: the hosted
  // backend's default address.
  std::string Endpoint;

  // "PlayFab.TitleId", "PlayFab.SecondTitleId", "PlayFab.SystemUserDeviceId" and
  // "PlayFab.Endpoint" (optional) of the build settings. Throws
  // brenvik::engine::BuildSettingsError naming the first required setting that is missing.
  static PlayFabSettings FromBuildSettings();
};

// What PlayFabManager reaches the backend through: the settings, the HTTP layer and two
// backend clients on it. `client()` carries every request of the facade on the title that
// Login selects, as the player (or whoever signed in last there); `second_title_client()`
// carries only the advertising-identifier record on the second title, with a signed-in
// identity of its own, so the record never changes the first client's title or identity.
// The app creates one at start, tests one per test (pointing at an emulator on loopback);
// exactly one may exist at a time, and it is current for its whole life.
//
// Main thread only. `dispatcher` must outlive the environment. Destroying it cancels the
// backend calls still pending (their callbacks never run); PlayFabManager's static state stays.
//
//   PlayFabEnvironment backend(engine.dispatcher(), PlayFabSettings::FromBuildSettings());
//   PlayFabManager::Login(on_success, on_failed);
class PlayFabEnvironment {
 public:
  // Throws PlayFabEnvironmentError when another environment is current. The backend's HTTP
  // client is built with `http_options`; the app passes the options of its other HTTP clients,
  // so their bounds (stall, deadline, rate) are one setting for the whole process.
  PlayFabEnvironment(brenvik::engine::Dispatcher& dispatcher, PlayFabSettings settings,
                     brenvik::net::HttpClientOptions http_options = {});
  ~PlayFabEnvironment();
  PlayFabEnvironment(const PlayFabEnvironment&) = delete;
  PlayFabEnvironment& operator=(const PlayFabEnvironment&) = delete;

  // The environment alive now, or nullptr.
  static PlayFabEnvironment* Current();
  // The current environment; throws std::logic_error when none is installed.
  static PlayFabEnvironment& Require();

  const PlayFabSettings& settings() const { return settings_; }
  brenvik::backend_client::BackendClient& client() { return *client_; }
  // Starts on the second title, with no identity.
  brenvik::backend_client::BackendClient& second_title_client() { return *second_title_client_; }
  brenvik::net::HttpClient& http() { return *http_; }
  // Calls of both clients sent and not answered or cancelled yet.
  std::size_t PendingCallCount() const;

 private:
  PlayFabSettings settings_;
  std::unique_ptr<brenvik::net::HttpClient> http_;  // outlives the clients (declared first)
  std::unique_ptr<brenvik::backend_client::BackendClient> client_;
  std::unique_ptr<brenvik::backend_client::BackendClient> second_title_client_;
};

class PlayFabEnvironmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
