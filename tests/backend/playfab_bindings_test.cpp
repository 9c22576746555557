// Copyright 2026 The Brenvik Authors.
// The backend facade as the game module reaches it from Lua.
#include "backend/playfab_bindings.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/engine_log_bindings.h"
#include "platform/runtime/runtime.h"

namespace playfab_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds a Lua runtime to the backend fixture. Tests start calls from Lua with RunLua, let the
// fixture's RunUntil wait for the replies, and read the outcome from the lines the Lua code
// logged.
class BindingsTest : public PlayFabTest {
 protected:
  // Both sets of bindings are registered before a module is loaded, since the Lua bodies use
  // PlayFabManager and Log as globals.
  BindingsTest() {
    RegisterPlayFabBindings(runtime_.GetBindings());
    brenvik::runtime::RegisterEngineLogBindings(runtime_.GetBindings());
  }
  // GoogleTest calls this before the fixture is destroyed, so runtime_ is still alive while the
  // base class winds down.
  void TearDown() override {
    PlayFabTest::TearDown();  // pending calls go before the modules their callbacks live in
  }

  // Loads `body` as the Main of a new module and runs it; a Lua error reaches the test.
  void RunLua(const std::string& body) {
    // For a body `x` the source is a table whose "HotFix.App" entry has a Main function containing
    // x. The newlines around the body keep a Lua comment on its last line from swallowing the
    // closing `end`.
    const std::string source = "return {[\"HotFix.App\"] = {Main = function()\n" + body + "\nend}}";
    auto& module = runtime_.LoadModule(brenvik::runtime::CompileModuleSource(source, "playfab.lua"),
                                       "playfab.lua");
    // Returns as soon as Main does. Callbacks for replies that come later run while the test waits
    // in RunUntil.
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }
  // Lines the module logged (everything but the facade's and the emulator's own).
  bool HasLine(const std::string& line) const {
    // The whole line has to be equal; tests that know only the beginning of a line search
    // FacadeLines themselves.
    const auto lines = FacadeLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  brenvik::runtime::Runtime runtime_;
};

TEST_F(BindingsTest, LoginAndStartUpEventsFromLua) {
  RunLua(R"(
    Log.Info('logged in before: ' .. tostring(PlayFabManager.IsLoggedIn()))
    PlayFabManager.SetIsFirstOpen(true)
    Log.Info('first open: ' .. tostring(PlayFabManager.IsFirstOpen()))
    PlayFabManager.Login(function()
      Log.Info('lua success ' .. tostring(PlayFabManager.IsLoggedIn()))
      PlayFabManager.TrackLoadEvent('LoadGameDll')
    end, function(err) Log.Info('lua failed ' .. err.ErrorCode) end)
  )");
  // The setter called from Lua and this C++ member share one state.
  EXPECT_TRUE(PlayFabManager::IsFirstOpen);
  // The login answers later, so the test waits for the line. The event is tracked from inside the
  // success callback, and its own success line needs the second wait.
  ASSERT_TRUE(RunUntil([&] { return HasLine("lua success true"); }));
  ASSERT_TRUE(
      RunUntil([&] { return HasLine("[PlayfabAnalytics] TrackLoadEvent Success:LoadGameDll"); }));
  EXPECT_THAT(FacadeLines(), Contains("logged in before: false"));
  EXPECT_THAT(FacadeLines(), Contains("first open: true"));
  const Json events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["Body"]["SubName"], "LoadGameDll");
}

TEST_F(BindingsTest, FailureReachesLuaAsATableOfText) {
  InjectError("Client/LoginWithCustomID", 2, 1001, "AccountNotFound", "User not found");
  // Passing nil for the success callback is allowed. The error arrives as a table whose fields can
  // be joined with `..`, the number 1001 included.
  RunLua(R"(
    PlayFabManager.Login(nil, function(err)
      Log.Info('lua failed ' .. err.ErrorCode .. ' ' .. err.Error .. ' ' .. err.ErrorMessage)
      Log.Info('report ' .. err.Report)
    end)
  )");
  ASSERT_TRUE(RunUntil([&] { return HasLine("lua failed 1001 AccountNotFound User not found"); }));
  EXPECT_THAT(FacadeLines(), Contains(StartsWith("report Client/LoginWithCustomID")));
}

TEST_F(BindingsTest, RaisingLuaCallbackIsLoggedAndTheLoginGoesOn) {
  // The raise happens in the success callback, in the middle of the login sequence, so the
  // requests checked below show that the sequence outlives it.
  RunLua("PlayFabManager.Login(function() error('boom') end, nil)");
  ASSERT_TRUE(RunUntilRequests("Client/GetTime", 1));
  EXPECT_TRUE(RunUntil([&] {
    for (const auto& line : FacadeLines()) {
      // Lua's error puts the source position in front of the text, so "boom" is looked for
      // anywhere after the fixed prefix.
      if (line.rfind("PlayFabManager: a Lua callback raised: ", 0) == 0 &&
          line.find("boom") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(RequestsOf("Client/GetPlayerProfile").size(), 1u);
}

TEST_F(BindingsTest, GuardsAndRaisesFromLua) {
  // The test never logs in, so these calls meet the guards and answer at once, with no RunUntil
  // needed. Those that raise go through pcall, which returns false and the message instead of
  // ending Main.
  RunLua(R"(
    PlayFabManager.GetRemoteConfig(function(data) Log.Info('config ' .. tostring(data)) end)
    PlayFabManager.SetUserData(nil, function(ok) Log.Info('set ' .. tostring(ok)) end)
    PlayFabManager.DeleteUserData({}, function(ok) Log.Info('delete ' .. tostring(ok)) end)
    local ok, err = pcall(PlayFabManager.BindNakamaFriendTag, 'Name', nil)
    Log.Info('bind ' .. tostring(ok) .. ' ' .. err)
    ok, err = pcall(PlayFabManager.GetServerTimeUtc)
    Log.Info('time ' .. tostring(ok))
    ok, err = pcall(PlayFabManager.TrackLoadEvent, {1, 2})
    Log.Info('bad argument ' .. tostring(ok))
    Log.Info('adid ' .. PlayFabManager.GetAndroidAdvertiserId())
    Log.Info('country ' .. tostring(PlayFabManager.GetCountryCode()))
    Log.Info('profile ' .. tostring(PlayFabManager.GetPlayerProfile()))
    Log.Info('title data ' .. tostring(PlayFabManager.TitleData()))
    Log.Info('gzip ' .. string.byte(PlayFabManager.CompressBytes('abc'), 1))
  )");
  // ElementsAre also fixes the order: the GetRemoteConfig callback runs with nil before the facade
  // logs its reason. The last number is 31, or 0x1f, the first byte of every gzip stream.
  EXPECT_THAT(FacadeLines(),
              ElementsAre("config nil", "GetRemoteConfig failed : IsLoggedIn = false", "set false",
                          "delete false",
                          "bind false PlayFabManager.BindNakamaFriendTag: BindNakamaFriendTag: "
                          "callback is required",
                          "time false", "bad argument false", std::string("adid ") + kAdId,
                          "country nil", "profile nil", "title data nil", "gzip 31"));
}

TEST_F(BindingsTest, PlayerDataAndProfileFromLua) {
  // The account is tied to the device's id, so the device login finds it and its location instead
  // of an account without one.
  SeedAccount({{"CustomIds", {kDeviceId}},
               {"Locations", Json::array({{{"ContinentCode", "EU"}, {"CountryCode", "SE"}}})}});
  LoginDevice();
  // The profile arrives after the login. Lua joins the country code with `..`, which would raise
  // on nil, so the wait has to come first.
  ASSERT_TRUE(RunUntil([] { return PlayFabManager::GetPlayerProfile().has_value(); }));
  ClearLog();
  // GetUserData is called from the callback of SetUserData, so the read cannot overtake the write.
  RunLua(R"(
    Log.Info('country ' .. PlayFabManager.GetCountryCode() .. ' ' .. PlayFabManager.GetContinentCode())
    Log.Info('profile ' .. PlayFabManager.GetPlayerProfile())
    PlayFabManager.SetUserData({level = '7'}, function(ok)
      PlayFabManager.GetUserData(function(data) Log.Info('level ' .. data.level) end)
    end)
  )");
  ASSERT_TRUE(RunUntil([&] { return HasLine("level 7"); }));
  EXPECT_THAT(FacadeLines(), Contains("country SE EU"));
  const auto lines = FacadeLines();
  const auto profile = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("profile ", 0) == 0;
  });
  // Stops the test before the iterator is dereferenced.
  ASSERT_NE(profile, lines.end());
  // "profile " is eight characters long, so substr(8) leaves just the JSON text.
  const Json json = Json::parse(profile->substr(8));
  EXPECT_EQ(json["Locations"][0]["CountryCode"], "SE");
  EXPECT_EQ(json["PlayerId"], PlayFabManager::PlayfabIDForTesting().value());
}

TEST_F(BindingsTest, RecordOnTheSecondTitleAnswersItsFlag) {
  // No login is made in this test before the call, and the flag still comes back true.
  RunLua(R"(
    PlayFabManager.RecordGoogleAdId2PlayFab(function(ok) Log.Info('recorded ' .. tostring(ok)) end)
  )");
  ASSERT_TRUE(RunUntil([&] { return HasLine("recorded true"); }));
}

}  // namespace
}  // namespace playfab_test
