// Copyright 2026 The Brenvik Authors.
#pragma once

// The loading screen and driver of the start-up. Start here.
//
// DownloadResUI is a scene component of the start-up scene with no public operation: the
// engine runs it through its hooks and one delayed call by name, and everything else happens
// in handlers it hands to the backend client and to the content updater. In order it:
//   1. reads the first-open marker "network_is_first_open" (0 or absent: first launch) into
//      PlayFabManager::IsFirstOpen, 0.1 s after its start hook (the delayed call "Login");
//   2. signs in through the backend client with a 5-second time-out on real time ("Manual
//      Timeout"), or skips the login when the network is not reachable;
//   3. starts the content step exactly once: SetUpdateInfo, then SetCallBack with its five
//      handlers and Init on the content updater;
//   4. reacts to the end of the content step: the hand-over, a download with the download
//      line on screen ("1.50M/20.00M (0.75M/s)" in the device's culture), or a roll-back of
//      the cached catalog followed by the hand-over;
//   5. eases its progress bar towards the current step (1/3, 2/3, 1) every frame;
//   6. at the hand-over stores the first-open marker on a first launch and queues the code
//      loader (LoadDll::StartLoad).
// The loading screen never waits: every wait is a handler called later, or the per-frame
// time-out test. The step only rises: none, waitLogin, startLogin (online), startUpdate, end
// (a download runs).
//
// Scene fields (prefab component "DownloadResUI", each a reference path): "AASystem" (an
// object with an AddressableSystem), "loadDll" (LoadDll), "showText" (Text), "progressSlider"
// (Slider). A missing content updater or code loader is logged as an error by the creation
// hook, and the steps that need it are skipped; a missing bar or text is simply not drawn.
//
// Threading: main thread only; the backend client and the content updater call the handlers
// on it. The handlers hold the component weakly: an answer after it is gone does nothing.
//
//   scene: {"name": "Loading", "components": [{"type": "DownloadResUI", "fields": {
//            "AASystem": "Content", "loadDll": "Content", "showText": "Canvas/Text",
//            "progressSlider": "Canvas/Bar"}}]}
//   engine.LoadScene(scene);   // Awake: the bar at 0
//   engine.Run();              // Start, Login 0.1 s later, ... LoadDll enters the game
//
// ---- Notes for maintainers ----
// - loginStartTime 0 means "the login never began": offline the time-out never arms.
// - lastProgress is never assigned, so the speed figure is an average from the first report.

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/engine/behaviour.h"
#include "platform/engine/invoke.h"
#include "platform/engine/ref.h"

class AddressableSystem;
class LoadDll;
namespace brenvik::engine {
class Slider;
class Text;
}  // namespace brenvik::engine
namespace brenvik::startup {
class StartupBackend;
class StartupContentUpdater;
}  // namespace brenvik::startup

class DownloadResUI : public brenvik::engine::Behaviour {
  // Scene links are weak handles: a linked object the engine has destroyed reads as none.
  brenvik::engine::Ref<AddressableSystem> AASystem;  // from the scene
  brenvik::engine::Ref<LoadDll> loadDll;             // from the scene

 public:
  DownloadResUI();
  ~DownloadResUI() override;

  // Shows the download line. Set in the scene.
  brenvik::engine::Ref<brenvik::engine::Text> showText;
  // The progress bar, 0 to 1. Set in the scene.
  brenvik::engine::Ref<brenvik::engine::Slider> progressSlider;

  void ApplyFields(const nlohmann::json& fields,
                   const brenvik::engine::PrefabContext& context) override;

  // Test seams: replace the backend and the content updater (nullptr: PlayFabManager and the
  // scene's AASystem). Not owned; must outlive the components that use them.
  static void SetBackendForTesting(brenvik::startup::StartupBackend* backend);
  static void SetContentUpdaterForTesting(brenvik::startup::StartupContentUpdater* updater);
  // The step as its number (none 0, waitLogin 1, startLogin 2, startUpdate 3, end 4).
  int LoadStepForTesting() const { return static_cast<int>(loadStep); }
  bool LoginResponedForTesting() const { return loginResponed; }
  bool TimeoutForTesting() const { return timeout; }

 private:
  // The engine's hooks; the engine calls them through Behaviour, nothing else may.
  // Creation hook: the bar at 0.
  void Awake() override;
  // Start hook: step waitLogin; Login scheduled for 0.1 s of game time later.
  void Start() override;
  // The time-out test and the easing of the bar.
  void Update() override;

  enum class NetworkCheckStep : std::int32_t {
    none = 0,
    waitLogin = 1,
    startLogin = 2,
    startUpdate = 3,
    end = 4,
  };

  // The delayed call: the first-open marker, then the login or, offline, the content step.
  void Login();
  BRENVIK_INVOCABLE(DownloadResUI, Login);
  // The content step; runs once per start-up.
  void InitAASystem();
  // The hand-over to the code loader.
  void StartLoading();
  // The download line and the bar during a download.
  void UpdateProgress(float value, float totalBytes);

  // Handlers handed to the backend client and the content updater.
  void OnLoginSucceeded();
  void OnLoginFailed();
  void OnCheckCompleteNeedUpdate(std::int64_t size);
  void OnCompleteDownload();
  void OnCheckCompleteNoUpdate();
  void OnUpdate(float percent, float tatalSize);
  void OnDownloadFailed();
  void OnSwitchBackToBakedCatalog(bool b);

  brenvik::startup::StartupBackend& Backend();
  // The content updater, or nullptr when the scene set none.
  brenvik::startup::StartupContentUpdater* Updater();
  // Calls AASystem.SetUpdateInfo with the content-step continuation.
  void SetUpdateInfoThenInit();

  NetworkCheckStep loadStep = NetworkCheckStep::none;
  bool loginResponed = false;
  float loginStartTime = 0.0f;
  bool timeout = false;
  static constexpr float timeoutDuration = 5.0f;
  static constexpr const char* PlayerPrefsSaveKey = "network_is_first_open";
  float lastProgress = 0.0f;
  float lastTime;  // -1 from the constructor

  std::unique_ptr<brenvik::startup::StartupContentUpdater> updater_;  // wraps AASystem
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);             // expires with this component
};
