// Copyright 2026 The Brenvik Authors.
#include "startup/screen_bindings.h"

#include <string>
#include <vector>

#include "platform/engine/game_object.h"
#include "platform/engine/ref.h"
#include "platform/engine/ui.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/value.h"

namespace brenvik::startup {
namespace {

// The label Screen.Show wrote last; empty until then and once the engine destroyed it.
engine::Ref<engine::Text>& ScreenLabel() {
  static engine::Ref<engine::Text> label;
  return label;
}

engine::Text* FindOrMakeLabel() {
  // A label already marked for destruction counts as gone, so the text goes to a new one instead
  // of vanishing with it.
  if (engine::Text* label = ScreenLabel().get(); label != nullptr && !label->IsPendingDestroy()) {
    return label;
  }
  engine::GameObject* object = engine::GameObject::Create(std::string(kScreenLabelName));
  const std::vector<engine::Canvas*> canvases = engine::FindActiveCanvases();
  if (!canvases.empty()) object->SetParent(canvases.front()->gameObject(), false);
  engine::Text* label = object->AddComponent<engine::Text>();
  // Remembered so that the next call writes to this label instead of making a second one. The
  // reference is process-wide, shared by all runtimes that register the binding.
  ScreenLabel() = label;
  return label;
}

}  // namespace

void RegisterScreenBindings(runtime::Bindings& bindings) {
  bindings.Register("Screen", "Show", [](const runtime::Arguments& args) -> runtime::Value {
    const runtime::Value& text = args[0];
    // Checked before the label is looked up, so a bad call such as Show(5) raises its error
    // without creating a label or changing the text on screen.
    if (!text.IsString()) {
      throw runtime::BindingError(std::string("expected a string, got ") +
                                  std::string(runtime::Value::KindName(text.GetKind())));
    }
    FindOrMakeLabel()->set_text(text.AsString());
    return nullptr;
  });
}

}  // namespace brenvik::startup
