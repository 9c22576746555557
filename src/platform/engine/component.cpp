// Copyright 2026 The Brenvik Authors.
#include "platform/engine/component.h"

#include "platform/engine/prefab.h"

namespace brenvik::engine {

// Supplies the default field handling: null or an empty object passes, and anything else throws a
// PrefabError, which names the first key when the object has one.
void Component::ApplyFields(const nlohmann::json& fields, const PrefabContext& /*context*/) {
  if (fields.is_null()) return;
  if (!fields.is_object()) throw PrefabError("\"fields\" must be an object");
  if (!fields.empty())
    throw PrefabError("unknown field \"" + fields.begin().key() + "\" (this type has no fields)");
}

}  // namespace brenvik::engine
