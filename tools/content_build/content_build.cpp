// Copyright 2026 The Brenvik Authors.
#include "tools/content_build/content_build.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/zip_utility.h"
#include "platform/catalog/bundle_writer.h"
#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/catalog/placeholders.h"
#include "platform/codec/aes.h"
#include "platform/codec/ed25519.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/file_system.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/metadata_image.h"
#include "tools/content_build/generated_bytes.h"

namespace brenvik::tools {
namespace {

namespace fs = std::filesystem;
namespace file = engine::file;
using Bytes = std::vector<std::uint8_t>;

// Sixteen of the digest's 64 hex digits, or 64 bits, go into a bundle's file name. The full digest
// still travels in the catalog's BundleData, so the name tells builds apart while the complete
// hash stays available.
constexpr std::size_t kBundleHashDigitsInName = 16;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// True when `inner` is `outer` or lies below it. Both are absolute and normalised.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // Paths are compared component by component, not as text. With outer "/a/b", inner "/a/b/c" uses
  // up all of outer and counts as within, while "/a/bc" stops at "b" against "bc" and does not.
  // Equal paths also count as within.
  auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return mismatch.first == outer.end();
}

bool Overlap(const fs::path& a, const fs::path& b) { return IsWithin(a, b) || IsWithin(b, a); }

// An absolute, normalised form of `path` whose existing part has its links resolved.
fs::path Normalised(const std::string& path) {
  // Links are resolved because the overlap check compares spellings: a folder reached through a
  // link would otherwise look unrelated to its target. An output folder that does not exist yet is
  // fine here, which plain canonical would report as an error.
  std::error_code error;
  fs::path absolute = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) absolute = fs::absolute(path).lexically_normal();
  // weakly_canonical keeps a trailing separator ("out/"), which would break IsWithin.
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  return absolute;
}

// One file of the output: its path relative to the output root it goes under, and its bytes
// (owned by the Builder: a bundle is held once, however many places it is written to).
struct OutputFile {
  std::string relative_path;
  // Points into bundle_bytes_ or owned_, so it is valid only as long as the Builder and must not
  // be kept in anything that outlives it.
  const Bytes* bytes = nullptr;
};

// One asset of a bundle, before the bundle is written.
struct PendingAsset {
  std::string key;
  catalog::AssetKind kind;
  Bytes bytes;
};

// Turns a source folder into published content in three phases. The inputs are checked and loaded
// first, then bundles and the catalog are built in memory, and the disk is touched only in
// WriteEverything, so a bad manifest or a module that does not compile leaves earlier output as it
// was. The phases hand data on through the members and output_, which makes one Builder good for
// one Run: a second would append to lists that are already filled.
class Builder {
 public:
  Builder(const ContentBuildOptions& options, ContentBuildOutput& output)
      : options_(options), output_(output) {}

  // The order of the steps matters. LoadSigningKey compares against settings that LoadSettings has
  // loaded, the catalog needs the hash and size of each finished bundle, and ComposeFiles needs
  // the catalog's bytes, hash and signature. The first failing step ends the run and its status is
  // returned unchanged.
  ContentBuildStatus Run() {
    ContentBuildStatus status;
    if (!(status = CheckOptions()).ok()) return status;
    if (!(status = LoadSettings()).ok()) return status;
    if (!(status = LoadSigningKey()).ok()) return status;
    if (!(status = ReadManifest()).ok()) return status;
    output_.catalog_id = manifest_.catalog_id;
    // A version given in the options wins over the manifest's. It reaches the version file through
    // output_.res_version, not through manifest_.
    output_.res_version = options_.res_version.value_or(manifest_.res_version);

    for (const ManifestGroup& group : manifest_.groups) {
      if (!(status = BuildGroup(group)).ok()) return status;
      // BuildGroup appends exactly one bundle when it succeeds, even for a group without entries,
      // so back() is valid here and is the bundle of this group.
      const BuiltBundle& built = output_.bundles.back();
      Report(ContentBuildProgress::Stage::kBundle, output_.bundles.size(), manifest_.groups.size(),
             built.primary_key, built.size);
    }
    if (!(status = BuildCatalog()).ok()) return status;
    if (!(status = ComposeFiles()).ok()) return status;
    return WriteEverything();
  }

 private:
  // ---- Inputs ----

  ContentBuildStatus CheckOptions() {
    if (options_.source_folder.empty()) return BadOptions("no source folder given");
    if (options_.output_folder.empty()) return BadOptions("no output folder given");
    if (options_.settings_file.empty()) return BadOptions("no settings file given");
    if (!file::DirectoryExists(options_.source_folder)) {
      return BadOptions("the source folder " + options_.source_folder + " does not exist");
    }
    const std::string& base = options_.remote_base;
    // RemoteAddress puts its own "/" between base and file name, so a trailing one here would give
    // a double slash in every address of the catalog.
    if (base.empty() || base.back() == '/') {
      return BadOptions("the remote base must not be empty or end with \"/\"");
    }
    // The base may hold placeholders. They are checked here but not filled in: the text goes into
    // the catalog and the content settings as given.
    if (catalog::FormatStatus placeholders = catalog::CheckPlaceholders(base); !placeholders.ok()) {
      return BadOptions("the remote base " + base + " is not valid: " + placeholders.message());
    }

    source_ = Normalised(options_.source_folder);
    output_root_ = Normalised(options_.output_folder);
    // Nesting is refused in both directions, since output written into the source folder would mix
    // with the input, and a source inside the output folder would sit among files that the build
    // replaces and removes.
    if (Overlap(source_, output_root_)) {
      return BadOptions("the output folder " + options_.output_folder +
                        (source_ == output_root_
                             ? " is the source folder"
                             : " and the source folder lie inside one another"));
    }
    if (!options_.app_folder.empty()) {
      app_folder_ = Normalised(options_.app_folder);
      if (Overlap(source_, app_folder_)) {
        return BadOptions("the app folder " + options_.app_folder +
                          (source_ == app_folder_
                               ? " is the source folder"
                               : " and the source folder lie inside one another"));
      }
    }
    return {};
  }

  ContentBuildStatus LoadSettings() {
    if (!file::Exists(options_.settings_file)) {
      return ContentBuildStatus(ContentBuildCode::kBadSettings,
                                "the settings file " + options_.settings_file + " does not exist");
    }
    try {
      // The loaded values are not kept in the Builder. They are read back through the static
      // BuildSettings::Get, here and in LoadSigningKey, so this load must come before either use.
      engine::BuildSettings::LoadFile(options_.settings_file);
    } catch (const engine::BuildSettingsError& e) {
      return ContentBuildStatus(ContentBuildCode::kBadSettings, e.what());
    }
    // Presence is checked up front, before the manifest is read, so settings without these entries
    // fail even when no group contains a module. Whether the values are usable shows only when a
    // module is packed, as kPackFailed.
    for (const char* key : {"ZipUtility.key", "ZipUtility.iv"}) {
      if (!engine::BuildSettings::Get(key)) {
        return ContentBuildStatus(ContentBuildCode::kBadSettings,
                                  options_.settings_file + ": the \"build\" object has no \"" +
                                      key + "\" for the packer");
      }
    }
    return {};
  }

  // Reads the private key the remote catalog is signed with, when one is given, and checks it
  // against the app's public key setting when the settings hold one.
  ContentBuildStatus LoadSigningKey() {
    // No key file means an unsigned build: signing_key_pem_ stays empty, BuildCatalog skips
    // signing, no signature file is composed, and WriteEverything clears away one left by an
    // earlier build.
    if (options_.signing_key_file.empty()) return {};
    const std::string& path = options_.signing_key_file;
    std::optional<std::string> pem;
    try {
      pem = file::ReadAllText(path);
    } catch (const engine::FileError& e) {
      return BadOptions(std::string("the signing key: ") + e.what());
    }
    if (!pem) return BadOptions("the signing key file " + path + " does not exist");
    signing_key_pem_ = std::move(*pem);
    catalog::CatalogPublicKey public_key{};
    try {
      // Deriving the public key also proves that the file holds a usable private key before any
      // bundle is built.
      public_key = codec::Ed25519PublicKeyOf(signing_key_pem_);
    } catch (const codec::CodecError& e) {
      return BadOptions("the signing key file " + path + ": " + e.what());
    }
    output_.catalog_public_key = catalog::CatalogPublicKeyText(public_key);
    // Settings without a public key are accepted and nothing is compared. When the entry exists,
    // text that cannot be parsed is treated like a key that differs, and either stops the build.
    if (auto setting = engine::BuildSettings::Get(catalog::kCatalogPublicKeySetting)) {
      catalog::FormatResult<catalog::CatalogPublicKey> app_key =
          catalog::ParseCatalogPublicKey(*setting);
      if (!app_key.ok() || app_key.value() != public_key) {
        return ContentBuildStatus(ContentBuildCode::kBadSettings,
                                  options_.settings_file + ": \"" +
                                      catalog::kCatalogPublicKeySetting +
                                      "\" is not the public key of the signing key " + path +
                                      ": an app with these settings would refuse the catalog");
      }
    }
    return {};
  }

  ContentBuildStatus ReadManifest() {
    const std::string path = (source_ / kManifestFileName).string();
    std::optional<std::string> text;
    try {
      text = file::ReadAllText(path);
    } catch (const engine::FileError& e) {
      return ContentBuildStatus(ContentBuildCode::kBadManifest, e.what());
    }
    if (!text) {
      return ContentBuildStatus(ContentBuildCode::kBadManifest,
                                "no " + std::string(kManifestFileName) + " in the source folder " +
                                    options_.source_folder);
    }
    ContentManifestResult read = ReadContentManifest(*text);
    if (!read.status.ok()) return read.status;
    manifest_ = std::move(read.manifest);
    return {};
  }

  // The bytes of a file that the manifest names; `place` names the entry in messages.
  ContentBuildStatus ReadSourceFile(const std::string& relative, const std::string& place,
                                    Bytes& bytes) {
    std::error_code error;
    // canonical needs the file to exist and resolves every link in the path. source_ was resolved
    // the same way, which is what makes the IsWithin comparison below meaningful: a link inside
    // the source folder that points elsewhere turns into its real target and is refused.
    const fs::path resolved = fs::canonical(source_ / relative, error);
    if (error) {
      return ContentBuildStatus(ContentBuildCode::kMissingFile,
                                place + ": the file \"" + relative +
                                    "\" is not in the source folder " + options_.source_folder);
    }
    if (!IsWithin(resolved, source_)) {
      return ContentBuildStatus(
          ContentBuildCode::kBadManifest,
          place + ": the file \"" + relative + "\" leads outside the source folder through a link");
    }
    if (!fs::is_regular_file(resolved, error)) {
      return ContentBuildStatus(ContentBuildCode::kMissingFile,
                                place + ": \"" + relative + "\" is not a regular file");
    }
    const std::uintmax_t size = fs::file_size(resolved, error);
    // The limit is 256 << 20, or 268435456 bytes, and a file of exactly that size passes. It is
    // tested before reading so that an oversized file is not first loaded into memory. If the size
    // cannot be determined, the read below decides.
    if (!error && size > kMaxGeneratedBytes) {
      return ContentBuildStatus(ContentBuildCode::kBadContent,
                                place + ": the file \"" + relative + "\" is larger than " +
                                    std::to_string(kMaxGeneratedBytes) + " bytes");
    }
    std::optional<Bytes> read;
    try {
      read = file::ReadAllBytes(resolved.string());
    } catch (const engine::FileError& e) {
      return ContentBuildStatus(ContentBuildCode::kMissingFile, place + ": " + e.what());
    }
    if (!read) {
      return ContentBuildStatus(ContentBuildCode::kMissingFile,
                                place + ": cannot read \"" + relative + "\"");
    }
    bytes = std::move(*read);
    return {};
  }

  // ---- Assets and bundles ----

  ContentBuildStatus MakeAssets(const ManifestEntry& entry, const std::string& place,
                                std::vector<PendingAsset>& assets) {
    ContentBuildStatus status;
    switch (entry.kind) {
      case EntryKind::kText: {
        Bytes bytes;
        if (!(status = ReadSourceFile(entry.file, place, bytes)).ok()) return status;
        assets.push_back({entry.key, catalog::AssetKind::kTextAsset, std::move(bytes)});
        return {};
      }
      case EntryKind::kPrefab: {
        Bytes bytes;
        if (!(status = ReadSourceFile(entry.file, place, bytes)).ok()) return status;
        // With exceptions turned off, malformed JSON comes back as a discarded value, which the
        // next test turns into a status. The parsed document serves only as a check; the asset
        // stores the file's bytes exactly as read.
        const nlohmann::json document =
            nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
        if (document.is_discarded() || !document.is_object()) {
          return ContentBuildStatus(
              ContentBuildCode::kBadContent,
              place + ": the prefab \"" + entry.file + "\" is not a JSON object");
        }
        assets.push_back({entry.key, catalog::AssetKind::kPrefab, std::move(bytes)});
        return {};
      }
      case EntryKind::kModule: {
        Bytes source;
        if (!(status = ReadSourceFile(entry.file, place, source)).ok()) return status;
        Bytes bytecode;
        try {
          // The chunk name is the path in the source folder, never a machine path, so that
          // the bytecode (which records it) is the same wherever the source lies.
          bytecode = runtime::CompileModuleSource(
              std::string_view(reinterpret_cast<const char*>(source.data()), source.size()),
              entry.file);
        } catch (const runtime::CompileError& e) {
          return ContentBuildStatus(ContentBuildCode::kCompileFailed, place + ": " + e.what());
        }
        Bytes packed;
        try {
          // Compilation comes before packing, and the packed bytecode is stored as an ordinary
          // text asset. Nothing in the bundle marks it as a module, so whoever loads the key has
          // to know that it must be unpacked first.
          packed = ZipUtility::CompressBytes2(bytecode);
        } catch (const ZipUtilityError& e) {
          return ContentBuildStatus(ContentBuildCode::kPackFailed, place + ": " + e.what());
        }
        assets.push_back({entry.key, catalog::AssetKind::kTextAsset, std::move(packed)});
        return {};
      }
      case EntryKind::kMetadata: {
        // AssetKeys yields one key per library in the same order, so keys[i] belongs to
        // libraries[i]. An entry with key "meta" and two libraries makes "meta0" and "meta1";
        // reordering the libraries therefore changes which key holds which image.
        const std::vector<std::string> keys = entry.AssetKeys();
        for (std::size_t i = 0; i < entry.libraries.size(); ++i) {
          Bytes image;
          const runtime::MetadataResult written =
              runtime::WriteMetadataImage(runtime::MetadataImage{entry.libraries[i], {}}, &image);
          if (written != runtime::MetadataResult::kOk) {
            return ContentBuildStatus(
                ContentBuildCode::kBadContent,
                place + ": no metadata image for \"" + entry.libraries[i] +
                    "\": " + std::string(runtime::MetadataResultName(written)));
          }
          assets.push_back({keys[i], catalog::AssetKind::kTextAsset, std::move(image)});
        }
        return {};
      }
      case EntryKind::kGenerated:
        assets.push_back({entry.key, catalog::AssetKind::kTextAsset,
                          GenerateBytes(entry.size, entry.seed, options_.extra_seed)});
        return {};
    }
    // Each case above returns, so this line is reached only by a value outside the enumerators. A
    // new kind needs its own case, or its entries fail here.
    return ContentBuildStatus(ContentBuildCode::kBadManifest, place + ": unknown kind");
  }

  // Makes the assets of all entries first and writes the bundle afterwards, so a failing entry
  // leaves neither bundle_bytes_ nor output_.bundles changed.
  ContentBuildStatus BuildGroup(const ManifestGroup& group) {
    const std::string group_place =
        std::string(kManifestFileName) + ": group \"" + group.name + "\"";
    std::vector<PendingAsset> assets;
    for (const ManifestEntry& entry : group.entries) {
      const std::string place = group_place + ", entry \"" + entry.key + "\"";
      ContentBuildStatus status = MakeAssets(entry, place, assets);
      if (!status.ok()) return status;
    }

    catalog::BundleWriter writer;
    BuiltBundle bundle;
    bundle.group = group.name;
    bundle.mode = group.mode;
    bundle.labels = group.labels;
    for (PendingAsset& asset : assets) {
      bundle.asset_keys.push_back(asset.key);
      // The writer takes over the bytes but the key is passed as it is, so the message of a
      // refused asset can still come from the writer while group_place says which group it belongs
      // to.
      catalog::FormatStatus added = writer.Add(asset.key, asset.kind, std::move(asset.bytes));
      if (!added.ok()) {
        return ContentBuildStatus(ContentBuildCode::kBadContent,
                                  group_place + ": " + added.message());
      }
    }
    // Sorting makes the order of the asset locations in the catalog independent of the order of
    // entries in the manifest.
    std::sort(bundle.asset_keys.begin(), bundle.asset_keys.end());
    Bytes bytes = writer.Build();
    // Hash and size are taken before the bytes are moved into bundle_bytes_ below. Because the
    // hash is part of the file name, changed content gets a new name: group "code" with a digest
    // starting 0123456789abcdef becomes "code_0123456789abcdef" plus the suffix. Bundles of the
    // previous build are thus not overwritten while the new ones are written.
    bundle.hash = catalog::Sha256Hex(bytes);
    bundle.size = bytes.size();
    bundle.primary_key = group.name + "_" + bundle.hash.substr(0, kBundleHashDigitsInName) +
                         std::string(kBundleFileSuffix);
    // Both containers grow together, after everything that can fail, which keeps index i of one
    // matching index i of the other. ComposeFiles relies on that.
    bundle_bytes_.push_back(std::move(bytes));
    output_.bundles.push_back(std::move(bundle));
    return {};
  }

  std::string RemoteAddress(std::string_view file_name) const {
    return options_.remote_base + "/" + std::string(file_name);
  }

  // Describes each bundle as one location with its remote address, followed by one location per
  // asset that depends on it. The result is serialised once, and the hash, the signature and all
  // written copies come from that same text, so any change to the catalog must happen before
  // WriteCatalog.
  ContentBuildStatus BuildCatalog() {
    catalog::CatalogData data;
    data.catalog_id = manifest_.catalog_id;
    data.remote_hash =
        catalog::RemoteLocationData{std::string(catalog::kMainCatalogRemoteHashName),
                                    RemoteAddress(CatalogHashFileName(manifest_.catalog_id))};
    data.remote_catalog =
        catalog::RemoteLocationData{std::string(catalog::kMainCatalogRemoteCatalogName),
                                    RemoteAddress(CatalogFileName(manifest_.catalog_id))};
    for (const BuiltBundle& bundle : output_.bundles) {
      catalog::LocationData location;
      location.primary_key = bundle.primary_key;
      // Builtin bundles get a remote address as well, since they are also published. That they
      // ship with the app is recorded separately, in builtin_bundle_names.
      location.internal_id = RemoteAddress(bundle.primary_key);
      location.provider = catalog::ProviderKind::kBundle;
      location.labels = bundle.labels;
      location.data = catalog::BundleData{bundle.group, bundle.hash, bundle.size};
      data.locations.push_back(std::move(location));
      for (const std::string& key : bundle.asset_keys) {
        catalog::LocationData asset;
        asset.primary_key = key;
        asset.internal_id = key;
        asset.provider = catalog::ProviderKind::kAsset;
        // The dependency names the bundle by its primary key, so it must equal the bundle
        // location's primary_key exactly, hash digits included.
        asset.dependencies = {bundle.primary_key};
        asset.labels = bundle.labels;
        data.locations.push_back(std::move(asset));
      }
      if (bundle.mode == GroupMode::kBuiltin) {
        output_.builtin_bundle_names.push_back(bundle.primary_key);
      }
    }
    std::sort(output_.builtin_bundle_names.begin(), output_.builtin_bundle_names.end());

    catalog::FormatResult<std::string> written = catalog::WriteCatalog(data);
    if (!written.ok()) {
      return ContentBuildStatus(ContentBuildCode::kBadContent,
                                "the catalog cannot be written: " + written.status().message());
    }
    catalog_bytes_ = std::move(written).value();
    output_.catalog_hash = catalog::Sha256Hex(catalog_bytes_);
    if (!signing_key_pem_.empty()) {
      try {
        // The signature covers the bytes of the catalog file itself, not its hash text, so
        // reformatting the file after the build would invalidate both.
        output_.catalog_signature = catalog::SignatureText(codec::Ed25519Sign(
            signing_key_pem_, std::span<const std::uint8_t>(
                                  reinterpret_cast<const std::uint8_t*>(catalog_bytes_.data()),
                                  catalog_bytes_.size())));
      } catch (const codec::CodecError& e) {
        return BadOptions(std::string("the catalog cannot be signed: ") + e.what());
      }
      // Nothing after this point needs the private key, so its characters are overwritten now
      // instead of staying in memory while files are written. Later steps tell a signed build by
      // catalog_signature, not by this string.
      codec::SecureWipe(std::span<std::uint8_t>(
          reinterpret_cast<std::uint8_t*>(signing_key_pem_.data()), signing_key_pem_.size()));
    }
    return {};
  }

  // ---- Output ----

  ContentBuildStatus ComposeFiles() {
    const std::string& id = manifest_.catalog_id;
    const std::string builtin =
        std::string(kStreamingAssetsFolder) + "/" + std::string(kBuiltinBundlesFolder) + "/";

    // Remote: bundles, the catalog, its signature, the version file, and last the hash. Clients
    // look at the hash first, so once it is new everything it leads to is in place; a build
    // stopped halfway leaves the published hash, and so the published content, as it was.
    for (std::size_t i = 0; i < output_.bundles.size(); ++i) {
      remote_files_.push_back({output_.bundles[i].primary_key, &bundle_bytes_[i]});
    }
    // emplace_back returns a reference whose address is kept. This works because a deque leaves
    // existing elements in place when it grows at the end; in a vector, a later emplace_back could
    // move them and leave these pointers dangling.
    const Bytes* catalog_file = &owned_.emplace_back(ToBytes(catalog_bytes_));
    // The hash file holds just the hex text without a line break, unlike the version file below,
    // which ends with one.
    const Bytes* hash_file = &owned_.emplace_back(ToBytes(output_.catalog_hash));
    remote_files_.push_back({CatalogFileName(id), catalog_file});
    if (!output_.catalog_signature.empty()) {
      remote_files_.push_back(
          {CatalogSignatureFileName(id), &owned_.emplace_back(ToBytes(output_.catalog_signature))});
    }
    remote_files_.push_back(
        {std::string(kResVersionFileName),
         &owned_.emplace_back(ToBytes(std::to_string(output_.res_version) + "\n"))});
    remote_files_.push_back({CatalogHashFileName(id), hash_file});

    // App: the shipped bundles and their list, the settings, the shipped catalog copy, and
    // last the resources the start-up seeds its cache from.
    for (std::size_t i = 0; i < output_.bundles.size(); ++i) {
      if (output_.bundles[i].mode != GroupMode::kBuiltin) continue;
      app_files_.push_back({builtin + output_.bundles[i].primary_key, &bundle_bytes_[i]});
    }
    // The list is written even when no group is builtin, in which case it is an empty JSON array.
    // It uses the sorted names, so its order does not follow the manifest.
    app_files_.push_back({builtin + std::string(kBuiltinBundlesJson),
                          &owned_.emplace_back(ToBytes(
                              nlohmann::json(output_.builtin_bundle_names).dump() + "\n"))});

    catalog::ContentSettings settings;
    settings.main_catalog.catalog_id = id;
    settings.main_catalog.cache_file = CatalogFileName(id);
    settings.main_catalog.cache_hash_file = CatalogHashFileName(id);
    settings.main_catalog.remote_catalog = RemoteAddress(CatalogFileName(id));
    settings.main_catalog.remote_hash = RemoteAddress(CatalogHashFileName(id));
    catalog::FormatResult<std::string> settings_text = catalog::WriteContentSettings(settings);
    if (!settings_text.ok()) {
      return ContentBuildStatus(
          ContentBuildCode::kBadContent,
          "the content settings cannot be written: " + settings_text.status().message());
    }
    const std::string streaming = std::string(kStreamingAssetsFolder) + "/";
    app_files_.push_back({streaming + std::string(catalog::kContentSettingsFileName),
                          &owned_.emplace_back(ToBytes(settings_text.value()))});
    app_files_.push_back({streaming + CatalogFileName(id), catalog_file});
    app_files_.push_back({streaming + CatalogHashFileName(id), hash_file});

    const std::string resources = std::string(kResourcesFolder) + "/";
    app_files_.push_back({resources + CatalogResourceName(id) + ".txt", catalog_file});
    app_files_.push_back({resources + CatalogHashResourceName(id) + ".txt", hash_file});
    // App files count twice when an app folder is given, because WriteAppParts then runs for both
    // places. For an unsigned build with two bundles, one of them builtin, there are 5 remote
    // files and 7 app files: 12 writes in total, or 19 with an app folder.
    files_total_ = remote_files_.size() + app_files_.size() * (app_folder_.empty() ? 1 : 2);
    return {};
  }

  ContentBuildStatus WriteEverything() {
    const fs::path remote = output_root_ / kRemoteOutputFolder / manifest_.catalog_id;
    const fs::path app = output_root_ / kAppOutputFolder;
    output_.remote_output = remote.string();
    output_.app_output = app.string();

    ContentBuildStatus status;
    if (!(status = WriteFiles(remote, remote_files_)).ok()) return status;
    // Old bundles go only after all remote files, the hash included, have been written. If a write
    // fails, the function has already returned, and the bundles that the previously published
    // catalog refers to are still there.
    if (!(status = RemoveStaleBundles(remote, remote, remote_files_)).ok()) return status;
    if (output_.catalog_signature.empty()) {
      // An unsigned build leaves no signature of an earlier catalog beside the new one.
      const std::string stale = (remote / CatalogSignatureFileName(manifest_.catalog_id)).string();
      try {
        if (file::Exists(stale)) {
          file::Remove(stale);
          output_.removed.push_back(stale);
        }
      } catch (const engine::FileError& e) {
        return ContentBuildStatus(ContentBuildCode::kWriteFailed, e.what());
      }
    }
    // The remote part is finished before the app parts, so a failure from here on leaves the
    // content server's folder complete and the app copies possibly partial.
    if (!(status = WriteAppParts(app)).ok()) return status;
    if (!app_folder_.empty()) {
      if (!(status = WriteAppParts(app_folder_)).ok()) return status;
    }
    return {};
  }

  // Used for the output's app folder and for the caller's app folder alike, so both receive the
  // same files and the same cleanup.
  ContentBuildStatus WriteAppParts(const fs::path& root) {
    ContentBuildStatus status = WriteFiles(root, app_files_);
    if (!status.ok()) return status;
    return RemoveStaleBundles(root / kStreamingAssetsFolder / kBuiltinBundlesFolder, root,
                              app_files_);
  }

  ContentBuildStatus WriteFiles(const fs::path& root, const std::vector<OutputFile>& files) {
    try {
      for (const OutputFile& out : files) {
        const fs::path path = root / out.relative_path;
        file::CreateDirectories(path.parent_path().string());
        file::WriteAllBytes(path.string(), *out.bytes);
        // Recorded file by file, not at the end, so that after a failure the list still names what
        // has reached the disk.
        output_.written.push_back(path.string());
        // files_done_ carries on across calls, so progress counts through the remote files and
        // both app copies up to files_total_ instead of restarting for each folder.
        Report(ContentBuildProgress::Stage::kWrite, ++files_done_, files_total_, path.string(),
               out.bytes->size());
      }
    } catch (const engine::FileError& e) {
      return ContentBuildStatus(ContentBuildCode::kWriteFailed, e.what());
    }
    return {};
  }

  // Removes the "*.bundle" files directly in `folder` that are not among `files`, so that
  // bundles of earlier builds do not pile up. Touches nothing else.
  ContentBuildStatus RemoveStaleBundles(const fs::path& folder, const fs::path& root,
                                        const std::vector<OutputFile>& files) {
    std::set<fs::path> kept;
    // Kept paths are built from `root`, while the directory listing starts from `folder`. The two
    // match only if `folder` is spelled as a path below the same `root`, as both callers do.
    for (const OutputFile& out : files) kept.insert((root / out.relative_path).lexically_normal());
    std::error_code error;
    if (!fs::is_directory(folder, error)) return {};
    std::vector<fs::path> stale;
    // Stale files are collected first and deleted after the loop, because the standard leaves open
    // what a directory iterator sees when entries vanish during the walk. A listing error ends the
    // loop and is reported below before anything is deleted.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(kBundleFileSuffix) || kept.count(it->path().lexically_normal()) != 0) {
        continue;
      }
      if (!it->is_regular_file(error)) continue;
      stale.push_back(it->path());
    }
    if (error) {
      return ContentBuildStatus(ContentBuildCode::kWriteFailed,
                                "cannot list " + folder.string() + ": " + error.message());
    }
    // Directory order is unspecified; sorting gives the `removed` list a repeatable order.
    std::sort(stale.begin(), stale.end());
    try {
      for (const fs::path& path : stale) {
        file::Remove(path.string());
        output_.removed.push_back(path.string());
      }
    } catch (const engine::FileError& e) {
      return ContentBuildStatus(ContentBuildCode::kWriteFailed, e.what());
    }
    return {};
  }

  // `done` counts from 1, as both callers report an item after it is finished, and it reaches
  // `total` with the last one. Without a callback nothing happens.
  void Report(ContentBuildProgress::Stage stage, std::size_t done, std::size_t total,
              const std::string& name, std::uint64_t bytes) const {
    if (!options_.progress) return;
    options_.progress(ContentBuildProgress{stage, done, total, name, bytes});
  }

  static ContentBuildStatus BadOptions(const std::string& message) {
    return ContentBuildStatus(ContentBuildCode::kBadOptions, message);
  }

  // Both references belong to the caller and must outlive the Builder. BuildContent satisfies this
  // by using a temporary Builder within one statement.
  const ContentBuildOptions& options_;
  ContentBuildOutput& output_;
  fs::path source_;       // normalised source folder
  fs::path output_root_;  // normalised output folder
  fs::path app_folder_;   // normalised app folder, or empty
  ContentManifest manifest_;
  // A deque for the same reason as owned_: OutputFile holds pointers to its elements.
  std::deque<Bytes> bundle_bytes_;  // parallel to output_.bundles
  std::deque<Bytes> owned_;         // the other files' bytes
  std::size_t files_total_ = 0;
  std::size_t files_done_ = 0;
  std::string catalog_bytes_;
  std::string signing_key_pem_;  // a secret; wiped once the catalog is signed
  std::vector<OutputFile> remote_files_;
  std::vector<OutputFile> app_files_;
};

}  // namespace

// The other catalog file names derive from this one, so "Kestrel" gives "catalog_Kestrel.json"
// here and the hash and signature names follow from it. Renaming it changes the addresses stored
// in the catalog and the content settings too.
std::string CatalogFileName(std::string_view catalog_id) {
  return "catalog_" + std::string(catalog_id) + ".json";
}
std::string CatalogHashFileName(std::string_view catalog_id) {
  return catalog::HashFileNameFor(CatalogFileName(catalog_id));
}
std::string CatalogSignatureFileName(std::string_view catalog_id) {
  return catalog::SignatureFileNameFor(CatalogFileName(catalog_id));
}
// Resource names carry no extension: "Kestrel" gives "catalog_Kestrel_json", and ComposeFiles adds
// ".txt" for the file on disk.
std::string CatalogResourceName(std::string_view catalog_id) {
  return "catalog_" + std::string(catalog_id) + "_json";
}
std::string CatalogHashResourceName(std::string_view catalog_id) {
  return "catalog_" + std::string(catalog_id) + "_hash";
}

ContentBuildResult BuildContent(const ContentBuildOptions& options) {
  ContentBuildResult result;
  result.status = Builder(options, result.output).Run();
  // A failed build may have filled in half of the output, such as bundles without a catalog, so
  // everything is reset except the list of written paths. That list is moved out first because the
  // assignment would clear it, and it lets the caller see which files a failed build left behind.
  if (!result.ok()) {
    std::vector<std::string> written = std::move(result.output.written);
    result.output = ContentBuildOutput{};
    result.output.written = std::move(written);
  }
  return result;
}

}  // namespace brenvik::tools
