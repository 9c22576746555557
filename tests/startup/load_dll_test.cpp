// Copyright 2026 The Brenvik Authors.
#include "startup/load_dll.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/playfab_manager.h"
#include "core/zip_utility.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/log.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/engine_log_bindings.h"
#include "platform/runtime/metadata_image.h"
#include "platform/runtime/runtime.h"
#include "startup/startup_services.h"

namespace {

using brenvik::catalog::TextAsset;
using brenvik::engine::LogLevel;

// A throw-away key and IV for the packer (Base64 of 32 and 16 bytes).
constexpr const char* kTestKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kTestIv = "oKGio6SlpqeoqaqrrK2urw==";

constexpr const char* kGameSource = R"(
local App = {}
function App.Main()
  Probe.Mark("Main")
  Log.Info("game started")
end
return { ["HotFix.App"] = App }
)";

// Copies the characters without a terminating zero, so the result is exactly as long as the text.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The index goes into both names, so a test can tell which blob was registered: 3 gives
// "Library3.dll" exporting "Export3". The check is EXPECT because ASSERT returns void and does not
// compile in a function that returns a value.
std::vector<std::uint8_t> MetadataBlob(int index) {
  brenvik::runtime::MetadataImage image;
  image.library_name = "Library" + std::to_string(index) + ".dll";
  image.exports = {"Export" + std::to_string(index)};
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(brenvik::runtime::WriteMetadataImage(image, &bytes),
            brenvik::runtime::MetadataResult::kOk);
  return bytes;
}

// Compiles first, then packs. The packer's key and IV must already be in BuildSettings, so call
// this from SetUp onwards and not from a static initializer. The chunk name "game.lua" shows up
// again in Lua error messages.
std::vector<std::uint8_t> PackedModule(const std::string& source) {
  return ZipUtility::CompressBytes2(brenvik::runtime::CompileModuleSource(source, "game.lua"));
}

// One shared record of what happened, in order: asset loads and releases, start-up events,
// and the game module's own marks.
struct Journal {
  // Add appends to both vectors, so entry i of one belongs to entry i of the other.
  std::vector<std::string> events;
  // The runtime's registered-metadata count when each event happened.
  std::vector<std::size_t> metadata_counts;
  // Borrowed, and set by the fixture. While it is null, Add records a count of 0.
  brenvik::runtime::Runtime* runtime = nullptr;

  void Add(std::string event) {
    events.push_back(std::move(event));
    metadata_counts.push_back(runtime != nullptr ? runtime->MetadataCount() : 0);
  }
};

class FakeAssets : public brenvik::startup::StartupAssets {
 public:
  explicit FakeAssets(Journal& journal) : journal_(journal) {}

  // Stores a new object under the key instead of editing the old one, so an asset handed out
  // earlier keeps its bytes.
  void Set(const std::string& key, std::vector<std::uint8_t> bytes) {
    auto asset = std::make_shared<TextAsset>();
    asset->name = key;
    asset->bytes = std::move(bytes);
    assets_[key] = std::move(asset);
  }
  // Removing a key that is not there does nothing.
  void Remove(const std::string& key) { assets_.erase(key); }

  Load LoadTextAssetSync(const std::string& key) override {
    // Recorded before the lookup, so a load that fails still leaves its event. The missing blob
    // case relies on this.
    journal_.Add("load " + key);
    Load load;
    auto it = assets_.find(key);
    if (it == assets_.end()) {
      load.error = "no location for key";
      return load;
    }
    load.asset = it->second;
    // The key is captured by value because the caller's string may be gone when the handle is
    // released. The captured this means the callback must run while the fake is alive.
    load.release_handle = [this, key] { journal_.Add("release handle " + key); };
    return load;
  }
  // Records the call and frees nothing: the map still holds its own reference. A null asset is
  // journalled as "null" instead of being dereferenced.
  void ReleaseAsset(const std::shared_ptr<const TextAsset>& asset) override {
    journal_.Add("release asset " + (asset ? asset->name : std::string("null")));
  }

 private:
  Journal& journal_;
  std::map<std::string, std::shared_ptr<const TextAsset>> assets_;
};

class FakeBackend : public brenvik::startup::StartupBackend {
 public:
  explicit FakeBackend(Journal& journal) : journal_(journal) {}
  // Neither callback is called, so a login here stays pending.
  void Login(Action, ErrorAction) override { journal_.Add("login"); }
  void TrackLoadEvent(const std::string& subEventName) override {
    journal_.Add("event " + subEventName);
  }

 private:
  Journal& journal_;
};

class LoadDllTest : public ::testing::Test {
 protected:
  // Runs before each test, and again by hand for each case of the failure test, so it must restore
  // everything a case may have replaced or removed.
  void SetUp() override {
    brenvik::engine::BuildSettings::Set("ZipUtility.key", kTestKey);
    brenvik::engine::BuildSettings::Set("ZipUtility.iv", kTestIv);
    // Comes after the two Set calls so that the packer works with the keys just set, which
    // PackedModule needs further down.
    ZipUtility::ResetKeysForTesting();
    journal_.runtime = &runtime_;
    brenvik::runtime::RegisterEngineLogBindings(runtime_.GetBindings());
    // The binding captures the fixture. It is what lets the module's Main write into the same
    // ordered journal as the asset loads.
    runtime_.GetBindings().Register("Probe", "Mark", [this](const brenvik::runtime::Arguments& a) {
      journal_.Add("module " + a[0].AsString());
      return brenvik::runtime::Value();
    });
    LoadDll::SetRuntime(&runtime_);
    LoadDll::SetAssetsForTesting(&assets_);
    LoadDll::SetBackendForTesting(&backend_);
    // A static that outlives the fixture, so blobs kept by an earlier test would otherwise still
    // be visible.
    LoadDll::aotDllBytes.reset();
    for (int i = 0; i < 8; ++i) assets_.Set("AOTDataFile" + std::to_string(i), MetadataBlob(i));
    assets_.Set("GameDataFile", PackedModule(kGameSource));
    // Created last, once the runtime, assets and backend it uses through statics are in place.
    loader_ = brenvik::engine::GameObject::Create("LoadDll")->AddComponent<LoadDll>();
    loader_->SetOnFinished([this](const LoadDll::LoadResult& r) { results_.push_back(r); });
  }
  // These statics point at fixture members, and TearDown runs before those members are destroyed,
  // so no pointer to them is left for the next test.
  void TearDown() override {
    LoadDll::SetRuntime(nullptr);
    LoadDll::SetAssetsForTesting(nullptr);
    LoadDll::SetBackendForTesting(nullptr);
    brenvik::engine::BuildSettings::Clear();
    ZipUtility::ResetKeysForTesting();
  }

  // StartLoad, then the frames that run it.
  void LoadAndRun() {
    // The first frame after creation goes to the component's Start, and the second runs the update
    // that takes the queued load.
    loader_->StartLoad();
    engine_.StepFrame(0.016);
    engine_.StepFrame(0.016);
  }

  brenvik::engine::Engine engine_;
  brenvik::engine::ScopedLogCapture log_;
  // Declared before the two fakes because they bind references to it: members are built in
  // declaration order and destroyed in reverse.
  Journal journal_;
  brenvik::runtime::Runtime runtime_;
  FakeAssets assets_{journal_};
  FakeBackend backend_{journal_};
  LoadDll* loader_ = nullptr;
  // Gets one entry per finished load, whether it succeeded or failed.
  std::vector<LoadDll::LoadResult> results_;
};

TEST_F(LoadDllTest, StartLoadQueuesTheLoadForTheNextUpdate) {
  engine_.StepFrame(0.016);  // Start has run: the next frame updates
  loader_->StartLoad();
  EXPECT_TRUE(journal_.events.empty()) << "StartLoad itself loads nothing";
  engine_.StepFrame(0.016);
  EXPECT_FALSE(journal_.events.empty());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].main_returned) << results_[0].error;
}

// The whole order: the eight blobs by index, all registered before the first release, the
// module after the releases, its handle released, then the event, then Main.
TEST_F(LoadDllTest, LoadsRegistersReleasesThenEntersInOrder) {
  LoadAndRun();
  const std::vector<std::string> expected = {
      "load AOTDataFile0",          "load AOTDataFile1",
      "load AOTDataFile2",          "load AOTDataFile3",
      "load AOTDataFile4",          "load AOTDataFile5",
      "load AOTDataFile6",          "load AOTDataFile7",
      "release asset AOTDataFile0", "release asset AOTDataFile1",
      "release asset AOTDataFile2", "release asset AOTDataFile3",
      "release asset AOTDataFile4", "release asset AOTDataFile5",
      "release asset AOTDataFile6", "release asset AOTDataFile7",
      "load GameDataFile",          "release handle GameDataFile",
      "event LoadGameDll",          "module Main",
  };
  EXPECT_EQ(journal_.events, expected);
  // Nothing registered while loading; all eight before the first release.
  EXPECT_EQ(journal_.metadata_counts[7], 0u);
  // Events 0 to 7 are the blob loads, 8 to 15 the releases, 16 to 19 the module load, its handle,
  // the event and Main. A count of 0 at index 7 and 8 at index 8 therefore places all registration
  // between the last load and the first release.
  EXPECT_EQ(journal_.metadata_counts[8], 8u);
  ASSERT_NE(runtime_.FindMetadata("Library3.dll"), nullptr);
  EXPECT_EQ(runtime_.FindMetadata("Library3.dll")->exports.count("Export3"), 1u);

  // Texts without a level returns lines of every level, so this also rules out extra messages.
  EXPECT_EQ(log_->Texts(), (std::vector<std::string>{"dll加载成功", "game started"}));
  EXPECT_TRUE(log_->Contains(LogLevel::kWarning, "dll加载成功"));
  ASSERT_TRUE(LoadDll::aotDllBytes.has_value());
  ASSERT_EQ(LoadDll::aotDllBytes->size(), 8u);
  EXPECT_EQ((*LoadDll::aotDllBytes)[5]->name, "AOTDataFile5") << "kept after the release";
  EXPECT_NE(loader_->GameModuleForTesting(), nullptr);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].main_returned);
}

// Blob 3 is replaced by plain text, leaving 8 - 1 = 7 registered. Finding Library7 shows that the
// loop went on past the refused one.
TEST_F(LoadDllTest, RefusedBlobIsNeitherFatalNorLogged) {
  assets_.Set("AOTDataFile3", Bytes("not a metadata image"));
  LoadAndRun();
  EXPECT_EQ(runtime_.MetadataCount(), 7u);
  EXPECT_EQ(runtime_.FindMetadata("Library3.dll"), nullptr);
  EXPECT_NE(runtime_.FindMetadata("Library7.dll"), nullptr);
  EXPECT_EQ(log_->Texts(), (std::vector<std::string>{"dll加载成功", "game started"}));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].main_returned);
}

// Every failure ends the load at its step with one error line and runs nothing after it.
TEST_F(LoadDllTest, FailuresEndTheLoadWithOneErrorLine) {
  struct Case {
    const char* name;
    std::optional<std::string> blob5;                 // replaces "AOTDataFile5"; "" removes it
    std::optional<std::vector<std::uint8_t>> module;  // replaces "GameDataFile"
    bool remove_module;
    std::string error_line;  // the start of the one error line
    bool loaded;             // the module loaded: the event and "dll加载成功" follow
  };
  const std::vector<Case> cases = {
      {"missing blob", "", std::nullopt, false,
       "LoadDll: the game module was not loaded: \"AOTDataFile5\" could not be loaded: no "
       "location for key",
       false},
      {"missing module", std::nullopt, std::nullopt, true,
       "LoadDll: the game module was not loaded: \"GameDataFile\" could not be loaded: no "
       "location for key",
       false},
      {"not packed", std::nullopt, brenvik::runtime::CompileModuleSource(kGameSource, "game.lua"),
       false,
       "LoadDll: the game module was not loaded: \"GameDataFile\" could not be unpacked: ", false},
      {"packed text chunk", std::nullopt, ZipUtility::CompressBytes2(Bytes(kGameSource)), false,
       "LoadDll: the game module was not loaded: ", false},
      {"no HotFix.App", std::nullopt,
       PackedModule("return { ['HotFix.Other'] = { Main = function() end } }"), false,
       "LoadDll: the game module has no type \"HotFix.App\"", true},
      {"no Main", std::nullopt, PackedModule("return { ['HotFix.App'] = { Main = 3 } }"), false,
       "LoadDll: the type \"HotFix.App\" has no public method \"Main\"", true},
      {"Main raises", std::nullopt,
       PackedModule("return { ['HotFix.App'] = { Main = function() error('boom') end } }"), false,
       "LoadDll: HotFix.App.Main raised an error: ", true},
      {"chunk never returns", std::nullopt, PackedModule("while true do end"), false,
       "LoadDll: the game module was not loaded: cannot load module 'GameDataFile': error while "
       "running the chunk: game.lua:1: stopped: the call did not return within 200 ms",
       false},
      {"Main never returns", std::nullopt,
       PackedModule("return { ['HotFix.App'] = { Main = function() while true do end end } }"),
       false,
       "LoadDll: HotFix.App.Main raised an error: game.lua:1: stopped: the call did not return "
       "within 200 ms",
       true},
  };
  // Low enough for the modules that never return to be stopped quickly.
  runtime_.SetCallTimeLimit(std::chrono::milliseconds(200));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    journal_.events.clear();
    log_->Clear();
    results_.clear();
    if (c.blob5) assets_.Remove("AOTDataFile5");
    if (c.remove_module) assets_.Remove("GameDataFile");
    if (c.module) assets_.Set("GameDataFile", *c.module);

    LoadAndRun();

    const auto errors = log_->Texts(LogLevel::kError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(c.error_line, 0), 0u) << errors[0];
    EXPECT_EQ(log_->Contains(LogLevel::kWarning, "dll加载成功"), c.loaded);
    const bool event = std::find(journal_.events.begin(), journal_.events.end(),
                                 "event LoadGameDll") != journal_.events.end();
    EXPECT_EQ(event, c.loaded);
    EXPECT_EQ(std::count(journal_.events.begin(), journal_.events.end(), "module Main"), 0);
    EXPECT_FALSE(log_->Contains("game started"));
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].main_returned);
    EXPECT_EQ(results_[0].error, errors[0]);
    if (c.blob5) {
      EXPECT_EQ(journal_.events.back(), "load AOTDataFile5") << "no later blob, no module";
    }
    brenvik::engine::Destroy(loader_->gameObject());
    engine_.StepFrame(0.016);
  }
}

TEST_F(LoadDllTest, MainErrorLineCarriesTheLuaMessage) {
  assets_.Set("GameDataFile",
              PackedModule("return { ['HotFix.App'] = { Main = function() error('boom') end } }"));
  LoadAndRun();
  const auto errors = log_->Texts(LogLevel::kError);
  ASSERT_EQ(errors.size(), 1u);
  // The source is a single line, so Lua's position prefix is "game.lua:1:" followed by the raised
  // text.
  EXPECT_EQ(errors[0].rfind("LoadDll: HotFix.App.Main raised an error: game.lua:1: boom", 0), 0u)
      << errors[0];
}

TEST_F(LoadDllTest, RunMainBeforeAnyLoadLogsOnlyDllNotLoaded) {
  // Called directly with no frame stepped, so no load has run and there is no module to enter.
  loader_->RunMain();
  EXPECT_EQ(log_->Texts(LogLevel::kError), std::vector<std::string>{"dll未加载"});
  EXPECT_EQ(log_->Texts().size(), 1u);
  EXPECT_TRUE(journal_.events.empty());
}

// The queue as specified: each StartLoad is one complete load, at most one per frame.
TEST_F(LoadDllTest, OneQueuedLoadPerFrame) {
  // Uses up the frame that runs Start, so each later frame can take a load.
  engine_.StepFrame(0.016);
  loader_->StartLoad();
  loader_->StartLoad();
  engine_.StepFrame(0.016);
  EXPECT_EQ(std::count(journal_.events.begin(), journal_.events.end(), "module Main"), 1);
  engine_.StepFrame(0.016);
  EXPECT_EQ(std::count(journal_.events.begin(), journal_.events.end(), "module Main"), 2);
  // The queue is empty by now, so this extra frame must leave the results at two.
  engine_.StepFrame(0.016);
  EXPECT_EQ(results_.size(), 2u);
}

}  // namespace
