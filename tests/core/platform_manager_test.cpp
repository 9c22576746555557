// Copyright 2026 The Brenvik Authors.
#include "core/platform_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/ios_tools_manager.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/prefab.h"

namespace {

using brenvik::engine::BuildSettings;
using brenvik::engine::Engine;
using brenvik::engine::GameObject;
using brenvik::engine::HideFlags;
using brenvik::engine::PrefabError;
using brenvik::engine::SceneAsset;
using Brenvik::Framework::Core::Platform::PlatformManager;

// Checks which store name, store link and content platform follow from TargetPlatform, and how the
// static override replaces the first two but not the third. Table tests set the fields on a
// component directly; others let a scene load fill them in or let Instance create the component.
// Links come from build settings, which the fixture fills with three distinct values so that a
// mix-up between stores shows.
constexpr const char* kAppStoreLink = "https://apps.example/app/id100";
constexpr const char* kGooglePlayLink = "https://play.example/details?id=com.example.game";
constexpr const char* kAmazonLink = "https://amazon.example/dp/B0EXAMPLE1";

// The override and the build settings are static and outlive a test, so both SetUp and TearDown
// restore them.
class PlatformManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    BuildSettings::Set("Store.AppStoreLink", kAppStoreLink);
    BuildSettings::Set("Store.GooglePlayLink", kGooglePlayLink);
    BuildSettings::Set("Store.AmazonLink", kAmazonLink);
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
  }
  void TearDown() override {
    BuildSettings::Clear();
    PlatformManager::storeName.clear();
    PlatformManager::nowLink.reset();
  }

  // A component on an object of its own, with the given target.
  PlatformManager* Manager(std::int32_t target) {
    auto* manager = GameObject::Create("Platform")->AddComponent<PlatformManager>();
    // The cast lets a test use numbers that have no enumerator, such as 7.
    manager->TargetPlatform = static_cast<PlatformType>(target);
    return manager;
  }

  Engine engine_;
};

TEST_F(PlatformManagerTest, AnswersByTargetPlatform) {
  struct Row {
    std::int32_t target;
    const char* name;
    const char* content_platform;
    std::string link;
  };
  // Numbers without a store, below or above the known ones, get an empty name and link but still
  // "Android" as content platform, so content can be chosen for any value.
  const Row rows[] = {
      {0, "App Store", "iOS", kAppStoreLink},
      {1, "Google Play", "Android", kGooglePlayLink},
      {2, "Amazon App Store", "Amazon", kAmazonLink},
      {3, "", "Android", ""},
      {-1, "", "Android", ""},
      {INT32_MAX, "", "Android", ""},
  };
  PlatformManager manager;  // the answers need no scene
  for (const Row& row : rows) {
    SCOPED_TRACE("TargetPlatform " + std::to_string(row.target));
    manager.TargetPlatform = static_cast<PlatformType>(row.target);
    EXPECT_EQ(manager.GetTargetPlatform(), manager.TargetPlatform);
    EXPECT_EQ(manager.GetPlatformName(), row.name);
    EXPECT_EQ(manager.GetAddressablePlatformName(), row.content_platform);
    // With the override off the link always holds a value: an unknown store gives an empty text,
    // not an empty optional.
    EXPECT_EQ(manager.GetPlatformStoreLink(), std::optional<std::string>(row.link));
  }
}

TEST_F(PlatformManagerTest, StoreNameOverride) {
  struct Row {
    std::string store_name;
    std::optional<std::string> now_link;
    std::int32_t target;
    std::string name;
    std::optional<std::string> link;
  };
  // The comparison is exact: "android" and "Android " with a trailing space both switch the
  // override on, and the name is returned unchanged. When it is on, the link is nowLink as it
  // stands, so an unset link stays unset and an empty one stays empty, whatever the target's own
  // store link is.
  const Row rows[] = {
      // Off: empty, or exactly "Android".
      {"", "https://ignored.example", 1, "Google Play", kGooglePlayLink},
      {"Android", "https://ignored.example", 2, "Amazon App Store", kAmazonLink},
      {"Android", std::nullopt, 3, "", ""},
      // On: any other text, other cases of "Android" included.
      {"android", "https://now.example", 1, "android", "https://now.example"},
      {"ANDROID", "https://now.example", 0, "ANDROID", "https://now.example"},
      {"Huawei AppGallery", "https://now.example", 0, "Huawei AppGallery", "https://now.example"},
      {"Android ", std::nullopt, 1, "Android ", std::nullopt},
      {"Samsung", std::nullopt, 2, "Samsung", std::nullopt},
      {"Samsung", "", -1, "Samsung", ""},
  };
  PlatformManager manager;
  for (const Row& row : rows) {
    SCOPED_TRACE("storeName \"" + row.store_name + "\", target " + std::to_string(row.target));
    PlatformManager::storeName = row.store_name;
    PlatformManager::nowLink = row.now_link;
    manager.TargetPlatform = static_cast<PlatformType>(row.target);
    EXPECT_EQ(manager.GetPlatformName(), row.name);
    EXPECT_EQ(manager.GetPlatformStoreLink(), row.link);
    // The content platform name never follows the override.
    EXPECT_EQ(manager.GetAddressablePlatformName(), row.target == 0   ? "iOS"
                                                    : row.target == 2 ? "Amazon"
                                                                      : "Android");
  }
}

TEST_F(PlatformManagerTest, ComponentCreatedByCodeIsAHiddenAppStoreOne) {
  EXPECT_TRUE(PlatformManager::storeName.empty());
  EXPECT_FALSE(PlatformManager::nowLink.has_value());
  // No scene is loaded, so Instance has to create the component itself, on a hidden object and
  // with the default target.
  PlatformManager* manager = PlatformManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->gameObject()->hideFlags(), HideFlags::kHideAndDontSave);
  EXPECT_EQ(manager->TargetPlatform, PlatformType::AppStore);
  EXPECT_EQ(manager->GetPlatformName(), "App Store");
  EXPECT_EQ(manager->GetAddressablePlatformName(), "iOS");
  EXPECT_EQ(manager->GetPlatformStoreLink(), std::optional<std::string>(kAppStoreLink));
  // The second call finds the first component instead of creating another.
  EXPECT_EQ(PlatformManager::Instance(), manager);
}

TEST_F(PlatformManagerTest, StartUpSceneSetsTargetPlatform) {
  struct Row {
    std::string field;
    PlatformType expected;
  };
  // The field takes an enumerator's name or an integer. Integers are not limited to the known
  // platforms: 3, -1 and the largest 32-bit value are stored as they are.
  const Row rows[] = {
      {R"("AppStore")", PlatformType::AppStore},
      {R"("GooglePlay")", PlatformType::GooglePlay},
      {R"("Amazon")", PlatformType::Amazon},
      {"2", PlatformType::Amazon},
      {"1", PlatformType::GooglePlay},
      {"3", static_cast<PlatformType>(3)},
      {"-1", static_cast<PlatformType>(-1)},
      {"2147483647", static_cast<PlatformType>(INT32_MAX)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("TargetPlatform " + row.field);
    Engine::Current()->LoadScene(SceneAsset::Parse(
        R"({"name": "Startup", "objects": [{"name": "Platform", "components": [
            {"type": "PlatformManager", "fields": {"TargetPlatform": )" +
            row.field + "}}]}]}",
        "Startup.scene"));
    PlatformManager* manager = PlatformManager::Instance();
    ASSERT_NE(manager, nullptr);
    // The name shows that Instance returned the scene's component and did not create a hidden one.
    EXPECT_EQ(manager->gameObject()->name(), "Platform");
    EXPECT_EQ(manager->TargetPlatform, row.expected);
    // Next row: a fresh registration.
    brenvik::engine::Destroy(manager->gameObject());
    // Runs a frame so the destroyed object is gone before the next scene brings its own component.
    engine_.StepFrame(0.1);
  }
  // Without the field the scene's component keeps the default.
  engine_.LoadScene(SceneAsset::Parse(
      R"({"name": "Startup", "objects": [{"name": "Platform", "components": [
          {"type": "PlatformManager"}]}]})",
      "Startup.scene"));
  EXPECT_EQ(PlatformManager::Instance()->TargetPlatform, PlatformType::AppStore);
}

TEST_F(PlatformManagerTest, BadTargetPlatformFieldFailsTheSceneLoad) {
  // Names are case-sensitive and must be known. The two large numbers lie one step outside the
  // 32-bit range on either side, while 2147483647 is accepted above. Fractions, booleans, null and
  // unknown field names fail as well.
  for (const std::string fields :
       {R"({"TargetPlatform": "appstore"})", R"({"TargetPlatform": "Other"})",
        R"({"TargetPlatform": 2147483648})", R"({"TargetPlatform": -2147483649})",
        R"({"TargetPlatform": 1.5})", R"({"TargetPlatform": true})", R"({"TargetPlatform": null})",
        R"({"Target": 1})"}) {
    SCOPED_TRACE(fields);
    EXPECT_THROW(engine_.LoadScene(SceneAsset::Parse(
                     R"({"name": "Startup", "objects": [{"name": "Platform", "components": [
                         {"type": "PlatformManager", "fields": )" +
                         fields + "}]}]}",
                     "Startup.scene")),
                 PrefabError);
  }
}

TEST_F(PlatformManagerTest, MissingStoreLinkSettingNamesIt) {
  // Removes the links that SetUp configured, so that the lookup for Google Play has nothing to
  // find.
  BuildSettings::Clear();
  PlatformManager* manager = Manager(1);
  try {
    manager->GetPlatformStoreLink();
    ADD_FAILURE() << "no error";
  } catch (const brenvik::engine::BuildSettingsError& e) {
    EXPECT_STREQ(e.what(), "missing build setting Store.GooglePlayLink");
  }
  // Numbers without a store need no setting.
  EXPECT_EQ(Manager(7)->GetPlatformStoreLink(), std::optional<std::string>(""));
}

TEST_F(PlatformManagerTest, IOSToolsManagerIsASceneSingletonOfItsOwn) {
  IOSToolsManager* tools = IOSToolsManager::Instance();
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(IOSToolsManager::Instance(), tools);
  // Each type creates an object of its own, so destroying one singleton's object leaves the
  // other's alone.
  EXPECT_NE(tools->gameObject(), PlatformManager::Instance()->gameObject());
}

}  // namespace
