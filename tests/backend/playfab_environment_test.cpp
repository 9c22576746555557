// Copyright 2026 The Brenvik Authors.
// The backend environment, its settings, and the advertising identifier the facade reads.
#include "backend/playfab_environment.h"

#include <stdlib.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "backend/playfab_manager.h"
#include "platform/backend_client/backend_client.h"
#include "platform/engine/advertising_id.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"

namespace {

using brenvik::engine::AdvertisingId;
using brenvik::engine::BuildSettings;
using brenvik::engine::BuildSettingsError;

// Checks how PlayFabSettings is read from the build settings, how a PlayFabEnvironment registers
// itself and passes its options on, and how the facade behaves with no environment and with
// different advertising identifier sources. The build settings, the current environment, the
// identifier override and the environment variable are process-wide, so the fixture resets state
// around each test. No backend answers here: the tests look at configuration, at exceptions and at
// answers given during the call itself.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    PlayFabManager::ResetForTesting();
  }
  void TearDown() override {
    BuildSettings::Clear();
    AdvertisingId::ResetForTesting();
    ::unsetenv(AdvertisingId::kEnvironmentVariable);
  }
  void SetAll() {
    BuildSettings::Set("PlayFab.TitleId", "T1");
    BuildSettings::Set("PlayFab.SecondTitleId", "T2");
    BuildSettings::Set("PlayFab.SystemUserDeviceId", "0a1b2c3d-4e5f-4061-8a9b-0c1d2e3f4a5b");
  }
};

TEST_F(EnvironmentTest, SettingsComeFromTheBuildSettings) {
  SetAll();
  // The {titleId} placeholder must come through unreplaced; reading the settings does not fill it
  // in.
  BuildSettings::Set("PlayFab.Endpoint", "http://127.0.0.1:9/{titleId}");
  const PlayFabSettings settings = PlayFabSettings::FromBuildSettings();
  EXPECT_EQ(settings.TitleId, "T1");
  EXPECT_EQ(settings.SecondTitleId, "T2");
  EXPECT_EQ(settings.SystemUserDeviceId, "0a1b2c3d-4e5f-4061-8a9b-0c1d2e3f4a5b");
  EXPECT_EQ(settings.Endpoint, "http://127.0.0.1:9/{titleId}");
}

TEST_F(EnvironmentTest, EachMissingRequiredSettingIsNamed) {
  for (const char* missing :
       {"PlayFab.TitleId", "PlayFab.SecondTitleId", "PlayFab.SystemUserDeviceId"}) {
    SCOPED_TRACE(missing);
    // All the required settings but one.
    std::string json = R"({"build": {)";
    // Turns false after the first key written, not the first key visited, so skipping
    // PlayFab.TitleId leaves no leading comma: {"build": {"PlayFab.SecondTitleId":
    // "v","PlayFab.SystemUserDeviceId": "v"}}.
    bool first = true;
    for (const char* key :
         {"PlayFab.TitleId", "PlayFab.SecondTitleId", "PlayFab.SystemUserDeviceId"}) {
      if (std::string(key) == missing) continue;
      json += (first ? "" : ",") + std::string("\"") + key + "\": \"v\"";
      first = false;
    }
    json += "}}";
    // Each load has to drop the keys of the pass before: the second pass omits
    // PlayFab.SecondTitleId, which the first pass had loaded.
    BuildSettings::LoadJson(json);
    try {
      PlayFabSettings::FromBuildSettings();
      // Records the failure without leaving the loop, so the remaining keys are still tried.
      ADD_FAILURE() << "no error";
    } catch (const BuildSettingsError& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  }
}

TEST_F(EnvironmentTest, EmptyEndpointKeepsTheHostedDefaultAndOnlyOneEnvironmentAtATime) {
  // Declared before the environment, which uses its dispatcher, so that it is destroyed after it.
  brenvik::engine::Engine engine;
  // Endpoint stays empty, which selects the client's default template; the title id alone is
  // enough to construct an environment.
  PlayFabSettings settings;
  settings.TitleId = "T1";
  {
    PlayFabEnvironment environment(engine.dispatcher(), settings);
    EXPECT_EQ(PlayFabEnvironment::Current(), &environment);
    EXPECT_EQ(environment.client().Settings().endpoint_template,
              brenvik::backend_client::BackendSettings::kDefaultEndpointTemplate);
    EXPECT_EQ(environment.client().Settings().title_id, "T1");
    // The refused second construction must leave the first environment current, as the next line
    // checks.
    EXPECT_THROW(PlayFabEnvironment(engine.dispatcher(), settings), PlayFabEnvironmentError);
    EXPECT_EQ(PlayFabEnvironment::Current(), &environment);
  }
  EXPECT_EQ(PlayFabEnvironment::Current(), nullptr);
}

TEST_F(EnvironmentTest, HttpOptionsReachTheBackendsHttpClient) {
  brenvik::engine::Engine engine;
  PlayFabSettings settings;
  settings.TitleId = "T1";
  brenvik::net::HttpClientOptions options;
  // Two different durations, 3 s and 4 s, so that a mix-up of the two fields would show.
  options.stall_timeout = std::chrono::seconds(3);
  options.request_deadline = std::chrono::milliseconds(4000);
  PlayFabEnvironment environment(engine.dispatcher(), settings, options);
  EXPECT_EQ(environment.http().Options().stall_timeout, std::chrono::seconds(3));
  EXPECT_EQ(environment.http().Options().request_deadline, std::chrono::milliseconds(4000));
}

TEST_F(EnvironmentTest, OperationsThatSendWithoutAnEnvironmentAreAWiringFault) {
  EXPECT_THROW(PlayFabManager::Login(nullptr, nullptr), std::logic_error);
  // Operations whose guard answers first still answer without one.
  bool answered = false;
  // The callback runs before the call returns, with null data; no frame is stepped in between.
  PlayFabManager::GetRemoteConfig([&](auto data) { answered = data == nullptr; });
  EXPECT_TRUE(answered);
  // Passes by returning without an exception.
  PlayFabManager::TrackLoadEvent("LoginPlayfab");
}

TEST_F(EnvironmentTest, AdvertisingIdentifierComesFromTheDeviceSetting) {
  struct Row {
    const char* name;
    std::optional<std::string> env;
    // Separates an identifier explicitly set to none, which hides the variable, from one never
    // set, which lets the variable through.
    bool overridden;
    std::optional<std::string> override_value;
    std::string expected;
  };
  const Row rows[] = {
      {"nothing set", std::nullopt, false, std::nullopt, ""},
      {"environment variable", "38400000-8cf0-11bd-b23e-10b96e40000d", false, std::nullopt,
       "38400000-8cf0-11bd-b23e-10b96e40000d"},
      {"empty environment variable", "", false, std::nullopt, ""},
      {"setting wins over the variable", "from-env", true, "from-setting", "from-setting"},
      {"setting of none wins over the variable", "from-env", true, std::nullopt, ""},
      {"kept as given", " spaced ", false, std::nullopt, " spaced "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Drops the override of the row before, which would otherwise win over this row's variable.
    AdvertisingId::ResetForTesting();
    if (row.env) {
      ::setenv(AdvertisingId::kEnvironmentVariable, row.env->c_str(), 1);
    } else {
      ::unsetenv(AdvertisingId::kEnvironmentVariable);
    }
    if (row.overridden) AdvertisingId::SetAdvertisingId(row.override_value);
    EXPECT_EQ(PlayFabManager::GetAndroidAdvertiserId(), row.expected);
    // An empty variable counts as no identifier, so Query has no value while the facade answers an
    // empty string.
    EXPECT_EQ(AdvertisingId::Query().has_value(), !row.expected.empty());
  }
}

}  // namespace
