// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_catalog_system.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/catalog/bundle_cache_check.h"
#include "platform/catalog/bundle_reader.h"
#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_system_state.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/catalog/placeholders.h"
#include "platform/engine/dispatcher.h"
#include "platform/engine/engine.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/reflection/registry.h"

namespace brenvik::catalog {

using reflection::Access;

// ---- Reflection: the members the content updater reads by name -----------------------------

const reflection::Type& ResourceLocation::kReflectedType =
    Registry::Declare<ResourceLocation>("ResourceLocation", [](auto& type) {
      // Both members are public in C++; the access given here is what the registry records,
      // independent of the compiler's own check. The strings must match the names that the content
      // updater looks up.
      type.Field("m_Name", &ResourceLocation::m_Name, Access::kPrivate)
          .Field("m_InternalId", &ResourceLocation::m_InternalId, Access::kPrivate);
    });

const reflection::Type& LoadedCatalog::kReflectedType =
    Registry::Declare<LoadedCatalog>("LoadedCatalog", [](auto& type) {
      // Registered through its getter, so a reader gets the hash location as it is at that moment,
      // and a null pointer for a catalog that has none.
      type.Property("HashLocation", &LoadedCatalog::HashLocation, Access::kPublic);
    });

// The default constructor of shared_ptr is constexpr, so this is null before any dynamic
// initialisation runs, and code in other static initialisers sees "no instance" rather than
// garbage.
std::shared_ptr<ContentCatalogSystem> ContentCatalogSystem::s_RunningInstance;

const reflection::Type& ContentCatalogSystem::kReflectedType =
    Registry::Declare<ContentCatalogSystem>("ContentCatalogSystem", [](auto& type) {
      // The address of the static is registered, not its value, so a reader follows the running
      // instance as systems come and go. The lambda may name these private members because it sits
      // in the initialiser of a member of the class.
      type.StaticField("s_RunningInstance", &ContentCatalogSystem::s_RunningInstance,
                       Access::kPrivate)
          .Field("m_LoadedCatalogs", &ContentCatalogSystem::m_LoadedCatalogs, Access::kPrivate);
    });

// Blocks the main thread by running dispatcher work until the operation is done. It can also
// return with the operation still not done, when nothing is left that could finish it, so a caller
// must check IsDone() again afterwards.
void ContentCatalogSystem::Scheduler::Wait(internal::Operation& operation) {
  if (operation.IsDone()) return;
  // Waits can nest: work run by RunPending() may itself wait for another operation. Each level
  // remembers the outer one and restores it, so a null value here means that this is the outermost
  // wait.
  const internal::Operation* outer = waiting_for_;
  waiting_for_ = &operation;
  // Local work completes inside its starting call, so only transfers are waited for: run the
  // frame loop's pending work (their answers) until the operation completes. The HTTP layer's
  // stall and connect bounds make every transfer answer; when none is in flight and nothing is
  // pending, nothing can complete the operation any more, and the wait ends.
  while (!operation.IsDone()) {
    // Work that ran may have completed the operation or posted more work, so the loop condition is
    // tested again at once, without sleeping.
    if (dispatcher_.RunPending() > 0) continue;
    if (!state_.HasTransfersInFlight() && !dispatcher_.HasPending()) break;
    // A transfer is still running on the worker thread; the short sleep keeps this loop from using
    // a whole core until its answer is posted.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiting_for_ = outer;
  // A nested wait leaves the held work alone, because the wait around it is still in progress. The
  // outermost one hands it all back to the dispatcher, in the order it was held.
  if (waiting_for_ == nullptr) {
    // The list is moved to a local first, so work that gets held while the loop posts cannot
    // disturb the iteration. The clear() is needed because a moved-from vector has an unspecified
    // content.
    std::vector<std::function<void()>> held = std::move(held_);
    held_.clear();
    for (auto& work : held) dispatcher_.Post(std::move(work));
  }
}

// ---- The system -----------------------------------------------------------------------------

ContentCatalogSystem::ContentCatalogSystem(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  // Tested before anything shared is changed, so a refused second system leaves the first one
  // registered and working.
  if (s_RunningInstance != nullptr) {
    throw std::logic_error("a ContentCatalogSystem is already running");
  }
  // A dispatcher given in the options wins; the current engine's is the fallback.
  engine::Dispatcher* dispatcher = options_.dispatcher;
  if (dispatcher == nullptr && engine::Engine::Current() != nullptr) {
    dispatcher = &engine::Engine::Current()->dispatcher();
  }
  if (dispatcher == nullptr) {
    throw std::invalid_argument("ContentCatalogSystem needs a dispatcher or a running Engine");
  }
  state_->owner = this;
  state_->scheduler = std::make_shared<Scheduler>(*dispatcher, *state_);
  state_->dispatcher = dispatcher;
  state_->http = options_.http;
  // Zero or a negative option becomes 1, since a limit of 0 would let no download start; 6 stays
  // 6.
  state_->max_parallel_downloads = std::max(1, options_.max_parallel_downloads);
  // A missing or unreadable key does not stop construction, because shipped and cached catalogs
  // load without one. The reason is kept in the state, so that the remote operations can report
  // it.
  if (options_.catalog_public_key.empty()) {
    state_->public_key_error = "the app has no catalog public key (build setting \"" +
                               std::string(kCatalogPublicKeySetting) + "\")";
  } else if (FormatResult<CatalogPublicKey> key =
                 ParseCatalogPublicKey(options_.catalog_public_key);
             key.ok()) {
    state_->public_key = key.value();
  } else {
    state_->public_key_error = key.status().message();
  }
  // Not owned: the reflection readers see the instance while it lives.
  s_RunningInstance = std::shared_ptr<ContentCatalogSystem>(this, [](ContentCatalogSystem*) {});
}

// The order matters: transfers are cancelled first, then the operations still alive are abandoned,
// and then the scheduler is dropped. The operations are held weakly, so those that nobody keeps
// any more are skipped.
ContentCatalogSystem::~ContentCatalogSystem() {
  for (const auto& transfer : state_->transfers) transfer.Cancel();
  for (const auto& weak : state_->running) {
    if (auto op = weak.lock()) op->Abandon("the content catalog system shut down");
  }
  state_->scheduler.reset();
  // The pointer has an empty deleter, so resetting it clears the registration without deleting
  // this object a second time.
  if (s_RunningInstance.get() == this) s_RunningInstance.reset();
}

ContentCatalogSystem* ContentCatalogSystem::RunningInstance() { return s_RunningInstance.get(); }

// Every static operation that needs the instance comes through here, which is where the
// std::logic_error for a missing system is thrown.
ContentCatalogSystem& ContentCatalogSystem::Running() {
  if (s_RunningInstance == nullptr) {
    throw std::logic_error("no content catalog system is running");
  }
  return *s_RunningInstance;
}

std::size_t ContentCatalogSystem::OpenBundleCountForTesting() const {
  return state_->bundles.size();
}

std::string ContentCatalogSystem::RuntimePath() { return Running().options_.shipped_folder; }

std::string ContentCatalogSystem::CatalogCacheFolder() {
  return file::Join(Running().options_.data_folder, kCacheFolderName);
}

std::string ContentCatalogSystem::BundleCacheFolder() {
  return file::Join(Running().options_.data_folder, kBundleCacheFolderName);
}

void ContentCatalogSystem::SetInternalIdTransform(InternalIdTransform hook) {
  Running().state_->hook = std::move(hook);
}

// Empties the list alone. The bundles that are open and the recorded loads live in the state and
// are not touched, so releasing an asset still works afterwards.
void ContentCatalogSystem::ClearLoadedCatalogs() { Running().m_LoadedCatalogs.clear(); }

namespace {

// The log line gets the "[Catalog] " prefix, while the handle's error text is the bare message. A
// template because operations differ in their result type.
template <typename Op>
void FailAndLog(Op& operation, const std::string& what) {
  Log::Error("[Catalog] " + what);
  operation.Fail(what);
}

}  // namespace

AsyncOperationHandle<Empty> ContentCatalogSystem::Initialize() {
  ContentCatalogSystem& system = Running();
  State& state = *system.state_;
  auto operation = state.NewOperation<Empty>();
  // Made before any work, so each early return below hands back the same operation, whether it
  // succeeded or failed.
  AsyncOperationHandle<Empty> handle(operation);

  const std::string settings_path =
      file::Join(system.options_.shipped_folder, kContentSettingsFileName);
  FormatResult<ContentSettings> settings = ReadContentSettingsFile(settings_path);
  if (!settings.ok()) {
    FailAndLog(*operation, "initialisation failed: " + settings.status().ToString());
    return handle;
  }
  state.settings = std::move(settings).value();
  state.has_settings = true;
  // Values from an earlier Initialize() are dropped and taken again from both remote paths, so a
  // call repeated after a field changed does not keep the old value.
  state.placeholders.clear();
  const MainCatalogSettings& main = state.settings.main_catalog;
  state.TakePlaceholderValues(main.remote_catalog);
  state.TakePlaceholderValues(main.remote_hash);

  const std::string cache_path = file::Join(CatalogCacheFolder(), main.cache_file);
  const std::string cache_hash_path = file::Join(CatalogCacheFolder(), main.cache_hash_file);
  std::string cache_error;
  // Both files must be there. A catalog without its hash file is passed over silently in favour of
  // the shipped copy, with no warning, since cache_error stays empty.
  if (file::Exists(cache_path) && file::Exists(cache_hash_path)) {
    FormatResult<std::shared_ptr<LoadedCatalog>> cached =
        state.ReadLoadedCatalog(cache_path, cache_hash_path);
    if (cached.ok()) {
      state.AddCatalog(std::move(cached).value());
      // Must follow AddCatalog(), as the check takes its expected sizes from the loaded catalogs.
      system.CheckBundleCache();
      operation->Succeed(Empty{});
      return handle;
    }
    // A bad cache pair is not fatal. The reason is kept so that, if the shipped copy fails too,
    // the error shows both: "initialisation failed: no catalog to load: (shipped reason); cached
    // copy: (cache reason)".
    cache_error = cached.status().ToString();
    Log::Warning("[Catalog] cached catalog not used: " + cache_error);
  }
  const std::string shipped_path = file::Join(system.options_.shipped_folder, main.cache_file);
  const std::string shipped_hash_path =
      file::Join(system.options_.shipped_folder, main.cache_hash_file);
  FormatResult<std::shared_ptr<LoadedCatalog>> shipped =
      state.ReadLoadedCatalog(shipped_path, shipped_hash_path);
  if (!shipped.ok()) {
    FailAndLog(*operation,
               "initialisation failed: no catalog to load: " + shipped.status().ToString() +
                   (cache_error.empty() ? "" : "; cached copy: " + cache_error));
    return handle;
  }
  state.AddCatalog(std::move(shipped).value());
  system.CheckBundleCache();
  operation->Succeed(Empty{});
  return handle;
}

void ContentCatalogSystem::CheckBundleCache() {
  // Keyed by bundle name and hash together, like the cache folders. Two catalogs naming the same
  // bundle with one hash give one entry; with two different hashes they give two, and both cached
  // versions count as known.
  std::map<std::pair<std::string, std::string>, std::uint64_t> sizes;
  for (const auto& loaded : m_LoadedCatalogs) {
    for (const Location& location : loaded->catalog_->locations()) {
      // Locations without bundle data, such as assets, have no file of their own in the cache.
      if (location.data) {
        sizes[{std::string(location.data->bundle_name), std::string(location.data->hash)}] =
            location.data->size;
      }
    }
  }
  CheckBundleCacheAfterRestart(BundleCacheFolder(), options_.boot_id_file, sizes);
}

AsyncOperationHandle<Empty> ContentCatalogSystem::LoadContentCatalog(
    const std::string& local_path) {
  ContentCatalogSystem& system = Running();
  State& state = *system.state_;
  auto operation = state.NewOperation<Empty>();
  AsyncOperationHandle<Empty> handle(operation);
  std::string_view path = local_path;
  if (path.starts_with("file://")) path.remove_prefix(7);
  const std::string file_path(path);
  // The hash file is looked for beside the catalog: "/data/catalog_A.json" splits into "/data" and
  // "catalog_A.json", giving "/data/catalog_A.hash". A path without a slash keeps its hash name
  // bare, so both stay relative to the same place.
  std::size_t slash = file_path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : file_path.substr(0, slash);
  std::string name = slash == std::string::npos ? file_path : file_path.substr(slash + 1);
  const std::string hash_path =
      folder.empty() ? HashFileNameFor(name) : file::Join(folder, HashFileNameFor(name));
  FormatResult<std::shared_ptr<LoadedCatalog>> loaded =
      state.ReadLoadedCatalog(file_path, hash_path);
  if (!loaded.ok()) {
    FailAndLog(*operation, "cannot load catalog " + local_path + ": " + loaded.status().ToString());
    return handle;
  }
  state.AddCatalog(std::move(loaded).value());
  operation->Succeed(Empty{});
  return handle;
}

namespace {

// The asset as the caller gets it, or why it cannot be one.
// What a load read: the asset's name, kind, bundle and bytes.
struct ReadAsset {
  std::string name;
  AssetKind kind;
  std::string origin;
  std::vector<std::uint8_t> bytes;
};

// The second parameter is never read. Its type picks the overload, because C++ cannot overload on
// the return type; Load() passes a null pointer of the wanted type.
FormatResult<std::shared_ptr<const TextAsset>> MakeAsset(ReadAsset& asset,
                                                         const std::shared_ptr<const TextAsset>*) {
  if (asset.kind != AssetKind::kTextAsset) {
    return FormatStatus(FormatCode::kInvalidValue, "asset " + QuoteText(asset.name) + " of " +
                                                       asset.origin +
                                                       " is a prefab, not a text asset");
  }
  // The bytes are moved out, so the ReadAsset must not be used for its content after this.
  return std::make_shared<const TextAsset>(TextAsset{asset.name, std::move(asset.bytes)});
}

FormatResult<std::shared_ptr<const engine::Prefab>> MakeAsset(
    ReadAsset& asset, const std::shared_ptr<const engine::Prefab>*) {
  if (asset.kind != AssetKind::kPrefab) {
    return FormatStatus(FormatCode::kInvalidValue, "asset " + QuoteText(asset.name) + " of " +
                                                       asset.origin +
                                                       " is a text asset, not a prefab");
  }
  // Parse() reports bad input by throwing. The exception becomes a status here, so a malformed
  // prefab fails its load instead of escaping into the caller or the dispatcher.
  try {
    return std::make_shared<const engine::Prefab>(engine::Prefab::Parse(
        std::string_view(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()),
        asset.name));
  } catch (const std::exception& e) {
    return FormatStatus(FormatCode::kInvalidValue, e.what());
  }
}

}  // namespace

template <typename T>
AsyncOperationHandle<std::shared_ptr<const T>> ContentCatalogSystem::Load(const std::string& key) {
  std::shared_ptr<State> state = Running().state_;
  auto operation = state->NewOperation<std::shared_ptr<const T>>();
  AsyncOperationHandle<std::shared_ptr<const T>> handle(operation);
  // The callback may outlive this call by many frames. Holding the state weakly lets it notice
  // that the system is gone instead of keeping the state alive.
  std::weak_ptr<State> weak_state = state;
  // Reads the asset from its bundles, which are local files by now (`addresses`: resolved
  // already, or null to resolve them again after a download).
  auto finish = [weak_state, operation,
                 key](const std::vector<std::optional<std::string>>* addresses) {
    auto live = weak_state.lock();
    if (live == nullptr || operation->IsDone()) return;
    if (operation->IsReleased()) {
      // Released while its bundles were fetched: nothing is opened for nobody.
      operation->Fail("the load of " + QuoteText(key) + " was released before it completed");
      return;
    }
    FormatResult<State::FoundAsset> found = live->LoadAsset(key, addresses);
    if (!found.ok()) {
      FailAndLog(*operation, "cannot load " + QuoteText(key) + ": " + found.status().ToString());
      return;
    }
    State::FoundAsset asset = std::move(found).value();
    // Just the bytes are moved; asset.bundle_paths is still needed below, for the failure path and
    // the release hook.
    ReadAsset read{asset.name, asset.kind, asset.origin, std::move(asset.bytes)};
    FormatResult<std::shared_ptr<const T>> made =
        MakeAsset(read, static_cast<const std::shared_ptr<const T>*>(nullptr));
    if (!made.ok()) {
      // LoadAsset() has opened the bundles by now and no release hook is set yet, so they must be
      // given back here or they would stay open.
      live->ReleaseBundles(asset.bundle_paths);
      FailAndLog(*operation, "cannot load " + QuoteText(key) + ": " + made.status().message());
      return;
    }
    // Set before Succeed(), so a successful load is never without its hook. A handle released
    // after the system was destroyed finds the state gone and does nothing.
    operation->SetReleaseHook([weak_state, paths = asset.bundle_paths] {
      if (auto still = weak_state.lock()) still->ReleaseBundles(paths);
    });
    // Records the asset's address, by which ReleaseAsset() finds the load. This must precede the
    // move below, after which made.value() would be null.
    live->RecordLoad(made.value().get(), operation);
    operation->Succeed(std::move(made).value());
  };
  // A bundle that is remote and not cached yet is downloaded first (and checked), so the load
  // completes in a later frame; every other load completes inside this call.
  std::vector<std::optional<std::string>> addresses;
  // Also fills `addresses`, which the local case passes on so that they are not resolved a second
  // time.
  std::vector<State::LabelBundle> missing = state->MissingBundles(key, addresses);
  if (missing.empty()) {
    finish(&addresses);
    return handle;
  }
  state->FetchBundles(std::move(missing), "cannot load " + QuoteText(key),
                      [operation, finish](const std::string& error) {
                        // An empty error means that the bundles arrived. Null makes LoadAsset()
                        // resolve the addresses again, since the hook or the loaded catalogs may
                        // have changed in the meantime.
                        if (error.empty()) return finish(nullptr);
                        FailAndLog(*operation, error);
                      });
  return handle;
}

AsyncOperationHandle<std::shared_ptr<const TextAsset>> ContentCatalogSystem::LoadTextAsset(
    const std::string& key) {
  return Load<TextAsset>(key);
}

AsyncOperationHandle<std::shared_ptr<const engine::Prefab>> ContentCatalogSystem::LoadPrefab(
    const std::string& key) {
  return Load<engine::Prefab>(key);
}

void ContentCatalogSystem::ReleaseAsset(const std::shared_ptr<const TextAsset>& asset) {
  // The lookup goes by address, so a copy of the asset's content is not recognised. A null asset
  // returns before Running() is called and so does not throw, even with no system running.
  if (asset) Running().state_->ReleaseAssetLoad(asset.get());
}

void ContentCatalogSystem::ReleaseAsset(const std::shared_ptr<const engine::Prefab>& asset) {
  if (asset) Running().state_->ReleaseAssetLoad(asset.get());
}

}  // namespace brenvik::catalog
