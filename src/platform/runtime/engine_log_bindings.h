// Copyright 2026 The Brenvik Authors.
#pragma once

#include "platform/runtime/bindings.h"

namespace brenvik::runtime {

// Registers `Log.Info`, `Log.Warning` and `Log.Error`: each writes its one string argument to
// the engine's log at that level and returns nothing. Any other argument (a number included:
// the module writes tostring(x)) is refused with a Lua error.
void RegisterEngineLogBindings(Bindings& bindings);

}  // namespace brenvik::runtime
