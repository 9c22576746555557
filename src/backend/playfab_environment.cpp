// Copyright 2026 The Brenvik Authors.
#include "backend/playfab_environment.h"

#include <utility>

#include "platform/backend_client/backend_client.h"
#include "platform/engine/build_settings.h"
#include "platform/net/http_client.h"

namespace {

// Tracks the one live backend environment through this pointer. The constructor builds the HTTP
// layer, then the client on top of it, and sets the pointer; the destructor undoes this in
// reverse. Current and Require only read it.
PlayFabEnvironment* g_current = nullptr;

}  // namespace

PlayFabSettings PlayFabSettings::FromBuildSettings() {
  using brenvik::engine::BuildSettings;
  PlayFabSettings settings;
  settings.TitleId = BuildSettings::Require("PlayFab.TitleId");
  settings.SecondTitleId = BuildSettings::Require("PlayFab.SecondTitleId");
  settings.SystemUserDeviceId = BuildSettings::Require("PlayFab.SystemUserDeviceId");
  // A missing setting becomes "", which the constructor takes as the sign to keep the client's
  // default address.
  settings.Endpoint = BuildSettings::Get("PlayFab.Endpoint").value_or("");
  return settings;
}

PlayFabEnvironment::PlayFabEnvironment(brenvik::engine::Dispatcher& dispatcher,
                                       PlayFabSettings settings,
                                       brenvik::net::HttpClientOptions http_options)
    : settings_(std::move(settings)) {
  if (g_current != nullptr) {
    throw PlayFabEnvironmentError("a backend environment is already installed");
  }
  brenvik::backend_client::BackendSettings client_settings;
  client_settings.title_id = settings_.TitleId;
  if (!settings_.Endpoint.empty()) client_settings.endpoint_template = settings_.Endpoint;
  brenvik::backend_client::BackendSettings second_title_settings = client_settings;
  second_title_settings.title_id = settings_.SecondTitleId;
  http_ = std::make_unique<brenvik::net::HttpClient>(dispatcher, http_options);
  client_ = std::make_unique<brenvik::backend_client::BackendClient>(dispatcher, *http_,
                                                                     std::move(client_settings));
  second_title_client_ = std::make_unique<brenvik::backend_client::BackendClient>(
      dispatcher, *http_, std::move(second_title_settings));
  g_current = this;
}

PlayFabEnvironment::~PlayFabEnvironment() {
  if (g_current == this) g_current = nullptr;
  second_title_client_.reset();  // the clients go before the HTTP layer they use
  client_.reset();
  http_.reset();
}

std::size_t PlayFabEnvironment::PendingCallCount() const {
  return client_->PendingCallCount() + second_title_client_->PendingCallCount();
}

PlayFabEnvironment* PlayFabEnvironment::Current() { return g_current; }

PlayFabEnvironment& PlayFabEnvironment::Require() {
  if (g_current == nullptr) {
    throw std::logic_error("PlayFabManager: no backend environment is installed");
  }
  return *g_current;
}
