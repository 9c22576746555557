// Copyright 2026 The Brenvik Authors.
// The remote content location and the resource version file.
#include "content/addressable_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "support/http_test_server.h"

namespace content_test {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::TestFault;
using engine::LogEntry;
using engine::LogLevel;
using engine::PlayerPrefs;

// A catalog with the given remote hash location (none when `hash_name` is empty).
std::string CatalogWithHash(const std::string& id, const std::string& hash_name,
                            const std::string& hash_address) {
  // An empty `hash_name` leaves both remote locations unset, which makes a catalog that has no
  // hash location at all, as opposed to one whose hash merely has another name.
  catalog::CatalogData data;
  data.catalog_id = id;
  if (!hash_name.empty()) {
    data.remote_hash = catalog::RemoteLocationData{hash_name, hash_address};
    data.remote_catalog =
        catalog::RemoteLocationData{"MainCatalogRemoteCatalog", "http://cdn.example/c.json"};
  }
  auto written = catalog::WriteCatalog(data);
  if (!written.ok()) throw std::runtime_error(written.status().ToString());
  return written.value();
}

// The tests load hand-made catalogs and call the location lookup and the version read directly,
// without running the whole content step.
class ResVersionTest : public ContentTest {
 protected:
  void Load(const std::string& file_name, const std::string& text) {
    const fs::path path = dir_.path() / "loaded" / file_name;
    WriteFile(path, text);
    // The status is checked without running a frame, so this relies on the load being finished
    // when the call returns.
    auto load = catalog::ContentCatalogSystem::LoadContentCatalog(path.string());
    ASSERT_EQ(load.Status(), catalog::AsyncOperationStatus::kSucceeded) << load.Error();
  }
  // Serves `body` (or the fault) as the version file and runs the read to its answer.
  std::vector<bool> ReadVersion() {
    // Answers are collected in a list and two more frames run after the first one, so a callback
    // that ran twice would show as a second element.
    std::vector<bool> answers;
    aa_->UpdateResVersionForTesting([&](bool flag) { answers.push_back(flag); });
    EXPECT_TRUE(RunUntil([&] { return !answers.empty(); }));
    Frames(2);
    return answers;
  }
  void LoadMainCatalogAt(const std::string& base) {
    Load("catalog_Kestrel.json", CatalogWithHash("Kestrel", "MainCatalogRemoteHash",
                                                 base + "/catalog_Kestrel.hash"));
  }
};

// The base address has no slash at its end but the location has one: the result is the hash file's
// address cut after its last slash. The base has to be set before Initialize.
TEST_F(ResVersionTest, RemoteLocationIsTheMainHashFilesFolder) {
  AddressableInfo::BaseUrl = "http://cdn.example/Kestrel";
  auto init = catalog::ContentCatalogSystem::Initialize();
  ASSERT_EQ(init.Status(), catalog::AsyncOperationStatus::kSucceeded) << init.Error();
  EXPECT_EQ(AddressableSystem::GetRemoteLocation(), "http://cdn.example/Kestrel/");
  EXPECT_TRUE(AasLines().empty());
}

TEST_F(ResVersionTest, RemoteLocationSearchesTheCatalogsInLoadOrder) {
  Load("other.json", CatalogWithHash("Other", "OtherHash", "http://other.example/x/o.hash"));
  LoadMainCatalogAt("http://cdn.example/v2/Kestrel");
  EXPECT_EQ(AddressableSystem::GetRemoteLocation(), "http://cdn.example/v2/Kestrel/");
  EXPECT_TRUE(AasLines().empty());
}

TEST_F(ResVersionTest, RemoteLocationIsEmptyWithoutAMatchAndLogsNothing) {
  EXPECT_EQ(AddressableSystem::GetRemoteLocation(), "");  // no catalog loaded
  Load("other.json", CatalogWithHash("Other", "OtherHash", "http://other.example/x/o.hash"));
  EXPECT_EQ(AddressableSystem::GetRemoteLocation(), "");
  EXPECT_TRUE(AasLines().empty());

  std::vector<bool> answers;
  aa_->UpdateResVersionForTesting([&](bool flag) { answers.push_back(flag); });
  // No frame has run since the call, so the answer must have come from within it.
  EXPECT_EQ(answers, std::vector<bool>{false});  // before returning, no request
  EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{
                              {LogLevel::kError, "[AAS] RemoteResVersionFile url is empty"}}));
}

// Finding no match is silent, while a lookup that breaks off logs exactly one error; both answer
// with an empty text.
TEST_F(ResVersionTest, RemoteLocationFailuresAreLoggedAndAnswerEmpty) {
  // An empty `message` means the wording after the prefix is not fixed; the test then asks only
  // that some reason follows it.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  // In the first case a catalog with no hash location ends the search with an error although the
  // matching one is loaded after it. The case that drops `catalogs_` has to stay last, as nothing
  // in the loop creates the system again.
  const std::vector<Case> cases = {
      {"a catalog without a hash location before the main one",
       [&] {
         Load("plain.json", CatalogWithHash("Plain", "", ""));
         LoadMainCatalogAt("http://cdn.example/Kestrel");
       },
       ""},
      {"a main hash address without a slash",
       [&] { Load("k.json", CatalogWithHash("Kestrel", "MainCatalogRemoteHash", "nohash")); },
       "the main catalog's hash address holds no \"/\": nohash"},
      {"no running content catalog system", [&] { catalogs_.reset(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Catalogs of the previous case would otherwise stay in the search order and change the
    // result.
    catalog::ContentCatalogSystem::ClearLoadedCatalogs();
    c.arrange();
    // Cleared after arranging, so that the single entry expected below can come only from
    // GetRemoteLocation.
    log_->Clear();
    EXPECT_EQ(AddressableSystem::GetRemoteLocation(), "");
    const auto entries = AasEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::kError);
    const std::string prefix = "[AAS] GetRemoteLocation Error : ";
    EXPECT_EQ(entries[0].text.substr(0, prefix.size()), prefix);
    EXPECT_GT(entries[0].text.size(), prefix.size());
    if (!c.message.empty()) {
      EXPECT_EQ(entries[0].text, prefix + c.message);
    }
  }
}

// The version file's body, parsed in the device's culture.
TEST_F(ResVersionTest, VersionFileBodyIsStoredOnlyWhenItIsAnInt32) {
  // Without a `stored` value the read must answer false, log "not a number" and leave the earlier
  // version in place; `printed` is the number as the success line writes it in that culture.
  struct Case {
    const char* culture;
    std::string body;
    std::optional<std::int32_t> stored;  // none: "not a number"
    const char* printed;
  };
  // White space around the number and a leading sign are accepted; fractions, hex, group
  // separators and trailing letters are not. 2147483647 and -2147483648 are the limits of 32 bits,
  // and 2147483648 is one too many. Under sv-SE the culture's own minus sign is needed, so the
  // plain "-7" is refused. The literal is split before the 7 because a hex escape would take the
  // digit in as part of itself.
  const Case cases[] = {
      {"en-US", "42", 42, "42"},
      {"en-US", " 42\n", 42, "42"},
      {"en-US", "\t-7\r\n", -7, "-7"},
      {"en-US", "+8", 8, "8"},
      {"en-US", "2147483647", 2147483647, "2147483647"},
      {"en-US", "-2147483648", -2147483648, "-2147483648"},
      {"en-US", "4.2", std::nullopt, ""},
      {"en-US", "42abc", std::nullopt, ""},
      {"en-US", "0x2A", std::nullopt, ""},
      {"en-US", "2147483648", std::nullopt, ""},
      {"en-US", "1,000", std::nullopt, ""},
      {"en-US", " ", std::nullopt, ""},
      {"sv-SE", "\xe2\x88\x92" "7", -7, "\xe2\x88\x92" "7"},  // the culture's own minus sign
      {"sv-SE", "-7", std::nullopt, ""},
      {"sv-SE", "42", 42, "42"},
  };
  HttpTestServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.culture) + " body [" + c.body + "]");
    // The culture is an argument of the launch, so each case launches anew and loads its catalog
    // afterwards.
    Launch("1.1.0", c.culture);
    LoadMainCatalogAt(server.Url("/Kestrel"));
    // 3 is a number that no body in the table holds, so finding it later proves that a refused
    // body wrote nothing.
    PlayerPrefs::SetInt("Project_Catalog_ResVersion", 3);
    PlayerPrefs::Save();
    server.SetFile("/Kestrel/res_version.txt", c.body);
    log_->Clear();

    const std::vector<bool> answers = ReadVersion();

    EXPECT_EQ(answers, std::vector<bool>{c.stored.has_value()});
    std::vector<LogEntry> expected = {
        {LogLevel::kWarning, "[AAS] UpdateVersionInfo : " + server.Url("/Kestrel/res_version.txt")}};
    if (c.stored) {
      expected.push_back({LogLevel::kWarning,
                          std::string("[AAS] 资源版本号更新成功 res_version = ") + c.printed});
    } else {
      expected.push_back({LogLevel::kError, "[AAS] UpdateVersionInfo failed : not a number"});
    }
    EXPECT_EQ(AasEntries(), expected);
    // Read from disk rather than from memory, so a new number counts only if the code also saved
    // it.
    EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), c.stored.value_or(3));
  }
}

// An empty body has its own message, while a missing file and a server error share the general
// one. None of them touches the stored 3.
TEST_F(ResVersionTest, VersionFileThatIsEmptyOrMissingFails) {
  HttpTestServer server;
  LoadMainCatalogAt(server.Url("/Kestrel"));
  PlayerPrefs::SetInt("Project_Catalog_ResVersion", 3);

  server.SetFile("/Kestrel/res_version.txt", "");
  EXPECT_EQ(ReadVersion(), std::vector<bool>{false});
  EXPECT_EQ(AasLines().back(), "[AAS] UpdateVersionInfo failed : empty");

  server.RemoveFile("/Kestrel/res_version.txt");
  EXPECT_EQ(ReadVersion(), std::vector<bool>{false});
  EXPECT_EQ(AasLines().back(), "[AAS] UpdateVersionInfo failed");

  server.SetFile("/Kestrel/res_version.txt", "9");
  // The error reply carries a body that would parse as 11, so this shows that the status decides
  // before the body is looked at.
  server.SetFault("/Kestrel/res_version.txt", TestFault::Status(500, "11"));
  EXPECT_EQ(ReadVersion(), std::vector<bool>{false});
  EXPECT_EQ(AasLines().back(), "[AAS] UpdateVersionInfo failed");
  EXPECT_EQ(PlayerPrefs::GetInt("Project_Catalog_ResVersion", -1), 3);
}

// A main hash address that is not absolute gives a location but no file address.
TEST_F(ResVersionTest, RelativeLocationGivesNoFileAddress) {
  Load("catalog_Kestrel.json",
       CatalogWithHash("Kestrel", "MainCatalogRemoteHash", "cdn/Kestrel/catalog_Kestrel.hash"));
  // The location is plain text cut at the last slash, so it works for a relative address too; the
  // version read then ends as if there were no location at all.
  EXPECT_EQ(AddressableSystem::GetRemoteLocation(), "cdn/Kestrel/");
  std::vector<bool> answers;
  aa_->UpdateResVersionForTesting([&](bool flag) { answers.push_back(flag); });
  EXPECT_EQ(answers, std::vector<bool>{false});  // before returning, no request
  EXPECT_EQ(AasEntries(), (std::vector<LogEntry>{
                              {LogLevel::kError, "[AAS] RemoteResVersionFile url is empty"}}));
}

// Without a callback the read runs the same on both roads and answers nobody.
TEST_F(ResVersionTest, VersionFileIsReadTheSameWithoutACallback) {
  // With no callback to watch, the log is the only sign of how the read ended.
  aa_->UpdateResVersionForTesting(nullptr);  // no catalog loaded: no address
  EXPECT_EQ(AasLines(), std::vector<std::string>{"[AAS] RemoteResVersionFile url is empty"});

  HttpTestServer server;
  LoadMainCatalogAt(server.Url("/Kestrel"));
  server.SetFile("/Kestrel/res_version.txt", "12");
  log_->Clear();
  aa_->UpdateResVersionForTesting(nullptr);
  // Two lines mark the end of the read: the address and the success. The frames after it give a
  // surplus third line time to appear.
  ASSERT_TRUE(RunUntil([&] { return AasLines().size() == 2; }));
  Frames(2);
  EXPECT_EQ(AasLines(), (std::vector<std::string>{
                            "[AAS] UpdateVersionInfo : " + server.Url("/Kestrel/res_version.txt"),
                            "[AAS] 资源版本号更新成功 res_version = 12"}));
  EXPECT_EQ(StoredOnDisk().GetInt("Project_Catalog_ResVersion", -1), 12);
}

TEST_F(ResVersionTest, VersionFileAddressIsResolvedAndEncoded) {
  HttpTestServer server;
  // The catalog's address holds a plain space, and the request address logged below has it as %20;
  // a successful read shows that the encoded path still reaches the file.
  LoadMainCatalogAt(server.Url("/My Content/Kestrel"));
  server.SetFile("/My Content/Kestrel/res_version.txt", "5");  // the server decodes paths
  EXPECT_EQ(ReadVersion(), std::vector<bool>{true});
  EXPECT_EQ(AasLines().front(),
            "[AAS] UpdateVersionInfo : " + server.Url("/My%20Content/Kestrel/res_version.txt"));
}

}  // namespace
}  // namespace content_test
