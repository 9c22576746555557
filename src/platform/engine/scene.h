// Copyright 2026 The Brenvik Authors.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace brenvik::engine {

class GameObject;

// A named, ordered list of root objects, owned by the Engine. Loading, unloading and the
// active scene are the Engine's (engine.h). Main thread only.
class Scene {
 public:
  explicit Scene(std::string name) : name_(std::move(name)) {}
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& name() const { return name_; }
  // False once the scene has been unloaded (its objects are destroyed at the end of the frame).
  bool isLoaded() const { return loaded_; }
  int rootCount() const { return static_cast<int>(roots_.size()); }
  std::vector<GameObject*> GetRootGameObjects() const;

 private:
  friend class Engine;
  friend class GameObject;

  std::string name_;
  bool loaded_ = true;
  std::vector<std::shared_ptr<GameObject>> roots_;
};

}  // namespace brenvik::engine
