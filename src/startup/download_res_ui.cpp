// Copyright 2026 The Brenvik Authors.
#include "startup/download_res_ui.h"

#include <algorithm>
#include <string>
#include <utility>

#include "backend/playfab_manager.h"
#include "content/addressable_system.h"
#include "platform/engine/application.h"
#include "platform/engine/culture.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/engine/preferences.h"
#include "platform/engine/time.h"
#include "platform/engine/ui.h"
#include "startup/load_dll.h"
#include "startup/startup_services.h"

using brenvik::engine::Log;

namespace {

// Drives the startup screen: log in, update the content, then hand over to loadDll. Start
// schedules Login; success, failure, a missing network and a timeout all lead through
// SetUpdateInfoThenInit to InitAASystem, which registers the updater's callbacks and starts it.
// Those callbacks show progress, fall back to other catalogs on failure and end in StartLoading.
// The flags timeout and loginResponed keep a late login reply from starting the content step
// twice. Asynchronous callbacks carry a weak copy of alive_, so one that arrives after the
// component is gone does nothing.
brenvik::startup::StartupBackend* g_test_backend = nullptr;         // not owned
brenvik::startup::StartupContentUpdater* g_test_updater = nullptr;  // not owned

constexpr const char* kRemoteLocationLabel = "[AAS] RemoteLocation: ";

}  // namespace

BRENVIK_REGISTER_COMPONENT(DownloadResUI);

DownloadResUI::DownloadResUI() : lastTime(-1.0f) {}
DownloadResUI::~DownloadResUI() = default;

void DownloadResUI::SetBackendForTesting(brenvik::startup::StartupBackend* backend) {
  // Shared by every DownloadResUI in the process; the caller keeps the object alive until it sets
  // another pointer or nullptr.
  g_test_backend = backend;
}
void DownloadResUI::SetContentUpdaterForTesting(brenvik::startup::StartupContentUpdater* updater) {
  g_test_updater = updater;
}

void DownloadResUI::ApplyFields(const nlohmann::json& fields,
                                const brenvik::engine::PrefabContext& context) {
  if (!fields.is_object())
    throw brenvik::engine::PrefabError("DownloadResUI: fields must be an object");
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    const std::string& key = it.key();
    if (key == "AASystem") {
      AASystem = context.FindComponent<AddressableSystem>(it.value());
    } else if (key == "loadDll") {
      loadDll = context.FindComponent<LoadDll>(it.value());
    } else if (key == "showText") {
      showText = context.FindComponent<brenvik::engine::Text>(it.value());
    } else if (key == "progressSlider") {
      progressSlider = context.FindComponent<brenvik::engine::Slider>(it.value());
    } else {
      // A misspelled key is refused here, whereas a missing one passes; Awake then logs an absent
      // AASystem or loadDll.
      throw brenvik::engine::PrefabError("DownloadResUI: unknown field \"" + key + "\"");
    }
  }
}

brenvik::startup::StartupBackend& DownloadResUI::Backend() {
  return g_test_backend != nullptr ? *g_test_backend : brenvik::startup::FacadeStartupBackend();
}

brenvik::startup::StartupContentUpdater* DownloadResUI::Updater() {
  // A test updater wins even when AASystem is not set.
  if (g_test_updater != nullptr) return g_test_updater;
  // Built on first use and then kept, so the callbacks registered in InitAASystem and the later
  // download calls reach the same object. Without AASystem the result stays null, which callers
  // must check.
  if (!updater_ && AASystem) {
    updater_ = brenvik::startup::MakeStartupContentUpdater(*AASystem);
  }
  return updater_.get();
}

// ---- Engine hooks ----

void DownloadResUI::Awake() {
  if (progressSlider) progressSlider->set_value(0.0f);
  if (Updater() == nullptr) {
    Log::Error("DownloadResUI: no content updater (AASystem) is set in the scene");
  }
  if (!loadDll) {
    Log::Error("DownloadResUI: no code loader (loadDll) is set in the scene");
  }
}

void DownloadResUI::Start() {
  loadStep = NetworkCheckStep::waitLogin;
  Invoke("Login", 0.1f);
}

void DownloadResUI::Update() {
  // Past startUpdate the slider is left to UpdateProgress; easing it here as well would pull it
  // away from the reported download share.
  if (loadStep > NetworkCheckStep::startUpdate) return;

  // A loginStartTime of zero counts as no request sent, so the timeout cannot fire before Login
  // has stamped the clock.
  if (!timeout && loginStartTime != 0.0f &&
      brenvik::engine::Time::RealtimeSinceStartup() - loginStartTime > timeoutDuration &&
      !loginResponed) {
    Log::Warning("Manual Timeout");
    SetUpdateInfoThenInit();
    // Stops this branch from firing again on the next frame and makes both login handlers return
    // early.
    timeout = true;
  }

  if (progressSlider) {
    const float target =
        std::min(static_cast<float>(static_cast<std::int32_t>(loadStep)) / 3.0f, 1.0f);
    const float v = progressSlider->value();
    // Covers a DeltaTime share of the remaining gap: from 0 towards 1/3, a frame of 0.02 s moves
    // the slider by about 0.0067, and the steps shrink as it gets closer.
    progressSlider->set_value(v + (target - v) * brenvik::engine::Time::DeltaTime());
  }
}

// ---- Login ----

void DownloadResUI::Login() {
  // Read before the network check, so that it is set on the offline path too; StartLoading relies
  // on it. An absent key reads as 0, which means first open.
  PlayFabManager::IsFirstOpen = brenvik::engine::PlayerPrefs::GetInt(PlayerPrefsSaveKey, 0) == 0;

  // Without a network no request is sent and the content step starts at once.
  if (brenvik::engine::Application::internetReachability() ==
      brenvik::engine::NetworkReachability::NotReachable) {
    SetUpdateInfoThenInit();
    loginResponed = true;
    return;
  }

  // Step and clock are set before the request, so a reply delivered from inside Login already
  // finds them in place.
  loadStep = NetworkCheckStep::startLogin;
  loginStartTime = brenvik::engine::Time::RealtimeSinceStartup();
  // The lambdas must capture this weak copy: a strong one would keep the token alive and defeat
  // the check that guards the raw this.
  std::weak_ptr<int> alive = alive_;
  Backend().Login(
      [this, alive] {
        if (!alive.expired()) OnLoginSucceeded();
      },
      [this, alive](const brenvik::backend_client::BackendError&) {
        if (!alive.expired()) OnLoginFailed();
      });
}

void DownloadResUI::OnLoginSucceeded() {
  const bool timed_out = timeout;
  loginResponed = true;
  // Update has already started the content step, so a late reply is only recorded and its load
  // event is not tracked.
  if (timed_out) return;
  Backend().TrackLoadEvent("LoginPlayfab");
  SetUpdateInfoThenInit();
}

void DownloadResUI::OnLoginFailed() {
  const bool timed_out = timeout;
  loginResponed = true;
  if (timed_out) return;
  // A failed login goes on just like a successful one, only without the load event.
  SetUpdateInfoThenInit();
}

void DownloadResUI::SetUpdateInfoThenInit() {
  brenvik::startup::StartupContentUpdater* updater = Updater();
  if (updater == nullptr) return;  // logged by Awake
  std::weak_ptr<int> alive = alive_;
  // The updater is given its callbacks and started only from this continuation, not before
  // SetUpdateInfo has reported back.
  updater->SetUpdateInfo([this, alive] {
    if (!alive.expired()) InitAASystem();
  });
}

// ---- Content step ----

void DownloadResUI::InitAASystem() {
  loadStep = NetworkCheckStep::startUpdate;
  brenvik::startup::StartupContentUpdater* updater = Updater();
  if (updater == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  // Registered before Init, so that an outcome reported during Init is not lost. In order: update
  // needed with its size, download complete, nothing to update, progress, download failed.
  updater->SetCallBack(
      [this, alive](std::int64_t size) {
        if (!alive.expired()) OnCheckCompleteNeedUpdate(size);
      },
      [this, alive] {
        if (!alive.expired()) OnCompleteDownload();
      },
      [this, alive] {
        if (!alive.expired()) OnCheckCompleteNoUpdate();
      },
      [this, alive](float percent, float tatalSize) {
        if (!alive.expired()) OnUpdate(percent, tatalSize);
      },
      [this, alive] {
        if (!alive.expired()) OnDownloadFailed();
      });
  updater->Init();
}

void DownloadResUI::OnCheckCompleteNeedUpdate(std::int64_t /*size*/) {
  Log::Info("[AAS] 需要更新");
  // Changed before DownloadAsset, so callbacks made from inside that call see the new step.
  loadStep = NetworkCheckStep::end;
  if (auto* updater = Updater()) updater->DownloadAsset();
}

void DownloadResUI::OnCompleteDownload() {
  Log::Info("[AAS] 下载完成");
  StartLoading();
}

void DownloadResUI::OnCheckCompleteNoUpdate() {
  Log::Info("[AAS] 不需要更新");
  StartLoading();
}

void DownloadResUI::OnUpdate(float percent, float tatalSize) {
  try {
    UpdateProgress(percent, tatalSize);
  } catch (...) {
    // Any error is dropped without a line: the download goes on.
  }
}

// First stage of the fallback: the baked catalog is tried, and only if that reports false does
// OnSwitchBackToBakedCatalog turn to the catalog in resources.
void DownloadResUI::OnDownloadFailed() {
  Log::Warning("[AAS] 下载失败 开始回退catalog版本");
  brenvik::startup::StartupContentUpdater* updater = Updater();
  if (updater == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  updater->SwitchBackToBakedCatalog(
      [this, alive](bool b) {
        if (!alive.expired()) OnSwitchBackToBakedCatalog(b);
      },
      true);
}

void DownloadResUI::OnSwitchBackToBakedCatalog(bool b) {
  if (b) {
    Log::Warning("[AAS] SwitchBackToBakedCatalog Succeeded");
    StartLoading();
    return;
  }
  Log::Error("[AAS] SwitchBackToBakedCatalog Failed");
  brenvik::startup::StartupContentUpdater* updater = Updater();
  if (updater == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  // Its outcome is not examined: the continuation always hands over.
  updater->SwitchBackToCatalogInResources([this, alive] {
    if (!alive.expired()) StartLoading();
  });
}

// ---- Download line ----

void DownloadResUI::UpdateProgress(float value, float totalBytes) {
  // Reports below 1% leave the slider and the text alone and do not start the speed clock.
  if (value < 0.01f) return;
  // Completion clears the text and leaves the slider where the last report put it.
  if (value >= 1.0f) {
    if (showText) showText->set_text(std::string());
    return;
  }
  const float now = brenvik::engine::Time::RealtimeSinceStartup();
  float speed = 0.0f;
  // The constructor's -1 marks that no report has been timed yet; the first one only starts the
  // clock and shows a speed of 0.
  if (lastTime < 0.0f) {
    lastTime = now;
    speed = 0.0f;
  } else if (now > lastTime) {
    speed = (value - lastProgress) * totalBytes / (now - lastTime) / 1024.0f;
  }  // a second report at the same reading of the clock shows 0, not an infinite speed
  if (progressSlider) progressSlider->set_value(value);

  const brenvik::engine::CultureInfo& culture = brenvik::engine::CultureInfo::Current();
  // Bytes to M: a value of 0.5 with totalBytes of 10485760 shows 5 of 10.
  const float downloaded = value * totalBytes / 1024.0f / 1024.0f;
  const float total = totalBytes / 1024.0f / 1024.0f;
  // The speed is already in units of 1024 bytes per second, so one division is enough.
  const float speed_mb = speed / 1024.0f;
  if (showText) {
    showText->set_text(culture.FormatFixed(downloaded, 2) + "M/" + culture.FormatFixed(total, 2) +
                       "M (" + culture.FormatFixed(speed_mb, 2) + "M/s)");
  }
}

// ---- Hand-over ----

void DownloadResUI::StartLoading() {
  std::string location;
  // Without an updater the location stays empty and the line is still logged.
  if (auto* updater = Updater()) location = updater->GetRemoteLocation();
  Log::Info(kRemoteLocationLabel + location);
  // The mark is written only at the hand-over, so a run that ends earlier counts as a first open
  // again next time. IsFirstOpen itself is not cleared here.
  if (PlayFabManager::IsFirstOpen) {
    brenvik::engine::PlayerPrefs::SetInt(PlayerPrefsSaveKey, 1);
    brenvik::engine::PlayerPrefs::Save();
  }
  // Comes last, so the mark is saved before the loader starts.
  if (loadDll) loadDll->StartLoad();
}
