// Copyright 2026 The Brenvik Authors.
// The remote operations of the content catalog system: the catalog update check, the catalog
// update, the download size and download of a label, and the cleaning of the bundle cache.
//
// Every transfer goes through the HTTP client; its answers arrive on the main thread at the
// start of a frame, where the operation moves on. Nothing here blocks the main thread on the
// network: the download's progress is read from the transfers' atomic byte counters.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>
#include <utility>

#include "platform/catalog/bundle_cache_check.h"
#include "platform/catalog/catalog_system_state.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/net/http_client.h"
#include "platform/net/uri_reference.h"

namespace brenvik::catalog {
namespace {

// Bounds the body of both small texts the update check requests, the hash and the signature;
// catalogs have their own limit, kMaxCatalogBytes.
constexpr std::uint64_t kMaxHashFileBytes = 4096;
// Bundle downloads handed to the HTTP client per frame: thousands of them at once would make
// one long frame, while the client runs only a few at a time anyway.
constexpr std::size_t kHandOverPerFrame = 256;

bool IsRemoteAddress(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

// A template because each operation has its own result type. The log and the handle get the same
// text, with the log's prefix added. It does not leave the caller, so a return must follow each
// call.
template <typename Op>
void FailAndLog(Op& operation, const std::string& what) {
  Log::Error("[Catalog] " + what);
  operation.Fail(what);
}

}  // namespace

// Collects the bundles behind a label across the loaded catalogs, each with its resolved address
// and cache path. A labelled bundle counts as itself, a labelled asset as the bundles it depends
// on. The first location that cannot be resolved fails the whole call, so a caller never works
// from a partial list.
FormatResult<std::vector<ContentCatalogSystem::State::LabelBundle>>
ContentCatalogSystem::State::BundlesOfLabel(const std::string& label) {
  std::vector<LabelBundle> bundles;
  // Two assets often share a bundle, and two catalogs can name the same one. Name and hash
  // together identify it, so the same name with another hash stays a separate entry. Without this
  // set, sizes would be counted twice and a file downloaded twice.
  std::set<std::string> seen;  // "<bundle name>/<hash>"
  for (const auto& loaded : owner->m_LoadedCatalogs) {
    const Catalog& catalog = *loaded->catalog_;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t index : catalog.FindByLabel(label)) {
      const Location& location = catalog.location(index);
      if (location.provider == ProviderKind::kBundle) {
        indices.push_back(index);
      } else {
        indices.insert(indices.end(), location.dependencies.begin(), location.dependencies.end());
      }
    }
    for (std::uint32_t index : indices) {
      const Location& source = catalog.location(index);
      if (!source.data) continue;
      if (!seen.insert(std::string(source.data->bundle_name) + "/" + std::string(source.data->hash))
               .second) {
        continue;
      }
      FormatResult<ResourceLocation> location = MakeLocation(catalog, source);
      if (!location.ok()) return location.status();
      FormatResult<std::string> address = Address(location.value());
      if (!address.ok()) return address.status();
      LabelBundle bundle;
      bundle.cache_path = BundleCachePath(*location.value().m_Data);
      // Needed means remote and not yet at its cache path. A bundle with any other address stays
      // in the list with needed false, so callers must filter. This is worked out before the
      // address and the location are moved from below.
      bundle.needed = IsRemoteAddress(address.value()) && !file::Exists(bundle.cache_path);
      bundle.location = std::move(location).value();
      bundle.address = std::move(address).value();
      bundles.push_back(std::move(bundle));
    }
  }
  return bundles;
}

namespace {

// A relative path with no scheme: what LocalBundlePath takes inside the shipped content.
bool IsRelativePath(std::string_view address) {
  // A colon counts as a scheme or drive mark unless a slash comes before it: "bundles/a:b" is
  // relative (slash at 7, colon at 9), while "c:/a" is not (colon at 1, slash at 2). With a colon
  // and no slash, find gives npos, which is not below the colon's position, so "c:a" is refused
  // too.
  if (address.empty() || address.front() == '/' || address.front() == '\\') return false;
  const std::size_t colon = address.find(':');
  return colon == std::string_view::npos || address.find('/') < colon;
}

}  // namespace

// Applied to a downloaded catalog before it is written to the cache, so that it cannot point the
// app at an absolute local path or another scheme. The remote hash and catalog must be http(s);
// bundles may also be relative paths. The first address that breaks the rule ends the check.
FormatStatus ContentCatalogSystem::State::CheckDownloadedAddresses(const Catalog& catalog) {
  const std::string id = QuoteText(catalog.catalog_id());
  for (const auto* remote : {&catalog.remote_hash(), &catalog.remote_catalog()}) {
    if (!remote->has_value()) continue;
    // The rule is tested on the expanded address, since that text, not the raw one, shows which
    // scheme is really used.
    FormatResult<std::string> address = Expand((*remote)->address);
    if (!address.ok()) return address.status();
    if (!net::IsHttpUrl(address.value())) {
      return FormatStatus(FormatCode::kInvalidValue,
                          "catalog " + id + " names " + QuoteText(address.value()) + " for " +
                              QuoteText((*remote)->internal_name) +
                              ": a downloaded catalog's remote files must be http(s)");
    }
  }
  for (const Location& location : catalog.locations()) {
    // Other locations name assets rather than files to fetch, so their ids are not held to this
    // rule.
    if (location.provider != ProviderKind::kBundle) continue;
    FormatResult<std::string> address = Expand(location.internal_id);
    if (!address.ok()) return address.status();
    if (!net::IsHttpUrl(address.value()) && !IsRelativePath(address.value())) {
      return FormatStatus(FormatCode::kInvalidValue,
                          "catalog " + id + " names " + QuoteText(address.value()) +
                              " for bundle " + QuoteText(location.primary_key) +
                              ": a downloaded catalog's bundles must be http(s) or shipped");
    }
  }
  return FormatStatus::Ok();
}

// ---- Catalog update check --------------------------------------------------------------------

AsyncOperationHandle<std::vector<std::string>> ContentCatalogSystem::CheckForCatalogUpdates(
    bool auto_release) {
  // Runs in two steps per catalog: fetch the remote hash, then, where it differs from the cached
  // one, the signature. The result lists the ids that changed. What is learned goes into the
  // state's remote_hashes and remote_signatures, which UpdateCatalogs requires, so a check has to
  // succeed before an update.
  ContentCatalogSystem& system = Running();
  std::shared_ptr<State> state = system.state_;
  auto operation = state->NewOperation<std::vector<std::string>>();
  operation->SetAutoRelease(auto_release);
  AsyncOperationHandle<std::vector<std::string>> handle(operation);

  // Shared by the answer handlers, which outlive this call. The three vectors run in parallel:
  // index k means the same catalog in each.
  struct Check {
    std::vector<std::shared_ptr<LoadedCatalog>> catalogs;  // those with a hash location
    std::vector<std::string> remote_hashes;
    std::vector<CatalogSignature> signatures;
    // Counts catalogs, not requests. With three catalogs of which one changed, four requests go
    // out but the count falls from 3 to 0 in three steps, because the changed one reports only
    // after its signature.
    std::size_t waiting = 0;
    // Set by the first bad answer. Later answers are then dropped, and since results are stored
    // only by the last good one, a failed check leaves the state's earlier hashes and signatures
    // as they were.
    bool failed = false;
  };
  auto check = std::make_shared<Check>();
  for (const auto& loaded : system.m_LoadedCatalogs) {
    if (loaded->hash_location_) check->catalogs.push_back(loaded);
  }
  // With no catalog that has a remote hash there is nothing to ask, which is a success with an
  // empty list, even without a key or an HTTP client.
  if (check->catalogs.empty()) {
    operation->Succeed({});
    return handle;
  }
  if (!state->public_key) {
    // Without the key no remote catalog could be taken: refuse at once, before any request.
    FailAndLog(*operation,
               "catalog update check: remote catalogs are refused: " + state->public_key_error);
    return handle;
  }
  if (state->http == nullptr) {
    FailAndLog(*operation, "catalog update check: no HTTP client");
    return handle;
  }
  // Sized before the first request so that answers can store their results by index in whatever
  // order they come.
  check->remote_hashes.resize(check->catalogs.size());
  check->signatures.resize(check->catalogs.size());
  check->waiting = check->catalogs.size();
  std::weak_ptr<State> weak_state = state;
  // Each catalog's remote hash; for a catalog whose hash changed, then its signature, which the
  // update verifies the downloaded catalog against. The last answer decides.
  auto answered = [weak_state, operation, check] {
    if (--check->waiting > 0) return;
    auto live = weak_state.lock();
    std::vector<std::string> changed;
    for (std::size_t k = 0; k < check->catalogs.size(); ++k) {
      const LoadedCatalog& entry = *check->catalogs[k];
      // Stored for unchanged catalogs too: the update tells "never checked" from "checked, nothing
      // new" by whether an id is in this map.
      live->remote_hashes[entry.id_] = check->remote_hashes[k];
      if (check->remote_hashes[k] != entry.cached_hash_) {
        live->remote_signatures[entry.id_] = check->signatures[k];
        changed.push_back(entry.id_);
      } else {
        // Drops a signature left by an earlier check, so that an unchanged catalog cannot be
        // updated with it.
        live->remote_signatures.erase(entry.id_);
      }
    }
    operation->Succeed(std::move(changed));
  };
  // The function has to call itself for the second request, so it lives on the heap and captures
  // itself weakly; a strong capture would form a cycle and never be freed. The local pointer ends
  // when this method returns, and from then on the pending handlers keep it alive.
  auto fetch = std::make_shared<std::function<void(std::size_t, const std::string&, bool)>>();
  *fetch = [weak_state, operation, check, answered, fetch_weak = std::weak_ptr(fetch)](
               std::size_t i, const std::string& url, bool signature) {
    auto live = weak_state.lock();
    auto self = fetch_weak.lock();  // held by the answer's handler, never by itself
    if (live == nullptr || self == nullptr) return;
    net::HttpRequest request;
    request.url = url;
    request.max_body_bytes = kMaxHashFileBytes;
    live->Track(live->http->Send(std::move(request), [weak_state, operation, check, i, url,
                                                      signature, answered,
                                                      self](const net::HttpResponse& response) {
      // An operation that has already ended must not be completed a second time, and without the
      // state there is nowhere to store results.
      if (weak_state.expired() || check->failed || operation->IsDone()) return;
      const std::string what = std::string(signature ? "signature" : "hash") + " of " +
                               QuoteText(check->catalogs[i]->id_) + " from " + url;
      if (!response.IsOk()) {
        check->failed = true;
        FailAndLog(*operation, "catalog update check: " + what + ": " + response.result.ToString());
        return;
      }
      if (signature) {
        FormatResult<CatalogSignature> parsed = ParseSignatureText(response.body);
        if (!parsed.ok()) {
          check->failed = true;
          FailAndLog(*operation, "catalog update check: " + what + " is not a catalog signature");
          return;
        }
        check->signatures[i] = parsed.value();
        return answered();
      }
      FormatResult<std::string> hash = ParseHashText(response.body);
      if (!hash.ok()) {
        check->failed = true;
        FailAndLog(*operation, "catalog update check: " + what + " is not a content hash");
        return;
      }
      check->remote_hashes[i] = hash.value();
      // An unchanged hash finishes the catalog here. Otherwise the same index goes round again for
      // the signature, with the waiting count untouched until that arrives.
      if (hash.value() == check->catalogs[i]->cached_hash_) return answered();
      (*self)(i, SignatureAddressFor(url), true);
    }));
  };
  std::vector<std::string> addresses;
  // Every address is resolved before anything is sent, so a bad one fails the operation with no
  // request in flight.
  for (const auto& catalog : check->catalogs) {
    FormatResult<std::string> address = state->Address(*catalog->hash_location_);
    if (!address.ok()) {
      FailAndLog(*operation, "catalog update check: " + address.status().message());
      return handle;
    }
    addresses.push_back(std::move(address).value());
  }
  for (std::size_t i = 0; i < addresses.size(); ++i) (*fetch)(i, addresses[i], false);
  return handle;
}

// ---- Catalog update --------------------------------------------------------------------------

namespace {

// The file names of a catalog's cache pair: the settings' names for the main catalog,
// "catalog_<id>.json" and ".hash" for any other.
struct CachePair {
  std::string catalog;
  std::string hash;
};

}  // namespace

// Replaces the named catalogs with their remote versions, using the hash and signature recorded by
// the last successful check. All ids are validated before the first request, and all bodies are
// verified and parsed before the first write, so a bad id or a bad download changes nothing.
// Writing, reloading and swapping in happen in the handler of the last answer.
AsyncOperationHandle<Empty> ContentCatalogSystem::UpdateCatalogs(
    const std::vector<std::string>& ids, bool auto_release) {
  ContentCatalogSystem& system = Running();
  std::shared_ptr<State> state = system.state_;
  auto operation = state->NewOperation<Empty>();
  operation->SetAutoRelease(auto_release);
  AsyncOperationHandle<Empty> handle(operation);

  // Holds copies of the hash and signature, so a check that runs while the downloads are under way
  // cannot change what they are compared with.
  struct Item {
    std::string id;
    std::string expected_hash;  // from the update check
    CatalogSignature signature;  // from the update check
    std::string url;
    std::string body;
    CachePair files;
  };
  struct Update {
    std::vector<Item> items;
    std::size_t waiting = 0;
    bool failed = false;
  };
  auto update = std::make_shared<Update>();
  for (const std::string& id : ids) {
    // An id given twice is taken once; otherwise the same catalog would be downloaded and its
    // cache files written twice.
    if (std::any_of(update->items.begin(), update->items.end(),
                    [&](const Item& item) { return item.id == id; })) {
      continue;
    }
    auto loaded = std::find_if(system.m_LoadedCatalogs.begin(), system.m_LoadedCatalogs.end(),
                               [&](const auto& entry) { return entry->id_ == id; });
    if (loaded == system.m_LoadedCatalogs.end()) {
      FailAndLog(*operation, "catalog update: no loaded catalog " + QuoteText(id));
      return handle;
    }
    // The two maps give three cases: no hash means the id was never checked, a hash without a
    // signature means the check found no change, and both together mean an update is ready.
    auto expected = state->remote_hashes.find(id);
    auto signature = state->remote_signatures.find(id);
    if (expected == state->remote_hashes.end()) {
      FailAndLog(*operation,
                 "catalog update: catalog " + QuoteText(id) + " was not checked for updates first");
      return handle;
    }
    if (signature == state->remote_signatures.end()) {
      FailAndLog(*operation, "catalog update: catalog " + QuoteText(id) +
                                 " has no signature from the update check (its remote hash did "
                                 "not change)");
      return handle;
    }
    if (!(*loaded)->remote_catalog_location_) {
      FailAndLog(*operation, "catalog update: catalog " + QuoteText(id) + " has no remote copy");
      return handle;
    }
    FormatResult<std::string> address = state->Address(*(*loaded)->remote_catalog_location_);
    if (!address.ok()) {
      FailAndLog(*operation, "catalog update: " + address.status().message());
      return handle;
    }
    Item item;
    item.id = id;
    item.expected_hash = expected->second;
    item.signature = signature->second;
    item.url = address.value();
    // The main catalog's cache names come from the settings rather than from its id, so they must
    // be taken from there for the update to replace the right pair.
    if (state->has_settings && id == state->settings.main_catalog.catalog_id) {
      item.files = {state->settings.main_catalog.cache_file,
                    state->settings.main_catalog.cache_hash_file};
    } else {
      item.files = {"catalog_" + id + ".json", "catalog_" + id + ".hash"};
    }
    // The id becomes part of a path: "a/b" would give "catalog_a/b.json", a file in a subfolder.
    // The settings' names pass through the same test, and it comes before any request.
    if (!file::IsSafeFileName(item.files.catalog) || !file::IsSafeFileName(item.files.hash)) {
      FailAndLog(*operation,
                 "catalog update: catalog id " + QuoteText(id) + " cannot name a cache file");
      return handle;
    }
    update->items.push_back(std::move(item));
  }
  // An empty id list succeeds without needing an HTTP client.
  if (update->items.empty()) {
    operation->Succeed(Empty{});
    return handle;
  }
  if (state->http == nullptr) {
    FailAndLog(*operation, "catalog update: no HTTP client");
    return handle;
  }

  // Set to the full number before any request is sent, because the handler that brings it to zero
  // takes all bodies as present.
  update->waiting = update->items.size();
  std::weak_ptr<State> weak_state = state;
  for (std::size_t i = 0; i < update->items.size(); ++i) {
    net::HttpRequest request;
    request.url = update->items[i].url;
    request.max_body_bytes = kMaxCatalogBytes;
    request.bounded_by_rate = true;  // a large catalog on a slow link outlasts the deadline
    state->Track(state->http->Send(
        std::move(request), [weak_state, operation, update, i](const net::HttpResponse& response) {
          auto live = weak_state.lock();
          // The first failure decides the result; the answers of the other transfers are then
          // ignored.
          if (live == nullptr || update->failed || operation->IsDone()) return;
          // The reference stays valid because the items vector no longer grows once requests are
          // sent.
          Item& item = update->items[i];
          auto fail = [&](const std::string& why) {
            update->failed = true;
            FailAndLog(*operation,
                       "catalog update: " + QuoteText(item.id) + " from " + item.url + ": " + why);
          };
          if (!response.IsOk()) return fail(response.result.ToString());
          const std::string digest = Sha256Hex(response.body);
          // Ties the body to the version the check saw. If the server published another one since,
          // the digests differ and a new check is needed.
          if (digest != item.expected_hash) {
            return fail("digest " + digest + " differs from the remote hash " + item.expected_hash);
          }
          // Signed with the studio's key, or not taken: the hash alone comes from the same
          // server as the catalog.
          if (!live->public_key ||
              !VerifyCatalogSignature(*live->public_key, response.body, item.signature)) {
            return fail("its signature does not verify with the app's catalog public key");
          }
          // Copied because the response is only lent to the handler, while the body has to wait
          // for the other catalogs.
          item.body = response.body;
          if (--update->waiting > 0) return;

          // Every catalog arrived and matched its hash: check them all before writing any.
          for (Item& ready : update->items) {
            // The URL serves as the origin, so parse errors name the server's copy and not a cache
            // file.
            FormatResult<Catalog> read = ReadCatalog(ready.body, ready.url);
            if (!read.ok()) {
              update->failed = true;
              FailAndLog(*operation, "catalog update: " + read.status().ToString());
              return;
            }
            // A validly signed catalog can still be a different one. Without this test it would be
            // written under the cache names of the id that was asked for.
            if (read.value().catalog_id() != ready.id) {
              update->failed = true;
              FailAndLog(*operation, "catalog update: " + ready.url + " holds catalog " +
                                         QuoteText(read.value().catalog_id()) + ", expected " +
                                         QuoteText(ready.id));
              return;
            }
            if (FormatStatus where = live->CheckDownloadedAddresses(read.value()); !where.ok()) {
              update->failed = true;
              FailAndLog(*operation, "catalog update: " + ready.url + ": " + where.message());
              return;
            }
          }
          const std::string folder = CatalogCacheFolder();
          for (Item& ready : update->items) {
            const std::string catalog_path = file::Join(folder, ready.files.catalog);
            const std::string hash_path = file::Join(folder, ready.files.hash);
            // The file calls report trouble by throwing; the exception is turned into a failed
            // operation here so that it does not escape into the HTTP client's callback.
            try {
              file::CreateDirectories(folder);
              // The catalog first: a crash in between leaves a hash that differs from the remote
              // one, so the next check updates again.
              file::WriteAllText(catalog_path, ready.body);
              file::WriteAllText(hash_path, ready.expected_hash);
            } catch (const std::exception& e) {
              update->failed = true;
              FailAndLog(*operation, std::string("catalog update: ") + e.what());
              return;
            }
            // Builds the new entry from the pair just written rather than from the body in memory,
            // so the catalog in use is the one on disk.
            FormatResult<std::shared_ptr<LoadedCatalog>> reloaded =
                live->ReadLoadedCatalog(catalog_path, hash_path);
            if (!reloaded.ok()) {
              update->failed = true;
              FailAndLog(*operation, "catalog update: " + reloaded.status().ToString());
              return;
            }
            // Items are swapped in one at a time, so when a later item cannot be written or
            // reloaded, those before it are already in use.
            live->AddCatalog(std::move(reloaded).value());
          }
          operation->Succeed(Empty{});
        }));
  }
  return handle;
}

// ---- Download size ---------------------------------------------------------------------------

AsyncOperationHandle<std::int64_t> ContentCatalogSystem::GetDownloadSize(const std::string& label) {
  // Needs no network: the sizes come from the catalogs, and the handle is already finished when it
  // is returned.
  std::shared_ptr<State> state = Running().state_;
  auto operation = state->NewOperation<std::int64_t>();
  AsyncOperationHandle<std::int64_t> handle(operation);
  FormatResult<std::vector<State::LabelBundle>> bundles = state->BundlesOfLabel(label);
  if (!bundles.ok()) {
    FailAndLog(*operation,
               "download size of " + QuoteText(label) + ": " + bundles.status().message());
    return handle;
  }
  std::int64_t size = 0;
  for (const auto& bundle : bundles.value()) {
    // Cached and shipped bundles add nothing. For a remote bundle of 100 bytes, a cached one of
    // 200 and a shipped one of 50, the result is 100.
    if (bundle.needed) size += bundle.location.m_Data->size;
  }
  operation->Succeed(size);
  return handle;
}

// ---- Download --------------------------------------------------------------------------------

// One download of bundles into the bundle cache, at most `parallel` transfers at a time.
//
// Every transfer is handed to the HTTP client at once as one batch: its transfer thread keeps
// `parallel` of them moving, starting the next the moment one ends, checks each file's size and
// SHA-256 as the bytes arrive and moves a checked file into the cache off the main thread. The
// main thread only counts the answers.
struct ContentCatalogSystem::Download : std::enable_shared_from_this<Download> {
  // Carries its own index because entries are erased as answers come, so a position in the vector
  // says nothing about the bundle.
  struct Active {
    std::size_t index;
    net::HttpHandle handle;
  };

  // Weak because the state's list of fetches holds this object; a strong pointer back would keep
  // both alive.
  std::weak_ptr<State> state;
  std::string what;  // prefixes the failure: "download of \"AUTO_UPDATE\""
  // Called once, with an empty text for success or the full failure message.
  std::function<void(const std::string& error)> done;
  std::vector<State::LabelBundle> bundles;  // the needed ones
  std::vector<Active> active;               // unanswered, in the order they were handed over
  int parallel = 1;
  std::uint64_t batch = 0;      // of the HTTP client, once the first ones are handed over
  std::size_t handed_over = 0;  // bundles[0, handed_over) have a transfer or an answer
  std::int64_t total = 0;
  std::int64_t completed = 0;  // bytes of the bundles checked and in the cache
  bool finished = false;

  // Adds the bytes still on their way to those already checked in. With a finished bundle of 100
  // bytes and another of 200 that has received 50, this gives 150 of 300.
  DownloadStatus Status() const {
    DownloadStatus status;
    status.total_bytes = total;
    status.downloaded_bytes = completed;
    for (const Active& transfer : active) {
      std::int64_t size = bundles[transfer.index].location.m_Data->size;
      std::int64_t received = static_cast<std::int64_t>(transfer.handle.BytesReceived());
      // Capped at the catalog's size so that a server sending too much cannot push the progress
      // past the total.
      status.downloaded_bytes += std::min(received, size);
    }
    return status;
  }

  void Finish(const std::string& error) {
    if (finished) return;
    // Set before the cancels and the callback, so that an answer or a second failure they bring
    // about returns at once.
    finished = true;
    for (const Active& transfer : active) transfer.handle.Cancel();  // part files stay
    active.clear();
    // Moved into a local so that the callback's captures are released when it returns.
    // DownloadDependencies captures the operation here, while the operation's progress source
    // captures this download, which would otherwise be a cycle.
    if (auto callback = std::move(done)) callback(error);
  }
  void Fail(const std::string& why) { Finish(what + ": " + why); }

  // Hands the next kHandOverPerFrame bundles over, and the rest in the next frames.
  void StartAll() {
    // Runs once per frame until everything is handed over, so the download may have failed since
    // the last run. With 600 bundles the runs cover 0 to 255, 256 to 511 and 512 to 599.
    auto live = state.lock();
    if (live == nullptr || finished) return;
    if (live->http == nullptr) return Fail("no HTTP client");
    // Zero stands for no batch yet. Later runs reuse the first run's batch, so the limit on
    // parallel transfers holds across all of them.
    if (batch == 0) batch = live->http->NewBatch();
    const std::size_t end = std::min(bundles.size(), handed_over + kHandOverPerFrame);
    for (std::size_t index = handed_over; index < end && !finished; ++index) {
      const auto& bundle = bundles[index];
      net::DownloadRequest request;
      request.url = bundle.address;
      request.destination = bundle.cache_path;
      request.expected_size = static_cast<std::uint64_t>(bundle.location.m_Data->size);
      request.expected_sha256 = bundle.location.m_Data->hash;
      request.commit = true;
      request.create_folder = true;
      // No flush per file: one barrier for the whole batch, checked after a restart.
      request.unsynced_marker = file::Join(BundleCacheFolder(), kUnsyncedMarkerName);
      request.batch = batch;
      request.batch_limit = parallel;
      // Neither the transfer nor the posted task keeps the download alive; if it is gone when they
      // run, they do nothing.
      std::weak_ptr<Download> weak_self = weak_from_this();
      net::HttpHandle handle = live->http->Download(
          std::move(request), [weak_self, index](const net::HttpResponse& response) {
            if (auto self = weak_self.lock()) self->OnAnswer(index, response);
          });
      live->Track(handle);
      active.push_back(Active{index, handle});
      handed_over = index + 1;
    }
    if (finished) return;
    if (handed_over < bundles.size()) {
      std::weak_ptr<Download> weak_self = weak_from_this();
      live->dispatcher->Post([weak_self] {
        if (auto self = weak_self.lock()) self->StartAll();
      });
      return;
    }
    // An empty list of bundles ends here as a success, since no answer will ever come to end it.
    if (active.empty()) Finish(std::string());
  }

  void OnAnswer(std::size_t index, const net::HttpResponse& response) {
    if (finished || state.expired()) return;
    // Removed before its size is added to the completed bytes, so that Status does not count the
    // bundle twice.
    std::erase_if(active, [&](const Active& transfer) { return transfer.index == index; });
    const auto& bundle = bundles[index];
    const BundleRequestOptions& data = *bundle.location.m_Data;
    const std::string name = QuoteText(bundle.location.m_PrimaryKey);
    // A failure that carries a digest means the content arrived but did not match, so the message
    // gives both sides. Without a digest the transfer itself failed, and its own error is reported
    // below.
    if (!response.IsOk() && !response.sha256.empty()) {
      // The bytes came but are wrong; the HTTP layer removed them, so they are never used.
      return Fail("bundle " + name + " from " + bundle.address + " failed its check (" +
                  std::to_string(response.file_size) + " bytes, SHA-256 " + response.sha256 +
                  "; the catalog says " + std::to_string(data.size) + " bytes, " + data.hash + ")");
    }
    if (!response.IsOk()) {
      return Fail("bundle " + name + " from " + bundle.address + ": " + response.result.ToString());
    }
    // Success also requires that the file was moved into the cache with the size and hash the
    // catalog gives; an OK answer alone is not enough.
    if (!response.committed || response.file_size != static_cast<std::uint64_t>(data.size) ||
        response.sha256 != data.hash) {
      return Fail("bundle " + name + " from " + bundle.address + " was not checked into the cache");
    }
    completed += data.size;
    // No active transfer is not yet the end: if the first 256 of 600 are answered before the next
    // run, the list is empty while 344 still wait for the posted StartAll.
    if (active.empty() && handed_over == bundles.size()) Finish(std::string());
  }
};

// Expects bundles that were already filtered, as every one passed in is downloaded and counted in
// the total. The callback can run before this returns, for example when there is no HTTP client.
std::shared_ptr<ContentCatalogSystem::Download> ContentCatalogSystem::State::FetchBundles(
    std::vector<LabelBundle> bundles, std::string what,
    std::function<void(const std::string& error)> done) {
  auto download = std::make_shared<Download>();
  download->state = owner->state_;
  download->what = std::move(what);
  download->done = std::move(done);
  download->parallel = max_parallel_downloads;
  for (auto& bundle : bundles) {
    download->total += bundle.location.m_Data->size;
    download->bundles.push_back(std::move(bundle));
  }
  // This reference keeps the download alive while it runs, since its handlers hold it weakly.
  // Finished downloads are dropped from the list at the next fetch, not when they end.
  fetches.push_back(download);
  std::erase_if(fetches, [](const auto& fetch) { return fetch->finished; });
  download->StartAll();
  return download;
}

AsyncOperationHandle<Empty> ContentCatalogSystem::DownloadDependencies(const std::string& label,
                                                                       bool auto_release) {
  std::shared_ptr<State> state = Running().state_;
  auto operation = state->NewOperation<Empty>();
  operation->SetAutoRelease(auto_release);
  AsyncOperationHandle<Empty> handle(operation);
  FormatResult<std::vector<State::LabelBundle>> bundles = state->BundlesOfLabel(label);
  if (!bundles.ok()) {
    FailAndLog(*operation, "download of " + QuoteText(label) + ": " + bundles.status().message());
    return handle;
  }
  std::vector<State::LabelBundle> needed;
  for (auto& bundle : bundles.value()) {
    if (bundle.needed) needed.push_back(std::move(bundle));
  }
  // A label whose bundles are all cached or shipped, or that matches nothing, succeeds without a
  // fetch.
  if (needed.empty()) {
    operation->Succeed(Empty{});
    return handle;
  }
  std::shared_ptr<Download> download = state->FetchBundles(
      std::move(needed), "download of " + QuoteText(label), [operation](const std::string& error) {
        if (error.empty()) return operation->Succeed(Empty{});
        FailAndLog(*operation, error);
      });
  // Read per frame while the download runs; the reading at completion is kept.
  if (!operation->IsDone()) {
    operation->SetProgressSource([download] { return download->Status(); });
  }
  return handle;
}

// ---- Bundle cache cleaning -------------------------------------------------------------------

AsyncOperationHandle<bool> ContentCatalogSystem::CleanBundleCache() {
  // Deletes from the bundle cache each version that no loaded catalog refers to, treating the
  // cache as <bundle name>/<hash> folders. It runs to the end within this call. Load the catalogs
  // first: with none loaded nothing is referenced, and every version goes.
  ContentCatalogSystem& system = Running();
  std::shared_ptr<State> state = system.state_;
  auto operation = state->NewOperation<bool>();
  AsyncOperationHandle<bool> handle(operation);

  std::set<std::pair<std::string, std::string>> referenced;  // bundle name, hash
  for (const auto& loaded : system.m_LoadedCatalogs) {
    for (const Location& location : loaded->catalog_->locations()) {
      if (location.data) {
        referenced.emplace(std::string(location.data->bundle_name),
                           std::string(location.data->hash));
      }
    }
  }
  namespace fs = std::filesystem;
  const fs::path root(BundleCacheFolder());
  std::error_code error;
  // A cache folder that does not exist yet is a success. The overload with an error code is used
  // because the throwing one would be outside the try block.
  if (!fs::is_directory(root, error)) {
    operation->Succeed(true);
    return handle;
  }
  int removed = 0;
  try {
    for (const fs::directory_entry& bundle : fs::directory_iterator(root)) {
      // Plain files directly in the cache folder are left alone, among them the marker that
      // downloads place there for unsynced files.
      if (!bundle.is_directory()) continue;
      const std::string name = bundle.path().filename().string();
      for (const fs::directory_entry& version : fs::directory_iterator(bundle.path())) {
        // Name and hash must both match. If the catalogs name bundle "a" with hash h2, the folder
        // a/h1 is removed and a/h2 stays.
        if (referenced.count({name, version.path().filename().string()}) != 0) continue;
        fs::remove_all(version.path());
        ++removed;
      }
      // Tested after the loop over the versions, so a bundle's folder goes together with its last
      // version.
      if (fs::is_empty(bundle.path())) fs::remove(bundle.path());
    }
  } catch (const fs::filesystem_error& e) {
    // Stops at the first file system error; what was removed before it stays removed, and a later
    // call can carry on.
    FailAndLog(*operation, std::string("bundle cache cleaning: ") + e.what());
    return handle;
  }
  if (removed > 0) {
    Log::Info("[Catalog] removed " + std::to_string(removed) + " unreferenced cached bundles");
  }
  operation->Succeed(true);
  return handle;
}

}  // namespace brenvik::catalog
