// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/component.h"

namespace brenvik::engine {

class GameObject;

// Object hierarchies described in JSON, and the component types they may name. The format is
// in docs/prefab-format.md:
//
//   {"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update",
//     "fields": {"content": "Canvas/Message", "obj_Late": "Canvas/Later"}}],
//    "children": [{"name": "Canvas", "children": [{"name": "Message", ...}]}]}
//
// Prefabs come from content bundles, that is from outside input: every parse and build error is
// a PrefabError naming the origin and the place in the document; nothing is half created.

class PrefabError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Component types that prefabs may name. A type registers its name and factory once, before
// any prefab names it; its fields are set by its Component::ApplyFields override.
//
//   ComponentRegistry::Register<UI_EM_Update>("UI_EM_Update");
//
// BRENVIK_REGISTER_COMPONENT(Type) does the same during static initialisation; put it in the
// .cpp that defines the type's methods. (A static library's object file is linked only when
// something refers to it: code that only ever names a type from JSON must call Register.)
// Thread-safe.
class ComponentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;

  // Registers (or replaces) `name`. Answers true, for static initialisers.
  static bool Register(std::string name, Factory factory);
  template <class T>
  static bool Register(std::string name) {
    static_assert(std::is_base_of_v<Component, T>, "Register<T> needs a Component");
    return Register(std::move(name), [] { return std::make_shared<T>(); });
  }
  static bool Contains(std::string_view name);
  // A new component of that type, or nullptr when the name is unknown.
  static std::shared_ptr<Component> Create(std::string_view name);
};

// Resolves references inside a prefab or scene while fields are applied. A reference is a JSON
// string path of object names separated by "/": in a prefab it starts below the root ("." is the
// root itself, "Canvas/Message" the root's child "Canvas" and its child "Message"); in a scene
// its first name is a root object of the scene. When names repeat, the first in child order
// counts. JSON null is no reference (nullptr).
class PrefabContext {
 public:
  // `roots`: the objects that a path's first name is looked up among. `prefab_root`: the root
  // of a prefab (the target of "."), or nullptr in a scene.
  PrefabContext(std::string origin, std::vector<GameObject*> roots, GameObject* prefab_root);

  const std::string& origin() const { return origin_; }

  // The object named by `reference`, or nullptr for null. Throws PrefabError when it is neither
  // null nor a string, or names no object.
  GameObject* FindObject(const nlohmann::json& reference) const;
  // The first component of type T on the object named by `reference`, or nullptr for null.
  // Throws PrefabError when the object has no T.
  template <class T>
  T* FindComponent(const nlohmann::json& reference) const {
    GameObject* object = FindObject(reference);
    if (object == nullptr) return nullptr;
    for (Component* c : ComponentsOf(object))
      if (auto* t = dynamic_cast<T*>(c)) return t;
    throw PrefabError(MissingComponentMessage(reference));
  }

 private:
  static std::vector<Component*> ComponentsOf(GameObject* object);
  std::string MissingComponentMessage(const nlohmann::json& reference) const;

  std::string origin_;
  std::vector<GameObject*> roots_;  // not owned
  GameObject* prefab_root_;         // not owned
};

// One object hierarchy, checked when parsed. Immutable; copy freely.
class Prefab {
 public:
  // Parses and checks a prefab document. `origin` names it in errors ("UI_EM_Update.prefab").
  // Throws PrefabError on bad JSON, a bad shape or an unknown component type.
  static Prefab Parse(std::string_view json_text, std::string origin);
  static Prefab FromJson(nlohmann::json document, std::string origin);

  const std::string& origin() const { return origin_; }
  const nlohmann::json& document() const { return *document_; }

 private:
  Prefab(std::shared_ptr<const nlohmann::json> document, std::string origin)
      : document_(std::move(document)), origin_(std::move(origin)) {}
  std::shared_ptr<const nlohmann::json> document_;
  std::string origin_;
};

// A scene: a name and a list of root objects, each in the prefab object form.
//   {"name": "Startup", "objects": [{"name": "Loading", ...}, {"name": "Canvas", ...}]}
class SceneAsset {
 public:
  static SceneAsset Parse(std::string_view json_text, std::string origin);
  static SceneAsset FromJson(nlohmann::json document, std::string origin);

  const std::string& name() const { return name_; }
  const std::string& origin() const { return origin_; }
  const nlohmann::json& document() const { return *document_; }

 private:
  SceneAsset(std::shared_ptr<const nlohmann::json> document, std::string name, std::string origin)
      : document_(std::move(document)), name_(std::move(name)), origin_(std::move(origin)) {}
  std::shared_ptr<const nlohmann::json> document_;
  std::string name_;
  std::string origin_;
};

// Engine::Current()->Instantiate(prefab): a new hierarchy at the root of the active scene.
// Throws std::logic_error without an engine, PrefabError on a bad field.
GameObject* Instantiate(const Prefab& prefab);

}  // namespace brenvik::engine

#define BRENVIK_REGISTER_COMPONENT(Type)                            \
  [[maybe_unused]] static const bool brenvik_registered_##Type##_ = \
      ::brenvik::engine::ComponentRegistry::Register<Type>(#Type)
