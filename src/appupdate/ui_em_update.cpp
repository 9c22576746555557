// Copyright 2026 The Brenvik Authors.
#include "appupdate/ui_em_update.h"

#include <string>
#include <string_view>

#include "appupdate/update_package_manager.h"
#include "core/platform_manager.h"
#include "platform/engine/game_object.h"
#include "platform/engine/prefab.h"

namespace {

using brenvik::engine::Button;
using brenvik::engine::GameObject;
using Brenvik::Framework::Core::Platform::PlatformManager;

// Runs the prompt that asks the player to update the game. ApplyFields resolves the prefab's JSON
// fields to the label and button objects, Awake connects the buttons to the two press handlers,
// and SetData fills in the platform name and decides whether the player may postpone. The presses
// leave through the onComplete and onOpenGame events, so what follows is up to their listeners.
// Awake binds only objects that are set by then, so the fields must be applied first.
constexpr std::string_view kPlaceholder = "{0}";

// `text` with every "{0}" replaced by `value`, left to right; the inserted text is not searched
// again.
std::string ReplacePlaceholder(const std::string& text, const std::string& value) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
       at = text.find(kPlaceholder, from)) {
    // Copies the stretch between two placeholders. In "{0} store: {0}" the second match is at 11
    // with `from` at 3, so the 8 characters " store: " are copied.
    out.append(text, from, at - from);
    out += value;
    from = at + kPlaceholder.size();
  }
  // Adds the tail, or the whole text if nothing matched. `from` is at most text.size(), where
  // append adds nothing.
  out.append(text, from, std::string::npos);
  return out;
}

// Binds the first Button on `object` or below it (hidden ones included) to `handler`.
template <class Handler>
void BindButton(GameObject* object, Handler handler) {
  if (object == nullptr) return;
  // A button that is hidden now still gets its handler, so it works once it is shown.
  if (Button* button = object->GetComponentInChildren<Button>(/*include_inactive=*/true)) {
    button->onClick.AddListener(std::move(handler));
  }
}

}  // namespace

void UI_EM_Update::SetData(bool isForce) {
  brenvik::engine::Text* label = content.get();
  GameObject* later = obj_Late.get();
  GameObject* self = gameObject();
  // Built up front so that each error below can name the object, as in: UI_EM_Update "Prompt":
  // content is not set.
  const std::string prompt = self != nullptr ? "\"" + self->name() + "\"" : "without an object";
  if (label == nullptr) {
    throw UpdatePromptError("UI_EM_Update " + prompt + ": content is not set");
  }
  if (later == nullptr) {
    throw UpdatePromptError("UI_EM_Update " + prompt + ": obj_Late is not set");
  }
  // The last check before anything changes: a throw from any of the three leaves the label and the
  // button as they were.
  PlatformManager* platform = PlatformManager::Instance();
  if (platform == nullptr) {
    throw UpdatePromptError("UI_EM_Update " + prompt + ": no PlatformManager");
  }

  brenvik::engine::Destroy(label->gameObject()->GetComponent<brenvik::engine::LocalizeText>());
  // The filled text replaces the template, so a second SetData normally finds no placeholder and
  // changes only the button's visibility.
  label->set_text(ReplacePlaceholder(label->text(), platform->GetPlatformName()));
  later->SetActive(!isForce);
}

void UI_EM_Update::OnUpdateGame() { onComplete.Invoke(); }

void UI_EM_Update::OnLateGame() {
  GameObject* self = gameObject();
  // Once a press has destroyed the prompt, another press returns here, so onOpenGame is not raised
  // twice for it.
  if (self == nullptr || self->IsPendingDestroy()) return;
  // Raised before the destruction, so listeners run before this method destroys the prompt.
  onOpenGame.Invoke();
  brenvik::engine::Destroy(self);
}

void UI_EM_Update::Awake() {
  // Handlers hold a handle, not `this`: a button may outlive the component (one outside the
  // prompt, or a press after the component alone was destroyed).
  brenvik::engine::Ref<UI_EM_Update> self(this);
  BindButton(obj_Late.get(), [self] {
    if (UI_EM_Update* prompt = self.get()) prompt->OnLateGame();
  });
  BindButton(obj_Update.get(), [self] {
    if (UI_EM_Update* prompt = self.get()) prompt->OnUpdateGame();
  });
}

void UI_EM_Update::ApplyFields(const nlohmann::json& fields,
                               const brenvik::engine::PrefabContext& context) {
  using brenvik::engine::PrefabError;
  if (!fields.is_object()) throw PrefabError("UI_EM_Update: fields must be an object");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& name = it.key();
    if (name == "content") {
      content = context.FindComponent<brenvik::engine::Text>(it.value());
    } else if (name == "obj_Late") {
      obj_Late = context.FindObject(it.value());
    } else if (name == "obj_Force") {
      obj_Force = context.FindObject(it.value());
    } else if (name == "obj_Update") {
      obj_Update = context.FindObject(it.value());
    } else {
      // A misspelled name fails the load instead of leaving a reference silently unset. A field
      // that is absent is accepted here; SetData later reports a missing content or obj_Late.
      throw PrefabError("UI_EM_Update: unknown field \"" + name + "\"");
    }
  }
}

void UI_EM_Update::Register() {
  brenvik::engine::ComponentRegistry::Register<UI_EM_Update>("UI_EM_Update");
}

BRENVIK_REGISTER_COMPONENT(UI_EM_Update);
