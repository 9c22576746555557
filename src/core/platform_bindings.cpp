// Copyright 2026 The Brenvik Authors.
#include "core/platform_bindings.h"

#include <cstdint>
#include <string>

#include "core/platform_manager.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/value.h"

namespace Brenvik::Framework::Core::Platform {

using brenvik::runtime::Arguments;
using brenvik::runtime::Value;

void RegisterPlatformBindings(brenvik::runtime::Bindings& bindings) {
  bindings.Register("PlatformManager", "GetTargetPlatform", [](const Arguments&) -> Value {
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
    if (!link) return nullptr;
    return std::move(*link);
  });
}

}  // namespace Brenvik::Framework::Core::Platform
