// Copyright 2026 The Brenvik Authors.
#include "core/ios_tools_manager.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/engine.h"
#include "platform/engine/prefab.h"

namespace {

using brenvik::engine::ComponentRegistry;
using brenvik::engine::Engine;
using brenvik::engine::LoadSceneMode;
using brenvik::engine::PrefabError;
using brenvik::engine::SceneAsset;

// Loads small scenes built from JSON text to check how the component is registered, shared and
// parsed. ToolsScene puts one component on one named object, and `fields` is pasted in as raw
// JSON, so it must be a complete object such as "{}".
SceneAsset ToolsScene(const char* object_name, const char* fields = "{}") {
  return SceneAsset::Parse(std::string(R"({"name": "Startup", "objects": [{"name": ")") +
                               object_name + R"(", "components": [{"type": "IOSToolsManager", )" +
                               R"("fields": )" + fields + "}]}]}",
                           "Startup.scene");
}

TEST(IOSToolsManagerTest, RegisteredUnderItsTypeName) {
  // Linking the type's file registered it during static initialisation.
  EXPECT_TRUE(ComponentRegistry::Contains("IOSToolsManager"));
  RegisterIOSToolsManager();
  RegisterIOSToolsManager();  // a second call changes nothing
  ASSERT_TRUE(ComponentRegistry::Contains("IOSToolsManager"));
  const std::shared_ptr<brenvik::engine::Component> made =
      ComponentRegistry::Create("IOSToolsManager");
  EXPECT_NE(dynamic_cast<IOSToolsManager*>(made.get()), nullptr);
}

// The scene's component is the shared one; a later scene's copy removes its own object.
TEST(IOSToolsManagerTest, SceneComponentBecomesTheInstance) {
  RegisterIOSToolsManager();
  Engine engine;
  engine.LoadScene(ToolsScene("Tools"));
  IOSToolsManager* tools = IOSToolsManager::Instance();
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->gameObject()->name(), "Tools");

  // An additive load leaves the first scene in place, so two components meet here. After one frame
  // only the first is left, and Instance still returns it.
  engine.LoadScene(ToolsScene("MoreTools"), LoadSceneMode::kAdditive);
  engine.StepFrame(0.1);
  EXPECT_EQ(IOSToolsManager::Instance(), tools);
  EXPECT_EQ(engine.FindObjectsByType<IOSToolsManager>().size(), 1u);
}

TEST(IOSToolsManagerTest, FieldsFailTheSceneLoad) {
  RegisterIOSToolsManager();
  Engine engine;
  // The component takes no fields at all, so even a plausible one such as "enabled" makes the load
  // throw.
  EXPECT_THROW(engine.LoadScene(ToolsScene("Tools", R"({"enabled": true})")), PrefabError);
}

}  // namespace
