// Copyright 2026 The Brenvik Authors.
#include "core/platform_bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

class PlatformBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    BuildSettings::Set("Store.AmazonLink", kAmazonLink);
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
    Brenvik::Framework::Core::Platform::RegisterPlatformBindings(runtime_.GetBindings());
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

  void RunModule() {
    auto& module =
        runtime_.LoadModule(brenvik::runtime::CompileModuleSource(kModule, "probe.lua"));
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }

  brenvik::engine::Engine engine_;
  brenvik::runtime::Runtime runtime_;
  std::vector<Value> answers_;
};

TEST_F(PlatformBindingsTest, GettersAnswerForTheSceneComponent) {
  auto* manager = brenvik::engine::GameObject::Create("Platform")->AddComponent<PlatformManager>();
  manager->TargetPlatform = PlatformType::Amazon;
  RunModule();
  EXPECT_EQ(answers_, (std::vector<Value>{Value(2), Value("Amazon App Store"), Value("Amazon"),
                                          Value(kAmazonLink)}));
}

// The override with no link set: the link getter gives nil, not an empty text.
TEST_F(PlatformBindingsTest, OverrideWithoutLinkGivesNil) {
  brenvik::engine::GameObject::Create("Platform")->AddComponent<PlatformManager>()->TargetPlatform =
      PlatformType::Amazon;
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
    RunModule();
    FAIL() << "expected a ScriptError";
  } catch (const brenvik::runtime::ScriptError& e) {
    EXPECT_NE(e.LuaMessage().find("Store.GooglePlayLink"), std::string::npos) << e.LuaMessage();
  }
}

}  // namespace
