// Copyright 2026 The Brenvik Authors.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/engine/behaviour.h"
#include "platform/engine/ref.h"
#include "platform/engine/ui.h"

namespace brenvik::engine {
class GameObject;
class PrefabContext;
}  // namespace brenvik::engine

// The update prompt's component: fills in the message, shows or hides the later control and
// raises one event per control. It sits on the root (or an active descendant) of the prompt
// asset "UI_EM_Update"; UpdatePackageManager::ShowUpdateUI creates, places and wires it.
//
// Prefab component type "UI_EM_Update", fields (references in the prefab's path syntax, each
// may be null or absent):
//   "content"    a Text label whose text holds "{0}" where the store's display name goes; its
//                object carries the LocalizeText binding, which SetData removes;
//   "obj_Late"   the later control's object; the first Button on it or below it (hidden ones
//                included) is bound to OnLateGame;
//   "obj_Update" the update control's object; the first Button on it or below it is bound to
//                OnUpdateGame (our engine's buttons carry no bindings of their own, so the
//                asset names the control here);
//   "obj_Force"  any object; read by no code.
//
//   {"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update", "fields": {
//      "content": "Message", "obj_Late": "LateButton", "obj_Update": "UpdateButton"}}], ...}
//
// The buttons are bound when the component is created (Awake). Main thread only.
class UI_EM_Update : public brenvik::engine::Behaviour {
 public:
  UI_EM_Update() = default;

  // Set from the asset; borrowed from the prompt's own hierarchy.
  brenvik::engine::Ref<brenvik::engine::Text> content;
  brenvik::engine::Ref<brenvik::engine::GameObject> obj_Late;
  brenvik::engine::Ref<brenvik::engine::GameObject> obj_Force;
  brenvik::engine::Ref<brenvik::engine::GameObject> obj_Update;

  // Raised by OnUpdateGame (the update control) and by OnLateGame (the later control). Handlers
  // run in the order added; an exception from one propagates to the press.
  brenvik::engine::UiEvent onComplete;
  brenvik::engine::UiEvent onOpenGame;

  // Destroys the LocalizeText binding on the object of `content` (at the end of the frame),
  // replaces every "{0}" in its text by PlatformManager::Instance()->GetPlatformName(), and
  // shows `obj_Late` when `isForce` is false, hides it when true. Throws UpdatePromptError,
  // changing nothing, when `content` or `obj_Late` is not set.
  void SetData(bool isForce);

  // The update control: raises onComplete. The prompt stays.
  void OnUpdateGame();
  // The later control: raises onOpenGame, then destroys the object that carries this component
  // with its descendants (at the end of the frame). Does nothing once that object is being
  // destroyed, so a second press in the same frame answers nothing more.
  void OnLateGame();

  void Awake() override;
  // Throws brenvik::engine::PrefabError on an unknown field or a reference to nothing (or, for
  // "content", to an object without a Text).
  void ApplyFields(const nlohmann::json& fields,
                   const brenvik::engine::PrefabContext& context) override;

  // Registers the type with the prefab component registry (it also registers during static
  // initialisation when this file is linked). Idempotent.
  static void Register();
};
