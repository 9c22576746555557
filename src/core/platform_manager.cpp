// Copyright 2026 The Brenvik Authors.
#include "core/platform_manager.h"

#include <cstdint>
#include <limits>

#include "platform/engine/build_settings.h"
#include "platform/engine/prefab.h"

namespace Brenvik::Framework::Core::Platform {
namespace {

using brenvik::engine::BuildSettings;
using brenvik::engine::PrefabError;

// Prefabs name the component by its type name, without the namespace.
[[maybe_unused]] const bool kRegistered =
    brenvik::engine::ComponentRegistry::Register<PlatformManager>("PlatformManager");

// Turns a scene's TargetPlatform field into an enum value and derives the display name, content
// platform name and store link from it. ApplyFields passes the value through the parser, which
// accepts an exact name or a 32-bit integer and throws PrefabError otherwise. The getters switch
// on the stored value, but the static store name override takes precedence in GetPlatformName and
// GetPlatformStoreLink; the other two getters ignore it.
PlatformType ParseTargetPlatform(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::string& name = value.get_ref<const std::string&>();
    for (PlatformType type :
         {PlatformType::AppStore, PlatformType::GooglePlay, PlatformType::Amazon}) {
      if (PlatformTypeName(type) == name) return type;
    }
    throw PrefabError("PlatformManager: TargetPlatform \"" + name +
                      "\" is not AppStore, GooglePlay or Amazon");
  }
  // Unsigned and signed JSON integers are range-checked separately: 3000000000 exceeds 2147483647
  // and falls through to the throw below, while -1 fits and is kept as an unnamed enum value. A
  // float such as 1.0 is no integer here and throws too.
  if (value.is_number_integer()) {
    // A stored field may hold any 32-bit number; the operations treat unknown ones as "other".
    const bool fits =
        value.is_number_unsigned()
            ? value.get<std::uint64_t>() <=
                  static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
            : value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                  value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (fits)
      return static_cast<PlatformType>(static_cast<std::int32_t>(value.get<std::int64_t>()));
  }
  throw PrefabError(
      "PlatformManager: TargetPlatform must be a value name or a 32-bit integer, not " +
      value.dump());
}

}  // namespace

PlatformType PlatformManager::GetTargetPlatform() const { return TargetPlatform; }

// The comparison is case-sensitive: "android" turns the override on, "Android" does not.
bool PlatformManager::IsOverrideActive() { return !storeName.empty() && storeName != "Android"; }

std::string PlatformManager::GetPlatformName() const {
  if (IsOverrideActive()) return storeName;
  switch (TargetPlatform) {
    case PlatformType::AppStore:
      return "App Store";
    case PlatformType::GooglePlay:
      return "Google Play";
    case PlatformType::Amazon:
      return "Amazon App Store";
  }
  return "";
}

std::string PlatformManager::GetAddressablePlatformName() const {
  switch (TargetPlatform) {
    case PlatformType::AppStore:
      return "iOS";
    case PlatformType::GooglePlay:
      return "Android";
    case PlatformType::Amazon:
      return "Amazon";
  }
  // An unnamed number falls back to "Android" here, whereas GetPlatformName answers empty text for
  // it.
  return "Android";
}

std::optional<std::string> PlatformManager::GetPlatformStoreLink() const {
  // With the override on and no link set, this returns an empty optional and does not fall back to
  // the target's setting.
  if (IsOverrideActive()) return nowLink;
  switch (TargetPlatform) {
    case PlatformType::AppStore:
      return BuildSettings::Require("Store.AppStoreLink");
    case PlatformType::GooglePlay:
      return BuildSettings::Require("Store.GooglePlayLink");
    case PlatformType::Amazon:
      return BuildSettings::Require("Store.AmazonLink");
  }
  return std::string();
}

void PlatformManager::ApplyFields(const nlohmann::json& fields,
                                  const brenvik::engine::PrefabContext& /*context*/) {
  if (!fields.is_object()) throw PrefabError("PlatformManager: fields must be an object");
  // Keys are applied one at a time, so a throw on a later unknown key leaves an earlier assignment
  // in place. An empty object changes nothing.
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it.key() != "TargetPlatform") {
      throw PrefabError("PlatformManager: unknown field \"" + it.key() + "\"");
    }
    TargetPlatform = ParseTargetPlatform(it.value());
  }
}

}  // namespace Brenvik::Framework::Core::Platform
