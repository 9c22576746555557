// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/behaviour.h"

namespace brenvik::engine {

// The engine's UI components: what a loading screen and an update prompt are made of. They
// hold state only; views (view.h) draw them after each frame.
//
// Each type is registered with the prefab component registry under its class name ("Canvas",
// "Slider", "Text", "LocalizeText", "Button"), so prefabs and scenes create them from JSON:
//
//   {"name": "Progress", "components": [{"type": "Slider", "fields": {"value": 0}}]}
//   {"name": "Message", "components": [{"type": "Text", "fields": {"text": "Update on {0}"}},
//                                      {"type": "LocalizeText", "fields": {"term": "update"}}]}
//
// A button's handlers are code, not data: the component that owns a prompt adds them to
// `onClick` itself. Unknown fields, or fields of the wrong JSON type, are a PrefabError.
//
// Main thread only, like every component.

// A list of handlers taking nothing, such as a button's click.
class UiEvent {
 public:
  using Handler = std::function<void()>;
  using ListenerId = int;

  // Adds `handler` at the end and answers an id for RemoveListener; an empty handler is not
  // added and answers 0.
  ListenerId AddListener(Handler handler);
  // Removes one handler; false when the id is unknown (already removed, or 0).
  bool RemoveListener(ListenerId id);
  void RemoveAllListeners();
  int listener_count() const { return static_cast<int>(listeners_.size()); }

  // Calls the handlers in the order they were added. The list is taken when Invoke starts:
  // handlers added or removed by a handler take effect from the next Invoke. An exception
  // from a handler propagates to the caller and the handlers after it do not run. With no
  // handler it does nothing.
  void Invoke() const;

 private:
  struct Listener {
    ListenerId id;
    Handler handler;
  };
  std::vector<Listener> listeners_;
  ListenerId next_id_ = 1;
};

// Marks the root of a UI: prompts are placed under the first active canvas.
class Canvas : public Behaviour {
 public:
  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override;
};

// The progress bar. Its value stays within 0..1 as a real slider's does: a value set outside
// is clamped, and NaN is ignored (the value stays as it was). Field: "value" (number).
class Slider : public Behaviour {
 public:
  static constexpr float kMinValue = 0.0f;
  static constexpr float kMaxValue = 1.0f;

  float value() const { return value_; }
  void set_value(float value);

  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override;

 private:
  float value_ = 0.0f;
};

// A text label. Field: "text" (text).
class Text : public Behaviour {
 public:
  const std::string& text() const { return text_; }
  void set_text(std::string text) { text_ = std::move(text); }

  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override;

 private:
  std::string text_;
};

// The localisation binding of a text label: names the term a localised build would show. Code
// that writes the label's text itself destroys this component first, so that no localisation
// pass replaces its text. Field: "term" (text).
class LocalizeText : public Behaviour {
 public:
  const std::string& term() const { return term_; }
  void set_term(std::string term) { term_ = std::move(term); }

  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override;

 private:
  std::string term_;
};

// A button. Views press it by calling Click(); its caption is what they show for it.
class Button : public Behaviour {
 public:
  // The click handlers; code adds and removes them (a prefab wires none).
  UiEvent onClick;

  // A press: calls the onClick handlers in order (see UiEvent::Invoke).
  void Click();
  // The text of the first Text label with non-empty text on the button's object or its active
  // descendants; else the object's name.
  std::string Caption() const;

  void ApplyFields(const nlohmann::json& fields, const PrefabContext& context) override;
};

// Registers the five types with the prefab component registry. They also register during
// static initialisation, but only when the program links this file for another reason; a
// program that names them only in JSON calls this first. Idempotent.
void RegisterUiComponents();

// The canvases among the active objects of the loaded scenes (the persistent scene last), in
// the engine's hierarchy order; empty without an engine.
std::vector<Canvas*> FindActiveCanvases();

}  // namespace brenvik::engine
