// Copyright 2026 The Brenvik Authors.
#pragma once

#include "core/scene_singleton.h"

// A scene singleton without members of its own, offered to the game module; nothing in the
// start-up layer uses it. Main thread only.
//
// Scenes and prefabs name it "IOSToolsManager". The name is registered during static
// initialisation whenever this type's object file is linked (any code that makes one links
// it); code that only ever names it from JSON calls RegisterIOSToolsManager() first.
class IOSToolsManager : public Brenvik::Framework::Singletons::SceneSingleton<IOSToolsManager> {
 public:
  IOSToolsManager();
};

// Registers IOSToolsManager with the prefab component registry under "IOSToolsManager".
// Idempotent; any thread.
void RegisterIOSToolsManager();
