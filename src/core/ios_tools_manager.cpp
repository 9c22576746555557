// Copyright 2026 The Brenvik Authors.
#include "core/ios_tools_manager.h"

#include "platform/engine/prefab.h"

// Out of line on purpose: whoever makes one links this file, and with it the registration.
IOSToolsManager::IOSToolsManager() = default;

void RegisterIOSToolsManager() {
  brenvik::engine::ComponentRegistry::Register<IOSToolsManager>("IOSToolsManager");
}

BRENVIK_REGISTER_COMPONENT(IOSToolsManager);
