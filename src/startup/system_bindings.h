// Copyright 2026 The Brenvik Authors.
#pragma once

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

namespace brenvik::startup {

// Registers everything the system offers the game module: the engine log (`Log`), the
// platform info (`PlatformManager`), the screen line (`Screen`), the backend facade and the
// update gate. Register before the game module is loaded. Main thread only.
void RegisterSystemBindings(runtime::Bindings& bindings);

}  // namespace brenvik::startup
