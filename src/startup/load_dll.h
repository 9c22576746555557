// Copyright 2026 The Brenvik Authors.
#pragma once

// The code loader: the scene component that ends the start-up by entering the game module.
//
// The loading screen hands over with StartLoad(), which only queues the work. At the code
// loader's next per-frame update, inside that one update and blocking the main thread, it:
//   1. loads the eight metadata blobs "AOTDataFile0" … "AOTDataFile7" through the content
//      catalog system, in index order, each waited for synchronously;
//   2. registers every blob with the code-module runtime in superset mode (a refused blob is
//      neither a failure nor logged), then releases the eight assets;
//   3. loads "GameDataFile", unpacks it with ZipUtility::DecompressBytes2, loads the result as
//      a code module and releases the load's handle;
//   4. records the start-up event "LoadGameDll" and calls the static method "Main" of the
//      type "HotFix.App" (RunMain), logging "dll加载成功" first.
// The first step that fails ends the load with one error line carrying the reason; nothing
// later runs and nothing is retried or undone.
//
// Threading: main thread only. Nothing is posted; the whole load runs in one Update.
//
//   auto* loader = go->AddComponent<LoadDll>();
//   loader->StartLoad();      // returns at once
//   engine.StepFrame(0.016);  // the load, the event and Main run here
//
// ---- Notes for maintainers ----
// - The runtime: the one set with SetRuntime (the app sets it, with the system's bindings
//   registered), else one the code loader makes for itself on first use, with the same
//   bindings, kept as long as the component.
// - OnFinished is for the program that runs the start-up (brenvik run): it learns there that
//   Main has returned, or why the load failed. The start-up itself never reads it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/behaviour.h"

namespace brenvik::catalog {
struct TextAsset;
}  // namespace brenvik::catalog
namespace brenvik::runtime {
class Module;
class Runtime;
}  // namespace brenvik::runtime
namespace brenvik::startup {
class StartupAssets;
class StartupBackend;
}  // namespace brenvik::startup

class LoadDll : public brenvik::engine::Behaviour {
 public:
  // How one queued load ended, for OnFinished.
  struct LoadResult {
    bool main_returned = false;  // Main was called and returned
    std::string error;           // the failure's message when it did not
  };
  using FinishedHandler = std::function<void(const LoadResult& result)>;

  // The content key of the packed game module.
  static inline const std::string HotDllAddress = "GameDataFile";
  // The prefix of the content keys of the metadata blobs.
  static inline const std::string AotDllAddress = "AOTDataFile";

  // The metadata blobs of the last load, slot i holding blob i; none until the first load, a
  // new array at each load. The references stay after the blobs are released.
  static inline std::optional<std::vector<std::shared_ptr<const brenvik::catalog::TextAsset>>>
      aotDllBytes;
  // The ahead-of-time compiled libraries whose supplementary metadata the blobs carry, one per
  // blob; only their count is used.
  static inline const std::vector<std::string> aotDlls = {
      "Kestrel.Core.dll", "Kestrel.Collections.dll", "Kestrel.Text.dll",    "Kestrel.Net.dll",
      "Kestrel.Ui.dll",   "Kestrel.Audio.dll",       "Kestrel.Physics.dll", "Kestrel.Game.dll",
  };

  LoadDll();
  ~LoadDll() override;

  // Queues one load of the game module and returns at once; the load runs at the next
  // per-frame update. Each queued action runs one complete load.
  void StartLoad();

  // Calls "Main" of "HotFix.App" in the loaded module. Before a load has succeeded: logs the
  // error "dll未加载" and returns. Otherwise logs the warning "dll加载成功", finds the type
  // and the method and calls it, returning when Main returns. A missing type or method, or an
  // error raised by Main, is logged as an error line; nothing is thrown.
  void RunMain();

  // Runs at most one queued action.
  void Update() override;

  // No fields come from the scene.
  void ApplyFields(const nlohmann::json& fields,
                   const brenvik::engine::PrefabContext& context) override;

  // Called once at the end of every queued load: Main returned, or the reason it did not.
  void SetOnFinished(FinishedHandler handler) { on_finished_ = std::move(handler); }

  // The runtime game modules are loaded into from now on; not owned, must outlive every code
  // loader. nullptr: each code loader makes its own.
  static void SetRuntime(brenvik::runtime::Runtime* runtime);

  // Test seams: replace the content catalog system and the backend (nullptr: the real ones).
  // Not owned.
  static void SetAssetsForTesting(brenvik::startup::StartupAssets* assets);
  static void SetBackendForTesting(brenvik::startup::StartupBackend* backend);
  // The loaded module, or nullptr.
  const brenvik::runtime::Module* GameModuleForTesting() const { return gameAss; }

 private:
  // The three steps of one load; a failure of the first two ends it with one error line.
  void StartLoading();
  // Loads, registers and releases the blobs, then loads the game module into gameAss. Throws
  // std::runtime_error with the reason on failure.
  void LoadGameDll();
  static void LoadMetadataForAOTAssemblies(brenvik::runtime::Runtime& runtime);
  // RunMain; answers the error line it logged, or empty text when Main returned.
  std::string RunMainAndReport();
  // Finds and calls Main; answers the error line it logged, or empty text when Main returned.
  std::string CallMain();

  brenvik::runtime::Runtime& CodeRuntime();
  void Finish(LoadResult result);

  const brenvik::runtime::Module* gameAss = nullptr;  // owned by the runtime
  std::deque<std::function<void()>> actionBuffer;

  std::unique_ptr<brenvik::runtime::Runtime> own_runtime_;  // when none was set
  FinishedHandler on_finished_;
};
