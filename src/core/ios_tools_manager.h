// Copyright 2026 The Brenvik Authors.
#pragma once

#include "core/scene_singleton.h"

// A scene singleton without members of its own, offered to the game module; nothing in the
// start-up layer uses it. Main thread only.
class IOSToolsManager : public Brenvik::Framework::Singletons::SceneSingleton<IOSToolsManager> {
 public:
  IOSToolsManager() = default;
};
