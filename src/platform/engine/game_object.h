// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/engine/component.h"

namespace brenvik::engine {

class Behaviour;
class Scene;

// Bit flags that mark an object as the engine's own (a hidden service object, say). The engine
// only stores them; tools that draw or save the hierarchy honour them.
enum class HideFlags : std::uint32_t {
  kNone = 0,
  kHideInHierarchy = 1u << 0,
  kNotEditable = 1u << 1,
  kDontSaveInEditor = 1u << 2,
  kDontSaveInBuild = 1u << 3,
  kDontUnloadUnusedAsset = 1u << 4,
  kDontSave = kDontSaveInEditor | kDontSaveInBuild | kDontUnloadUnusedAsset,
  kHideAndDontSave = kHideInHierarchy | kNotEditable | kDontSave,
};
constexpr HideFlags operator|(HideFlags a, HideFlags b) {
  return static_cast<HideFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr HideFlags operator&(HideFlags a, HideFlags b) {
  return static_cast<HideFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
// True when every bit of `flag` is set in `flags`.
constexpr bool HasFlags(HideFlags flags, HideFlags flag) { return (flags & flag) == flag; }

// A node of a scene: a name, an active flag, a parent and ordered children, and components.
//
// Ownership: a root object is owned by its scene, a child by its parent, a component by its
// object (all shared_ptr inside the engine). Code holds raw pointers borrowed from the engine,
// valid until the end of the frame in which the object is destroyed, or a Ref<GameObject>.
// Main thread only.
//
//   GameObject* go = GameObject::Create("Prompt");
//   auto* ui = go->AddComponent<UpdatePrompt>();   // Awake runs inside the call
//   go->SetParent(canvas, false);
//   go->SetSiblingIndex(canvas->childCount());     // last child
class GameObject : public std::enable_shared_from_this<GameObject> {
 public:
  static constexpr std::string_view kDefaultName = "New Game Object";

  // Creates an active object at the root of the active scene of Engine::Current(). Throws
  // std::logic_error when there is no engine, or it is being torn down.
  static GameObject* Create(std::string name = std::string(kDefaultName));

  explicit GameObject(std::string name);  // use Create(); public only for make_shared
  ~GameObject();
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;

  // --- Name, flags, scene ---
  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  HideFlags hideFlags() const { return hide_flags_; }
  void SetHideFlags(HideFlags flags) { hide_flags_ = flags; }
  // The scene the object belongs to (its root's scene); nullptr while a prefab is being built.
  Scene* scene() const { return scene_; }

  // --- Activity ---
  // The object's own flag.
  bool activeSelf() const { return active_self_; }
  // True when the object and all its ancestors are active. Only such objects run hooks.
  bool activeInHierarchy() const;
  // Sets the own flag. When this makes objects active in the hierarchy for the first time,
  // their behaviours' Awake runs inside the call (parents before children).
  void SetActive(bool active);

  // --- Hierarchy ---
  GameObject* parent() const { return parent_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  // The child at `index`, or nullptr when out of range.
  GameObject* GetChild(int index) const;
  // Makes the object the last child of `parent`, or a root of its current scene when `parent`
  // is nullptr; a parent in another scene moves the object into that scene. We keep no
  // transforms, so `world_position_stays` has no effect beyond being accepted. Refuses (logs an
  // error, changes nothing) when `parent` is the object itself or one of its descendants.
  void SetParent(GameObject* parent, bool world_position_stays = true);
  // Position among the siblings (children of the parent, or roots of the scene).
  int GetSiblingIndex() const;
  // Moves the object to `index` among its siblings; an index past the end makes it the last,
  // a negative one the first.
  void SetSiblingIndex(int index);
  // The first child with this name, or nullptr.
  GameObject* FindChild(std::string_view name) const;

  // --- Components ---
  // Adds a new T (default-constructed) and returns it. When T is a Behaviour and the object is
  // active in the hierarchy, T's Awake runs inside this call; otherwise when the object first
  // becomes active. Start runs in the next frame, before T's first Update.
  template <class T>
  T* AddComponent() {
    static_assert(std::is_base_of_v<Component, T>, "AddComponent<T> needs a Component");
    auto component = std::make_shared<T>();
    T* raw = component.get();
    AttachComponent(std::move(component), /*run_awake=*/true);
    return raw;
  }
  // The first component of type T (or derived from it) on this object, or nullptr.
  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  // The first T on this object (whatever its own active flag), then on its descendants that are
  // active (an inactive child hides its whole subtree), depth first in child order. With
  // `include_inactive`, inactive descendants are searched too. nullptr when none.
  template <class T>
  T* GetComponentInChildren(bool include_inactive = false) const {
    if (auto* t = GetComponent<T>()) return t;
    for (const auto& child : children_) {
      if (!include_inactive && !child->active_self_) continue;
      if (auto* t = child->GetComponentInChildren<T>(include_inactive)) return t;
    }
    return nullptr;
  }
  // All components, in the order they were added.
  std::vector<Component*> GetAllComponents() const;

  // --- Destruction ---
  // True once Destroy has been called on this object or an ancestor.
  bool IsPendingDestroy() const { return pending_destroy_; }
  // True once the engine has removed the object (a Ref to it then tests false).
  bool IsDestroyed() const { return destroyed_; }

  // Internal: attaches an already-constructed component (prefab instantiation, AddComponent).
  void AttachComponent(std::shared_ptr<Component> component, bool run_awake);

 private:
  friend class Engine;
  friend class Scene;
  friend class PrefabBuilder;

  // The list that holds this object: the parent's children or the scene's roots; nullptr while
  // the object is in neither (a prefab being built).
  std::vector<std::shared_ptr<GameObject>>* SiblingList() const;
  void SetSceneRecursive(Scene* scene);
  bool IsSelfOrAncestorOf(const GameObject* other) const;

  std::string name_;
  bool active_self_ = true;
  HideFlags hide_flags_ = HideFlags::kNone;
  Scene* scene_ = nullptr;        // not owned
  GameObject* parent_ = nullptr;  // not owned: the parent owns this object
  std::vector<std::shared_ptr<GameObject>> children_;
  std::vector<std::shared_ptr<Component>> components_;
  bool pending_destroy_ = false;
  bool destroyed_ = false;
};

// Destroys the object with all its descendants and components at the end of the current frame
// (OnDestroy of each awakened behaviour runs then, parents' components before children's).
// Until then the object stays in the hierarchy and is still found, but the engine calls no more
// hooks on it. nullptr or an already destroyed object is ignored.
void Destroy(GameObject* object);
// Destroys one component at the end of the current frame, as above.
void Destroy(Component* component);

// Keeps the object across scene loads by moving its root (with the whole hierarchy under it)
// into the engine's persistent scene "DontDestroyOnLoad". nullptr is ignored.
void DontDestroyOnLoad(GameObject* object);

}  // namespace brenvik::engine
