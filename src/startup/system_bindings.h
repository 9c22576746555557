// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

namespace brenvik::startup {

// Registers everything the system offers the game module: the engine log (`Log`), the
// platform info (`PlatformManager`, `Consts`), the byte packer (`ZipUtility`), the screen line
// (`Screen`), the backend facade (`PlayFabManager`) and the update gate
// (`UpdatePackageManager`). Register before the game module is loaded. Main thread only.
void RegisterSystemBindings(runtime::Bindings& bindings);

}  // namespace brenvik::startup
