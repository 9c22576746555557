// Copyright 2026 The Brenvik Authors.
#pragma once

// One start-up of an installed app, as a phone would run it: what `brenvik run` does.
//
// RunStartup builds the world the start-up scene expects (the app environment over the app
// and data folders, the engine on the real clock, the HTTP layer, the backend environment,
// the content catalog system, the code-module runtime with the system's bindings), loads the
// app's start-up scene "Startup.scene.json" and runs frames until the code loader has called
// the game module's Main (exit 0) or failed (exit 1, the reason on standard error), or until
// Ctrl-C (exit 130). A forced update stops the start-up on its prompt; the run then waits for
// Ctrl-C.
//
// The UI is drawn by the terminal view on a terminal; otherwise a headless view records it and
// its change lines ("[ui] ...") are printed, so scripts and logs see the bar and the labels.
//
// Main thread only; one run per process (the engine and the environments are one at a time).

#include <optional>
#include <string>

namespace brenvik::app {

// The scene file every app folder holds, next to its settings.json.
inline constexpr const char* kStartupSceneFileName = "Startup.scene.json";

struct StartupRunOptions {
  std::string app_folder;   // settings.json, Startup.scene.json, Resources/, StreamingAssets/
  std::string data_folder;  // created when missing
  bool offline = false;     // the network counts as not reachable
  // The backend's base address ("{titleId}" stands for the title); none: the settings' one.
  std::optional<std::string> backend_url;
  // Answers the update prompt by pressing the button of that name ("later", "update").
  std::optional<std::string> press;
};

// Runs one start-up; see the note above. Returns the process exit code. Bad options or a bad
// app folder answer 2 with a message on standard error that names the problem.
int RunStartup(const StartupRunOptions& options);

}  // namespace brenvik::app
