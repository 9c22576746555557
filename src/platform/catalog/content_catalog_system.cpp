// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_catalog_system.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/catalog/bundle_reader.h"
#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_reader.h"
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

namespace file = engine::file;
using engine::Log;
using reflection::Access;
using reflection::Registry;

// ---- Reflection: the members the content updater reads by name -----------------------------

const reflection::Type& ResourceLocation::kReflectedType =
    Registry::Declare<ResourceLocation>("ResourceLocation", [](auto& type) {
      type.Field("m_Name", &ResourceLocation::m_Name, Access::kPrivate)
          .Field("m_InternalId", &ResourceLocation::m_InternalId, Access::kPrivate);
    });

const reflection::Type& LoadedCatalog::kReflectedType =
    Registry::Declare<LoadedCatalog>("LoadedCatalog", [](auto& type) {
      type.Property("HashLocation", &LoadedCatalog::HashLocation, Access::kPublic);
    });

std::shared_ptr<ContentCatalogSystem> ContentCatalogSystem::s_RunningInstance;

const reflection::Type& ContentCatalogSystem::kReflectedType =
    Registry::Declare<ContentCatalogSystem>("ContentCatalogSystem", [](auto& type) {
      type.StaticField("s_RunningInstance", &ContentCatalogSystem::s_RunningInstance,
                       Access::kPrivate)
          .Field("m_LoadedCatalogs", &ContentCatalogSystem::m_LoadedCatalogs, Access::kPrivate);
    });

// ---- Scheduling -----------------------------------------------------------------------------

// Next-frame work goes through the engine's dispatcher; waits pump the system's transfers.
class ContentCatalogSystem::Scheduler final : public internal::OperationScheduler {
 public:
  Scheduler(engine::Dispatcher& dispatcher, State& state)
      : dispatcher_(dispatcher), state_(state) {}

  void PostToNextFrame(std::function<void()> work) override { dispatcher_.Post(std::move(work)); }
  void Wait(internal::Operation& operation) override;
  bool DefersHandlersOf(const internal::Operation& operation) const override {
    return waiting_for_ != nullptr && waiting_for_ != &operation;
  }

 private:
  engine::Dispatcher& dispatcher_;
  State& state_;
  const internal::Operation* waiting_for_ = nullptr;
};

// ---- State ----------------------------------------------------------------------------------

struct ContentCatalogSystem::State {
  struct OpenBundle {
    std::shared_ptr<const BundleReader> reader;
    int users = 0;
  };

  ContentCatalogSystem* owner = nullptr;
  std::shared_ptr<Scheduler> scheduler;
  ContentSettings settings;
  bool has_settings = false;
  PlaceholderTable placeholders;  // values taken so far, by full name
  InternalIdTransform hook;
  std::map<std::string, OpenBundle> bundles;  // by local path
  std::vector<std::weak_ptr<internal::Operation>> running;
  // The loads that answered each asset, oldest first.
  std::map<const void*, std::vector<std::weak_ptr<internal::Operation>>> asset_loads;

  template <typename T>
  std::shared_ptr<internal::TypedOperation<T>> NewOperation() {
    auto operation = std::make_shared<internal::TypedOperation<T>>(scheduler);
    std::erase_if(running, [](const auto& weak) {
      auto op = weak.lock();
      return op == nullptr || op->IsDone();
    });
    running.push_back(operation);
    return operation;
  }

  // The value of one named static text: the registered field's text when it holds one, else
  // the settings' default; none when neither has one.
  std::optional<std::string> LookUpNamedText(const std::string& name) const {
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
      try {
        if (const reflection::Type* type = Registry::FindByName(name.substr(0, dot))) {
          const reflection::Member* member = type->FindField(
              name.substr(dot + 1), reflection::Binding::kStatic | reflection::Binding::kPublic |
                                        reflection::Binding::kNonPublic);
          if (member != nullptr) {
            reflection::Value value = member->GetValue(reflection::ObjectRef());
            if (const std::string* text = value.AsText(); text != nullptr && !text->empty()) {
              return *text;
            }
          }
        }
      } catch (const std::exception& e) {
        Log::Warning("[Catalog] cannot read " + name + ": " + e.what());
      }
    }
    auto found = settings.placeholder_defaults.find(name);
    if (found != settings.placeholder_defaults.end()) return found->second;
    return std::nullopt;
  }

  // Takes the values of the placeholders of `text` that have none yet.
  void TakePlaceholderValues(std::string_view text) {
    if (!HasPlaceholders(text)) return;
    FormatResult<std::vector<std::string>> names = PlaceholderNames(text);
    if (!names.ok()) return;  // the expansion reports it
    for (const std::string& name : names.value()) {
      if (placeholders.count(name) != 0) continue;
      if (std::optional<std::string> value = LookUpNamedText(name)) {
        placeholders.emplace(name, std::move(*value));
      } else {
        Log::Warning("[Catalog] no value for {" + name + "}: addresses using it cannot be loaded");
      }
    }
  }

  FormatResult<std::string> Expand(std::string_view text) {
    TakePlaceholderValues(text);
    return ExpandPlaceholders(text, placeholders);
  }

  std::shared_ptr<ResourceLocation> MakeRemoteLocation(std::string_view name,
                                                       std::string_view address) {
    auto location = std::make_shared<ResourceLocation>();
    location->m_Name = std::string(name);
    location->m_PrimaryKey = std::string(name);
    FormatResult<std::string> expanded = Expand(address);
    location->m_InternalId = expanded.ok() ? expanded.value() : std::string(address);
    location->m_ProviderId = "hash";
    return location;
  }

  // The location as the hook sees it. Fails when a placeholder has no value.
  FormatResult<ResourceLocation> MakeLocation(const Catalog& catalog, const Location& source) {
    ResourceLocation location;
    location.m_Name = std::string(source.primary_key);
    location.m_PrimaryKey = std::string(source.primary_key);
    FormatResult<std::string> expanded = Expand(source.internal_id);
    if (!expanded.ok()) return expanded.status();
    location.m_InternalId = std::move(expanded).value();
    location.m_ProviderId = std::string(ProviderName(source.provider));
    if (source.data) {
      location.m_Data = BundleRequestOptions{std::string(source.data->bundle_name),
                                             std::string(source.data->hash),
                                             static_cast<std::int64_t>(source.data->size)};
    }
    for (std::uint32_t dependency : source.dependencies) {
      location.m_Dependencies.emplace_back(catalog.location(dependency).primary_key);
    }
    return location;
  }

  // The address to load `location` from: through the hook when one is set.
  FormatResult<std::string> Address(const ResourceLocation& location) {
    if (!hook) return location.m_InternalId;
    InternalIdTransform current = hook;  // the hook may replace itself
    try {
      return current(location);
    } catch (const std::exception& e) {
      return FormatStatus(
          FormatCode::kInvalidValue,
          "the location hook raised for " + QuoteText(location.m_PrimaryKey) + ": " + e.what());
    }
  }

  std::string BundleCachePath(const BundleRequestOptions& data) const {
    return file::Join(BundleCacheFolder(), data.bundle_name, data.hash) + "/__data";
  }

  // The local file of a bundle at `address`, or why there is none.
  FormatResult<std::string> LocalBundlePath(const ResourceLocation& location,
                                            const std::string& address, bool& from_cache) {
    from_cache = false;
    std::string_view text = address;
    if (text.starts_with("http://") || text.starts_with("https://")) {
      if (location.m_Data) {
        std::string cached = BundleCachePath(*location.m_Data);
        if (file::Exists(cached)) {
          from_cache = true;
          return cached;
        }
      }
      return FormatStatus(FormatCode::kNotFound, "bundle " + QuoteText(location.m_PrimaryKey) +
                                                     " is not in the bundle cache (address " +
                                                     QuoteText(address) + ")");
    }
    if (text.starts_with("file://")) text.remove_prefix(7);
    if (text.empty()) {
      return FormatStatus(FormatCode::kInvalidValue,
                          "bundle " + QuoteText(location.m_PrimaryKey) + " has an empty address");
    }
    if (text.front() == '/') return std::string(text);
    // A relative address names a file among the shipped content and must stay inside it.
    std::size_t begin = 0;
    while (begin <= text.size()) {
      std::size_t end = text.find('/', begin);
      if (end == std::string_view::npos) end = text.size();
      if (text.substr(begin, end - begin) == "..") {
        return FormatStatus(FormatCode::kInvalidValue,
                            "bundle " + QuoteText(location.m_PrimaryKey) + " address " +
                                QuoteText(address) + " leaves the shipped content folder");
      }
      begin = end + 1;
    }
    return file::Join(RuntimePath(), text);
  }

  FormatResult<std::shared_ptr<const BundleReader>> AcquireBundle(const ResourceLocation& location,
                                                                  const std::string& path,
                                                                  bool from_cache) {
    auto open = bundles.find(path);
    if (open != bundles.end()) {
      ++open->second.users;
      return open->second.reader;
    }
    FormatResult<BundleReader> read = BundleReader::OpenFile(path);
    if (!read.ok()) {
      return FormatStatus(read.status().code(), "bundle " + QuoteText(location.m_PrimaryKey) +
                                                    ": " + read.status().message());
    }
    if (from_cache && location.m_Data &&
        read.value().file_size() != static_cast<std::uint64_t>(location.m_Data->size)) {
      return FormatStatus(FormatCode::kInvalidValue,
                          "bundle " + QuoteText(location.m_PrimaryKey) + " at " + path + " holds " +
                              std::to_string(read.value().file_size()) +
                              " bytes, the catalog says " + std::to_string(location.m_Data->size));
    }
    auto reader = std::make_shared<const BundleReader>(std::move(read).value());
    bundles[path] = OpenBundle{reader, 1};
    return reader;
  }

  void ReleaseBundles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      auto open = bundles.find(path);
      if (open == bundles.end()) continue;
      if (--open->second.users <= 0) bundles.erase(open);
    }
  }

  // What a load found: the asset's bytes, its name and kind.
  struct FoundAsset {
    std::string name;
    AssetKind kind = AssetKind::kTextAsset;
    std::string origin;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> bundle_paths;  // acquired; released with the load
  };

  FormatResult<FoundAsset> LoadAsset(const std::string& key) {
    const Catalog* catalog = nullptr;
    const Location* found = nullptr;
    for (const auto& loaded : owner->m_LoadedCatalogs) {
      for (std::uint32_t index : loaded->catalog_->FindByKey(key)) {
        const Location& location = loaded->catalog_->location(index);
        if (location.provider == ProviderKind::kAsset) {
          catalog = loaded->catalog_.get();
          found = &location;
          break;
        }
      }
      if (found != nullptr) break;
    }
    if (found == nullptr) {
      return FormatStatus(FormatCode::kNotFound, "no asset location has the key " + QuoteText(key));
    }
    FoundAsset asset;
    auto fail = [&](FormatStatus status) {
      ReleaseBundles(asset.bundle_paths);
      return status;
    };
    std::shared_ptr<const BundleReader> holder;
    for (std::uint32_t dependency : found->dependencies) {
      FormatResult<ResourceLocation> bundle = MakeLocation(*catalog, catalog->location(dependency));
      if (!bundle.ok()) return fail(bundle.status());
      FormatResult<std::string> address = Address(bundle.value());
      if (!address.ok()) return fail(address.status());
      bool from_cache = false;
      FormatResult<std::string> path = LocalBundlePath(bundle.value(), address.value(), from_cache);
      if (!path.ok()) return fail(path.status());
      FormatResult<std::shared_ptr<const BundleReader>> reader =
          AcquireBundle(bundle.value(), path.value(), from_cache);
      if (!reader.ok()) return fail(reader.status());
      asset.bundle_paths.push_back(path.value());
      if (holder == nullptr) holder = reader.value();
    }
    FormatResult<ResourceLocation> location = MakeLocation(*catalog, *found);
    if (!location.ok()) return fail(location.status());
    FormatResult<std::string> name = Address(location.value());
    if (!name.ok()) return fail(name.status());
    const AssetEntry* entry = holder->Find(name.value());
    if (entry == nullptr) {
      return fail(FormatStatus(
          FormatCode::kNotFound,
          "bundle " + holder->origin() + " holds no asset " + QuoteText(name.value())));
    }
    FormatResult<std::vector<std::uint8_t>> bytes = holder->ReadAsset(*entry);
    if (!bytes.ok()) return fail(bytes.status());
    asset.name = name.value();
    asset.kind = entry->kind;
    asset.origin = holder->origin();
    asset.bytes = std::move(bytes).value();
    return asset;
  }

  void RecordLoad(const void* asset, const std::shared_ptr<internal::Operation>& operation) {
    auto& loads = asset_loads[asset];
    std::erase_if(loads, [](const auto& weak) {
      auto op = weak.lock();
      return op == nullptr || op->IsReleased();
    });
    loads.push_back(operation);
  }

  void ReleaseAssetLoad(const void* asset) {
    auto found = asset_loads.find(asset);
    if (found == asset_loads.end()) return;
    auto& loads = found->second;
    for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
      auto op = it->lock();
      if (op != nullptr && !op->IsReleased()) {
        op->Release();  // its hook closes the bundles
        break;
      }
    }
    std::erase_if(loads, [](const auto& weak) {
      auto op = weak.lock();
      return op == nullptr || op->IsReleased();
    });
    if (loads.empty()) asset_loads.erase(asset);
  }

  // Reads a catalog file and, when present, its hash file.
  FormatResult<std::shared_ptr<LoadedCatalog>> ReadLoadedCatalog(const std::string& path,
                                                                 const std::string& hash_path) {
    FormatResult<Catalog> read = ReadCatalogFile(path);
    if (!read.ok()) return read.status();
    auto loaded = std::make_shared<LoadedCatalog>();
    auto catalog = std::make_shared<const Catalog>(std::move(read).value());
    loaded->id_ = std::string(catalog->catalog_id());
    loaded->path_ = path;
    if (std::optional<std::string> hash_text = file::ReadAllText(hash_path)) {
      FormatResult<std::string> hash = ParseHashText(*hash_text);
      if (hash.ok()) loaded->cached_hash_ = hash.value();
    }
    const bool is_main = has_settings && loaded->id_ == settings.main_catalog.catalog_id;
    if (const auto& remote = catalog->remote_hash()) {
      loaded->hash_location_ = MakeRemoteLocation(remote->internal_name, remote->address);
    } else if (is_main) {
      loaded->hash_location_ =
          MakeRemoteLocation(kMainCatalogRemoteHashName, settings.main_catalog.remote_hash);
    }
    if (const auto& remote = catalog->remote_catalog()) {
      loaded->remote_catalog_location_ = MakeRemoteLocation(remote->internal_name, remote->address);
    } else if (is_main) {
      loaded->remote_catalog_location_ =
          MakeRemoteLocation(kMainCatalogRemoteCatalogName, settings.main_catalog.remote_catalog);
    }
    // The values of the placeholders are taken now, when the catalog is loaded.
    for (const Location& location : catalog->locations()) {
      TakePlaceholderValues(location.internal_id);
    }
    loaded->catalog_ = std::move(catalog);
    return loaded;
  }

  void AddCatalog(std::shared_ptr<LoadedCatalog> loaded) {
    auto& list = owner->m_LoadedCatalogs;
    for (auto& entry : list) {
      if (entry->id_ == loaded->id_) {
        entry = std::move(loaded);
        return;
      }
    }
    list.push_back(std::move(loaded));
  }
};

void ContentCatalogSystem::Scheduler::Wait(internal::Operation& operation) {
  if (operation.IsDone()) return;
  const internal::Operation* outer = waiting_for_;
  waiting_for_ = &operation;
  // Local work completes inside its starting call; nothing else can complete it here.
  waiting_for_ = outer;
}

// ---- The system -----------------------------------------------------------------------------

ContentCatalogSystem::ContentCatalogSystem(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
  if (s_RunningInstance != nullptr) {
    throw std::logic_error("a ContentCatalogSystem is already running");
  }
  engine::Dispatcher* dispatcher = options_.dispatcher;
  if (dispatcher == nullptr && engine::Engine::Current() != nullptr) {
    dispatcher = &engine::Engine::Current()->dispatcher();
  }
  if (dispatcher == nullptr) {
    throw std::invalid_argument("ContentCatalogSystem needs a dispatcher or a running Engine");
  }
  state_->owner = this;
  state_->scheduler = std::make_shared<Scheduler>(*dispatcher, *state_);
  // Not owned: the reflection readers see the instance while it lives.
  s_RunningInstance = std::shared_ptr<ContentCatalogSystem>(this, [](ContentCatalogSystem*) {});
}

ContentCatalogSystem::~ContentCatalogSystem() {
  for (const auto& weak : state_->running) {
    if (auto op = weak.lock()) op->Abandon("the content catalog system shut down");
  }
  state_->scheduler.reset();
  if (s_RunningInstance.get() == this) s_RunningInstance.reset();
}

ContentCatalogSystem* ContentCatalogSystem::RunningInstance() { return s_RunningInstance.get(); }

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

void ContentCatalogSystem::ClearLoadedCatalogs() { Running().m_LoadedCatalogs.clear(); }

namespace {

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
  state.placeholders.clear();
  const MainCatalogSettings& main = state.settings.main_catalog;
  state.TakePlaceholderValues(main.remote_catalog);
  state.TakePlaceholderValues(main.remote_hash);

  const std::string cache_path = file::Join(CatalogCacheFolder(), main.cache_file);
  const std::string cache_hash_path = file::Join(CatalogCacheFolder(), main.cache_hash_file);
  std::string cache_error;
  if (file::Exists(cache_path) && file::Exists(cache_hash_path)) {
    FormatResult<std::shared_ptr<LoadedCatalog>> cached =
        state.ReadLoadedCatalog(cache_path, cache_hash_path);
    if (cached.ok()) {
      state.AddCatalog(std::move(cached).value());
      operation->Succeed(Empty{});
      return handle;
    }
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
  operation->Succeed(Empty{});
  return handle;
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

AsyncOperationHandle<std::shared_ptr<const TextAsset>> ContentCatalogSystem::LoadTextAsset(
    const std::string& key) {
  State& state = *Running().state_;
  auto operation = state.NewOperation<std::shared_ptr<const TextAsset>>();
  AsyncOperationHandle<std::shared_ptr<const TextAsset>> handle(operation);
  FormatResult<State::FoundAsset> found = state.LoadAsset(key);
  if (!found.ok()) {
    FailAndLog(*operation, "cannot load " + QuoteText(key) + ": " + found.status().ToString());
    return handle;
  }
  State::FoundAsset asset = std::move(found).value();
  if (asset.kind != AssetKind::kTextAsset) {
    state.ReleaseBundles(asset.bundle_paths);
    FailAndLog(*operation, "cannot load " + QuoteText(key) + ": asset " + QuoteText(asset.name) +
                               " of " + asset.origin + " is a prefab, not a text asset");
    return handle;
  }
  auto text = std::make_shared<const TextAsset>(TextAsset{asset.name, std::move(asset.bytes)});
  std::weak_ptr<State> weak_state = Running().state_;
  operation->SetReleaseHook([weak_state, paths = asset.bundle_paths] {
    if (auto live = weak_state.lock()) live->ReleaseBundles(paths);
  });
  state.RecordLoad(text.get(), operation);
  operation->Succeed(std::move(text));
  return handle;
}

AsyncOperationHandle<std::shared_ptr<const engine::Prefab>> ContentCatalogSystem::LoadPrefab(
    const std::string& key) {
  State& state = *Running().state_;
  auto operation = state.NewOperation<std::shared_ptr<const engine::Prefab>>();
  AsyncOperationHandle<std::shared_ptr<const engine::Prefab>> handle(operation);
  FormatResult<State::FoundAsset> found = state.LoadAsset(key);
  if (!found.ok()) {
    FailAndLog(*operation, "cannot load " + QuoteText(key) + ": " + found.status().ToString());
    return handle;
  }
  State::FoundAsset asset = std::move(found).value();
  if (asset.kind != AssetKind::kPrefab) {
    state.ReleaseBundles(asset.bundle_paths);
    FailAndLog(*operation, "cannot load " + QuoteText(key) + ": asset " + QuoteText(asset.name) +
                               " of " + asset.origin + " is a text asset, not a prefab");
    return handle;
  }
  std::shared_ptr<const engine::Prefab> prefab;
  try {
    prefab = std::make_shared<const engine::Prefab>(engine::Prefab::Parse(
        std::string_view(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()),
        asset.name));
  } catch (const std::exception& e) {
    state.ReleaseBundles(asset.bundle_paths);
    FailAndLog(*operation, "cannot load " + QuoteText(key) + ": " + e.what());
    return handle;
  }
  std::weak_ptr<State> weak_state = Running().state_;
  operation->SetReleaseHook([weak_state, paths = asset.bundle_paths] {
    if (auto live = weak_state.lock()) live->ReleaseBundles(paths);
  });
  state.RecordLoad(prefab.get(), operation);
  operation->Succeed(std::move(prefab));
  return handle;
}

void ContentCatalogSystem::ReleaseAsset(const std::shared_ptr<const TextAsset>& asset) {
  if (asset) Running().state_->ReleaseAssetLoad(asset.get());
}

void ContentCatalogSystem::ReleaseAsset(const std::shared_ptr<const engine::Prefab>& asset) {
  if (asset) Running().state_->ReleaseAssetLoad(asset.get());
}

}  // namespace brenvik::catalog

namespace brenvik::catalog {
namespace {

template <typename T>
AsyncOperationHandle<T> Unavailable(std::shared_ptr<internal::TypedOperation<T>> operation,
                                    const char* what) {
  AsyncOperationHandle<T> handle(operation);
  FailAndLog(*operation, std::string(what) + ": remote content is not supported by this build");
  return handle;
}

}  // namespace

AsyncOperationHandle<std::vector<std::string>> ContentCatalogSystem::CheckForCatalogUpdates(
    bool auto_release) {
  auto operation = Running().state_->NewOperation<std::vector<std::string>>();
  operation->SetAutoRelease(auto_release);
  return Unavailable(operation, "catalog update check");
}

AsyncOperationHandle<Empty> ContentCatalogSystem::UpdateCatalogs(const std::vector<std::string>&,
                                                                 bool auto_release) {
  auto operation = Running().state_->NewOperation<Empty>();
  operation->SetAutoRelease(auto_release);
  return Unavailable(operation, "catalog update");
}

AsyncOperationHandle<std::int64_t> ContentCatalogSystem::GetDownloadSize(const std::string&) {
  return Unavailable(Running().state_->NewOperation<std::int64_t>(), "download size");
}

AsyncOperationHandle<Empty> ContentCatalogSystem::DownloadDependencies(const std::string&,
                                                                       bool auto_release) {
  auto operation = Running().state_->NewOperation<Empty>();
  operation->SetAutoRelease(auto_release);
  return Unavailable(operation, "download");
}

AsyncOperationHandle<bool> ContentCatalogSystem::CleanBundleCache() {
  return Unavailable(Running().state_->NewOperation<bool>(), "bundle cache cleaning");
}

}  // namespace brenvik::catalog
