// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to the engine core: builds the objects of a Prefab or SceneAsset, detached from any
// scene, with every component created and every field applied. Nothing has run Awake yet; the
// Engine attaches the result to a scene and then wakes it.

#include <memory>
#include <vector>

#include "platform/engine/prefab.h"

namespace brenvik::engine {

// Throw PrefabError; nothing is left behind on failure.
std::shared_ptr<GameObject> BuildPrefab(const Prefab& prefab);
std::vector<std::shared_ptr<GameObject>> BuildScene(const SceneAsset& scene);

}  // namespace brenvik::engine
