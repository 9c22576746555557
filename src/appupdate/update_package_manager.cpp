// Copyright 2026 The Brenvik Authors.
#include "appupdate/update_package_manager.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "appupdate/ui_em_update.h"
#include "core/platform_manager.h"
#include "core/platform_type.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread.h"
#include "platform/engine/prefab.h"
#include "platform/engine/preferences.h"
#include "platform/engine/ui.h"

namespace {

using brenvik::engine::GameObject;
using brenvik::engine::Log;
using brenvik::engine::PlayerPrefs;
using Brenvik::Framework::Core::Platform::PlatformManager;

// The seams; empty means the default.
UpdatePackageManager::PromptLoader& PromptLoaderSeam() {
  static UpdatePackageManager::PromptLoader loader;
  return loader;
}
UpdatePackageManager::UtcClock& UtcClockSeam() {
  static UpdatePackageManager::UtcClock clock;
  return clock;
}

// The content catalog system's synchronous load. A load that raises (no catalog system is
// running) counts as a load that yields nothing, as a failed one does: a forced rule must still
// stop the start-up when there is nothing to load its prompt from. The prompt writes no log
// line of its own; the catalog system reports its own failures. The handle is not released.
std::shared_ptr<const brenvik::engine::Prefab> LoadFromCatalog(const std::string& key) {
  using brenvik::catalog::ContentCatalogSystem;
  try {
    auto handle = ContentCatalogSystem::LoadPrefab(key);
    return handle.WaitForCompletion();
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<const brenvik::engine::Prefab> LoadPrompt(const std::string& key) {
  if (const auto& loader = PromptLoaderSeam()) return loader(key);
  return LoadFromCatalog(key);
}

// Calls a non-empty callback with `flag`. What the callback raises is the caller's own error:
// it is logged and goes no further, so it can never be taken for an evaluation error (which
// would answer a second time).
void Answer(const UpdatePackageManager::CheckCallback& callback, bool flag) {
  if (!callback) return;
  try {
    callback(flag);
  } catch (const std::exception& e) {
    Log::Error(std::string("[AppUpdate] answer handler raised: ") + e.what());
  } catch (...) {
    Log::Error("[AppUpdate] answer handler raised an unknown error");
  }
}

// The message of the exception being handled, for the caught-error line.
std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// The update control's handler: the store link as it is at the press, opened as an external
// link ("" when the link is unset).
void OpenStorePage() {
  try {
    PlatformManager* platform = PlatformManager::Instance();
    std::optional<std::string> link;
    if (platform != nullptr) link = platform->GetPlatformStoreLink();
    brenvik::engine::Application::OpenURL(link.value_or(std::string()));
  } catch (const std::exception& e) {
    // A press must not unwind through the view that delivered it.
    Log::Error(std::string("[AppUpdate] cannot open the store page: ") + e.what());
  }
}

bool IsSelfOrAncestorOf(const GameObject* ancestor, const GameObject* object) {
  for (; object != nullptr; object = object->parent()) {
    if (object == ancestor) return true;
  }
  return false;
}

}  // namespace

void UpdatePackageManager::CheckAppVersion(const RemoteData& remoteData,
                                           CheckCallback onCheckUpdateApp, bool useLocal) {
  BRENVIK_DCHECK_MAIN_THREAD();
  Log::Info("[AppUpdate] CheckAppVersion Start");

  std::string rules_text;
  if (!useLocal) {
    if (!remoteData) {
      Answer(onCheckUpdateApp, false);
      return;
    }
    auto entry = remoteData->find(kForceUpdateConfigKey);
    if (entry == remoteData->end()) {
      Log::Info("[AppUpdate] RemoteData Does not contain key: KEY_FORCE_UPDATE_CONFIG");
      Answer(onCheckUpdateApp, false);
      return;
    }
    rules_text = entry->second;
  }
  if (rules_text.empty()) {
    rules_text = GetForceUpdateData();
  } else {
    // Stored before the parse, whether it parses or not: the same rules decide offline.
    SetForceUpdateData(rules_text);
  }
  if (rules_text.empty()) {
    Answer(onCheckUpdateApp, false);
    return;
  }

  // Set once the answer is given or handed to the prompt: an error after that point (the day
  // marker's write) is logged but answers nothing more.
  bool answered = false;
  try {
    mUpdatePackageRemoteData = ::UpdatePackageRemoteData::Parse(rules_text);
    switch (GetUpdateType()) {
      case EUpdatePackageType::force:
        ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, nullptr);
        answered = true;
        Answer(onCheckUpdateApp, true);
        break;
      case EUpdatePackageType::choice:
        ShowUpdateUI(EUpdateType::App, EUpdatePackageType::choice, onCheckUpdateApp);
        answered = true;  // the prompt answers
        break;
      default:
        answered = true;
        Answer(onCheckUpdateApp, false);
        break;
    }
    SetUpdateCheckedToday();
  } catch (...) {
    Log::Info(CurrentErrorMessage());
    if (!answered) Answer(onCheckUpdateApp, false);
  }
}

void UpdatePackageManager::CheckResVersion(const RemoteData& remoteData,
                                           CheckCallback onCheckUpdateRes) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (!remoteData) return;
  auto entry = remoteData->find(kForceResUpdateConfigKey);
  if (entry == remoteData->end()) return;

  bool answered = false;
  try {
    mUpdatePackageRemoteData = ::UpdatePackageRemoteData::Parse(entry->second);
    const EUpdatePackageType type = GetUpdateType();
    if (type == EUpdatePackageType::force || type == EUpdatePackageType::choice) {
      // Both words show the forced app prompt, which answers only when its asset does not load.
      ShowUpdateUI(EUpdateType::App, EUpdatePackageType::force, onCheckUpdateRes);
      answered = true;
    } else {
      answered = true;
      Answer(onCheckUpdateRes, false);
    }
  } catch (...) {
    Log::Info(CurrentErrorMessage());
    if (!answered) Answer(onCheckUpdateRes, false);
  }
}

void UpdatePackageManager::ShowUpdateUI(EUpdateType type, EUpdatePackageType subType,
                                        CheckCallback onCheckUpdate) {
  BRENVIK_DCHECK_MAIN_THREAD();
  const std::shared_ptr<const brenvik::engine::Prefab> asset = LoadPrompt(kPromptAssetKey);
  if (!asset) {
    Answer(onCheckUpdate, false);
    return;
  }

  GameObject* prompt = brenvik::engine::Instantiate(*asset);
  // Listed after the prompt exists, so a canvas inside it counts; the prompt cannot go under
  // itself, and then stays at the root.
  const std::vector<brenvik::engine::Canvas*> canvases = brenvik::engine::FindActiveCanvases();
  if (!canvases.empty()) {
    GameObject* canvas = canvases.front()->gameObject();
    if (!IsSelfOrAncestorOf(prompt, canvas)) {
      prompt->SetParent(canvas, /*world_position_stays=*/false);
      prompt->SetSiblingIndex(canvas->childCount());  // last: drawn on top
    }
  }

  // On the root, else on an active descendant.
  UI_EM_Update* ui = prompt->GetComponentInChildren<UI_EM_Update>();
  if (ui == nullptr) {
    throw UpdatePromptError(std::string("the prompt asset \"") + kPromptAssetKey +
                            "\" holds no UI_EM_Update component");
  }
  ui->SetData(subType == EUpdatePackageType::force);

  switch (type) {
    case EUpdateType::App:
      switch (subType) {
        case EUpdatePackageType::force:
          ui->onComplete.AddListener(OpenStorePage);
          return;
        case EUpdatePackageType::choice:
          ui->onComplete.AddListener(OpenStorePage);
          ui->onOpenGame.AddListener(
              [callback = std::move(onCheckUpdate)] { Answer(callback, false); });
          return;
        default:
          Answer(onCheckUpdate, false);
          return;
      }
    case EUpdateType::Res:
      switch (subType) {
        case EUpdatePackageType::force:
          Answer(onCheckUpdate, true);
          return;
        case EUpdatePackageType::choice:
          return;
        default:
          Answer(onCheckUpdate, false);
          return;
      }
    default:
      return;
  }
}

EUpdatePackageType UpdatePackageManager::GetUpdateType() {
  const std::shared_ptr<const ::UpdatePackageRemoteData> rules = mUpdatePackageRemoteData;
  if (!rules || !rules->UpdateData) return EUpdatePackageType::ignore;

  PlatformManager* platform = PlatformManager::Instance();
  if (platform == nullptr) throw std::runtime_error("[AppUpdate] no PlatformManager");
  auto entry = rules->UpdateData->find(PlatformTypeName(platform->TargetPlatform));
  if (entry == rules->UpdateData->end() || !entry->second) return EUpdatePackageType::ignore;
  const ::UpdatePackageRemoteData::VersionRules& versions = *entry->second;

  const std::string version = brenvik::engine::Application::version();
  if (auto exact = versions.find(version); exact != versions.end()) {
    return ParseUpdateType(exact->second);
  }
  if (auto minor = versions.find(UpdateRulesVersionKey(version)); minor != versions.end()) {
    return ParseUpdateType(minor->second);
  }
  return EUpdatePackageType::ignore;
}

EUpdatePackageType UpdatePackageManager::ParseUpdateType(const std::optional<std::string>& type) {
  if (!type) return EUpdatePackageType::ignore;
  if (*type == "force") return EUpdatePackageType::force;
  if (*type == "choice") return EUpdatePackageType::choice;
  return EUpdatePackageType::ignore;  // "ignore" and every other text
}

bool UpdatePackageManager::IsUpdateCheckedToday() {
  return PlayerPrefs::GetInt(kUpdateCheckDateKey, 0) == GetDayOfYear();
}

void UpdatePackageManager::SetUpdateCheckedToday() {
  PlayerPrefs::SetInt(kUpdateCheckDateKey, GetDayOfYear());
  PlayerPrefs::Save();
}

std::string UpdatePackageManager::GetForceUpdateData() {
  return PlayerPrefs::GetString(kUpdateCheckDataKey, "");
}

void UpdatePackageManager::SetForceUpdateData(const std::string& data) {
  PlayerPrefs::SetString(kUpdateCheckDataKey, data);
  PlayerPrefs::Save();
}

std::int32_t UpdatePackageManager::GetDayOfYear() {
  using namespace std::chrono;
  const UtcClock& clock = UtcClockSeam();
  const system_clock::time_point now = clock ? clock() : system_clock::now();
  const sys_days today = floor<days>(now);
  const year_month_day date{today};
  const sys_days new_year{date.year() / January / 1};
  const int day_of_year = static_cast<int>((today - new_year).count()) + 1;
  return static_cast<std::int32_t>(static_cast<int>(date.year()) * 366 + day_of_year);
}

std::shared_ptr<const ::UpdatePackageRemoteData> UpdatePackageManager::UpdatePackageRemoteData() {
  return mUpdatePackageRemoteData;
}

void UpdatePackageManager::SetPromptLoaderForTesting(PromptLoader loader) {
  PromptLoaderSeam() = std::move(loader);
}

void UpdatePackageManager::SetUtcClockForTesting(UtcClock clock) {
  UtcClockSeam() = std::move(clock);
}

void UpdatePackageManager::ResetForTesting() {
  mUpdatePackageRemoteData.reset();
  PromptLoaderSeam() = nullptr;
  UtcClockSeam() = nullptr;
}
