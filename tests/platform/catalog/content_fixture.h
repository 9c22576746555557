// Copyright 2026 The Brenvik Authors.
#pragma once

// A small content tree for the catalog system's tests: a shipped content folder with the
// settings, the main catalog pair and two bundles, a data folder, and the dispatcher that
// stands for the frame loop (Frame() runs what was posted for the next frame).

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/catalog/bundle_writer.h"
#include "platform/catalog/catalog_format.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/engine/dispatcher.h"
#include "platform/engine/file_system.h"

namespace brenvik::catalog::testing {

// The static text the settings' remote paths name, as the content updater declares it.
struct AddressableInfo {
  // Only a declaration. A test program that uses it has to define it once in a source file and
  // register it under the name "AddressableInfo.BaseUrl".
  static std::optional<std::string> BaseUrl;
};

// The root's name equals the asset name that UiBundle() gives it, and the prefab test reads it
// back from the loaded document.
inline constexpr const char* kPromptJson =
    R"({"name": "UI_EM_Update", "children": [{"name": "Canvas"}]})";

// Shared by the bundle builder and the tests, so the expected text cannot drift from the packed
// one. BlobText(3) is "aot blob 3".
inline std::string BlobText(int i) { return "aot blob " + std::to_string(i); }

// The constructor makes only empty folders, and WriteShipped() fills them. Until it has run,
// code() and ui() are empty, and a catalog built from them would describe bundles of zero bytes.
class ContentTree {
 public:
  ContentTree() {
    static std::atomic<int> counter{0};
    // The process id keeps test programs that run at once apart, and the counter does so for
    // several trees in one process: process 4711 gets catalog_system_test_4711_0, then
    // catalog_system_test_4711_1.
    root_ = std::filesystem::temp_directory_path() /
            ("catalog_system_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Process ids are reused, so a run that crashed may have left a folder of this name behind.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(Shipped() + "/BuiltinBundles");
    std::filesystem::create_directories(Data());
  }
  ~ContentTree() {
    // The overload with an error code reports a failed removal there instead of throwing, which in
    // a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // A copy would share the folder, and the first of the two to be destroyed would delete it for
  // both.
  ContentTree(const ContentTree&) = delete;
  ContentTree& operator=(const ContentTree&) = delete;

  std::string Root() const { return root_.string(); }
  std::string Shipped() const { return (root_ / "shipped").string(); }
  std::string Data() const { return (root_ / "data").string(); }
  // Must agree with the names the system derives from its data folder, which
  // FoldersAndRunningInstance checks. Neither cache folder exists at first; a test that needs one
  // creates it.
  std::string CacheFolder() const { return Data() + "/catalog_cache"; }
  std::string BundleCache() const { return Data() + "/bundle_cache"; }

  // The module text is a parameter so that a test can build bundles with the same asset names but
  // contents it can tell apart.
  static std::vector<std::uint8_t> CodeBundle(const std::string& module_text = "packed module") {
    BundleWriter writer;
    for (int i = 0; i < 8; ++i) {
      writer.Add("AOTDataFile" + std::to_string(i), AssetKind::kTextAsset, BlobText(i));
    }
    writer.Add("GameDataFile", AssetKind::kTextAsset, module_text);
    return writer.Build();
  }
  static std::vector<std::uint8_t> UiBundle() {
    BundleWriter writer;
    writer.Add("UI_EM_Update", AssetKind::kPrefab, std::string_view(kPromptJson));
    writer.Add("ui_note", AssetKind::kTextAsset, std::string_view("note"));
    return writer.Build();
  }

  // A catalog whose two bundles have the given addresses (placeholders allowed).
  static CatalogData MainCatalog(const std::vector<std::uint8_t>& code,
                                 const std::vector<std::uint8_t>& ui, const std::string& code_id,
                                 const std::string& ui_id) {
    CatalogData data;
    data.catalog_id = "Kestrel";
    // The placeholder is stored as it stands. It is replaced when a system initialises, so one
    // catalog serves every base address.
    data.remote_hash = RemoteLocationData{std::string(kMainCatalogRemoteHashName),
                                          "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
    data.remote_catalog = RemoteLocationData{std::string(kMainCatalogRemoteCatalogName),
                                             "{AddressableInfo.BaseUrl}/catalog_Kestrel.json"};
    LocationData code_bundle;
    code_bundle.primary_key = "code_bundle";
    code_bundle.internal_id = code_id;
    code_bundle.labels = {"AUTO_UPDATE"};
    // Hash and size are computed from the bytes passed in, not read from the address. The caller
    // must pass the bytes that the address will really lead to, unless it wants a mismatch.
    code_bundle.data = BundleData{"code_bundle", Sha256Hex(code), code.size()};
    LocationData ui_bundle;
    ui_bundle.primary_key = "ui_bundle";
    ui_bundle.internal_id = ui_id;
    ui_bundle.labels = {"AUTO_UPDATE"};
    ui_bundle.data = BundleData{"ui_bundle", Sha256Hex(ui), ui.size()};
    // Replaces the whole list, so it has to come before the calls that append assets.
    data.locations = {code_bundle, ui_bundle};
    // Uses the key as the internal id too, so each asset is asked for by the name it has in its
    // bundle. The one dependency names the bundle by its primary key.
    auto asset = [&](const std::string& key, const std::string& bundle) {
      LocationData location;
      location.primary_key = key;
      location.internal_id = key;
      location.provider = ProviderKind::kAsset;
      location.dependencies = {bundle};
      data.locations.push_back(location);
    };
    for (int i = 0; i < 8; ++i) asset("AOTDataFile" + std::to_string(i), "code_bundle");
    asset("GameDataFile", "code_bundle");
    asset("UI_EM_Update", "ui_bundle");
    asset("ui_note", "ui_bundle");
    return data;
  }

  static ContentSettings Settings() {
    ContentSettings settings;
    settings.main_catalog =
        MainCatalogSettings{"Kestrel", "catalog_Kestrel.json", "catalog_Kestrel.hash",
                            "{AddressableInfo.BaseUrl}/catalog_Kestrel.json",
                            "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash"};
    // Applies when BaseUrl is unset or empty. The ".invalid" domain is reserved and does not
    // resolve, so a request made by mistake cannot reach a real server.
    settings.placeholder_defaults["AddressableInfo.BaseUrl"] = "http://default.invalid/Kestrel";
    return settings;
  }

  // Shipped content: settings, the catalog pair, both bundles among the shipped bundles with
  // relative addresses.
  void WriteShipped() {
    // The bytes are stored first because both the files and the catalog's hashes are made from
    // them.
    code_ = CodeBundle();
    ui_ = UiBundle();
    engine::file::WriteAllBytes(Shipped() + "/BuiltinBundles/code_bundle", code_);
    engine::file::WriteAllBytes(Shipped() + "/BuiltinBundles/ui_bundle", ui_);
    WriteShippedCatalog(
        MainCatalog(code_, ui_, "BuiltinBundles/code_bundle", "BuiltinBundles/ui_bundle"));
  }
  // Leaves the bundle files alone, so a test can call it after WriteShipped() to swap just the
  // catalog. It must do so before the system initialises, as the catalog is read then.
  void WriteShippedCatalog(const CatalogData& data) {
    WriteContentSettingsFile(Settings(), Shipped() + "/content_settings.json");
    WriteCatalogFiles(data, Shipped() + "/catalog_Kestrel.json",
                      Shipped() + "/catalog_Kestrel.hash");
  }

  const std::vector<std::uint8_t>& code() const { return code_; }
  const std::vector<std::uint8_t>& ui() const { return ui_; }

  // Runs what the system posted for the next frame; answers how many items ran.
  int Frame() { return dispatcher.RunPending(); }

  // Public because tests pass its address to the system, so the tree has to outlive that system.
  engine::Dispatcher dispatcher;

 private:
  std::filesystem::path root_;
  std::vector<std::uint8_t> code_;
  std::vector<std::uint8_t> ui_;
};

}  // namespace brenvik::catalog::testing
