// Copyright 2026 The Brenvik Authors.
#include "platform/engine/game_object.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/engine/behaviour.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_state.h"
#include "platform/engine/log.h"

namespace brenvik::engine {

// Keeps the object tree consistent and passes life cycle work to the engine state. An object in a
// scene is owned by one list, its parent's children or the scene's roots, while parent_ and scene_
// are plain back pointers that must agree with that list. A move therefore updates the list and
// the pointers together, and only then wakes behaviours that became active. Destroy and
// DontDestroyOnLoad check their arguments here and leave the actual work to the engine state.
GameObject* GameObject::Create(std::string name) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (engine == nullptr) throw std::logic_error("GameObject::Create needs an Engine");
  if (engine->state().tearing_down || engine->GetActiveScene() == nullptr)
    throw std::logic_error("GameObject::Create while the Engine is torn down");
  // Shared ownership from the start is required, because SetParent calls shared_from_this.
  auto object = std::make_shared<GameObject>(std::move(name));
  Scene* scene = engine->GetActiveScene();
  object->scene_ = scene;
  // The scene's list becomes the owner; the caller gets only a borrowed pointer.
  scene->roots_.push_back(object);
  return object.get();
}

GameObject::GameObject(std::string name) : name_(std::move(name)) {}

GameObject::~GameObject() {
  // Children and components go with their owner; make a Ref to any of them test false even if
  // someone else still shares one.
  destroyed_ = true;
  for (auto& c : components_) c->destroyed_ = true;
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* go = this; go != nullptr; go = go->parent_)
    if (!go->active_self_) return false;
  return true;
}

void GameObject::SetActive(bool active) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // Setting the same value again must not start another Awake pass.
  if (active_self_ == active) return;
  active_self_ = active;
  // Under an inactive ancestor only the flag changes; Awake then waits until that ancestor is
  // activated.
  if (active && activeInHierarchy())
    if (Engine* engine = Engine::Current()) engine->state().AwakeTree(this);
}

GameObject* GameObject::GetChild(int index) const {
  if (index < 0 || index >= childCount()) return nullptr;
  return children_[static_cast<std::size_t>(index)].get();
}

// The parent is asked first because a child has scene_ set too; testing the scene first would
// answer the roots, where a child is not listed.
std::vector<std::shared_ptr<GameObject>>* GameObject::SiblingList() const {
  if (parent_ != nullptr) return &parent_->children_;
  if (scene_ != nullptr) return &scene_->roots_;
  return nullptr;
}

// Each object stores its own scene pointer, so a move has to update the whole subtree.
void GameObject::SetSceneRecursive(Scene* scene) {
  scene_ = scene;
  for (auto& child : children_) child->SetSceneRecursive(scene);
}

// Climbs from `other` to its root. SetParent relies on this to prevent a cycle, in which such
// climbs would never end and the objects would own each other.
bool GameObject::IsSelfOrAncestorOf(const GameObject* other) const {
  for (const GameObject* go = other; go != nullptr; go = go->parent_)
    if (go == this) return true;
  return false;
}

void GameObject::SetParent(GameObject* parent, bool /*world_position_stays*/) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (parent == parent_) return;
  if (parent != nullptr && IsSelfOrAncestorOf(parent)) {
    Log::Error(
        fmt::format("SetParent: \"{}\" cannot become a child of itself or of a descendant", name_));
    return;
  }
  if (parent == nullptr && scene_ == nullptr) return;  // nowhere to put a root
  // Activity depends on the ancestors, so it is read while the old parent is still linked.
  const bool was_active = activeInHierarchy();
  // The sibling list may hold the last owning pointer; without this one, the erase below could
  // destroy the object during its own move.
  auto self = shared_from_this();
  // SiblingList follows parent_, so the removal comes before parent_ changes.
  if (auto* list = SiblingList()) {
    auto it = std::find(list->begin(), list->end(), self);
    if (it != list->end()) list->erase(it);
  }
  if (parent != nullptr) {
    parent_ = parent;
    parent->children_.push_back(self);
    SetSceneRecursive(parent->scene_);
  } else {
    parent_ = nullptr;
    scene_->roots_.push_back(self);
  }
  // Only a change from inactive to active needs Awake, as when a child leaves an inactive parent
  // for an active one.
  if (!was_active && activeInHierarchy())
    if (Engine* engine = Engine::Current()) engine->state().AwakeTree(this);
}

int GameObject::GetSiblingIndex() const {
  auto* list = SiblingList();
  // 0 stands both for the first place and for an object that is in no list.
  if (list == nullptr) return 0;
  for (std::size_t i = 0; i < list->size(); ++i)
    if ((*list)[i].get() == this) return static_cast<int>(i);
  return 0;
}

void GameObject::SetSiblingIndex(int index) {
  BRENVIK_DCHECK_MAIN_THREAD();
  auto* list = SiblingList();
  if (list == nullptr) return;
  auto it = std::find_if(list->begin(), list->end(), [this](auto& p) { return p.get() == this; });
  if (it == list->end()) return;
  // This copy keeps the object alive between erase and insert.
  auto self = *it;
  list->erase(it);
  // The limit is taken after the removal, so `index` is the final position. Moving A to 3 in A, B,
  // C leaves B, C, clamps to 2 and gives B, C, A.
  const int clamped = std::clamp(index, 0, static_cast<int>(list->size()));
  list->insert(list->begin() + clamped, std::move(self));
}

GameObject* GameObject::FindChild(std::string_view name) const {
  for (auto& child : children_)
    if (child->name_ == name) return child.get();
  return nullptr;
}

std::vector<Component*> GameObject::GetAllComponents() const {
  std::vector<Component*> out;
  out.reserve(components_.size());
  for (auto& c : components_) out.push_back(c.get());
  return out;
}

void GameObject::AttachComponent(std::shared_ptr<Component> component, bool run_awake) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (!component) return;
  Component* raw = component.get();
  // The back pointer is set before Awake runs, so that the hook can already reach its object.
  raw->game_object_ = this;
  // A component added to an object awaiting destruction shares its fate.
  if (pending_destroy_) raw->pending_destroy_ = true;
  components_.push_back(std::move(component));
  // A component that stops here is attached but not awake; AwakeTree can reach it once the object
  // becomes active.
  if (!run_awake || scene_ == nullptr || !activeInHierarchy()) return;
  if (auto* b = dynamic_cast<Behaviour*>(raw))
    if (Engine* engine = Engine::Current()) engine->state().AwakeBehaviour(b);
}

void Destroy(GameObject* object) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (object == nullptr || engine == nullptr || engine->state().tearing_down) return;
  engine->state().QueueDestroy(object);
}

void Destroy(Component* component) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (component == nullptr || engine == nullptr || engine->state().tearing_down) return;
  if (component->weak_from_this().expired()) return;  // not owned by the engine
  engine->state().QueueDestroy(component);
}

void DontDestroyOnLoad(GameObject* object) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Engine* engine = Engine::Current();
  if (object == nullptr || engine == nullptr || object->IsDestroyed()) return;
  // Only roots move between scenes, so a request for a child takes its whole hierarchy along.
  GameObject* root = object;
  while (root->parent() != nullptr) root = root->parent();
  Scene* persistent = engine->GetPersistentScene();
  if (root->scene() == persistent || root->scene() == nullptr) return;
  engine->state().MoveRootToScene(root, persistent);
}

}  // namespace brenvik::engine
