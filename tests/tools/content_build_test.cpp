// Copyright 2026 The Brenvik Authors.
// The content build: manifest rules, reproducible output, and an output that the catalog
// reader, the bundle reader, the packer and the code-module runtime accept as the start-up
// reads it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/zip_utility.h"
#include "platform/catalog/bundle_reader.h"
#include "platform/catalog/catalog_reader.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/catalog/content_hash.h"
#include "platform/catalog/content_settings.h"
#include "platform/codec/ed25519.h"
#include "platform/engine/log.h"
#include "platform/runtime/engine_log_bindings.h"
#include "platform/runtime/module.h"
#include "platform/runtime/runtime.h"
#include "tools/content_build/content_build.h"
#include "tools/content_build/content_manifest.h"
#include "tools/content_build/generated_bytes.h"

namespace brenvik::tools {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The sample app's packer settings: the packer keeps the key of its first use for the whole
// process, so every test of this binary packs with the same one.
constexpr const char* kSettingsJson = R"({
  "app": {"productName": "Brenvik", "version": "1.0.0"},
  "build": {
    "ZipUtility.key": "Vzp5UWtnuQKL6QB7eiAeuXW3dPDIzEWVWQCMv1vdjvc=",
    "ZipUtility.iv": "CRxU8Xn/zlkvqcfoz/DeAA=="
  }
})";

// Repeats the text that kModuleSource gives to Log.Info and to Screen.Show. The layout test
// compares both captured outputs with it, so the three texts have to change together.
constexpr const char* kModuleLine = "fixture module running";

// The returned table is what ties the names to the code: its key "HotFix.App" is the type that
// FindType looks up, and the function Main inside it is what FindMethod returns. Log and Screen
// are not defined here, so a test has to register both bindings before it invokes Main.
constexpr const char* kModuleSource = R"(local App = {}
function App.Main()
  Log.Info("fixture module running")
  Screen.Show("fixture module running")
end
return { ["HotFix.App"] = App }
)";

// The outermost value has to be a JSON object: the build refuses a prefab file that holds an
// array, as the "[1, 2]" row of RefusesBadSourcesAndWritesNothing shows.
constexpr const char* kPrefabJson =
    R"({"name": "UI_EM_Update", "components": [{"type": "UI_EM_Update", "fields": {}}]})";

// A small manifest shaped like the sample's: built-in code and UI, remote labelled content,
// one of it generated.
constexpr const char* kManifestJson = R"({
  "format": "brenvik.content-manifest", "formatVersion": 1,
  "catalogId": "Kestrel", "resVersion": 7,
  "groups": [
    {"name": "code", "mode": "builtin", "labels": [], "entries": [
      {"key": "GameDataFile", "kind": "module", "file": "game/app.lua"},
      {"key": "AOTDataFile", "kind": "metadata", "libraries": [
        "L0.dll", "L1.dll", "L2.dll", "L3.dll", "L4.dll", "L5.dll", "L6.dll", "L7.dll"]}]},
    {"name": "ui", "mode": "builtin", "entries": [
      {"key": "UI_EM_Update", "kind": "prefab", "file": "prefabs/UI_EM_Update.prefab.json"}]},
    {"name": "notes", "mode": "remote", "labels": ["AUTO_UPDATE"], "entries": [
      {"key": "Notes", "kind": "text", "file": "texts/notes.txt"}]},
    {"name": "art", "mode": "remote", "labels": ["AUTO_UPDATE", "Art"], "entries": [
      {"key": "Art", "kind": "generated", "size": 100003, "seed": 5}]}
  ]
})";

// Binary mode keeps the bytes as they lie on disk, which the hash and size comparisons need. A
// file that cannot be opened comes back as an empty vector, the same as an empty file.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes through ReadBytes, so nothing is trimmed: a final newline is part of the text, and the
// tests compare it, as with "7\n" for res_version.txt.
std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Parent folders are made first because an ofstream does not create them. Truncating lets a test
// overwrite a file that WriteSource already put there, and the stream closes on return, so the
// whole text is on disk before a build reads it.
void WriteText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every regular file below `root`, by relative path, with its bytes.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  // A folder that was never created counts as an empty tree; the iterator below would throw on it.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Keys leave out the root and use forward slashes, so the trees of two different output
      // folders can be compared key by key.
      files[fs::relative(entry.path(), root).generic_string()] = ReadBytes(entry.path());
    }
  }
  return files;
}

// Gives each test its own temporary folder with a valid source, a settings file and the path of an
// output folder side by side. Source and output are siblings because the build refuses either one
// inside the other. SetUp does not create out_, so a test can tell from its absence that a refused
// build wrote nothing.
class ContentBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place and creates the folder, so the pattern has to
    // be a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "content_build_test_XXXXXX").string();
    const char* dir = mkdtemp(pattern.data());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // root_.
    ASSERT_NE(dir, nullptr);
    root_ = dir;
    source_ = root_ / "source";
    out_ = root_ / "out";
    settings_ = root_ / "settings.json";
    WriteText(settings_, kSettingsJson);
    WriteSource(source_);
  }

  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, so a failed cleanup
    // does not turn into a test failure.
    fs::remove_all(root_, ignored);
  }

  // Takes the folder as a parameter so that tests can lay identical copies elsewhere. The three
  // paths below the manifest have to match the "file" fields of kManifestJson; the "Art" entry has
  // no file, as its bytes come from its size and seed.
  static void WriteSource(const fs::path& source) {
    WriteText(source / "manifest.json", kManifestJson);
    WriteText(source / "game/app.lua", kModuleSource);
    WriteText(source / "prefabs/UI_EM_Update.prefab.json", kPrefabJson);
    WriteText(source / "texts/notes.txt", "level notes\n");
  }

  // Fills in only the three paths a build needs. The other options, such as extra_seed,
  // res_version, app_folder and progress, keep their defaults until a test sets them on the
  // returned copy.
  ContentBuildOptions Options(const fs::path& source, const fs::path& out) const {
    ContentBuildOptions options;
    options.source_folder = source.string();
    options.output_folder = out.string();
    options.settings_file = settings_.string();
    return options;
  }
  ContentBuildOptions Options() const { return Options(source_, out_); }

  // The last folder is the "catalogId" of kManifestJson, and the same name is part of the catalog
  // file names the tests read, so a new id has to be changed in all of these places.
  fs::path Remote() const { return out_ / "remote" / "Kestrel"; }
  fs::path App() const { return out_ / "app"; }

  // The result refers into output.bundles, so the output has to outlive it. The group has to be
  // one that the built manifest names, such as "code", "ui", "notes" or "art".
  static const BuiltBundle& BundleOf(const ContentBuildOutput& output, const std::string& group) {
    auto found = std::find_if(output.bundles.begin(), output.bundles.end(),
                              [&](const BuiltBundle& b) { return b.group == group; });
    EXPECT_NE(found, output.bundles.end()) << group;
    return *found;
  }

  fs::path root_;
  fs::path source_;
  fs::path out_;
  fs::path settings_;
};

// ---- Manifest rules ----

struct ManifestCase {
  // Shown with a failure through SCOPED_TRACE. The loop also compares it with "not json" to pick
  // the one row whose message is checked by its start, so renaming that row changes how it is
  // checked.
  const char* name;
  std::string json;
  std::string message;  // the whole message of the bad-manifest status
};

// Wraps group text in a header that is valid by itself, so a refusal has to come from the groups.
// An empty argument yields "groups": [], which is the "no groups" row.
std::string WithGroups(const std::string& groups) {
  return R"({"format": "brenvik.content-manifest", "formatVersion": 1, "catalogId": "Kestrel",
             "resVersion": 1, "groups": [)" +
         groups + "]}";
}

std::string TextGroup(const std::string& name, const std::string& key, const std::string& file,
                      const std::string& mode = "builtin") {
  return R"({"name": ")" + name + R"(", "mode": ")" + mode + R"(", "entries": [{"key": ")" + key +
         R"(", "kind": "text", "file": ")" + file + R"("}]})";
}

// Pins the exact wording, because the message is how a content author finds the faulty place: the
// group and entry index, then the name in brackets where it is already known to be good. An unsafe
// group name is therefore reported under groups[0] alone.
TEST(ContentManifestTest, RefusesBadManifestsNamingThePlaceAndTheRule) {
  // Limits are tested one step past the edge: size 268435457 against a maximum of 268435456, and
  // resVersion 2147483648 against the signed 32-bit maximum of 2147483647. Several header rows
  // also have an empty "groups" array, yet expect the header's message, so the header rules have
  // to be checked before the groups. A metadata entry claims one key per library: "AOTDataFile"
  // with two libraries takes AOTDataFile0 and AOTDataFile1, and the second collides with the text
  // entry of that name.
  const std::vector<ManifestCase> cases = {
      {"not json", "{", "manifest.json: not valid JSON"},
      {"not an object", "[]", "manifest.json: the manifest must be a JSON object"},
      {"wrong format",
       R"({"format": "other", "formatVersion": 1, "catalogId": "K", "resVersion": 1, "groups": []})",
       "manifest.json: format: is \"other\", expected \"brenvik.content-manifest\""},
      {"unknown top field",
       R"({"format": "brenvik.content-manifest", "formatVersion": 1, "catalogId": "K",
           "resVersion": 1, "groups": [], "grups": []})",
       "manifest.json: unknown field \"grups\""},
      {"field twice",
       R"({"format": "brenvik.content-manifest", "formatVersion": 1, "catalogId": "K",
           "catalogId": "L", "resVersion": 1, "groups": []})",
       "manifest.json: the field \"catalogId\" appears twice in one object"},
      {"unsafe catalog id",
       R"({"format": "brenvik.content-manifest", "formatVersion": 1, "catalogId": "../K",
           "resVersion": 1, "groups": []})",
       "manifest.json: catalogId: \"../K\" is not a safe name (1 to 64 of A-Z, a-z, 0-9, \"_\" "
       "and \"-\")"},
      {"no groups", WithGroups(""), "manifest.json: groups: must be a non-empty array"},
      {"unsafe group name", WithGroups(TextGroup("../up", "A", "a.txt")),
       "manifest.json: groups[0]: name \"../up\" is not a safe name (1 to 64 of A-Z, a-z, 0-9, "
       "\"_\" and \"-\")"},
      {"group name with a separator", WithGroups(TextGroup("a/b", "A", "a.txt")),
       "manifest.json: groups[0]: name \"a/b\" is not a safe name (1 to 64 of A-Z, a-z, 0-9, "
       "\"_\" and \"-\")"},
      {"group twice", WithGroups(TextGroup("g", "A", "a.txt") + "," + TextGroup("g", "B", "b.txt")),
       "manifest.json: groups[1] (\"g\"): the group name is used twice"},
      {"unknown group mode", WithGroups(TextGroup("g", "A", "a.txt", "shipped")),
       "manifest.json: groups[0] (\"g\"): unknown mode \"shipped\" (expected \"builtin\" or "
       "\"remote\")"},
      {"file climbing out", WithGroups(TextGroup("g", "A", "../secret.txt")),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): file \"../secret.txt\" must be a "
       "relative path inside the source folder"},
      {"absolute file", WithGroups(TextGroup("g", "A", "/etc/passwd")),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): file \"/etc/passwd\" must be a "
       "relative path inside the source folder"},
      {"file through a middle dot-dot", WithGroups(TextGroup("g", "A", "texts/../../x")),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): file \"texts/../../x\" must be a "
       "relative path inside the source folder"},
      {"file with a backslash", WithGroups(TextGroup("g", "A", "texts\\\\a.txt")),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): file \"texts\\x5ca.txt\" must be a "
       "relative path inside the source folder"},
      {"duplicate key across groups",
       WithGroups(TextGroup("g", "A", "a.txt") + "," + TextGroup("h", "A", "b.txt")),
       "manifest.json: groups[1] (\"h\"): entries[0]: the key \"A\" is already used by "
       "groups[0] (\"g\"): entries[0]"},
      {"duplicate key through a metadata entry",
       WithGroups(TextGroup("g", "AOTDataFile1", "a.txt") +
                  R"(, {"name": "m", "mode": "builtin", "entries": [{"key": "AOTDataFile",
                       "kind": "metadata", "libraries": ["A.dll", "B.dll"]}]})"),
       "manifest.json: groups[1] (\"m\"): entries[0]: the key \"AOTDataFile1\" is already used "
       "by groups[0] (\"g\"): entries[0]"},
      {"unknown kind",
       WithGroups(R"({"name": "g", "mode": "remote", "entries": [{"key": "A", "kind": "image",
                     "file": "a.png"}]})"),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): unknown kind \"image\" (expected "
       "text, prefab, module, metadata or generated)"},
      {"generated without a size",
       WithGroups(R"({"name": "g", "mode": "remote", "entries": [{"key": "A",
                     "kind": "generated", "seed": 1}]})"),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): size is missing"},
      {"generated too big", WithGroups(R"({"name": "g", "mode": "remote", "entries": [{"key": "A",
                     "kind": "generated", "size": 268435457, "seed": 1}]})"),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): size must be 1 to 268435456 bytes"},
      {"field of another kind",
       WithGroups(R"({"name": "g", "mode": "remote", "entries": [{"key": "A",
                     "kind": "generated", "size": 1, "seed": 1, "file": "a.txt"}]})"),
       "manifest.json: groups[0] (\"g\"): entries[0] (\"A\"): unknown field \"file\""},
      {"resource version out of range",
       R"({"format": "brenvik.content-manifest", "formatVersion": 1, "catalogId": "K",
           "resVersion": 2147483648, "groups": []})",
       "manifest.json: resVersion: must fit in 32 bits (signed)"},
      {"label twice",
       WithGroups(R"({"name": "g", "mode": "remote", "labels": ["X", "X"], "entries": [
                     {"key": "A", "kind": "text", "file": "a.txt"}]})"),
       "manifest.json: groups[0] (\"g\"): a label is given twice"},
      {"empty group", WithGroups(R"({"name": "g", "mode": "remote", "entries": []})"),
       "manifest.json: groups[0] (\"g\"): entries must be a non-empty array (a group is one "
       "bundle)"},
      {"key with a control character", WithGroups(TextGroup("g", "A\\u0001", "a.txt")),
       "manifest.json: groups[0] (\"g\"): entries[0]: key \"A\\x01\" holds a control character"},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentManifestResult read = ReadContentManifest(c.json);
    EXPECT_EQ(read.status.code(), ContentBuildCode::kBadManifest);
    // Only the start is fixed for this row, so the wording that follows "not valid JSON" may
    // change without breaking the test.
    if (std::string_view(c.name) == "not json") {
      EXPECT_TRUE(read.status.message().starts_with(c.message)) << read.status.message();
    } else {
      EXPECT_EQ(read.status.message(), c.message);
    }
    // A refused manifest comes back without groups, even when the fault lies in the second group
    // and the first was good, so a caller cannot go on with half a manifest.
    EXPECT_TRUE(read.manifest.groups.empty());
  }
}

// Reads the same manifest that the build tests use, so a failure here explains failures there.
// Groups and entries keep the order of the JSON text, which is why index 0 is "code" and index 3
// is "art".
TEST(ContentManifestTest, ReadsGroupsEntriesAndExpandsMetadataKeys) {
  const ContentManifestResult read = ReadContentManifest(kManifestJson);
  ASSERT_TRUE(read.status.ok()) << read.status.ToString();
  const ContentManifest& manifest = read.manifest;
  EXPECT_EQ(manifest.catalog_id, "Kestrel");
  EXPECT_EQ(manifest.res_version, 7);
  // Fatal, because the lines below index up to groups[3] and would read past the end of a shorter
  // list.
  ASSERT_EQ(manifest.groups.size(), 4u);
  EXPECT_EQ(manifest.groups[0].mode, GroupMode::kBuiltin);
  EXPECT_EQ(manifest.groups[3].mode, GroupMode::kRemote);
  EXPECT_EQ(manifest.groups[3].labels, (std::vector<std::string>{"AUTO_UPDATE", "Art"}));
  // The keys are the entry's key followed by the position of each library, counted from 0. Eight
  // libraries give AOTDataFile0 to AOTDataFile7, and the library names themselves play no part in
  // the keys.
  EXPECT_EQ(
      manifest.groups[0].entries[1].AssetKeys(),
      (std::vector<std::string>{"AOTDataFile0", "AOTDataFile1", "AOTDataFile2", "AOTDataFile3",
                                "AOTDataFile4", "AOTDataFile5", "AOTDataFile6", "AOTDataFile7"}));
  EXPECT_EQ(manifest.groups[3].entries[0].size, 100003u);
  EXPECT_EQ(manifest.groups[3].entries[0].seed, 5u);
}

// The download benchmark's source: 200 labelled bundles of 1 MB, each from its own seed (the
// bytes are only generated when it is built, not here).
TEST(ContentManifestTest, BenchmarkSourceHoldsTwoHundredDistinctMegabyteBundles) {
  // Three steps up from this source file, through tests/tools and tests, lead to the top of the
  // tree. The path is fixed when the test is compiled, so the source tree has to be present where
  // the test runs.
  const fs::path manifest_path = fs::path(__FILE__).parent_path().parent_path().parent_path() /
                                 "samples" / "content_bench" / "manifest.json";
  const ContentManifestResult read = ReadContentManifest(ReadText(manifest_path));
  ASSERT_TRUE(read.status.ok()) << read.status.ToString();
  ASSERT_EQ(read.manifest.groups.size(), 200u);
  std::set<std::uint64_t> seeds;
  std::uint64_t total = 0;
  for (const ManifestGroup& group : read.manifest.groups) {
    SCOPED_TRACE(group.name);
    EXPECT_EQ(group.mode, GroupMode::kRemote);
    EXPECT_EQ(group.labels, std::vector<std::string>{"AUTO_UPDATE"});
    // Fatal inside the loop, since entries[0] is read several times below.
    ASSERT_EQ(group.entries.size(), 1u);
    EXPECT_EQ(group.entries[0].kind, EntryKind::kGenerated);
    total += group.entries[0].size;
    seeds.insert(group.entries[0].seed);
  }
  // 200 << 20 is 209715200 bytes, which is 200 times 1048576. The 64-bit literal gives both sides
  // the same type.
  EXPECT_EQ(total, std::uint64_t{200} << 20);
  // A set drops repeats, so a count of 200 means that no two groups share a seed. Two groups with
  // the same seed and size would hold the same bytes.
  EXPECT_EQ(seeds.size(), 200u);
}

TEST(ContentManifestTest, SafeRelativePaths) {
  // The rule looks at whole path segments and not at the characters: "..a" and "a..b/c" contain
  // two dots, but no segment is exactly "..", so they are accepted.
  for (const char* good : {"a.txt", "game/app.lua", "a/b/c.json", "..a", "a..b/c"}) {
    EXPECT_TRUE(IsSafeRelativePath(good)) << good;
  }
  // Refused are an empty path, a segment that is "." or "..", an empty segment and a backslash. An
  // empty segment can stand at the start ("/a"), in the middle ("a//b") or at the end ("a/"). Note
  // that "a/../b" is refused although it would stay inside the folder.
  for (const char* bad : {"", "/a", "../a", "a/..", "a/../b", "./a", "a//b", "a/", "a\\b", "."}) {
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
  }
}

// ---- Generated bytes ----

TEST(GeneratedBytesTest, DependOnSizeAndSeedsAlone) {
  // 1001 bytes are 125 whole words of 8 bytes and 1 byte of the next, so the stream ends inside a
  // word and the cut is tested too.
  const Bytes a = GenerateBytes(1001, 42);
  EXPECT_EQ(a.size(), 1001u);
  EXPECT_EQ(a, GenerateBytes(1001, 42));
  // An extra seed of 0 has to equal leaving it out, so that a build without extra_seed depends on
  // the manifest's seed alone.
  EXPECT_EQ(a, GenerateBytes(1001, 42, 0));
  // A longer stream starts with the shorter one: the last word is cut, not changed.
  const Bytes longer = GenerateBytes(2000, 42);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), longer.begin()));
  EXPECT_NE(a, GenerateBytes(1001, 43));
  EXPECT_NE(a, GenerateBytes(1001, 42, 1));
  // The first word of SplitMix64 from state 0, little-endian: fixed across machines.
  const Bytes first = GenerateBytes(8, 0);
  const std::uint64_t expected = 0xE220A8397B1DCDAFull;
  for (int i = 0; i < 8; ++i) {
    // Byte i holds bits 8 * i and up, so first[0] has to be 0xAF and first[7] 0xE2. Shifting
    // spells out the byte order, so the check does not depend on the machine it runs on.
    EXPECT_EQ(first[i], static_cast<std::uint8_t>(expected >> (8 * i))) << i;
  }
}

// ---- The build ----

TEST_F(ContentBuildTest, WritesTheLayoutTheCatalogSystemAndTheStartupRead) {
  const ContentBuildResult built = BuildContent(Options());
  ASSERT_TRUE(built.ok()) << built.status.ToString();
  const ContentBuildOutput& output = built.output;
  EXPECT_EQ(output.catalog_id, "Kestrel");
  EXPECT_EQ(output.res_version, 7);
  // One bundle per group of the manifest, built-in and remote alike.
  ASSERT_EQ(output.bundles.size(), 4u);

  // The remote catalog and its hash file.
  const std::string catalog_text = ReadText(Remote() / "catalog_Kestrel.json");
  // The hash file holds the hex digits and nothing else: an added newline would fail this
  // comparison. The version file two lines below does end with a newline.
  EXPECT_EQ(ReadText(Remote() / "catalog_Kestrel.hash"), catalog::Sha256Hex(catalog_text));
  EXPECT_EQ(output.catalog_hash, catalog::Sha256Hex(catalog_text));
  EXPECT_EQ(ReadText(Remote() / "res_version.txt"), "7\n");

  // The remote hash is written after everything else of the remote folder.
  std::vector<std::string> remote_written;
  // The slash after the folder keeps out a path that merely begins with the same letters.
  for (const std::string& path : output.written) {
    if (path.starts_with(Remote().string() + "/")) remote_written.push_back(path);
  }
  // The 3 are the catalog, its hash file and res_version.txt, so with four bundles the remote
  // folder takes 7 writes. A new file in this folder changes the number.
  ASSERT_EQ(remote_written.size(), output.bundles.size() + 3);
  // The order matters to a client that polls the hash: once it sees a new value, the catalog and
  // the bundles behind it are already in place.
  EXPECT_EQ(remote_written.back(), (Remote() / "catalog_Kestrel.hash").string());
  EXPECT_EQ(output.written.front().rfind(Remote().string(), 0), 0u) << "remote comes first";

  auto read = catalog::ReadCatalogFile((Remote() / "catalog_Kestrel.json").string());
  ASSERT_TRUE(read.ok()) << read.status().message();
  const catalog::Catalog& cat = read.value();
  EXPECT_EQ(cat.catalog_id(), "Kestrel");
  ASSERT_TRUE(cat.remote_hash().has_value());
  EXPECT_EQ(cat.remote_hash()->internal_name, "MainCatalogRemoteHash");
  // Options() leaves remote_base alone, so the placeholder in braces is stored as text. The
  // catalog therefore names no host.
  EXPECT_EQ(cat.remote_hash()->address, "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash");
  ASSERT_TRUE(cat.remote_catalog().has_value());
  EXPECT_EQ(cat.remote_catalog()->address, "{AddressableInfo.BaseUrl}/catalog_Kestrel.json");

  // Every bundle location names its file, hash and size as written, and the labelled ones
  // carry the label.
  for (const BuiltBundle& bundle : output.bundles) {
    SCOPED_TRACE(bundle.group);
    const catalog::Location* location = cat.FindByPrimaryKey(bundle.primary_key);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->provider, catalog::ProviderKind::kBundle);
    EXPECT_EQ(location->internal_id, "{AddressableInfo.BaseUrl}/" + bundle.primary_key);
    ASSERT_TRUE(location->data.has_value());
    // Built-in bundles are read from the remote folder as well, as the loop runs over all four
    // groups. The remote folder is a complete set, and the app folder only repeats part of it.
    const Bytes file = ReadBytes(Remote() / bundle.primary_key);
    EXPECT_EQ(location->data->hash, catalog::Sha256Hex(file));
    EXPECT_EQ(location->data->size, file.size());
    EXPECT_EQ(location->data->bundle_name, bundle.group);
    EXPECT_TRUE(bundle.primary_key.starts_with(bundle.group + "_"));
    EXPECT_TRUE(bundle.primary_key.ends_with(".bundle"));
  }
  std::set<std::string> labelled;
  for (std::uint32_t index : cat.FindByLabel("AUTO_UPDATE")) {
    const catalog::Location& location = cat.location(index);
    // A label may also be carried by locations that are not bundles, so these are filtered out
    // before the comparison.
    if (location.provider == catalog::ProviderKind::kBundle) {
      labelled.insert(std::string(location.primary_key));
    }
  }
  // Comparing sets ignores the order of the catalog. Only "notes" and "art" carry the label in
  // kManifestJson: "code" has an empty label list and "ui" has none.
  EXPECT_EQ(labelled, (std::set<std::string>{BundleOf(output, "notes").primary_key,
                                             BundleOf(output, "art").primary_key}));

  // The asset "GameDataFile" depends on the code bundle.
  const catalog::Location* module_location = cat.FindByPrimaryKey("GameDataFile");
  ASSERT_NE(module_location, nullptr);
  EXPECT_EQ(module_location->provider, catalog::ProviderKind::kAsset);
  // Dependencies are indexes into the catalog's locations, and the next check reads the first one,
  // so the count is fatal.
  ASSERT_EQ(module_location->dependencies.size(), 1u);
  EXPECT_EQ(cat.location(module_location->dependencies[0]).primary_key,
            BundleOf(output, "code").primary_key);

  // The shipped content: built-in bundles, their list, the settings, the resources.
  const fs::path builtin = App() / "StreamingAssets" / "BuiltinBundles";
  const std::vector<std::string> names =
      nlohmann::json::parse(ReadText(builtin / "AssetBundleNames.json"));
  std::vector<std::string> expected_names = {BundleOf(output, "code").primary_key,
                                             BundleOf(output, "ui").primary_key};
  // The expected names are sorted and the names from the file are not, so the test also demands
  // that the build writes its list in sorted order.
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names, expected_names);
  for (const std::string& name : names) {
    // The shipped copy has to match the remote file byte for byte, as the catalog holds one hash
    // and one size for both.
    EXPECT_EQ(ReadBytes(builtin / name), ReadBytes(Remote() / name)) << name;
  }
  // Remote content is left out of the app, so a client has to download it.
  EXPECT_FALSE(fs::exists(builtin / BundleOf(output, "art").primary_key));
  // The shipped resource is the very text of the remote catalog under another name, and the hash
  // beside it belongs to that text. A freshly installed app therefore agrees with the remote hash
  // until the next build changes it.
  EXPECT_EQ(ReadText(App() / "Resources" / "catalog_Kestrel_json.txt"), catalog_text);
  EXPECT_EQ(ReadText(App() / "Resources" / "catalog_Kestrel_hash.txt"),
            catalog::Sha256Hex(catalog_text));
  auto settings = catalog::ReadContentSettingsFile(
      (App() / "StreamingAssets" / catalog::kContentSettingsFileName).string());
  ASSERT_TRUE(settings.ok()) << settings.status().message();
  EXPECT_EQ(settings.value().main_catalog.catalog_id, "Kestrel");
  EXPECT_EQ(settings.value().main_catalog.cache_file, "catalog_Kestrel.json");
  EXPECT_EQ(settings.value().main_catalog.remote_hash,
            "{AddressableInfo.BaseUrl}/catalog_Kestrel.hash");

  // The code bundle: eight metadata images the runtime registers, and the packed module,
  // which unpacks to bytecode whose HotFix.App.Main logs and shows its line.
  auto bundle =
      catalog::BundleReader::OpenFile((builtin / BundleOf(output, "code").primary_key).string());
  ASSERT_TRUE(bundle.ok()) << bundle.status().message();
  runtime::Runtime runtime;
  for (int i = 0; i < 8; ++i) {
    auto image = bundle.value().ReadAsset("AOTDataFile" + std::to_string(i));
    ASSERT_TRUE(image.ok()) << i;
    EXPECT_EQ(runtime.RegisterMetadata(image.value(), runtime::MetadataMode::kSuperset),
              runtime::MetadataResult::kOk);
    // Ties the order of the manifest to the key numbers: "L0.dll" is listed first, so its image
    // has to be the one stored as AOTDataFile0, and so on up to 7.
    EXPECT_NE(runtime.FindMetadata("L" + std::to_string(i) + ".dll"), nullptr) << i;
  }
  // Looking up one key past the last library finds nothing, so the entry made exactly eight
  // assets.
  EXPECT_EQ(bundle.value().Find("AOTDataFile8"), nullptr);
  auto packed = bundle.value().ReadAsset("GameDataFile");
  ASSERT_TRUE(packed.ok());
  // No key is passed here. Unpacking works because the build above packed with the same
  // process-wide key.
  const Bytes bytecode = ZipUtility::DecompressBytes2(packed.value());
  runtime::RegisterEngineLogBindings(runtime.GetBindings());
  std::vector<std::string> shown;
  // The callback appends to a local by reference, so Main may only be invoked while `shown` is in
  // scope. It returns an empty value because the module ignores the result.
  runtime.GetBindings().Register("Screen", "Show", [&shown](const runtime::Arguments& args) {
    shown.push_back(args[0].AsString());
    return runtime::Value();
  });
  // Starts after the build, so whatever the build itself logs is not captured. What remains is the
  // loading of the module and its Main, which is why exactly one info line can be expected below.
  engine::ScopedLogCapture log;
  const runtime::Module& module = runtime.LoadModule(bytecode, "GameDataFile");
  const runtime::Type* app = module.FindType("HotFix.App");
  ASSERT_NE(app, nullptr);
  const runtime::Method* main = app->FindMethod("Main");
  ASSERT_NE(main, nullptr);
  main->Invoke();
  // Comparing whole lists also counts the calls: a second line, or one logged while loading, would
  // fail the test.
  EXPECT_EQ(log->Texts(engine::LogLevel::kInfo), std::vector<std::string>{kModuleLine});
  EXPECT_EQ(shown, std::vector<std::string>{kModuleLine});

  // The prompt is a prefab asset of the built-in UI bundle.
  auto ui =
      catalog::BundleReader::OpenFile((builtin / BundleOf(output, "ui").primary_key).string());
  ASSERT_TRUE(ui.ok());
  const catalog::AssetEntry* prompt = ui.value().Find("UI_EM_Update");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->kind, catalog::AssetKind::kPrefab);

  // The generated asset holds the bytes of its seed.
  auto art =
      catalog::BundleReader::OpenFile((Remote() / BundleOf(output, "art").primary_key).string());
  ASSERT_TRUE(art.ok());
  auto art_bytes = art.value().ReadAsset("Art");
  ASSERT_TRUE(art_bytes.ok());
  // The build ran without an extra seed, so the asset has to equal the two-argument stream. 100003
  // is 12500 words of 8 bytes plus 3 bytes, so the cut inside the last word goes through the
  // bundle as well.
  EXPECT_EQ(art_bytes.value(), GenerateBytes(100003, 5));
}

// With a signing key the remote catalog's bytes are signed, the signature written before the
// hash, and the public key reported in the form the app's setting takes; without one, no
// signature is published and one left by an earlier build goes.
TEST_F(ContentBuildTest, SigningKeySignsTheRemoteCatalogBytes) {
  const codec::Ed25519KeyPair key = codec::GenerateEd25519KeyPair();
  const fs::path key_file = root_ / "signing.pem";
  WriteText(key_file, key.private_key_pem);
  ContentBuildOptions options = Options();
  options.signing_key_file = key_file.string();
  const ContentBuildResult built = BuildContent(options);
  ASSERT_TRUE(built.ok()) << built.status.ToString();
  const std::string catalog_text = ReadText(Remote() / "catalog_Kestrel.json");
  const std::string signature_text = ReadText(Remote() / "catalog_Kestrel.sig");
  EXPECT_EQ(built.output.catalog_signature, signature_text);
  EXPECT_EQ(built.output.catalog_public_key, catalog::CatalogPublicKeyText(key.public_key));
  auto signature = catalog::ParseSignatureText(signature_text);
  ASSERT_TRUE(signature.ok()) << signature_text;
  EXPECT_TRUE(catalog::VerifyCatalogSignature(key.public_key, catalog_text, signature.value()));
  EXPECT_FALSE(
      catalog::VerifyCatalogSignature(key.public_key, catalog_text + " ", signature.value()));
  const auto& written = built.output.written;
  const auto at = [&](const char* name) {
    return std::find(written.begin(), written.end(), (Remote() / name).string()) - written.begin();
  };
  EXPECT_LT(at("catalog_Kestrel.json"), at("catalog_Kestrel.sig"));
  EXPECT_LT(at("catalog_Kestrel.sig"), at("catalog_Kestrel.hash"));
  EXPECT_FALSE(fs::exists(App() / "StreamingAssets" / "catalog_Kestrel.sig"))
      << "shipped catalogs are trusted as installed";
  for (const auto& [path, bytes] : Tree(out_)) {
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("PRIVATE KEY"), std::string::npos)
        << path;
  }

  const ContentBuildResult unsigned_build = BuildContent(Options());
  ASSERT_TRUE(unsigned_build.ok()) << unsigned_build.status.ToString();
  EXPECT_TRUE(unsigned_build.output.catalog_signature.empty());
  EXPECT_FALSE(fs::exists(Remote() / "catalog_Kestrel.sig"));
}

TEST_F(ContentBuildTest, RefusesASigningKeyThatTheAppWouldNotAccept) {
  const codec::Ed25519KeyPair key = codec::GenerateEd25519KeyPair();
  const fs::path key_file = root_ / "signing.pem";
  WriteText(key_file, key.private_key_pem);
  WriteText(root_ / "not-a-key.pem",
            "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  nlohmann::json settings = nlohmann::json::parse(kSettingsJson);
  settings["build"]["Addressables.CatalogPublicKey"] =
      catalog::CatalogPublicKeyText(codec::GenerateEd25519KeyPair().public_key);
  WriteText(root_ / "other-key-settings.json", settings.dump());
  settings["build"]["Addressables.CatalogPublicKey"] =
      catalog::CatalogPublicKeyText(key.public_key);
  WriteText(root_ / "same-key-settings.json", settings.dump());
  struct Case {
    const char* name;
    fs::path key_file;
    fs::path settings;
    ContentBuildCode code;
    const char* message;
  };
  const Case cases[] = {
      {"missing key file", root_ / "missing.pem", settings_, ContentBuildCode::kBadOptions,
       "does not exist"},
      {"not a key", root_ / "not-a-key.pem", settings_, ContentBuildCode::kBadOptions,
       "not a PEM Ed25519 private key"},
      {"the app holds another public key", key_file, root_ / "other-key-settings.json",
       ContentBuildCode::kBadSettings, "is not the public key of the signing key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentBuildOptions options = Options();
    options.signing_key_file = c.key_file.string();
    options.settings_file = c.settings.string();
    const ContentBuildResult built = BuildContent(options);
    EXPECT_EQ(built.status.code(), c.code) << built.status.ToString();
    EXPECT_NE(built.status.message().find(c.message), std::string::npos) << built.status.message();
    EXPECT_EQ(built.status.message().find("AAAA"), std::string::npos);
    EXPECT_FALSE(fs::exists(out_));
  }
  ContentBuildOptions options = Options();
  options.signing_key_file = key_file.string();
  options.settings_file = (root_ / "same-key-settings.json").string();
  EXPECT_TRUE(BuildContent(options).ok());
}

// Proves that neither the source path, nor the output path, nor an earlier build leaves a trace in
// the files. A single changed byte would give a bundle another hash and make clients download it
// again.
TEST_F(ContentBuildTest, SameInputGivesTheSameBytesWhereverItLies) {
  // A second copy of the source in another folder, built into another output folder.
  const fs::path other_source = root_ / "elsewhere" / "src";
  WriteSource(other_source);
  const ContentBuildResult first = BuildContent(Options());
  ASSERT_TRUE(first.ok()) << first.status.ToString();
  const ContentBuildResult second = BuildContent(Options(other_source, root_ / "out2"));
  ASSERT_TRUE(second.ok()) << second.status.ToString();
  const auto a = Tree(out_);
  const auto b = Tree(root_ / "out2");
  // Two empty trees would compare equal, so an empty one is ruled out first.
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, bytes] : a) {
    // Equal counts, together with each path of `a` being found in `b`, mean that both trees hold
    // the same set of files.
    ASSERT_TRUE(b.contains(path)) << path;
    // Compared inside EXPECT_TRUE so that a failure prints the path and not the contents.
    EXPECT_TRUE(b.at(path) == bytes) << path;
  }
  // Building again over the first output changes nothing and removes nothing.
  const ContentBuildResult again = BuildContent(Options());
  ASSERT_TRUE(again.ok());
  // The same content gives the same bundle names, so no file of the first build counts as stale.
  EXPECT_TRUE(again.output.removed.empty());
  EXPECT_EQ(Tree(out_), a);
}

TEST_F(ContentBuildTest, ExtraSeedChangesOnlyTheGeneratedBundles) {
  const ContentBuildResult v1 = BuildContent(Options());
  ASSERT_TRUE(v1.ok()) << v1.status.ToString();
  ContentBuildOptions options = Options(source_, root_ / "v2");
  options.extra_seed = 2;
  // Takes the place of the manifest's "resVersion" 7, as the "8\n" read back below shows.
  options.res_version = 8;
  const ContentBuildResult v2 = BuildContent(options);
  ASSERT_TRUE(v2.ok()) << v2.status.ToString();

  // The loop pairs the bundles by index, which works because both builds read the same manifest
  // and so have the same groups in the same order.
  ASSERT_EQ(v1.output.bundles.size(), v2.output.bundles.size());
  for (std::size_t i = 0; i < v1.output.bundles.size(); ++i) {
    const BuiltBundle& old_bundle = v1.output.bundles[i];
    const BuiltBundle& new_bundle = v2.output.bundles[i];
    SCOPED_TRACE(old_bundle.group);
    if (old_bundle.group == "art") {
      EXPECT_NE(old_bundle.primary_key, new_bundle.primary_key);
      EXPECT_NE(old_bundle.hash, new_bundle.hash);
      // The length comes from the manifest's "size", and the extra seed changes only the bytes, so
      // the size stays while the hash moves.
      EXPECT_EQ(old_bundle.size, new_bundle.size);
    } else {
      // A bundle name follows its content: unchanged content keeps its name, so a client that has
      // the file can go on using it.
      EXPECT_EQ(old_bundle.primary_key, new_bundle.primary_key);
      EXPECT_EQ(old_bundle.hash, new_bundle.hash);
    }
  }
  // The catalog lists each bundle's name and hash, so one changed bundle is enough to change the
  // catalog's own hash.
  EXPECT_NE(v1.output.catalog_hash, v2.output.catalog_hash);
  EXPECT_EQ(ReadText(root_ / "v2" / "remote" / "Kestrel" / "res_version.txt"), "8\n");
  // The shipped catalog of v1 and the remote one of v2 differ, so a client sees an update.
  EXPECT_NE(ReadText(App() / "Resources" / "catalog_Kestrel_hash.txt"),
            ReadText(root_ / "v2" / "remote" / "Kestrel" / "catalog_Kestrel.hash"));
}

TEST_F(ContentBuildTest, RebuildRemovesOnlyStaleBundleFiles) {
  ASSERT_TRUE(BuildContent(Options()).ok());
  // Stands for a file that somebody else put into the remote folder. The cleanup may take old
  // bundles only, so this one has to survive.
  WriteText(Remote() / "keep.txt", "not a bundle");
  ContentBuildOptions options = Options();
  // Only "art" is generated, so the new seed renames that bundle alone. Its former file is the
  // single stale one, which gives the count of 1 below.
  options.extra_seed = 3;
  const ContentBuildResult rebuilt = BuildContent(options);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.status.ToString();
  ASSERT_EQ(rebuilt.output.removed.size(), 1u);
  EXPECT_TRUE(rebuilt.output.removed[0].find("art_") != std::string::npos);
  EXPECT_FALSE(fs::exists(rebuilt.output.removed[0]));
  EXPECT_TRUE(fs::exists(Remote() / "keep.txt"));
  // The other three bundles keep their names, so the cleanup must not take them for leftovers of
  // the first build.
  for (const BuiltBundle& bundle : rebuilt.output.bundles) {
    EXPECT_TRUE(fs::exists(Remote() / bundle.primary_key)) << bundle.primary_key;
  }
}

TEST_F(ContentBuildTest, AppFolderGetsTheAppPartsAndKeepsItsSettings) {
  const fs::path app_folder = root_ / "installed";
  // Written before the build, so the test can tell whether an installed app's own settings are
  // overwritten.
  WriteText(app_folder / "settings.json", "{\"mine\": true}");
  ContentBuildOptions options = Options();
  options.app_folder = app_folder.string();
  const ContentBuildResult built = BuildContent(options);
  ASSERT_TRUE(built.ok()) << built.status.ToString();
  EXPECT_EQ(ReadText(app_folder / "settings.json"), "{\"mine\": true}");
  auto app_tree = Tree(app_folder);
  // The settings file was there before the build and is no part of the output, so it is taken out
  // of the map. The rest then has to equal the app folder of the output in names and in bytes.
  app_tree.erase("settings.json");
  EXPECT_EQ(app_tree, Tree(App()));
}

TEST_F(ContentBuildTest, ReportsEachBundleAndEachWrittenFile) {
  std::vector<ContentBuildProgress> reports;
  ContentBuildOptions options = Options();
  options.app_folder = (root_ / "installed").string();
  // Each report is copied, so it can be examined after the build has returned.
  options.progress = [&reports](const ContentBuildProgress& p) { reports.push_back(p); };
  const ContentBuildResult built = BuildContent(options);
  ASSERT_TRUE(built.ok()) << built.status.ToString();

  std::vector<ContentBuildProgress> bundles;
  std::vector<ContentBuildProgress> writes;
  // Splits the reports by stage and keeps their order within each; whatever is not a bundle report
  // is counted as a write.
  for (const ContentBuildProgress& p : reports) {
    (p.stage == ContentBuildProgress::Stage::kBundle ? bundles : writes).push_back(p);
  }
  // Every bundle is built before the first file is written.
  ASSERT_EQ(reports.size(), bundles.size() + writes.size());
  ASSERT_EQ(bundles.size(), built.output.bundles.size());
  for (std::size_t i = 0; i < bundles.size(); ++i) {
    // Indexes the full list and not the filtered one. If the first bundles.size() reports are all
    // bundle reports, no write came before or between them.
    EXPECT_EQ(reports[i].stage, ContentBuildProgress::Stage::kBundle);
    // The count starts at 1 and again at 1 for the writes, so each stage ends with done equal to
    // total. With four bundles the reports run from 1 of 4 to 4 of 4.
    EXPECT_EQ(bundles[i].done, i + 1);
    EXPECT_EQ(bundles[i].total, bundles.size());
    EXPECT_EQ(bundles[i].name, built.output.bundles[i].primary_key);
    EXPECT_EQ(bundles[i].bytes, built.output.bundles[i].size);
  }
  ASSERT_EQ(writes.size(), built.output.written.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].done, i + 1);
    EXPECT_EQ(writes[i].total, writes.size());
    EXPECT_EQ(writes[i].name, built.output.written[i]);
    // Checks the reported size against the file on disk, which also shows that the reported name
    // is a usable path.
    EXPECT_EQ(writes[i].bytes, fs::file_size(writes[i].name)) << writes[i].name;
  }
}

// The sample content of the tree: the names the start-up and the update gate load, a built-in
// prompt, and a few tens of MB under "AUTO_UPDATE" that a second version changes.
TEST_F(ContentBuildTest, SampleContentCarriesWhatTheStartupLoads) {
  const fs::path samples = fs::path(__FILE__).parent_path().parent_path().parent_path() / "samples";
  ASSERT_TRUE(fs::exists(samples / "content" / "manifest.json")) << samples;
  ContentBuildOptions options = Options(samples / "content", out_);
  // Uses the sample's own settings in place of the fixture's. Their packer key has to stay equal
  // to the one in kSettingsJson, since an earlier test in the same process may already have fixed
  // it.
  options.settings_file = (samples / "app" / "settings.json").string();
  const ContentBuildResult v1 = BuildContent(options);
  ASSERT_TRUE(v1.ok()) << v1.status.ToString();
  EXPECT_EQ(v1.output.catalog_id, "Kestrel");

  auto read = catalog::ReadCatalogFile((Remote() / "catalog_Kestrel.json").string());
  ASSERT_TRUE(read.ok()) << read.status().message();
  const catalog::Catalog& cat = read.value();
  const std::set<std::string> builtin(v1.output.builtin_bundle_names.begin(),
                                      v1.output.builtin_bundle_names.end());
  // Ten keys in all: the module, the prompt and eight metadata images.
  std::vector<std::string> shipped_keys = {"GameDataFile", "UI_EM_Update"};
  for (int i = 0; i < 8; ++i) shipped_keys.push_back("AOTDataFile" + std::to_string(i));
  for (const std::string& key : shipped_keys) {
    SCOPED_TRACE(key);
    const catalog::Location* location = cat.FindByPrimaryKey(key);
    ASSERT_NE(location, nullptr);
    ASSERT_EQ(location->dependencies.size(), 1u);
    // Each of these keys needs one bundle, and that bundle is shipped, so the start-up can load
    // them before anything is downloaded.
    EXPECT_TRUE(builtin.contains(std::string(cat.location(location->dependencies[0]).primary_key)));
  }
  EXPECT_EQ(cat.FindByPrimaryKey("AOTDataFile8"), nullptr);

  std::uint64_t labelled_bytes = 0;
  for (const BuiltBundle& bundle : v1.output.bundles) {
    const bool labelled =
        std::find(bundle.labels.begin(), bundle.labels.end(), "AUTO_UPDATE") != bundle.labels.end();
    if (labelled) {
      labelled_bytes += bundle.size;
      // Labelled content must be remote: an update replaces it, while built-in bundles come with
      // the app.
      EXPECT_EQ(bundle.mode, GroupMode::kRemote) << bundle.group;
    }
  }
  // The limits are 20971520 and 104857600 bytes. They keep the sample big enough for a visible
  // download and small enough to build in a test.
  EXPECT_GE(labelled_bytes, std::uint64_t{20} << 20);
  EXPECT_LE(labelled_bytes, std::uint64_t{100} << 20);

  // Version 2, as the demo builds it, changes some labelled bundles and nothing shipped.
  ContentBuildOptions v2_options = options;
  v2_options.output_folder = (root_ / "v2").string();
  v2_options.extra_seed = 2;
  const ContentBuildResult v2 = BuildContent(v2_options);
  ASSERT_TRUE(v2.ok()) << v2.status.ToString();
  // Names follow content, so equal lists mean that the second version leaves the shipped bundles
  // as they were.
  EXPECT_EQ(v2.output.builtin_bundle_names, v1.output.builtin_bundle_names);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < v1.output.bundles.size(); ++i) {
    // Counts a bundle as changed when its name differs. Both builds read the same manifest, so the
    // same index means the same group.
    if (v1.output.bundles[i].primary_key == v2.output.bundles[i].primary_key) continue;
    ++changed;
    EXPECT_EQ(v1.output.bundles[i].mode, GroupMode::kRemote) << v1.output.bundles[i].group;
  }
  EXPECT_GE(changed, 1u);

  // The module's Main logs its line and shows it.
  auto code = catalog::BundleReader::OpenFile(
      (App() / "StreamingAssets" / "BuiltinBundles" /
       std::string(cat.location(cat.FindByPrimaryKey("GameDataFile")->dependencies[0]).primary_key))
          .string());
  ASSERT_TRUE(code.ok());
  auto packed = code.value().ReadAsset("GameDataFile");
  ASSERT_TRUE(packed.ok());
  runtime::Runtime runtime;
  runtime::RegisterEngineLogBindings(runtime.GetBindings());
  std::vector<std::string> shown;
  runtime.GetBindings().Register("Screen", "Show", [&shown](const runtime::Arguments& args) {
    shown.push_back(args[0].AsString());
    return runtime::Value();
  });
  engine::ScopedLogCapture log;
  const runtime::Module& module =
      runtime.LoadModule(ZipUtility::DecompressBytes2(packed.value()), "GameDataFile");
  // Fatal checks come before the chained calls below, which would otherwise go through a null
  // pointer.
  ASSERT_NE(module.FindType("HotFix.App"), nullptr);
  ASSERT_NE(module.FindType("HotFix.App")->FindMethod("Main"), nullptr);
  module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  ASSERT_EQ(shown.size(), 1u);
  // The wording belongs to the sample and is not repeated here. The two captures are compared with
  // each other, and the check above has already made sure that there is exactly one line.
  EXPECT_EQ(log->Texts(engine::LogLevel::kInfo), shown);
}

// What goes wrong in a source is reported with its code and the entry, and nothing is written.
TEST_F(ContentBuildTest, RefusesBadSourcesAndWritesNothing) {
  struct Case {
    const char* name;
    // Gets a freshly written, valid source and damages one thing in it, so the expected code and
    // message can only come from that change.
    std::function<void(const fs::path& source)> spoil;
    ContentBuildCode code;
    // Only the start of the message. Some rows stop before a part that varies, such as the
    // temporary source path after "source folder " or the compiler's own words.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing file", [](const fs::path& s) { fs::remove(s / "texts/notes.txt"); },
       ContentBuildCode::kMissingFile,
       "manifest.json: group \"notes\", entry \"Notes\": the file \"texts/notes.txt\" is not in "
       "the source folder "},
      {"a folder where a file should be",
       [](const fs::path& s) {
         // The regular file has to go first, as a folder cannot be made under a name that is
         // taken.
         fs::remove(s / "texts/notes.txt");
         fs::create_directories(s / "texts/notes.txt");
       },
       ContentBuildCode::kMissingFile,
       "manifest.json: group \"notes\", entry \"Notes\": \"texts/notes.txt\" is not a regular "
       "file"},
      {"a link leading outside",
       [](const fs::path& s) {
         // The target lies beside the source folder. The path in the manifest is still a plain
         // relative one that passes the manifest rules, so the build can notice this only by
         // following the link.
         WriteText(s.parent_path() / "outside.txt", "secret");
         fs::remove(s / "texts/notes.txt");
         fs::create_symlink(s.parent_path() / "outside.txt", s / "texts/notes.txt");
       },
       ContentBuildCode::kBadManifest,
       "manifest.json: group \"notes\", entry \"Notes\": the file \"texts/notes.txt\" leads "
       "outside the source folder through a link"},
      {"module that does not compile",
       [](const fs::path& s) { WriteText(s / "game/app.lua", "local = 1\n"); },
       ContentBuildCode::kCompileFailed, "manifest.json: group \"code\", entry \"GameDataFile\": "},
      {"prefab that is not an object",
       [](const fs::path& s) { WriteText(s / "prefabs/UI_EM_Update.prefab.json", "[1, 2]"); },
       ContentBuildCode::kBadContent,
       "manifest.json: group \"ui\", entry \"UI_EM_Update\": the prefab "
       "\"prefabs/UI_EM_Update.prefab.json\" is not a JSON object"},
      {"no manifest", [](const fs::path& s) { fs::remove(s / "manifest.json"); },
       ContentBuildCode::kBadManifest, "no manifest.json in the source folder "},
      {"bad manifest", [](const fs::path& s) { WriteText(s / "manifest.json", "{}"); },
       ContentBuildCode::kBadManifest, "manifest.json: format is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has its own source and output, so neither the damage nor any written file can carry
    // over to the next row.
    const fs::path source = root_ / "cases" / c.name / "src";
    const fs::path out = root_ / "cases" / c.name / "out";
    WriteSource(source);
    c.spoil(source);
    const ContentBuildResult built = BuildContent(Options(source, out));
    EXPECT_EQ(built.status.code(), c.code) << built.status.ToString();
    EXPECT_TRUE(built.status.message().starts_with(c.message)) << built.status.message();
    EXPECT_TRUE(built.output.written.empty());
    // Even the output folder must not exist, so all of these faults have to be found before the
    // first write.
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(ContentBuildTest, RefusesBadOptions) {
  struct Case {
    const char* name;
    // Changes one field of otherwise valid options, so the refusal can be put down to that field.
    std::function<void(ContentBuildOptions&)> change;
    ContentBuildCode code;
  };
  // The folder rows cover every way to overlap: output equal to the source, output inside it,
  // source inside the output, and app folder equal to the source. The third one adds a slash to
  // root_, so the comparison has to cope with a trailing separator. The captures of `this` are
  // needed because the paths are known only after SetUp.
  const std::vector<Case> cases = {
      {"no source", [](ContentBuildOptions& o) { o.source_folder.clear(); },
       ContentBuildCode::kBadOptions},
      {"no output", [](ContentBuildOptions& o) { o.output_folder.clear(); },
       ContentBuildCode::kBadOptions},
      {"source missing",
       [this](ContentBuildOptions& o) { o.source_folder = (root_ / "nope").string(); },
       ContentBuildCode::kBadOptions},
      {"output is the source",
       [this](ContentBuildOptions& o) { o.output_folder = source_.string(); },
       ContentBuildCode::kBadOptions},
      {"output inside the source",
       [this](ContentBuildOptions& o) { o.output_folder = (source_ / "out").string(); },
       ContentBuildCode::kBadOptions},
      {"source inside the output",
       [this](ContentBuildOptions& o) { o.output_folder = root_.string() + "/"; },
       ContentBuildCode::kBadOptions},
      {"app folder is the source",
       [this](ContentBuildOptions& o) { o.app_folder = source_.string(); },
       ContentBuildCode::kBadOptions},
      {"remote base ending with a slash",
       [](ContentBuildOptions& o) { o.remote_base = "http://127.0.0.1:1/Kestrel/"; },
       ContentBuildCode::kBadOptions},
      {"remote base with a broken placeholder",
       [](ContentBuildOptions& o) { o.remote_base = "{AddressableInfo.BaseUrl"; },
       ContentBuildCode::kBadOptions},
      {"settings missing",
       [this](ContentBuildOptions& o) { o.settings_file = (root_ / "none.json").string(); },
       ContentBuildCode::kBadSettings},
      {"settings without the packer's key",
       [this](ContentBuildOptions& o) {
         // Well-formed JSON with one of the two packer values left out, so the refusal is about
         // the missing value and not about a file that cannot be read.
         WriteText(root_ / "nokey.json",
                   R"({"build": {"ZipUtility.iv": "CRxU8Xn/zlkvqcfoz/DeAA=="}})");
         o.settings_file = (root_ / "nokey.json").string();
       },
       ContentBuildCode::kBadSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so changes do not add up.
    ContentBuildOptions options = Options();
    c.change(options);
    const ContentBuildResult built = BuildContent(options);
    EXPECT_EQ(built.status.code(), c.code) << built.status.ToString();
    // All rows share out_, so the folder has to be absent after each refused build.
    EXPECT_FALSE(fs::exists(out_));
  }
}

}  // namespace
}  // namespace brenvik::tools
