// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string_view>

namespace brenvik::runtime {
class Bindings;
}  // namespace brenvik::runtime

namespace brenvik::startup {

// The name of the label object that Screen.Show writes to.
inline constexpr std::string_view kScreenLabelName = "ScreenText";

// Offers `Screen.Show(text)` to the game module: puts `text` on screen as the text of one
// label (an object named "ScreenText" with a Text component), made on the first call under the
// first active canvas, or at the root of the active scene when there is none, and made again
// when it has been destroyed. Each call replaces the text shown before. The argument must be a
// string (write tostring(x)); anything else raises a Lua error. Returns nothing.
//
// The views draw the label like any other; control characters are drawn as spaces. Register
// before the game module is loaded. Main thread only; needs a current Engine.
void RegisterScreenBindings(runtime::Bindings& bindings);

}  // namespace brenvik::startup
