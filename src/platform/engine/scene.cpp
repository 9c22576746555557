// Copyright 2026 The Brenvik Authors.
#include "platform/engine/scene.h"

#include "platform/engine/game_object.h"

namespace brenvik::engine {

// Releases a scene's shared references to its root objects, and lists those roots in order as
// borrowed pointers.
Scene::~Scene() = default;

std::vector<GameObject*> Scene::GetRootGameObjects() const {
  std::vector<GameObject*> out;
  out.reserve(roots_.size());
  for (auto& root : roots_) out.push_back(root.get());
  return out;
}

}  // namespace brenvik::engine
