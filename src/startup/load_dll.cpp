// Copyright 2026 The Brenvik Authors.
#include "startup/load_dll.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/zip_utility.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/runtime/runtime.h"
#include "startup/startup_services.h"
#include "startup/system_bindings.h"

using brenvik::catalog::TextAsset;
using brenvik::engine::Log;

namespace {

constexpr const char* kGameTypeName = "HotFix.App";
constexpr const char* kEntryMethodName = "Main";

// Shared by every LoadDll in the process and read at each load, so a change applies to loads that
// start afterwards.
brenvik::runtime::Runtime* g_runtime = nullptr;            // not owned
brenvik::startup::StartupAssets* g_test_assets = nullptr;  // not owned
brenvik::startup::StartupBackend* g_test_backend = nullptr;

brenvik::startup::StartupAssets& Assets() {
  return g_test_assets != nullptr ? *g_test_assets : brenvik::startup::CatalogStartupAssets();
}

brenvik::startup::StartupBackend& Backend() {
  return g_test_backend != nullptr ? *g_test_backend : brenvik::startup::FacadeStartupBackend();
}

}  // namespace

BRENVIK_REGISTER_COMPONENT(LoadDll);

LoadDll::LoadDll() = default;
LoadDll::~LoadDll() = default;

void LoadDll::SetRuntime(brenvik::runtime::Runtime* runtime) { g_runtime = runtime; }
void LoadDll::SetAssetsForTesting(brenvik::startup::StartupAssets* assets) {
  g_test_assets = assets;
}
void LoadDll::SetBackendForTesting(brenvik::startup::StartupBackend* backend) {
  g_test_backend = backend;
}

void LoadDll::ApplyFields(const nlohmann::json& fields,
                          const brenvik::engine::PrefabContext& /*context*/) {
  // Only an empty JSON object passes: null or an array throws, just as an object with any key
  // does.
  if (!fields.is_object() || !fields.empty()) {
    throw brenvik::engine::PrefabError("LoadDll: takes no fields");
  }
}

void LoadDll::StartLoad() {
  // The action holds a plain `this`; it waits only in this component's own queue, which is
  // destroyed with the component.
  actionBuffer.push_back([this] { StartLoading(); });
}

void LoadDll::Update() {
  if (actionBuffer.empty()) return;
  // The action leaves the queue before it runs, so a StartLoad made from inside it waits for a
  // later update, and an action that throws is not repeated. Two StartLoad calls in one frame take
  // two updates.
  auto action = std::move(actionBuffer.front());
  actionBuffer.pop_front();
  action();
}

brenvik::runtime::Runtime& LoadDll::CodeRuntime() {
  // The shared runtime wins even when this component has already made its own.
  if (g_runtime != nullptr) return *g_runtime;
  if (!own_runtime_) {
    // Made once and then reused, with the system bindings registered before any module can be
    // loaded into it.
    own_runtime_ = std::make_unique<brenvik::runtime::Runtime>();
    brenvik::startup::RegisterSystemBindings(own_runtime_->GetBindings());
  }
  return *own_runtime_;
}

void LoadDll::StartLoading() {
  try {
    LoadGameDll();
  } catch (const std::exception& e) {
    const std::string message =
        fmt::format("LoadDll: the game module was not loaded: {}", e.what());
    Log::Error(message);
    // Returning here keeps the load event and Main from running after a failed load, while the
    // handler still hears the reason.
    Finish({.main_returned = false, .error = message});
    return;
  }
  // Recorded once the module is loaded but before Main is called, so the event does not show that
  // Main succeeded.
  Backend().TrackLoadEvent("LoadGameDll");
  std::string error = RunMainAndReport();
  // Members of a braced initializer are evaluated in order, so `error.empty()` is read before
  // `error` is moved from.
  Finish({.main_returned = error.empty(), .error = std::move(error)});
}

void LoadDll::LoadGameDll() {
  brenvik::runtime::Runtime& runtime = CodeRuntime();
  const std::size_t n = aotDlls.size();
  // Replaces the previous array with n null slots. If blob 3 of 8 fails, slots 0 to 2 are filled,
  // 3 to 7 stay null, and the throw comes before any registration.
  aotDllBytes.emplace(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = fmt::format("{0}{1}", AotDllAddress, i);
    auto load = Assets().LoadTextAssetSync(key);
    if (load.asset == nullptr) {
      throw std::runtime_error(fmt::format("\"{}\" could not be loaded: {}", key, load.error));
    }
    (*aotDllBytes)[i] = std::move(load.asset);
  }
  LoadMetadataForAOTAssemblies(runtime);
  // Comes after registration, which reads the bytes of each asset. The release goes by asset
  // because each load's handle closure ended with its loop pass.
  for (const auto& asset : *aotDllBytes) Assets().ReleaseAsset(asset);

  auto load = Assets().LoadTextAssetSync(HotDllAddress);
  if (load.asset == nullptr) {
    throw std::runtime_error(
        fmt::format("\"{}\" could not be loaded: {}", HotDllAddress, load.error));
  }
  std::vector<std::uint8_t> module_bytes;
  try {
    module_bytes = ZipUtility::DecompressBytes2(load.asset->bytes);
  } catch (const ZipUtilityError& e) {
    // Rethrown so that the message names the content key as well as the unpacking error.
    throw std::runtime_error(
        fmt::format("\"{}\" could not be unpacked: {}", HotDllAddress, e.what()));
  }
  // Assigned only when LoadModule returns, so a load that fails leaves the module of an earlier
  // successful load in place.
  gameAss = &runtime.LoadModule(module_bytes, HotDllAddress);
  // An empty std::function throws when called, and StartupAssets allows an empty release_handle.
  if (load.release_handle) load.release_handle();
}

void LoadDll::LoadMetadataForAOTAssemblies(brenvik::runtime::Runtime& runtime) {
  if (!aotDllBytes) return;
  for (const auto& asset : *aotDllBytes) {
    if (asset == nullptr) continue;
    // The answer is not examined: a refused image neither stops the load nor is logged.
    (void)runtime.RegisterMetadata(asset->bytes, brenvik::runtime::MetadataMode::kSuperset);
  }
}

void LoadDll::RunMain() { (void)RunMainAndReport(); }

std::string LoadDll::RunMainAndReport() {
  // Reached only through a direct RunMain before any load succeeded; StartLoading gets here only
  // after gameAss was set.
  if (gameAss == nullptr) {
    Log::Error("dll未加载");
    return "dll未加载";
  }
  Log::Warning("dll加载成功");
  return CallMain();
}

std::string LoadDll::CallMain() {
  std::string message;
  const brenvik::runtime::Type* type = gameAss->FindType(kGameTypeName);
  const brenvik::runtime::Method* method =
      type != nullptr ? type->FindMethod(kEntryMethodName) : nullptr;
  // The type is tested first because a missing type also leaves `method` null, and the message
  // should blame the type.
  if (type == nullptr) {
    message = fmt::format("LoadDll: the game module has no type \"{}\"", kGameTypeName);
  } else if (method == nullptr) {
    message = fmt::format("LoadDll: the type \"{}\" has no public method \"{}\"", kGameTypeName,
                          kEntryMethodName);
  } else {
    try {
      method->Invoke();
      // Empty text is the success signal that StartLoading turns into main_returned; every other
      // path leaves with a non-empty message.
      return {};
    } catch (const std::exception& e) {
      message = fmt::format("LoadDll: {}.{} raised an error: {}", kGameTypeName, kEntryMethodName,
                            e.what());
    }
  }
  Log::Error(message);
  return message;
}

void LoadDll::Finish(LoadResult result) {
  if (on_finished_) on_finished_(result);
}
