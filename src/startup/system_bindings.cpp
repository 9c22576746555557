// Copyright 2026 The Brenvik Authors.
#include "startup/system_bindings.h"

#include "appupdate/update_gate_bindings.h"
#include "backend/playfab_bindings.h"
#include "core/platform_bindings.h"
#include "core/zip_utility_bindings.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/engine_log_bindings.h"
#include "startup/screen_bindings.h"

namespace brenvik::startup {

// Passes one Bindings object by reference through six registration functions in turn, so all their
// entries land in the same set; an exception from one of them would leave the later ones
// unregistered.
void RegisterSystemBindings(runtime::Bindings& bindings) {
  runtime::RegisterEngineLogBindings(bindings);
  Brenvik::Framework::Core::Platform::RegisterPlatformBindings(bindings);
  RegisterZipUtilityBindings(bindings);
  RegisterScreenBindings(bindings);
  RegisterPlayFabBindings(bindings);
  RegisterUpdateGateBindings(bindings);
}

}  // namespace brenvik::startup
