// Copyright 2026 The Brenvik Authors.
#include "core/platform_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/consts.h"
#include "core/platform_manager.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"

namespace {

using brenvik::engine::BuildSettings;
using brenvik::runtime::Value;
using Brenvik::Framework::Core::Platform::PlatformManager;

// Runs small Lua modules against the platform bindings and compares what they hand back. A module
// passes each answer to Probe.Put, which appends it to answers_, so the order of calls in the Lua
// text is the order of the expected values. The getters answer from the PlatformManager component
// that a test creates first, and from the static store name and link, which a module can also
// change.
constexpr const char* kAmazonLink = "https://amazon.example/dp/B0EXAMPLE1";

// Calls each getter from a module and hands the answers to Probe.Put, in order.
constexpr const char* kModule = R"(
local M = {}
function M.Main()
  Probe.Put(PlatformManager.GetTargetPlatform())
  Probe.Put(PlatformManager.GetPlatformName())
  Probe.Put(PlatformManager.GetAddressablePlatformName())
  Probe.Put(PlatformManager.GetPlatformStoreLink())
end
return { ["HotFix.App"] = M }
)";

// storeName and nowLink are static and the build settings are shared, so they are reset on both
// sides of each test. Only the Amazon link is configured; a test that needs another store's link
// finds it missing.
class PlatformBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    BuildSettings::Set("Store.AmazonLink", kAmazonLink);
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
    Brenvik::Framework::Core::Platform::RegisterPlatformBindings(runtime_.GetBindings());
    // Returns nil to Lua and keeps the argument. A nil argument is stored too, so it still takes
    // up a place in answers_.
    runtime_.GetBindings().Register("Probe", "Put", [this](const brenvik::runtime::Arguments& a) {
      answers_.push_back(a[0]);
      return Value();
    });
  }
  void TearDown() override {
    BuildSettings::Clear();
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
  }

  // Compiles and loads the source, then looks up "HotFix.App" and calls its Main. The call is
  // synchronous, so answers_ is complete on return, and an error raised in the module reaches the
  // test as an exception.
  void RunModule(const std::string& source = kModule) {
    auto& module =
        runtime_.LoadModule(brenvik::runtime::CompileModuleSource(source, "probe.lua"));
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }

  // A module whose Main is `body`.
  static std::string Module(const std::string& body) {
    // The returned table must use the key "HotFix.App", since RunModule looks up that name.
    return "local M = {}\nfunction M.Main()\n" + body +
           "\nend\nreturn { [\"HotFix.App\"] = M }\n";
  }

  // Members are destroyed in reverse order: the answers go first, then the runtime they came from,
  // and the engine with its scene objects last.
  brenvik::engine::Engine engine_;
  brenvik::runtime::Runtime runtime_;
  std::vector<Value> answers_;
};

TEST_F(PlatformBindingsTest, GettersAnswerForTheSceneComponent) {
  auto* manager = brenvik::engine::GameObject::Create("Platform")->AddComponent<PlatformManager>();
  manager->TargetPlatform = PlatformType::Amazon;
  RunModule();
  // The target platform reaches Lua as its number, so Amazon arrives as 2.
  EXPECT_EQ(answers_, (std::vector<Value>{Value(2), Value("Amazon App Store"), Value("Amazon"),
                                          Value(kAmazonLink)}));
}

// The override with no link set: the link getter gives nil, not an empty text.
TEST_F(PlatformBindingsTest, OverrideWithoutLinkGivesNil) {
  brenvik::engine::GameObject::Create("Platform")->AddComponent<PlatformManager>()->TargetPlatform =
      PlatformType::Amazon;
  // The Amazon target has a link configured, but an active override does not fall back to it.
  PlatformManager::storeName = "Galaxy Store";
  RunModule();
  ASSERT_EQ(answers_.size(), 4u);
  EXPECT_EQ(answers_[1], Value("Galaxy Store"));
  EXPECT_TRUE(answers_[3].IsNil()) << "no link: nil, not empty text";
}

TEST_F(PlatformBindingsTest, MissingLinkSettingRaisesALuaErrorNamingIt) {
  brenvik::engine::GameObject::Create("Platform")->AddComponent<PlatformManager>()->TargetPlatform =
      PlatformType::GooglePlay;
  try {
    // The first three getters need no setting and answer normally; the fourth raises the error,
    // and its message carries the key of the missing setting.
    RunModule();
    FAIL() << "expected a ScriptError";
  } catch (const brenvik::runtime::ScriptError& e) {
    EXPECT_NE(e.LuaMessage().find("Store.GooglePlayLink"), std::string::npos) << e.LuaMessage();
  }
}

// The game module sets the override through the bindings: the name and link follow it, "Android"
// leaves it off, and nil unsets the link again.
TEST_F(PlatformBindingsTest, GameModuleSetsTheOverride) {
  brenvik::engine::GameObject::Create("Platform")->AddComponent<PlatformManager>()->TargetPlatform =
      PlatformType::Amazon;
  // Starts with an empty name and a nil link. With "Galaxy Store" set, name and link come from the
  // override; once the name is "Android", they come from the Amazon target again. The last call
  // passes nil under pcall, so its error message becomes an ordinary answer instead of ending the
  // module.
  RunModule(Module(R"(
  Probe.Put(PlatformManager.storeName())
  Probe.Put(PlatformManager.nowLink())
  PlatformManager.SetStoreName("Galaxy Store")
  PlatformManager.SetNowLink("https://galaxy.example/app")
  Probe.Put(PlatformManager.storeName())
  Probe.Put(PlatformManager.GetPlatformName())
  Probe.Put(PlatformManager.GetPlatformStoreLink())
  PlatformManager.SetNowLink(nil)
  Probe.Put(PlatformManager.nowLink())
  PlatformManager.SetStoreName("Android")
  Probe.Put(PlatformManager.GetPlatformName())
  Probe.Put(PlatformManager.GetPlatformStoreLink())
  local ok, err = pcall(PlatformManager.SetStoreName, nil)
  Probe.Put(err))"));
  EXPECT_EQ(answers_,
            (std::vector<Value>{Value(""), Value(), Value("Galaxy Store"), Value("Galaxy Store"),
                                Value("https://galaxy.example/app"), Value(),
                                Value("Amazon App Store"), Value(kAmazonLink),
                                Value("PlatformManager.SetStoreName: expected a string, got nil")}));
  // The rejected nil left the earlier name in place.
  EXPECT_EQ(PlatformManager::storeName, "Android");
  EXPECT_FALSE(PlatformManager::nowLink.has_value());
}

TEST_F(PlatformBindingsTest, StoreIdentifiersFromTheBuildSettings) {
  // Consts keeps values once read and the fixture does not reset it, so this test does so before
  // and after the module runs.
  Consts::ResetForTesting();
  BuildSettings::Set("Consts.BRENVIK_PACKAGE", "com.example.game");
  BuildSettings::Set("Consts.BRENVIK_APPLE_BUNDLE", "1234567890");
  BuildSettings::Set("Consts.BRENVIK_AMAZON_ID", "B0EXAMPLE1");
  RunModule(Module(R"(
  Probe.Put(Consts.BRENVIK_PACKAGE())
  Probe.Put(Consts.BRENVIK_APPLE_BUNDLE())
  Probe.Put(Consts.BRENVIK_AMAZON_ID()))"));
  Consts::ResetForTesting();
  EXPECT_EQ(answers_, (std::vector<Value>{Value("com.example.game"), Value("1234567890"),
                                          Value("B0EXAMPLE1")}));
}

}  // namespace
