// Copyright 2026 The Brenvik Authors.
#include "content/addressable_system.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "appupdate/update_package_manager.h"
#include "content/res_version.h"
#include "backend/playfab_manager.h"
#include "core/reflection_utils.h"
#include "platform/backend_client/backend_client.h"
#include "platform/backend_client/backend_models.h"
#include "platform/engine/application.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/culture.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread.h"
#include "platform/engine/prefab.h"
#include "platform/engine/preferences.h"
#include "platform/net/http_client.h"
#include "platform/net/uri_reference.h"

namespace {

namespace catalog = brenvik::catalog;
namespace engine = brenvik::engine;
namespace file = brenvik::engine::file;
namespace reflection = brenvik::reflection;
using catalog::AsyncOperationStatus;
using catalog::ContentCatalogSystem;
using engine::Log;
using engine::PlayerPrefs;

constexpr const char* kDefaultRemoteLoadPathSetting = "Addressables.DefaultRemoteLoadPath";
constexpr const char* kServerFunctionName = "get_addressable_url";
constexpr const char* kServerFunctionResultKey = "messageValue";
constexpr const char* kNoWebRequestClient = "no web request client";
// The fixed label of the two download size lines: the content catalog system's size query.
constexpr const char* kDownloadSizeLabel = "GetDownloadSizeAsync";
// Stored and flushed between the backup and the start of a catalog update, removed by the next
// state write: the content catalog system may write the updated pair at any moment in between,
// before the stored state says so, and a launch that finds the key restores the backup.
constexpr const char* kCatalogUpdateStartedKey = "Project_Catalog_UpdateStarted";

// The value itself is never read: initialising it at program start is what registers the
// component, hence maybe_unused.
[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<AddressableSystem>("AddressableSystem");

// Shared by all instances. The caller must keep the client alive while requests run. While it is
// null, the bundle list read and the version read skip their request and follow their failure
// paths.
brenvik::net::HttpClient* g_web_request_client = nullptr;  // not owned
// Each member is tested on its own by the four wrappers below, so a test can replace one operation
// and leave the others on the real system.
AddressableSystem::CatalogOperationsForTesting g_catalog_operations;  // empty: the real system

catalog::AsyncOperationHandle<std::vector<std::string>> CheckForCatalogUpdates() {
  if (g_catalog_operations.check) return g_catalog_operations.check();
  return ContentCatalogSystem::CheckForCatalogUpdates(false);
}
catalog::AsyncOperationHandle<catalog::Empty> UpdateCatalogs(const std::vector<std::string>& ids) {
  if (g_catalog_operations.update) return g_catalog_operations.update(ids);
  return ContentCatalogSystem::UpdateCatalogs(ids, true);
}
catalog::AsyncOperationHandle<std::int64_t> GetDownloadSize(const std::string& label) {
  if (g_catalog_operations.size) return g_catalog_operations.size(label);
  return ContentCatalogSystem::GetDownloadSize(label);
}
catalog::AsyncOperationHandle<catalog::Empty> DownloadDependencies(const std::string& label) {
  if (g_catalog_operations.download) return g_catalog_operations.download(label);
  return ContentCatalogSystem::DownloadDependencies(label, false);
}

// Continues the search behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty pattern matches at every position and the
// loop would not end.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// An application version: two to four dot-separated components of decimal digits, each within
// the 32-bit signed range. Components that a number lacks are -1, so they count lower than any
// present one (1.2 < 1.2.0).
std::optional<std::array<long long, 4>> ParseVersion(std::string_view text) {
  // Missing components keep this -1, so "1.2.3" becomes {1, 2, 3, -1}.
  std::array<long long, 4> parts = {-1, -1, -1, -1};
  int count = 0;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    // An empty piece rejects "", "1..2" and "1."; the count test stops a fifth component before it
    // is written past the array; ten digits are enough for 2147483647 and keep the sum below well
    // inside a long long.
    if (piece.empty() || count == 4 || piece.size() > 10) return std::nullopt;
    long long value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 2147483647LL) return std::nullopt;
    parts[count++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count < 2) return std::nullopt;
  return parts;
}

// The seeding decision on versions: seed unless the stored version is greater than or equal
// to the current one. A text that is not a version number cannot be compared; the pair is then
// seeded whenever the two texts differ, so a mangled stored value heals itself and an
// unchanged installation is left alone.
bool StoredVersionIsCurrent(const std::string& stored, const std::string& current) {
  auto stored_version = ParseVersion(stored);
  auto current_version = ParseVersion(current);
  // Arrays compare component by component, so 1.10 counts as newer than 1.9, which a comparison of
  // the texts would get the wrong way round.
  if (stored_version && current_version) return *stored_version >= *current_version;
  return stored == current;
}

// The number as the current culture writes an integer: its own negative sign.
std::string FormatInt32(std::int32_t value) {
  if (value >= 0) return std::to_string(value);
  // Drops the minus sign from the text instead of negating the number, because -2147483648 has no
  // positive counterpart in 32 bits.
  std::string digits = std::to_string(value).substr(1);
  return engine::CultureInfo::Current().negative_sign() + digits;
}

// Gives a complete list or an empty one. An empty or malformed body parses to a discarded value,
// which is not an array, and a single entry that is not a string empties the whole list, so ["a",
// 1] yields nothing.
std::vector<std::string> ParseBundleList(const std::string& body) {
  std::vector<std::string> list;
  nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_array()) return list;
  for (const auto& item : json) {
    if (!item.is_string()) return {};
    list.push_back(item.get<std::string>());
  }
  return list;
}

// The error text of a finished web request: empty on success.
std::string ErrorText(const brenvik::net::HttpResponse& response) {
  if (response.IsOk()) return std::string();
  if (!response.result.Message().empty()) return response.result.Message();
  return response.result.ToString();
}

}  // namespace

// --- Construction, creation hook, callbacks ---

AddressableSystem::AddressableSystem()
    : _defaultRemoteLoadPath(
          engine::BuildSettings::Get(kDefaultRemoteLoadPathSetting).value_or(std::string())),
      _catalogNameInResources("catalog_Kestrel_json"),
      _catalogName("catalog_Kestrel.json"),
      _bakCatalogName("catalog_Kestrel_Bak.json") {}

// The cached and backup file paths are all built from _catalogPath, which is empty until this hook
// has run, so it must come before Init and before either SwitchBack method.
void AddressableSystem::Awake() {
  _catalogPath = file::Join(engine::Application::persistentDataPath(),
                            ContentCatalogSystem::kCacheFolderName);
}

void AddressableSystem::SetWebRequestClient(brenvik::net::HttpClient* http) {
  g_web_request_client = http;
}

void AddressableSystem::SetCatalogOperationsForTesting(CatalogOperationsForTesting operations) {
  g_catalog_operations = std::move(operations);
}

// An empty argument leaves the earlier handler in place, except for OnCheckCompleteNoUpdate, which
// is replaced even by an empty one. The parameters share their names with members, so `this->` is
// needed to reach the members.
void AddressableSystem::SetCallBack(SizeAction OnCheckCompleteNeedUpdate,
                                    Action OnCompleteDownload, Action OnCheckCompleteNoUpdate,
                                    ProgressAction OnUpdate, Action OnDownloadFailed) {
  BRENVIK_DCHECK_MAIN_THREAD();
  if (OnCheckCompleteNeedUpdate) this->OnCheckCompleteUpdate = std::move(OnCheckCompleteNeedUpdate);
  if (OnCompleteDownload) this->OnCompleteDownload = std::move(OnCompleteDownload);
  this->OnCheckCompleteNoUpdate = std::move(OnCheckCompleteNoUpdate);
  if (OnUpdate) this->OnUpdate = std::move(OnUpdate);
  if (OnDownloadFailed) this->OnDownloadFailed = std::move(OnDownloadFailed);
}

void AddressableSystem::FireNoUpdate() {
  if (OnCheckCompleteNoUpdate) OnCheckCompleteNoUpdate();
}

void AddressableSystem::FireDownloadFailed() {
  if (OnDownloadFailed) OnDownloadFailed();
}

bool AddressableSystem::IsAlive() const { return !IsDestroyed(); }

// Wraps a member function as a callback that may fire after this object has gone. The wrapper
// holds only a weak reference to alive_, so a pending operation does not prolong the object's
// life; a late call is dropped silently.
template <class... Args>
std::function<void(Args...)> AddressableSystem::Guarded(
    void (AddressableSystem::*handler)(Args...)) {
  std::weak_ptr<int> alive = alive_;
  return [this, alive, handler](Args... args) {
    // The order matters: IsAlive() reads through `this`, which may be touched only once alive_ is
    // known to exist.
    if (alive.expired() || !IsAlive()) return;
    (this->*handler)(std::forward<Args>(args)...);
  };
}

// --- Initialisation ---

void AddressableSystem::Init() {
  BRENVIK_DCHECK_MAIN_THREAD();
  StartCoroutine(InitSystem());
}

// Settles the catalog files on disk before the content catalog system starts. Seeding comes first
// and resets the stored state to None, so after a seeding ClearCachedCatalog finds nothing to
// restore and cannot put an old backup over the fresh files.
engine::Routine AddressableSystem::InitSystem() {
  const bool firstTime = TryDeCompressCatalogInResources();
  PlayFabManager::TrackLoadEvent("DeCompress");
  ClearCachedCatalog();
  PlayFabManager::TrackLoadEvent("ClearCache");
  catalog::AsyncOperationHandle<catalog::Empty> handle;
  try {
    handle = ContentCatalogSystem::Initialize();
  } catch (const std::exception& e) {
    // No running content catalog system: go on as after a failed initialisation.
    Log::Error(std::string("[AAS] InitSystem Error : ") + e.what());
    // Calls the handler directly with an empty handle, so the start-up still reaches the bundle
    // setup and the update check.
    OnInitAA(handle);
    co_return;
  }
  handle.OnCompleted(Guarded(&AddressableSystem::OnInitAA));
  co_await engine::Until(handle);
  // Cleaning waits until initialisation has finished and runs only on launches where seeding was
  // attempted.
  if (firstTime) {
    Log::Warning("[AAS] 清理无引用的缓存");
    ContentCatalogSystem::CleanBundleCache();  // not awaited, not released
  }
}

// Does not look at the handle's status: a failed initialisation continues like a successful one.
// CheckUpdate is passed on as the callback of the bundle setup, so the update check begins only
// after the built-in list was read or given up.
void AddressableSystem::OnInitAA(catalog::AsyncOperationHandle<catalog::Empty> handle) {
  std::function<void()> next = Guarded(&AddressableSystem::CheckUpdate);
  StartCoroutine(SetupBuiltinAssetBundles(std::move(next)));
  ContentCatalogSystem::Release(handle);
  PlayFabManager::TrackLoadEvent("InitAddressables");
}

// --- Catalog cache life cycle ---

std::string AddressableSystem::CachedCatalogFile() const {
  return file::Join(_catalogPath, _catalogName);
}
// Each hash file is named from its catalog's file name alone, then joined to the folder, so a
// ".json" in the folder's own path never changes where it is.
std::string AddressableSystem::CachedHashFile() const {
  return file::Join(_catalogPath, ReplaceAll(_catalogName, ".json", ".hash"));
}
std::string AddressableSystem::BakCatalogFile() const {
  return file::Join(_catalogPath, _bakCatalogName);
}
std::string AddressableSystem::BakHashFile() const {
  return file::Join(_catalogPath, ReplaceAll(_bakCatalogName, ".json", ".hash"));
}

bool AddressableSystem::TryDeCompressCatalogInResources() {
  const std::string current = engine::Application::version();
  const std::string stored = PlayerPrefs::GetString(Project_Catalog_Version, current);
  const std::string catalog_file = CachedCatalogFile();
  const std::string hash_file = CachedHashFile();
  if (file::Exists(catalog_file) && file::Exists(hash_file) &&
      StoredVersionIsCurrent(stored, current)) {
    return false;
  }
  try {
    if (!file::DirectoryExists(_catalogPath)) file::CreateDirectories(_catalogPath);
    auto catalog_text = engine::Resources::LoadText(_catalogNameInResources);
    auto hash_text = engine::Resources::LoadText(ReplaceAll(_catalogNameInResources, "_json", "_hash"));
    if (catalog_text && hash_text) {
      file::WriteAllText(catalog_file, *catalog_text);
      file::WriteAllText(hash_file, *hash_text);
      Log::Warning("[AAS] TryDeCompressCatalogInResources Succeeded Last CatalogVersion = " + stored +
                   " Current InstalledVersion = " + current);
    } else {
      Log::Error("[AAS] TryDeCompressCatalogInResources Error");
    }
  } catch (const std::exception& e) {
    // A folder or file that cannot be written: the start-up goes on with what the folder holds.
    Log::Error(std::string("[AAS] TryDeCompressCatalogInResources Error : ") + e.what());
  }
  PlayerPrefs::SetString(Project_Catalog_Version, current);
  PlayerPrefs::SetInt(Project_Catalog_ResVersion, 0);
  ChangeCatalogState(AADownloadState::None);
  return true;
}

void AddressableSystem::BakCurrentCatalogFile() {
  try {
    if (file::Exists(CachedCatalogFile())) file::Copy(CachedCatalogFile(), BakCatalogFile());
    if (file::Exists(CachedHashFile())) file::Copy(CachedHashFile(), BakHashFile());
  } catch (const std::exception& e) {
    Log::Error(std::string("[AAS] BakCurrentCatalogFile Error : ") + e.what());
  }
}

void AddressableSystem::ChangeCatalogState(AADownloadState state) {
  Log::Warning("[AAS] CatalogState 变更 : " + AADownloadStateName(state));
  PlayerPrefs::SetInt(Project_Catalog_State, static_cast<std::int32_t>(state));
  PlayerPrefs::DeleteKey(kCatalogUpdateStartedKey);  // in the same flush as the state
  PlayerPrefs::Save();
}

void AddressableSystem::SwitchBackToBakedCatalog(FlagAction callback, bool loadContentCatalog) {
  BRENVIK_DCHECK_MAIN_THREAD();
  // The answer is decided inside the try and given outside it, so a callback that raises is
  // never answered a second time by the catch.
  bool restored_pair = false;
  try {
    bool restored = false;
    if (file::Exists(BakCatalogFile())) {
      file::Copy(BakCatalogFile(), CachedCatalogFile());
      restored = true;
    }
    if (file::Exists(BakHashFile())) {
      file::Copy(BakHashFile(), CachedHashFile());
      if (restored) {
        ChangeCatalogState(AADownloadState::None);
        if (loadContentCatalog) {
          ContentCatalogSystem::ClearLoadedCatalogs();
          auto load = ContentCatalogSystem::LoadContentCatalog(CachedCatalogFile());
          // A copy: should the registration fail, the catch still holds the callback. The
          // handler runs in a later frame, never inside OnCompleted.
          load.OnCompleted([callback](catalog::AsyncOperationHandle<catalog::Empty> handle) {
            try {
              if (callback) callback(handle.Status() == AsyncOperationStatus::kSucceeded);
            } catch (...) {
              ContentCatalogSystem::Release(handle);
              throw;
            }
            ContentCatalogSystem::Release(handle);
          });
          return;
        }
        restored_pair = true;
      }
    }
  } catch (const std::exception& e) {
    Log::Error(std::string("[AAS] SwitchBackToBakedCatalog Error : ") + e.what());
  }
  if (callback) callback(restored_pair);
}

void AddressableSystem::SwitchBackToCatalogInResources(Action callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  const std::string current = engine::Application::version();
  const std::string catalog_file = CachedCatalogFile();
  try {
    if (!file::DirectoryExists(_catalogPath)) file::CreateDirectories(_catalogPath);
    auto catalog_text = engine::Resources::LoadText(_catalogNameInResources);
    auto hash_text = engine::Resources::LoadText(ReplaceAll(_catalogNameInResources, "_json", "_hash"));
    if (catalog_text && hash_text) {
      file::WriteAllText(catalog_file, *catalog_text);
      file::WriteAllText(CachedHashFile(), *hash_text);
      Log::Warning("[AAS] SwitchBackToCatalogInResources Succeeded");
    } else {
      Log::Error("[AAS] SwitchBackToCatalogInResources Error");
    }
  } catch (const std::exception& e) {
    Log::Error(std::string("[AAS] SwitchBackToCatalogInResources Error : ") + e.what());
  }
  PlayerPrefs::SetString(Project_Catalog_Version, current);
  PlayerPrefs::SetInt(Project_Catalog_ResVersion, 0);
  ChangeCatalogState(AADownloadState::None);
  if (file::Exists(catalog_file)) {
    try {
      ContentCatalogSystem::ClearLoadedCatalogs();
      auto load = ContentCatalogSystem::LoadContentCatalog(catalog_file);
      load.OnCompleted([callback](auto handle) {
        if (callback) callback();
        ContentCatalogSystem::Release(handle);
      });
      return;
    } catch (const std::exception& e) {
      Log::Error(std::string("[AAS] SwitchBackToCatalogInResources Error : ") + e.what());
    }
  }
  if (callback) callback();
}

void AddressableSystem::ClearCachedCatalog() {
  const std::int32_t state = PlayerPrefs::GetInt(Project_Catalog_State, 0);
  Log::Warning("[AAS] 上一次更新状态：" + AADownloadStateName(state));
  // A run killed while its catalog update was under way counts as one stopped after it.
  if (state != static_cast<std::int32_t>(AADownloadState::UpdateCatalogSucceed) &&
      !PlayerPrefs::HasKey(kCatalogUpdateStartedKey)) {
    return;
  }
  SwitchBackToBakedCatalog(
      [](bool restored) {
        if (restored) {
          Log::Warning("[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Succeeded");
        } else {
          Log::Error("[AAS] ClearCachedCatalog SwitchBackToBakedCatalog Failed");
        }
      },
      false);
}

// --- Built-in bundles and the location hook ---

void AddressableSystem::SetupBuiltinAssetBundlesForTesting(Action callback) {
  StartCoroutine(SetupBuiltinAssetBundles(std::move(callback)));
}

// Reads the list of bundles shipped with the application, then installs the hook that redirects
// bundle addresses. The callback is what carries the start-up on to CheckUpdate, so every way out,
// failures included, has to call it.
engine::Routine AddressableSystem::SetupBuiltinAssetBundles(Action callback) {
  std::string url;
  try {
    url = WWWProtoHead() + file::Join(ContentCatalogSystem::RuntimePath(), BuiltinBundlesDirectory,
                                      BuiltinBundlesJson);
  } catch (const std::exception& e) {
    // No running content catalog system: no list to read and no hook to install. The start-up
    // goes on to the update check as after a failed read.
    Log::Error(std::string("[AAS] SetupBuiltinAssetBundles Error : ") + e.what());
    _bundleCacheList.clear();
    if (callback) callback();
    co_return;
  }
  std::string error;
  std::string body;
  if (g_web_request_client == nullptr) {
    error = kNoWebRequestClient;
  } else {
    brenvik::net::HttpHandle request = g_web_request_client->Get(url);
    co_await engine::Until(request);
    error = ErrorText(request.Response());
    body = request.Response().body;
  }
  if (!error.empty()) Log::Error("[AAS] SetupBuiltinAssetBundles Error" + error);
  // Also runs after a failed request: a body that is not a JSON array of strings gives an empty
  // list, so names from an earlier read do not linger.
  _bundleCacheList = ParseBundleList(body);
  std::weak_ptr<int> alive = alive_;
  try {
    // Installed after the list is filled, and also when it is empty, because the hook's lookup of
    // downloaded bundles does not depend on the list.
    ContentCatalogSystem::SetInternalIdTransform(
        [this, alive](const catalog::ResourceLocation& location) {
          // The content catalog system may keep the hook longer than this object lives; addresses
          // then pass through unchanged.
          if (alive.expired()) return location.InternalId();
          return InternalIdTransformFunc(location);
        });
  } catch (const std::exception& e) {
    // The content catalog system went away during the read: nothing to hook into.
    Log::Error(std::string("[AAS] SetupBuiltinAssetBundles Error : ") + e.what());
  }
  if (callback) callback();
}

// Picks the nearest copy of a bundle: first one shipped with the application, matched by primary
// key, then a downloaded one on disk, and otherwise the location's own address. A location without
// request options is returned as it is.
std::string AddressableSystem::InternalIdTransformFunc(
    const catalog::ResourceLocation& location) const {
  const catalog::BundleRequestOptions* options = location.Data();
  if (options != nullptr) {
    const std::string& key = location.PrimaryKey();
    // Names from a catalog become path components only when they cannot leave their folder.
    if (file::IsSafeFileName(key) &&
        std::find(_bundleCacheList.begin(), _bundleCacheList.end(), key) != _bundleCacheList.end()) {
      return file::Join(ContentCatalogSystem::RuntimePath(), BuiltinBundlesDirectory, key);
    }
    if (file::IsSafeFileName(options->bundle_name) && file::IsSafeFileName(options->hash)) {
      // A bundle named "ui" with hash "ab12" is looked up as ui/ab12/__data inside the cache
      // folder. The existence test matters, since a bundle not downloaded yet must keep its
      // original address.
      std::string path = file::Join(
          file::Join(ContentCatalogSystem::BundleCacheFolder(), options->bundle_name),
          options->hash, "__data");
      if (file::Exists(path)) return path;
    }
  }
  return location.InternalId();
}

// --- Remote content base address ---

void AddressableSystem::SetUpdateInfo(Action callback) {
  BRENVIK_DCHECK_MAIN_THREAD();
  const std::string default_path = _defaultRemoteLoadPath;
  // `callback` is required; an empty one is skipped rather than called.
  auto finish = [callback] {
    if (callback) callback();
  };
  if (!PlayFabManager::IsLoggedIn || PlayFabManager::IsFirstOpen) {
    AddressableInfo::BaseUrl = default_path;
    finish();
    return;
  }
  brenvik::backend_client::ExecuteCloudScriptRequest request;
  request.FunctionName = kServerFunctionName;
  request.GeneratePlayStreamEvent = false;
  try {
    PlayFabManager::ExecuteCloudScript(
        request,
        [default_path, finish](const brenvik::backend_client::ExecuteCloudScriptResult& result) {
          if (result.FunctionResult && result.FunctionResult->is_object()) {
            auto member = result.FunctionResult->find(kServerFunctionResultKey);
            if (member != result.FunctionResult->end() && !member->is_null()) {
              std::string value = member->is_string() ? member->get<std::string>() : member->dump();
              // The backend's value is an outside address: only http(s) is taken, anything
              // else (file://, a local path) gives the default.
              AddressableInfo::BaseUrl =
                  value.empty() || brenvik::net::IsHttpUrl(value) ? std::move(value) : default_path;
            }
          }
          if (!AddressableInfo::BaseUrl || AddressableInfo::BaseUrl->empty()) {
            AddressableInfo::BaseUrl = default_path;
          }
          finish();
        },
        [default_path, finish](const PlayFabManager::BackendError&) {
          AddressableInfo::BaseUrl = default_path;
          finish();
        });
  } catch (const std::exception&) {
    // No identity or no backend to ask: the same as a backend error.
    AddressableInfo::BaseUrl = default_path;
    finish();
  }
}

// --- Update check and labelled download ---

void AddressableSystem::CheckUpdate() {
  // Runs the application version gate before any catalog work. Offline, the gate gets no remote
  // configuration and a false answer ends in the no-update callback; online, the configuration is
  // fetched first and a false answer leads to CheckCatalogUpdate. A true answer ends the flow here
  // without firing a callback of this class.
  if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
    Log::Info("[AAS] Network Not Reachable");
    UpdatePackageManager::CheckAppVersion(nullptr, Guarded(&AddressableSystem::OnOfflineGateAnswer),
                                          true);
    return;
  }
  if (PlayFabManager::IsFirstOpen) {
    FireNoUpdate();
    return;
  }
  PlayFabManager::GetRemoteConfig(Guarded(&AddressableSystem::OnRemoteConfig));
}

void AddressableSystem::OnOfflineGateAnswer(bool b) {
  if (!b) FireNoUpdate();
}

void AddressableSystem::OnRemoteConfig(std::shared_ptr<std::map<std::string, std::string>> dic) {
  UpdatePackageManager::CheckAppVersion(dic, Guarded(&AddressableSystem::OnOnlineGateAnswer), false);
}

void AddressableSystem::OnOnlineGateAnswer(bool b) {
  if (!b) CheckCatalogUpdate();
}

// A check that cannot start is reported as no update, so the start-up continues with the catalogs
// it has.
void AddressableSystem::CheckCatalogUpdate() {
  try {
    auto handle = CheckForCatalogUpdates();
    handle.OnCompleted(Guarded(&AddressableSystem::OnCheckCatalogUpdate));
  } catch (const std::exception& e) {
    // No running content catalog system: the check failed.
    Log::Error(std::string("[AAS] CheckCatalogUpdate Error : ") + e.what());
    Log::Info("[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded");
    FireNoUpdate();
  }
}

void AddressableSystem::OnCheckCatalogUpdate(
    catalog::AsyncOperationHandle<std::vector<std::string>> handle) {
  if (handle.Status() == AsyncOperationStatus::kSucceeded) {
    const std::vector<std::string> catalogs = handle.Result();
    if (!catalogs.empty()) {
      Log::Info("[AAS] 对比Catalog 数量大于0");
      BakCurrentCatalogFile();
      PlayerPrefs::SetInt(kCatalogUpdateStartedKey, 1);
      PlayerPrefs::Save();
      try {
        auto update = UpdateCatalogs(catalogs);
        update.OnCompleted(Guarded(&AddressableSystem::OnUpdateCatalogs));
      } catch (const std::exception& e) {
        Log::Error(std::string("[AAS] UpdateCatalogs Error : ") + e.what());
        ChangeCatalogState(AADownloadState::UpdateCatalogFailed);
        FireNoUpdate();
      }
      return;
    }
    Log::Info("[AAS]  OnCheckCatalogUpdate Failed Reason: catalogs count = 0");
    FireNoUpdate();
    return;
  }
  Log::Info("[AAS] OnCheckCatalogUpdate Failed Reason: handle.Status not Succeeded");
  FireNoUpdate();
}

void AddressableSystem::OnUpdateCatalogs(
    catalog::AsyncOperationHandle<catalog::Empty> updateHandle) {
  if (updateHandle.Status() != AsyncOperationStatus::kSucceeded) {
    ChangeCatalogState(AADownloadState::UpdateCatalogFailed);
    FireNoUpdate();
    return;
  }
  // Written before the size query and the download, so if the process ends during either, the next
  // launch finds this state and restores the backup.
  ChangeCatalogState(AADownloadState::UpdateCatalogSucceed);
  try {
    auto size = GetDownloadSize(AAS_Label_AUTO_UPDATE);
    size.OnCompleted(Guarded(&AddressableSystem::OnCheckDownload));
  } catch (const std::exception& e) {
    // A size query that cannot start counts as a failed one: a size of 0.
    Log::Error(std::string("[AAS] GetDownloadSize Error : ") + e.what());
    OnCheckDownload(catalog::AsyncOperationHandle<std::int64_t>());
  }
}

void AddressableSystem::OnCheckDownload(catalog::AsyncOperationHandle<std::int64_t> checkHandle) {
  const std::int64_t size = checkHandle.Result();  // 0 when the query failed
  Log::Info(std::string("[AAS] ") + kDownloadSizeLabel + " " + std::to_string(size));
  if (size < 1) {
    Log::Warning(std::string("[AAS] ") + kDownloadSizeLabel + " = 0 NoNeedUpdate");
    // The bundles may all be cached by an earlier run whose version read failed or was cut
    // short: the updated catalogs' resource version is read all the same before the update
    // counts as done.
    StartCoroutine(UpdateResVersion(Guarded(&AddressableSystem::OnNothingToDownloadResVersion)));
    return;
  }
  Log::Info("[AAS] 有需要更新的Handle");
  totalDownloadSize = size;
  if (OnCheckCompleteUpdate) OnCheckCompleteUpdate(size);
}

void AddressableSystem::DownloadAsset() {
  BRENVIK_DCHECK_MAIN_THREAD();
  StartCoroutine(DownloadAssets());
}

// Starts the labelled download and reports progress once per frame. The outcome does not come from
// this loop but from OnDownloadComplete, which is attached before the loop begins.
engine::Routine AddressableSystem::DownloadAssets() {
  try {
    downloadHandle = DownloadDependencies(AAS_Label_AUTO_UPDATE);
  } catch (const std::exception& e) {
    Log::Error(std::string("[AAS] DownloadDependencies Error : ") + e.what());
    FireDownloadFailed();
    co_return;
  }
  downloadHandle.OnCompleted(Guarded(&AddressableSystem::OnDownloadComplete));
  if (totalDownloadSize <= 0) {
    ContentCatalogSystem::Release(downloadHandle);
    co_return;
  }
  while (true) {
    // Tested before the progress is read, because the handle is released as soon as it is done and
    // must not be used afterwards. The last value OnUpdate receives may therefore lie below
    // completion.
    if (downloadHandle.IsDone()) {
      ContentCatalogSystem::Release(downloadHandle);
      co_return;
    }
    const float percent = downloadHandle.GetDownloadStatus().Percent();
    if (OnUpdate) OnUpdate(percent, static_cast<float>(totalDownloadSize));
    co_await engine::NextFrame{};
  }
}

// A finished download is not yet a success for the caller: the resource version must also be
// fetched and stored, and OnResVersionAnswer then picks the final callback.
void AddressableSystem::OnDownloadComplete(DownloadHandle handle) {
  if (handle.Status() == AsyncOperationStatus::kSucceeded) {
    Log::Warning("[AAS] 下载步骤结束");
    if (handle.IsDone()) {
      StartCoroutine(UpdateResVersion(Guarded(&AddressableSystem::OnResVersionAnswer)));
      return;
    }
  }
  FireDownloadFailed();
}

void AddressableSystem::OnNothingToDownloadResVersion(bool b) {
  if (b) {
    ChangeCatalogState(AADownloadState::DownloadSucceed);
    FireNoUpdate();
    return;
  }
  FireDownloadFailed();  // the loading screen rolls back, as after a failed version file
}

void AddressableSystem::OnResVersionAnswer(bool b) {
  // The state is saved before the completion callback runs, so a restart triggered there does not
  // bring back the old catalog. On false the state stays UpdateCatalogSucceed, and the next launch
  // restores the backup even though the bundles were downloaded.
  if (b) {
    ChangeCatalogState(AADownloadState::DownloadSucceed);
    if (OnCompleteDownload) OnCompleteDownload();
    return;
  }
  FireDownloadFailed();
}

// --- Resource version file and remote content location ---

std::string AddressableSystem::GetRemoteLocation() {
  // Finds the folder the main catalog comes from by walking the content catalog system's loaded
  // catalogs through reflection. The quoted member names must match the registered ones exactly.
  // Errors are logged and give an empty string, as does a list without the main catalog's hash.
  try {
    const reflection::Type* type = reflection::Registry::Find<ContentCatalogSystem>();
    reflection::Value instance = ReflectionUtils::GetStaticValue(type, "s_RunningInstance");
    auto catalogs = ReflectionUtils::GetPrivateFieldValue<reflection::List>(instance, "m_LoadedCatalogs");
    if (!catalogs) throw std::runtime_error("the content catalog system holds no list of catalogs");
    for (const reflection::Value& entry : *catalogs) {
      reflection::Value location =
          ReflectionUtils::GetPublicPropertyValue<reflection::Value>(entry, "HashLocation");
      auto name = ReflectionUtils::GetPrivateFieldValue<std::string>(location, "m_Name");
      if (!name) throw std::runtime_error("a hash location has no internal name");
      // Other catalogs are skipped by name, but a hash location with no name at all ends the
      // search with an error.
      if (*name != ContentCatalogSystem::kMainCatalogRemoteHashName) continue;
      auto address = ReflectionUtils::GetPrivateFieldValue<std::string>(location, "m_InternalId");
      if (!address) throw std::runtime_error("the main catalog's hash location has no address");
      std::size_t slash = address->rfind('/');
      if (slash == std::string::npos) {
        throw std::runtime_error("the main catalog's hash address holds no \"/\": " + *address);
      }
      // Keeps the trailing slash: "base/win/catalog.hash" gives "base/win/". Without it, resolving
      // a file name against the result would replace "win" instead of adding to it.
      return address->substr(0, slash + 1);
    }
    return std::string();
  } catch (const std::exception& e) {
    Log::Error(std::string("[AAS] GetRemoteLocation Error : ") + e.what());
    return std::string();
  }
}

std::string AddressableSystem::GetRemoteResVersionFileUrl() {
  const std::string location = GetRemoteLocation();
  if (location.empty()) return std::string();
  return brenvik::net::ResolveUriReference(location, Project_Catalog_ResVersionFileName)
      .value_or(std::string());
}

void AddressableSystem::UpdateResVersionForTesting(FlagAction callback) {
  StartCoroutine(UpdateResVersion(std::move(callback)));
}

engine::Routine AddressableSystem::UpdateResVersion(FlagAction callback) {
  const std::string url = GetRemoteResVersionFileUrl();
  if (url.empty()) {
    Log::Error("[AAS] RemoteResVersionFile url is empty");
    if (callback) callback(false);
    co_return;
  }
  Log::Warning("[AAS] UpdateVersionInfo : " + url);
  bool ok = false;
  std::string body;
  brenvik::net::HttpHandle request;
  if (g_web_request_client != nullptr) {
    request = g_web_request_client->Get(url);
    co_await engine::Until(request);
    ok = request.Response().IsOk();
    body = request.Response().body;
  }
  bool result = false;
  const ResVersion version =
      ok ? ParseResVersion(body, engine::CultureInfo::Current()) : ResVersion{};
  if (!ok) {
    Log::Error("[AAS] UpdateVersionInfo failed");
  } else if (version.outcome == ResVersionOutcome::kEmpty) {
    Log::Error("[AAS] UpdateVersionInfo failed : empty");
  } else if (version.outcome == ResVersionOutcome::kNumber) {
    PlayerPrefs::SetInt(Project_Catalog_ResVersion, version.number);
    PlayerPrefs::Save();
    Log::Warning("[AAS] 资源版本号更新成功 res_version = " + FormatInt32(version.number));
    result = true;
  } else {
    Log::Error("[AAS] UpdateVersionInfo failed : not a number");
  }
  if (callback) callback(result);
  request = brenvik::net::HttpHandle();  // release the request after the answer
}
