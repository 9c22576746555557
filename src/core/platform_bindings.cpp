// Copyright 2026 The Brenvik Authors.
#include "core/platform_bindings.h"

#include <cstdint>
#include <string>

#include "core/consts.h"
#include "core/platform_manager.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/value.h"

namespace Brenvik::Framework::Core::Platform {

using brenvik::runtime::Arguments;
using brenvik::runtime::Value;

// Fills two script tables with captureless lambdas, each turning a C++ result into a runtime
// Value. The PlatformManager getters look up Instance() on each call, while the override entries
// touch static fields and need no instance. GetPlatformName and GetPlatformStoreLink consult those
// same fields, so what a script sets can show in their next answer.
void RegisterPlatformBindings(brenvik::runtime::Bindings& bindings) {
  bindings.Register("PlatformManager", "GetTargetPlatform", [](const Arguments&) -> Value {
    // The enum crosses as its 32-bit number, so a value outside the named ones passes through
    // unchanged.
    return static_cast<std::int32_t>(PlatformManager::Instance()->GetTargetPlatform());
  });
  bindings.Register("PlatformManager", "GetPlatformName", [](const Arguments&) -> Value {
    return PlatformManager::Instance()->GetPlatformName();
  });
  bindings.Register("PlatformManager", "GetAddressablePlatformName",
                    [](const Arguments&) -> Value {
                      return PlatformManager::Instance()->GetAddressablePlatformName();
                    });
  bindings.Register("PlatformManager", "GetPlatformStoreLink", [](const Arguments&) -> Value {
    std::optional<std::string> link = PlatformManager::Instance()->GetPlatformStoreLink();
    // Only an empty optional becomes nil; the empty string returned for an unknown target stays a
    // string.
    if (!link) return nullptr;
    return std::move(*link);
  });
  // The override fields, which the game module may set.
  bindings.Register("PlatformManager", "storeName",
                    [](const Arguments&) -> Value { return PlatformManager::storeName; });
  bindings.Register("PlatformManager", "SetStoreName", [](const Arguments& args) -> Value {
    PlatformManager::storeName = args[0].AsString();
    return Value();
  });
  bindings.Register("PlatformManager", "nowLink", [](const Arguments&) -> Value {
    if (!PlatformManager::nowLink) return nullptr;
    return *PlatformManager::nowLink;
  });
  bindings.Register("PlatformManager", "SetNowLink", [](const Arguments& args) -> Value {
    if (args[0].IsNil()) {
      // Clears the optional instead of storing empty text, so nowLink() answers nil again.
      PlatformManager::nowLink.reset();
    } else {
      PlatformManager::nowLink = args[0].AsString();
    }
    return Value();
  });

  // The setting is read when a script calls the entry, not at registration, so a missing one
  // surfaces only at that call.
  bindings.Register("Consts", "BRENVIK_PACKAGE",
                    [](const Arguments&) -> Value { return Consts::BRENVIK_PACKAGE(); });
  bindings.Register("Consts", "BRENVIK_APPLE_BUNDLE",
                    [](const Arguments&) -> Value { return Consts::BRENVIK_APPLE_BUNDLE(); });
  bindings.Register("Consts", "BRENVIK_AMAZON_ID",
                    [](const Arguments&) -> Value { return Consts::BRENVIK_AMAZON_ID(); });
}

}  // namespace Brenvik::Framework::Core::Platform
