// Copyright 2026 The Brenvik Authors.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform_type.h"
#include "core/scene_singleton.h"

namespace brenvik::engine {
class PrefabContext;
}  // namespace brenvik::engine

namespace Brenvik::Framework::Core::Platform {

// Knows which store this build is published to and answers, for that store, its display name,
// the content platform name and the product's store page link.
//
// A scene singleton: the start-up scene holds one with `TargetPlatform` set for the store of
// the build (prefab component type "PlatformManager", field "TargetPlatform" given as a value
// name such as "GooglePlay" or as a number); when no loaded scene holds one, the first
// `Instance()` makes a hidden one whose `TargetPlatform` is AppStore.
//
//   auto* platform = PlatformManager::Instance();
//   std::string key = PlatformTypeName(platform->TargetPlatform);     // update rules' key
//   std::string name = platform->GetPlatformName();                   // "Google Play"
//   std::optional<std::string> link = platform->GetPlatformStoreLink();
//
// The store-name override: while `storeName` is non-empty and not exactly "Android" (a
// case-sensitive comparison), `GetPlatformName` answers `storeName` and `GetPlatformStoreLink`
// answers `nowLink`. No code of the start-up layer sets either; the game module may.
//
// Main thread only, like every scene component.
class PlatformManager : public Brenvik::Framework::Singletons::SceneSingleton<PlatformManager> {
 public:
  PlatformManager() = default;

  // The store of this build; set on the start-up scene's component, never by code.
  PlatformType TargetPlatform = PlatformType::AppStore;

  // Store name override; empty at start.
  static inline std::string storeName;
  // Store link answered while the override is active; unset until some code sets it.
  static inline std::optional<std::string> nowLink;

  // `TargetPlatform`.
  PlatformType GetTargetPlatform() const;
  // `storeName` while the override is active; otherwise "App Store", "Google Play" or
  // "Amazon App Store" by `TargetPlatform`, and "" for any other number.
  std::string GetPlatformName() const;
  // The content platform name, without override: "iOS", "Android" or "Amazon" by
  // `TargetPlatform`, and "Android" for any other number.
  std::string GetAddressablePlatformName() const;
  // `nowLink` while the override is active (nullopt when it was never set); otherwise the build
  // setting "Store.AppStoreLink", "Store.GooglePlayLink" or "Store.AmazonLink" by
  // `TargetPlatform`, and "" for any other number. Throws brenvik::engine::BuildSettingsError
  // naming the setting when the store's link setting is missing.
  std::optional<std::string> GetPlatformStoreLink() const;

  // Sets `TargetPlatform` from a prefab's fields: {"TargetPlatform": "Amazon"} or
  // {"TargetPlatform": 2}; any 32-bit number is kept as it is. Throws
  // brenvik::engine::PrefabError on an unknown field, an unknown value name, or a value that is
  // neither a value name nor a 32-bit integer.
  void ApplyFields(const nlohmann::json& fields,
                   const brenvik::engine::PrefabContext& context) override;

 private:
  // True while `storeName` overrides the store's name and link.
  static bool IsOverrideActive();
};

}  // namespace Brenvik::Framework::Core::Platform
