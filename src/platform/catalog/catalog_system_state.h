// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to platform/catalog: the state behind ContentCatalogSystem, shared by its local
// operations (content_catalog_system.cpp) and its remote ones (catalog_remote.cpp). Main
// thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalog/bundle_reader.h"
#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/catalog/placeholders.h"
#include "platform/engine/dispatcher.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/net/http_handle.h"
#include "platform/reflection/registry.h"

namespace brenvik::catalog {

namespace file = engine::file;
using engine::Log;
using reflection::Registry;

// ---- Scheduling -----------------------------------------------------------------------------

// Next-frame work goes through the engine's dispatcher; waits pump the system's transfers.
class ContentCatalogSystem::Scheduler final : public internal::OperationScheduler {
 public:
  Scheduler(engine::Dispatcher& dispatcher, State& state)
      : dispatcher_(dispatcher), state_(state) {}

  // While a wait pumps the dispatcher, next-frame work is held back and posted when the wait
  // ends, so it runs at the next frame and not inside the wait.
  void PostToNextFrame(std::function<void()> work) override {
    if (waiting_for_ != nullptr) {
      held_.push_back(std::move(work));
    } else {
      dispatcher_.Post(std::move(work));
    }
  }
  void Wait(internal::Operation& operation) override;
  bool DefersHandlersOf(const internal::Operation& operation) const override {
    return waiting_for_ != nullptr && waiting_for_ != &operation;
  }

 private:
  engine::Dispatcher& dispatcher_;
  State& state_;
  const internal::Operation* waiting_for_ = nullptr;
  std::vector<std::function<void()>> held_;  // next-frame work posted during a wait
};

// ---- State ----------------------------------------------------------------------------------

struct ContentCatalogSystem::State {
  struct OpenBundle {
    std::shared_ptr<const BundleReader> reader;
    int users = 0;
  };

  // A bundle that a label needs, as the download size and the download see it.
  struct LabelBundle {
    ResourceLocation location;
    std::string address;     // after the hook
    std::string cache_path;  // "<bundle cache>/<bundle name>/<hash>/__data"
    bool needed = false;     // a remote address and not in the bundle cache yet
  };

  ContentCatalogSystem* owner = nullptr;
  std::shared_ptr<Scheduler> scheduler;
  engine::Dispatcher* dispatcher = nullptr;
  net::HttpClient* http = nullptr;  // not owned; may be null (no remote content)
  int max_parallel_downloads = 6;
  // The remote hash of each catalog (by id) as the last update check fetched it; an update
  // accepts only a catalog whose digest equals it.
  std::map<std::string, std::string> remote_hashes;
  // The signature of each catalog (by id) as the same check fetched it.
  std::map<std::string, CatalogSignature> remote_signatures;
  // The key remote catalogs must be signed with; none (and why) when the options hold none.
  std::optional<CatalogPublicKey> public_key;
  std::string public_key_error;
  std::vector<net::HttpHandle> transfers;          // cancelled when the system shuts down
  std::size_t transfers_kept = 0;                  // left in `transfers` by the last clean-up
  std::vector<std::shared_ptr<Download>> fetches;  // running bundle downloads

  void Track(const net::HttpHandle& handle) {
    // Answered handles are dropped whenever the list has doubled, so that handing over
    // thousands of transfers at once stays linear.
    if (transfers.size() >= 2 * transfers_kept + 16) {
      std::erase_if(transfers, [](const net::HttpHandle& h) { return h.IsDone(); });
      transfers_kept = transfers.size();
    }
    transfers.push_back(handle);
  }
  bool HasTransfersInFlight() const {
    for (const auto& handle : transfers) {
      if (!handle.IsDone()) return true;
    }
    return false;
  }
  // The bundles of the label's locations in every loaded catalog (a labelled asset brings its
  // bundles), each once. Defined in catalog_remote.cpp.
  FormatResult<std::vector<LabelBundle>> BundlesOfLabel(const std::string& label);
  // Whether a catalog that came from the content server sends the client only where an
  // outside source may: its remote hash and remote copy to http(s) addresses, its bundles to
  // http(s) addresses or to relative paths inside the shipped content. A local file is the
  // app's own to name, never a downloaded catalog's. Defined in catalog_remote.cpp.
  FormatStatus CheckDownloadedAddresses(const Catalog& catalog);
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
    if (source.provider == ProviderKind::kBundle) {
      FormatResult<std::string> expanded = Expand(source.internal_id);
      if (!expanded.ok()) return expanded.status();
      location.m_InternalId = std::move(expanded).value();
    } else {
      location.m_InternalId = std::string(source.internal_id);  // an asset's name in its bundle
    }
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

  // The first asset location found by `key` in the loaded catalogs, in load order.
  std::pair<const Catalog*, const Location*> FindAsset(const std::string& key) const {
    for (const auto& loaded : owner->m_LoadedCatalogs) {
      for (std::uint32_t index : loaded->catalog_->FindByKey(key)) {
        const Location& location = loaded->catalog_->location(index);
        if (location.provider == ProviderKind::kAsset) return {loaded->catalog_.get(), &location};
      }
    }
    return {nullptr, nullptr};
  }

  // The bundles the asset of `key` needs that are remote and not in the bundle cache yet.
  // `addresses` gets the address of each of its bundles, in dependency order (none where it
  // cannot be resolved: the load reports why), so that a load can use them without calling
  // the hook a second time.
  std::vector<LabelBundle> MissingBundles(const std::string& key,
                                          std::vector<std::optional<std::string>>& addresses) {
    std::vector<LabelBundle> missing;
    addresses.clear();
    auto [catalog, found] = FindAsset(key);
    if (found == nullptr) return missing;
    for (std::uint32_t dependency : found->dependencies) {
      addresses.emplace_back();
      FormatResult<ResourceLocation> bundle = MakeLocation(*catalog, catalog->location(dependency));
      if (!bundle.ok() || !bundle.value().m_Data) continue;  // the load reports it
      FormatResult<std::string> address = Address(bundle.value());
      if (!address.ok()) continue;
      addresses.back() = address.value();
      LabelBundle entry;
      entry.cache_path = BundleCachePath(*bundle.value().m_Data);
      std::string_view text = address.value();
      entry.needed = (text.starts_with("http://") || text.starts_with("https://")) &&
                     !file::Exists(entry.cache_path);
      if (!entry.needed) continue;
      entry.location = std::move(bundle).value();
      entry.address = std::move(address).value();
      missing.push_back(std::move(entry));
    }
    return missing;
  }

  // Downloads `bundles` into the bundle cache, each checked against its catalog size and hash,
  // at most max_parallel_downloads at a time. `done` runs once on the main thread, with an
  // empty text on success or why it failed (prefixed with `what`); it may run inside the call
  // when nothing can be started. Defined in catalog_remote.cpp.
  std::shared_ptr<Download> FetchBundles(std::vector<LabelBundle> bundles, std::string what,
                                         std::function<void(const std::string& error)> done);

  // `addresses`, when given, are the bundles' addresses from MissingBundles.
  FormatResult<FoundAsset> LoadAsset(const std::string& key,
                                     const std::vector<std::optional<std::string>>* addresses) {
    auto [catalog, found] = FindAsset(key);
    if (found == nullptr) {
      return FormatStatus(FormatCode::kNotFound, "no asset location has the key " + QuoteText(key));
    }
    FoundAsset asset;
    auto fail = [&](FormatStatus status) {
      ReleaseBundles(asset.bundle_paths);
      return status;
    };
    std::shared_ptr<const BundleReader> holder;
    for (std::size_t i = 0; i < found->dependencies.size(); ++i) {
      const std::uint32_t dependency = found->dependencies[i];
      FormatResult<ResourceLocation> bundle = MakeLocation(*catalog, catalog->location(dependency));
      if (!bundle.ok()) return fail(bundle.status());
      FormatResult<std::string> address =
          addresses != nullptr && i < addresses->size() && (*addresses)[i]
              ? FormatResult<std::string>(*(*addresses)[i])
              : Address(bundle.value());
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
      if (location.provider == ProviderKind::kBundle) TakePlaceholderValues(location.internal_id);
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

}  // namespace brenvik::catalog
