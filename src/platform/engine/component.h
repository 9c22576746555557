// Copyright 2026 The Brenvik Authors.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace brenvik::engine {

class GameObject;
class PrefabContext;

// Base of everything that sits on a GameObject. The object owns its components (shared_ptr held
// by the engine); code borrows raw pointers, or keeps a Ref<T> when it must notice destruction.
//
// Main thread only. A component is created by GameObject::AddComponent<T>() or by prefab
// instantiation, never by hand for use in a scene (a hand-made one has no object and no Ref).
class Component : public std::enable_shared_from_this<Component> {
 public:
  Component() = default;
  virtual ~Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  // The object this component sits on; nullptr only for a component that was never attached.
  // Stays valid as long as the component is alive.
  GameObject* gameObject() const { return game_object_; }

  // True once Destroy has been called on the component or its object (it is still present until
  // the end of the frame, but the engine calls no more hooks on it except OnDestroy).
  bool IsPendingDestroy() const { return pending_destroy_; }
  // True once the engine has removed the component (a Ref to it then tests false).
  bool IsDestroyed() const { return destroyed_; }

  // Sets the component's fields from a prefab's "fields" object. `context` resolves references
  // to other objects and components of the same prefab or scene. Throw on a bad field (a
  // PrefabError, or any nlohmann::json error from reading the value): instantiation then fails
  // with a PrefabError naming the prefab, the object and the component, and nothing is created.
  // The default accepts only an empty object.
  virtual void ApplyFields(const nlohmann::json& fields, const PrefabContext& context);

 private:
  friend class GameObject;
  friend class Engine;

  GameObject* game_object_ = nullptr;  // not owned: the object owns this component
  bool pending_destroy_ = false;
  bool destroyed_ = false;
};

}  // namespace brenvik::engine
