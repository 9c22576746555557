// Copyright 2026 The Brenvik Authors.
#include "platform/engine/ui.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/prefab.h"

namespace brenvik::engine {
namespace {

// Throws a PrefabError for the first member of `fields` not named in `allowed`.
void CheckFieldNames(const nlohmann::json& fields, std::string_view type,
                     std::initializer_list<std::string_view> allowed) {
  // A JSON null fails here too, so a component without settings needs an empty object.
  if (!fields.is_object()) throw PrefabError(std::string(type) + ": fields must be an object");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) {
      throw PrefabError(std::string(type) + ": unknown field \"" + it.key() + "\"");
    }
  }
}

// The text field `name` of `fields` when present; throws a PrefabError when it is not a text.
const std::string* TextField(const nlohmann::json& fields, std::string_view type,
                             const char* name) {
  // Callers run CheckFieldNames first, so fields is known to be an object by now.
  auto it = fields.find(name);
  // Null means the field is absent, which callers can tell apart from an empty text.
  if (it == fields.end()) return nullptr;
  if (!it->is_string()) {
    throw PrefabError(std::string(type) + ": field \"" + name + "\" must be a text");
  }
  // Points into fields, so the result must be used or copied while that document lives.
  return it->get_ptr<const std::string*>();
}

}  // namespace

UiEvent::ListenerId UiEvent::AddListener(Handler handler) {
  // Refused here so that Invoke does not meet an empty handler; the 0 tells the caller that
  // nothing was added.
  if (!handler) return 0;
  const ListenerId id = next_id_++;
  listeners_.push_back({id, std::move(handler)});
  return id;
}

bool UiEvent::RemoveListener(ListenerId id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [id](const Listener& l) { return l.id == id; });
  if (it == listeners_.end()) return false;
  // Erasing keeps the other listeners in the order they were added, which is the order Invoke
  // calls them in.
  listeners_.erase(it);
  return true;
}

void UiEvent::RemoveAllListeners() { listeners_.clear(); }

void UiEvent::Invoke() const {
  // A copy: a handler may add or remove listeners, or destroy the object holding this event.
  const std::vector<Listener> snapshot = listeners_;
  // The loop touches only the snapshot: a listener removed by an earlier handler still runs in
  // this round, and one added now waits for the next Invoke.
  for (const Listener& listener : snapshot) listener.handler();
}

void Canvas::ApplyFields(const nlohmann::json& fields, const PrefabContext&) {
  // The empty list allows no fields at all, so only an empty object passes.
  CheckFieldNames(fields, "Canvas", {});
}

void Slider::set_value(float value) {
  // NaN would pass through std::clamp unchanged, so it is ignored and the old value stays;
  // infinities clamp to the ends of the range.
  if (std::isnan(value)) return;
  value_ = std::clamp(value, kMinValue, kMaxValue);
}

void Slider::ApplyFields(const nlohmann::json& fields, const PrefabContext&) {
  CheckFieldNames(fields, "Slider", {"value"});
  if (auto it = fields.find("value"); it != fields.end()) {
    if (!it->is_number()) throw PrefabError("Slider: field \"value\" must be a number");
    // Going through set_value means an out-of-range number in a prefab is clamped, not rejected.
    set_value(it->get<float>());
  }
}

void Text::ApplyFields(const nlohmann::json& fields, const PrefabContext&) {
  CheckFieldNames(fields, "Text", {"text"});
  // An absent field leaves the current text, while an empty one clears it.
  if (const std::string* text = TextField(fields, "Text", "text")) text_ = *text;
}

void LocalizeText::ApplyFields(const nlohmann::json& fields, const PrefabContext&) {
  CheckFieldNames(fields, "LocalizeText", {"term"});
  if (const std::string* term = TextField(fields, "LocalizeText", "term")) term_ = *term;
}

void Button::Click() { onClick.Invoke(); }

std::string Button::Caption() const {
  GameObject* object = gameObject();
  if (object == nullptr) return {};
  // The first non-empty label on the object, then on its active descendants, depth first.
  std::function<const Text*(const GameObject*)> find = [&](const GameObject* go) -> const Text* {
    // The object's own labels are tried before its children's, so a parent's label wins over a
    // nested one.
    for (const Text* text : go->GetComponents<Text>()) {
      // An object marked for destruction can still be listed among the components, so it is
      // skipped explicitly.
      if (!text->IsPendingDestroy() && !text->text().empty()) return text;
    }
    for (int i = 0; i < go->childCount(); ++i) {
      const GameObject* child = go->GetChild(i);
      // Testing activeSelf is enough, since skipping a child also skips everything below it. The
      // button's own object is not tested, so an inactive button still has a caption.
      if (!child->activeSelf() || child->IsPendingDestroy()) continue;
      if (const Text* text = find(child)) return text;
    }
    return nullptr;
  };
  if (const Text* label = find(object)) return label->text();
  // With no usable label the object's name serves as the caption.
  return object->name();
}

void Button::ApplyFields(const nlohmann::json& fields, const PrefabContext&) {
  CheckFieldNames(fields, "Button", {});
}

void RegisterUiComponents() {
  ComponentRegistry::Register<Canvas>("Canvas");
  ComponentRegistry::Register<Slider>("Slider");
  ComponentRegistry::Register<Text>("Text");
  ComponentRegistry::Register<LocalizeText>("LocalizeText");
  ComponentRegistry::Register<Button>("Button");
}

namespace {
// The comma expression calls the function for its effect and yields true, so the component names
// are registered during static initialization. Nothing reads the constant.
[[maybe_unused]] const bool kUiComponentsRegistered = (RegisterUiComponents(), true);
}  // namespace

std::vector<Canvas*> FindActiveCanvases() {
  return FindObjectsByType<Canvas>(FindObjectsInactive::kExclude);
}

}  // namespace brenvik::engine
