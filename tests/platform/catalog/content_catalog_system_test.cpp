// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_catalog_system.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "platform/engine/log.h"
#include "platform/engine/prefab.h"
#include "platform/reflection/registry.h"

namespace brenvik::catalog::testing {

// This is the one definition of the static declared in the fixture header. The optional keeps "not
// set" apart from an empty text, and the remote base test covers both.
std::optional<std::string> AddressableInfo::BaseUrl;

namespace {

using engine::LogLevel;
using engine::ScopedLogCapture;
using reflection::Binding;

// The registration runs as the initialiser of this namespace-scope reference, so no test has to
// call it. The registry is given the address of BaseUrl, not its value, so what a test assigns
// later is what the system finds when it looks the name up.
const reflection::Type& kAddressableInfoType =
    reflection::Registry::Declare<AddressableInfo>("AddressableInfo", [](auto& type) {
      type.StaticField("BaseUrl", &AddressableInfo::BaseUrl, reflection::Access::kPublic);
    });

// Copies byte for byte, zero bytes included, so a comparison with the result also checks the
// length.
std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Each test gets a fresh content tree with the shipped files already written, then starts its own
// system through Start() or StartAndInitialize(). The system is a local of the test body, so it is
// destroyed before the tree, whose folders and dispatcher it was given.
class CatalogSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(&kAddressableInfoType, nullptr);
    // BaseUrl belongs to the whole process. Starting from nullopt makes the default in the
    // settings apply unless the test sets a base of its own.
    AddressableInfo::BaseUrl.reset();
    tree_.WriteShipped();
  }
  // Runs even when a fatal assertion ended the test body early, so a base set by one test does not
  // reach the next.
  void TearDown() override { AddressableInfo::BaseUrl.reset(); }

  // Builds the system without initialising it. The constructor throws while another system is
  // alive, so a test must destroy the old one before it calls this again. The options name no HTTP
  // client, which the remote address tests rely on.
  std::unique_ptr<ContentCatalogSystem> Start() {
    ContentCatalogSystem::Options options;
    options.shipped_folder = tree_.Shipped();
    options.data_folder = tree_.Data();
    options.dispatcher = &tree_.dispatcher;
    return std::make_unique<ContentCatalogSystem>(options);
  }
  std::unique_ptr<ContentCatalogSystem> StartAndInitialize() {
    auto system = Start();
    // Initialize is static and acts on the running instance, so Start() has to come first. The
    // result can be read at once, without a frame.
    auto init = ContentCatalogSystem::Initialize();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one. A test therefore goes on after a failed start.
    EXPECT_EQ(init.Status(), AsyncOperationStatus::kSucceeded) << init.Error();
    return system;
  }

  ContentTree tree_;
};

// ---- Initialisation ----

TEST_F(CatalogSystemTest, InitializeAnswersOnceAtTheNextFrame) {
  auto system = Start();
  auto init = ContentCatalogSystem::Initialize();
  int calls = 0;
  // The operation is already done when the handler is added. The handler still has to wait for the
  // dispatcher, so the caller can finish its own set-up before it is called.
  init.OnCompleted([&](AsyncOperationHandle<Empty> h) {
    ++calls;
    EXPECT_EQ(h.Status(), AsyncOperationStatus::kSucceeded);
  });
  EXPECT_TRUE(init.IsDone());
  EXPECT_EQ(calls, 0) << "a handler never runs inside the call that registers it";
  tree_.Frame();
  EXPECT_EQ(calls, 1);
  // A second frame shows that the handler was dropped after its one call and is not posted again.
  tree_.Frame();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(system->LoadedCatalogsForTesting().size(), 1u);
  EXPECT_EQ(system->LoadedCatalogsForTesting()[0]->Path(),
            tree_.Shipped() + "/catalog_Kestrel.json");
}

TEST_F(CatalogSystemTest, InitializePrefersTheCachedPairAndFallsBackWhenItIsDamaged) {
  // A cached catalog that knows one key more than the shipped one.
  CatalogData cached = ContentTree::MainCatalog(
      tree_.code(), tree_.ui(), "BuiltinBundles/code_bundle", "BuiltinBundles/ui_bundle");
  // The key "only_cached" leads to the asset "ui_note" in the shipped bundle: the primary key is
  // what callers ask for, the internal id is the name inside the bundle. As the shipped catalog
  // lacks this key, loading it proves that the cached catalog is in use.
  LocationData extra;
  extra.primary_key = "only_cached";
  extra.internal_id = "ui_note";
  extra.provider = ProviderKind::kAsset;
  extra.dependencies = {"ui_bundle"};
  cached.locations.push_back(extra);
  engine::file::CreateDirectories(tree_.CacheFolder());
  WriteCatalogFiles(cached, tree_.CacheFolder() + "/catalog_Kestrel.json",
                    tree_.CacheFolder() + "/catalog_Kestrel.hash");
  {
    // The inner block ends this system's life before the next one starts, because two may not
    // exist at once. The cached files are changed between the blocks, and each new system looks at
    // them afresh.
    auto system = StartAndInitialize();
    EXPECT_EQ(system->LoadedCatalogsForTesting()[0]->Path(),
              tree_.CacheFolder() + "/catalog_Kestrel.json");
    EXPECT_EQ(ContentCatalogSystem::LoadTextAsset("only_cached").Status(),
              AsyncOperationStatus::kSucceeded);
  }
  // The cached catalog without its hash file is not a pair: the shipped one is used.
  engine::file::Remove(tree_.CacheFolder() + "/catalog_Kestrel.hash");
  {
    auto system = StartAndInitialize();
    EXPECT_EQ(system->LoadedCatalogsForTesting()[0]->Path(),
              tree_.Shipped() + "/catalog_Kestrel.json");
  }
  // A damaged cached catalog: a warning, and the shipped one.
  engine::file::WriteAllText(tree_.CacheFolder() + "/catalog_Kestrel.hash", std::string(64, 'a'));
  engine::file::WriteAllText(tree_.CacheFolder() + "/catalog_Kestrel.json", "{\"format\": ");
  // The capture must begin before the system starts, since the fallback is logged during
  // initialisation. Exactly one warning is expected, not one for each file of the pair.
  ScopedLogCapture log;
  auto system = StartAndInitialize();
  EXPECT_EQ(system->LoadedCatalogsForTesting()[0]->Path(),
            tree_.Shipped() + "/catalog_Kestrel.json");
  EXPECT_EQ(log->Texts(LogLevel::kWarning).size(), 1u);
}

TEST_F(CatalogSystemTest, InitializeFailsWithAReasonWhenNothingCanBeLoaded) {
  struct Case {
    const char* name;
    // Starts with a slash so that it can be appended to the folder. The check on the error text
    // drops that slash with substr(1) and looks for the bare file name, such as
    // "content_settings.json".
    const char* remove;
  } cases[] = {
      {"no settings", "/content_settings.json"},
      {"no catalog", "/catalog_Kestrel.json"},
  };
  for (const Case& c : cases) {
    // Each case removes a file, so each gets a tree of its own and the fixture's tree_ stays
    // untouched. The system is declared after the tree and so is destroyed first, and it is gone
    // before the next round builds another.
    ContentTree tree;
    tree.WriteShipped();
    engine::file::Remove(tree.Shipped() + c.remove);
    ContentCatalogSystem::Options options;
    options.shipped_folder = tree.Shipped();
    options.data_folder = tree.Data();
    options.dispatcher = &tree.dispatcher;
    ContentCatalogSystem system(options);
    ScopedLogCapture log;
    auto init = ContentCatalogSystem::Initialize();
    bool called = false;
    // Becomes true only if the handler ran and saw a failure, so one flag checks both. A failed
    // initialisation answers through the dispatcher just as a successful one does.
    init.OnCompleted([&](auto h) { called = h.Status() == AsyncOperationStatus::kFailed; });
    tree.Frame();
    EXPECT_TRUE(called) << c.name;
    EXPECT_NE(init.Error().find(std::string(c.remove).substr(1)), std::string::npos)
        << c.name << ": " << init.Error();
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u) << c.name;
    EXPECT_TRUE(system.LoadedCatalogsForTesting().empty()) << c.name;
  }
}

// The remote base comes from the static text registered as "AddressableInfo.BaseUrl" when the
// system initialises, else from the settings; the content updater reads the hash location back
// through the registered member names.
TEST_F(CatalogSystemTest, RemoteBaseIsTakenByNameWhenTheSystemInitialises) {
  // The second and third cases expect the same address: an empty base counts as not set, and the
  // default from the settings is used. Otherwise the third would expand to
  // "/catalog_Kestrel.hash", with no host.
  struct Case {
    std::optional<std::string> base_url;
    std::string expected;
  } cases[] = {
      {std::string("http://127.0.0.1:9/Kestrel"),
       "http://127.0.0.1:9/Kestrel/catalog_Kestrel.hash"},
      {std::nullopt, "http://default.invalid/Kestrel/catalog_Kestrel.hash"},
      {std::string(""), "http://default.invalid/Kestrel/catalog_Kestrel.hash"},
  };
  for (const Case& c : cases) {
    AddressableInfo::BaseUrl = c.base_url;
    auto system = StartAndInitialize();
    // The checks below still expect the address made from c.base_url, which shows that a later
    // change does not reach a system that is already initialised.
    AddressableInfo::BaseUrl = "http://changed.later/";  // read once, at initialisation

    // From here the test uses only registered names and binding flags, no C++ accessors. Renaming
    // one of these members, or changing whether it is public or static, breaks readers that find
    // it by name even though the C++ code still compiles.
    const reflection::Type* type = reflection::Registry::FindByName("ContentCatalogSystem");
    ASSERT_NE(type, nullptr);
    const reflection::Member* instance =
        type->FindField("s_RunningInstance", Binding::kStatic | Binding::kNonPublic);
    ASSERT_NE(instance, nullptr);
    // A static field has no object to read from, so an empty reference is passed. The instance
    // field below needs the running system as its target.
    reflection::Value running = instance->GetValue(reflection::ObjectRef());
    ASSERT_NE(running.AsObject(), nullptr);
    const reflection::Member* list =
        type->FindField("m_LoadedCatalogs", Binding::kInstance | Binding::kNonPublic);
    reflection::Value catalogs = list->GetValue(*running.AsObject());
    ASSERT_NE(catalogs.AsList(), nullptr);
    ASSERT_EQ(catalogs.AsList()->size(), 1u);
    const reflection::ObjectRef* entry = (*catalogs.AsList())[0].AsObject();
    ASSERT_NE(entry, nullptr);
    const reflection::Member* hash =
        entry->GetType()->FindProperty("HashLocation", Binding::kInstance | Binding::kPublic);
    ASSERT_NE(hash, nullptr);
    reflection::Value location = hash->GetValue(*entry);
    ASSERT_NE(location.AsObject(), nullptr);
    const reflection::Type* location_type = location.AsObject()->GetType();
    // The location's own type is asked for its fields, taken from the object at run time. The name
    // tells the hash location from the catalog location, and the internal id holds the address
    // with the placeholder already replaced.
    reflection::Value name =
        location_type->FindField("m_Name", Binding::kInstance | Binding::kNonPublic)
            ->GetValue(*location.AsObject());
    reflection::Value address =
        location_type->FindField("m_InternalId", Binding::kInstance | Binding::kNonPublic)
            ->GetValue(*location.AsObject());
    ASSERT_NE(name.AsText(), nullptr);
    EXPECT_EQ(*name.AsText(), "MainCatalogRemoteHash");
    ASSERT_NE(address.AsText(), nullptr);
    EXPECT_EQ(*address.AsText(), c.expected);
  }
  AddressableInfo::BaseUrl.reset();
  // Start() alone is enough here: the running instance is set by the constructor and cleared by
  // the destructor, whether or not Initialize was called.
  auto system = Start();
  system.reset();
  const reflection::Member* instance =
      reflection::Registry::FindByName("ContentCatalogSystem")
          ->FindField("s_RunningInstance", Binding::kStatic | Binding::kNonPublic);
  EXPECT_TRUE(instance->GetValue(reflection::ObjectRef()).IsNone())
      << "a destroyed system is no longer the running instance";
}

// ---- Loads ----

TEST_F(CatalogSystemTest, LoadsEveryTextAssetTheCodeLoaderAsksFor) {
  auto system = StartAndInitialize();
  // The eight names match what CodeBundle() packs, AOTDataFile0 to AOTDataFile7. Comparing each
  // text with BlobText(i) would catch a load that answers with a neighbour's bytes.
  for (int i = 0; i < 8; ++i) {
    auto load = ContentCatalogSystem::LoadTextAsset("AOTDataFile" + std::to_string(i));
    const auto& asset = load.WaitForCompletion();
    ASSERT_NE(asset, nullptr) << i << ": " << load.Error();
    EXPECT_EQ(Text(asset->bytes), BlobText(i));
    EXPECT_EQ(asset->name, "AOTDataFile" + std::to_string(i));
  }
  auto module = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  ASSERT_NE(module.WaitForCompletion(), nullptr);
  EXPECT_EQ(Text(module.Result()->bytes), "packed module");
}

TEST_F(CatalogSystemTest, LoadsThePromptPrefabSynchronously) {
  auto system = StartAndInitialize();
  auto load = ContentCatalogSystem::LoadPrefab("UI_EM_Update");
  // Waiting gives the finished prefab with no call to Frame(). Only completion handlers depend on
  // the dispatcher, so a caller may load a prefab before the frame loop runs.
  std::shared_ptr<const engine::Prefab> prefab = load.WaitForCompletion();
  ASSERT_NE(prefab, nullptr) << load.Error();
  EXPECT_EQ(prefab->document().at("name"), "UI_EM_Update");
}

TEST_F(CatalogSystemTest, FailedLoadsAnswerFailedWithAReasonAndALogLine) {
  auto system = StartAndInitialize();
  // The first two cases fail at the key lookup. The last two find their key and fail because the
  // asset is of the other kind, so the kind asked for must match the kind stored in the bundle.
  struct Case {
    const char* key;
    bool prefab;
    const char* reason;
  } cases[] = {
      {"NoSuchKey", false, "no asset location has the key"},
      {"code_bundle", false, "no asset location has the key"},  // a bundle, not an asset
      {"UI_EM_Update", false, "is a prefab, not a text asset"},
      {"GameDataFile", true, "is a text asset, not a prefab"},
  };
  for (const Case& c : cases) {
    // A new capture in each round lets the count below start from zero, so exactly one error line
    // belongs to each failed load.
    ScopedLogCapture log;
    std::string error;
    bool null_result = false;
    if (c.prefab) {
      auto load = ContentCatalogSystem::LoadPrefab(c.key);
      null_result = load.WaitForCompletion() == nullptr;
      error = load.Error();
      EXPECT_EQ(load.Status(), AsyncOperationStatus::kFailed) << c.key;
    } else {
      auto load = ContentCatalogSystem::LoadTextAsset(c.key);
      null_result = load.WaitForCompletion() == nullptr;
      error = load.Error();
      EXPECT_EQ(load.Status(), AsyncOperationStatus::kFailed) << c.key;
    }
    EXPECT_TRUE(null_result) << c.key;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.key << ": " << error;
    ASSERT_EQ(log->Texts(LogLevel::kError).size(), 1u) << c.key;
    // The log line is the handle's error behind a fixed prefix. A caller that logs the error again
    // would therefore report the same failure twice.
    EXPECT_EQ(log->Texts(LogLevel::kError)[0], "[Catalog] " + error) << c.key;
    EXPECT_EQ(system->OpenBundleCountForTesting(), 0u)
        << c.key << ": a failed load keeps nothing open";
  }
}

TEST_F(CatalogSystemTest, DamagedBundleIsAnErrorNeverACrash) {
  // The file is overwritten in place while the catalog keeps describing the good bundle. The
  // address stays valid and only the content is bad.
  const std::string path = tree_.Shipped() + "/BuiltinBundles/code_bundle";
  std::vector<std::uint8_t> good = tree_.code();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"bad magic", good},
      {"text", std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}},
  };
  // Only the first byte changes, so this bundle keeps its full length. That separates the check of
  // the header from the checks that the empty and truncated cases reach.
  cases[2].bytes[0] = 'X';
  for (const Case& c : cases) {
    // The system of the previous round is already destroyed, so the file is not replaced under an
    // open bundle.
    engine::file::WriteAllBytes(path, c.bytes);
    auto system = StartAndInitialize();
    // Opened after initialisation, so the single error counted below comes from the load. A
    // damaged bundle does not stop the system from starting; it is noticed only when an asset in
    // it is needed.
    ScopedLogCapture log;
    auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
    EXPECT_EQ(load.WaitForCompletion(), nullptr) << c.name;
    EXPECT_EQ(load.Status(), AsyncOperationStatus::kFailed) << c.name;
    EXPECT_NE(load.Error().find("code_bundle"), std::string::npos)
        << c.name << ": " << load.Error();
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u) << c.name;
    // The other bundle is unaffected.
    EXPECT_NE(ContentCatalogSystem::LoadTextAsset("ui_note").WaitForCompletion(), nullptr)
        << c.name;
  }
}

TEST_F(CatalogSystemTest, MissingBundleFileFailsTheLoad) {
  // The file is gone before the system starts, and initialisation is still expected to succeed.
  // Missing bundles show up at the first load that depends on them.
  engine::file::Remove(tree_.Shipped() + "/BuiltinBundles/ui_bundle");
  auto system = StartAndInitialize();
  auto load = ContentCatalogSystem::LoadPrefab("UI_EM_Update");
  EXPECT_EQ(load.WaitForCompletion(), nullptr);
  EXPECT_NE(load.Error().find("ui_bundle"), std::string::npos) << load.Error();
}

TEST_F(CatalogSystemTest, RelativeAddressMayNotLeaveTheShippedFolder) {
  // The file exists where "../outside_bundle" leads from the shipped folder, and the catalog
  // carries its true hash and size. Only the rule about the folder can make this load fail.
  engine::file::WriteAllBytes(tree_.Root() + "/outside_bundle", tree_.code());
  tree_.WriteShippedCatalog(ContentTree::MainCatalog(tree_.code(), tree_.ui(), "../outside_bundle",
                                                     "BuiltinBundles/ui_bundle"));
  auto system = StartAndInitialize();
  auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  EXPECT_EQ(load.WaitForCompletion(), nullptr);
  EXPECT_NE(load.Error().find("leaves the shipped content folder"), std::string::npos)
      << load.Error();
}

// An asset's internal identifier is its name in the bundle, not an address: braces in it are
// not placeholders.
TEST_F(CatalogSystemTest, AssetNamesAreNotExpanded) {
  BundleWriter writer;
  writer.Add("Icons/{big}", AssetKind::kTextAsset, std::string_view("icon"));
  const std::vector<std::uint8_t> bundle = writer.Build();
  engine::file::WriteAllBytes(tree_.Shipped() + "/BuiltinBundles/ui_bundle", bundle);
  // The catalog is built from the replacement bundle's bytes, so its hash and size fit the file.
  // It still lists UI_EM_Update and ui_note, which this bundle does not hold, so the test loads
  // only "icon".
  CatalogData data = ContentTree::MainCatalog(tree_.code(), bundle, "BuiltinBundles/code_bundle",
                                              "BuiltinBundles/ui_bundle");
  LocationData icon;
  icon.primary_key = "icon";
  icon.internal_id = "Icons/{big}";
  icon.provider = ProviderKind::kAsset;
  icon.dependencies = {"ui_bundle"};
  data.locations.push_back(icon);
  tree_.WriteShippedCatalog(data);
  auto system = StartAndInitialize();
  auto load = ContentCatalogSystem::LoadTextAsset("icon");
  ASSERT_NE(load.WaitForCompletion(), nullptr) << load.Error();
  EXPECT_EQ(Text(load.Result()->bytes), "icon");
}

// ---- The location hook ----

TEST_F(CatalogSystemTest, HookMapsAddressesAndSettingItReplacesTheOldOne) {
  // The catalog's addresses are remote; two other folders hold bundles of other contents.
  tree_.WriteShippedCatalog(ContentTree::MainCatalog(tree_.code(), tree_.ui(),
                                                     "{AddressableInfo.BaseUrl}/code_bundle",
                                                     "{AddressableInfo.BaseUrl}/ui_bundle"));
  // The module texts "module /a" and "module /b" show which folder a load was served from. These
  // bundles differ from the one the catalog describes, and the loads are still expected to
  // succeed, so a file chosen by the hook is not held to the catalog's hash.
  for (const char* folder : {"/a", "/b"}) {
    engine::file::CreateDirectories(tree_.Root() + folder);
    engine::file::WriteAllBytes(tree_.Root() + folder + "/code_bundle",
                                ContentTree::CodeBundle(std::string("module ") + folder));
  }
  auto system = StartAndInitialize();
  std::vector<std::string> seen;
  // The hook is called for bundles and assets alike. In this catalog only bundle entries carry
  // data, so that test picks them out. Asset entries must be returned unchanged, or the asset
  // would be looked up in the bundle under a wrong name.
  ContentCatalogSystem::SetInternalIdTransform([&](const ResourceLocation& location) {
    seen.push_back(location.PrimaryKey() + " " + location.InternalId());
    if (location.Data() != nullptr) return tree_.Root() + "/a/" + location.PrimaryKey();
    return location.InternalId();
  });
  auto first = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  ASSERT_NE(first.WaitForCompletion(), nullptr) << first.Error();
  EXPECT_EQ(Text(first.Result()->bytes), "module /a");
  // Fixes the order and the form of the calls: the bundle comes before the asset that needs it,
  // and the hook receives the address after its placeholder was replaced, here by the default
  // base.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"code_bundle http://default.invalid/Kestrel/code_bundle",
                                      "GameDataFile GameDataFile"}));
  ContentCatalogSystem::Release(first);

  // Only the first hook writes to this list, so it stays empty if that hook is really gone.
  seen.clear();
  ContentCatalogSystem::SetInternalIdTransform([&](const ResourceLocation& location) {
    if (location.Data() != nullptr) return tree_.Root() + "/b/" + location.PrimaryKey();
    return location.InternalId();
  });
  auto second = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  ASSERT_NE(second.WaitForCompletion(), nullptr) << second.Error();
  EXPECT_EQ(Text(second.Result()->bytes), "module /b");
  EXPECT_TRUE(seen.empty()) << "the replaced hook is not called any more";

  // Without a hook the remote address is used; nothing is cached and this system has no HTTP
  // client to fetch it with.
  ContentCatalogSystem::SetInternalIdTransform(nullptr);
  // The second load is still held at this point, yet this one must fail. An open bundle from
  // folder /b does not stand in for the remote address that now applies.
  auto third = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  EXPECT_EQ(third.WaitForCompletion(), nullptr);
  EXPECT_NE(third.Error().find("no HTTP client"), std::string::npos) << third.Error();

  // The return type is spelled out because a body that only throws would be deduced as void. The
  // exception must end up as a failed operation carrying its text, not leave LoadTextAsset.
  ContentCatalogSystem::SetInternalIdTransform(
      [](const ResourceLocation&) -> std::string { throw std::runtime_error("hook broke"); });
  auto fourth = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  EXPECT_EQ(fourth.WaitForCompletion(), nullptr);
  EXPECT_NE(fourth.Error().find("hook broke"), std::string::npos) << fourth.Error();
}

TEST_F(CatalogSystemTest, RemoteBundleIsServedFromTheBundleCacheWhenItsSizeMatches) {
  tree_.WriteShippedCatalog(ContentTree::MainCatalog(tree_.code(), tree_.ui(),
                                                     "{AddressableInfo.BaseUrl}/code_bundle",
                                                     "BuiltinBundles/ui_bundle"));
  // The cache layout is bundle name, then content hash, then a file named "__data". With the hash
  // in the path, two versions of one bundle can lie side by side.
  const std::string cached =
      tree_.BundleCache() + "/code_bundle/" + Sha256Hex(tree_.code()) + "/__data";
  engine::file::CreateDirectories(cached.substr(0, cached.rfind('/')));
  engine::file::WriteAllBytes(cached, tree_.code());
  // The address is remote and there is no HTTP client, so the load can succeed only through the
  // cached file.
  auto system = StartAndInitialize();
  auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  ASSERT_NE(load.WaitForCompletion(), nullptr) << load.Error();
  // Ends the only load of the bundle before its file is rewritten, so the second load has to go to
  // the disk again.
  ContentCatalogSystem::Release(load);

  // A cached file of another size than the catalog's is not used.
  std::vector<std::uint8_t> longer = tree_.code();
  // One extra byte is enough: a file of n + 1 bytes no longer fits the catalog's n. The load then
  // needs the remote address and fails for want of a client.
  longer.push_back(0);
  engine::file::WriteAllBytes(cached, longer);
  auto again = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  EXPECT_EQ(again.WaitForCompletion(), nullptr);
  EXPECT_EQ(again.Status(), AsyncOperationStatus::kFailed);
}

// ---- Release ----

TEST_F(CatalogSystemTest, ReleasingTheLastLoadClosesItsBundle) {
  auto system = StartAndInitialize();
  auto blob = ContentCatalogSystem::LoadTextAsset("AOTDataFile0");
  auto module = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  auto prompt = ContentCatalogSystem::LoadPrefab("UI_EM_Update");
  // Three loads but two bundles, because the blob and the module share one. Bundles are already
  // open when the load call returns, without a wait.
  EXPECT_EQ(system->OpenBundleCountForTesting(), 2u);

  // A second owner of the asset, taken before the release. Releasing ends the handle and its claim
  // on the bundle, while the shared pointer keeps the bytes readable.
  std::shared_ptr<const TextAsset> kept = blob.Result();
  ContentCatalogSystem::ReleaseAsset(kept);
  EXPECT_FALSE(blob.IsValid());
  EXPECT_EQ(blob.Result(), nullptr) << "a released handle drops its result";
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Text(kept->bytes), BlobText(0)) << "the asset itself lives while it is held";
  EXPECT_EQ(system->OpenBundleCountForTesting(), 2u) << "the module still uses the code bundle";

  ContentCatalogSystem::Release(module);
  EXPECT_EQ(system->OpenBundleCountForTesting(), 1u);
  // Repeated releases must not be counted. If either of these two calls were, the ui bundle could
  // close while the prompt still uses it.
  ContentCatalogSystem::Release(module);     // twice: nothing
  ContentCatalogSystem::ReleaseAsset(kept);  // already released: nothing
  EXPECT_EQ(system->OpenBundleCountForTesting(), 1u);

  ContentCatalogSystem::ReleaseAsset(prompt.Result());
  EXPECT_EQ(system->OpenBundleCountForTesting(), 0u);
  EXPECT_EQ(prompt.Status(), AsyncOperationStatus::kSucceeded) << "status stays readable";

  AsyncOperationHandle<Empty> none;
  ContentCatalogSystem::Release(none);  // a default handle: nothing
}

TEST_F(CatalogSystemTest, ReleaseAssetReleasesOneLoadAtATime) {
  auto system = StartAndInitialize();
  auto a = ContentCatalogSystem::LoadTextAsset("ui_note");
  auto b = ContentCatalogSystem::LoadTextAsset("ui_note");
  // Both loads ask for the same key, and the release must end just the one whose result was
  // passed. The other keeps the bundle open, so the count falls to zero only after the second
  // release.
  ContentCatalogSystem::ReleaseAsset(b.Result());
  EXPECT_TRUE(a.IsValid());
  EXPECT_FALSE(b.IsValid());
  EXPECT_EQ(system->OpenBundleCountForTesting(), 1u);
  ContentCatalogSystem::ReleaseAsset(a.Result());
  EXPECT_EQ(system->OpenBundleCountForTesting(), 0u);
}

// ---- Catalogs ----

TEST_F(CatalogSystemTest, ClearAndLoadACatalogFromALocalFile) {
  auto system = StartAndInitialize();
  // Without catalogs no key can be found, though the system is still running. Loads fail until
  // another catalog is added.
  ContentCatalogSystem::ClearLoadedCatalogs();
  EXPECT_EQ(ContentCatalogSystem::LoadTextAsset("GameDataFile").Status(),
            AsyncOperationStatus::kFailed);

  engine::file::CreateDirectories(tree_.CacheFolder());
  const std::string path = tree_.CacheFolder() + "/catalog_Kestrel.json";
  WriteCatalogFiles(ContentTree::MainCatalog(tree_.code(), tree_.ui(), "BuiltinBundles/code_bundle",
                                             "BuiltinBundles/ui_bundle"),
                    path, tree_.CacheFolder() + "/catalog_Kestrel.hash");
  // Only the path of the JSON file is passed. The catalog can be used for loads straight away,
  // with no second Initialize.
  auto load = ContentCatalogSystem::LoadContentCatalog(path);
  EXPECT_EQ(load.Status(), AsyncOperationStatus::kSucceeded) << load.Error();
  ASSERT_EQ(system->LoadedCatalogsForTesting().size(), 1u);
  EXPECT_EQ(system->LoadedCatalogsForTesting()[0]->Path(), path);
  EXPECT_NE(ContentCatalogSystem::LoadTextAsset("GameDataFile").WaitForCompletion(), nullptr);

  // The same catalog again replaces the loaded one instead of adding a second.
  EXPECT_EQ(ContentCatalogSystem::LoadContentCatalog(path).Status(),
            AsyncOperationStatus::kSucceeded);
  EXPECT_EQ(system->LoadedCatalogsForTesting().size(), 1u);

  // The catalog now fails although its path loaded twice before, so the file is read anew on each
  // call.
  engine::file::WriteAllText(path, "not a catalog");
  ScopedLogCapture log;
  auto bad = ContentCatalogSystem::LoadContentCatalog(path);
  EXPECT_EQ(bad.Status(), AsyncOperationStatus::kFailed);
  EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u);
  EXPECT_EQ(ContentCatalogSystem::LoadContentCatalog(tree_.Root() + "/missing.json").Status(),
            AsyncOperationStatus::kFailed);
}

TEST_F(CatalogSystemTest, FoldersAndRunningInstance) {
  EXPECT_EQ(ContentCatalogSystem::RunningInstance(), nullptr);
  // Calling this with no system is a mistake in the program, so it throws. Content problems, in
  // contrast, come back as a failed operation.
  EXPECT_THROW(ContentCatalogSystem::Initialize(), std::logic_error);
  auto system = Start();
  EXPECT_EQ(ContentCatalogSystem::RunningInstance(), system.get());
  // The second constructor must throw without disturbing the first system: the folder checks below
  // still get their answers from it.
  EXPECT_THROW(Start(), std::logic_error) << "one at a time";
  EXPECT_EQ(ContentCatalogSystem::RuntimePath(), tree_.Shipped());
  EXPECT_EQ(ContentCatalogSystem::CatalogCacheFolder(), tree_.Data() + "/catalog_cache");
  EXPECT_EQ(ContentCatalogSystem::BundleCacheFolder(), tree_.Data() + "/bundle_cache");
}

}  // namespace
}  // namespace brenvik::catalog::testing
