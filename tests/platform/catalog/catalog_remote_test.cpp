// Copyright 2026 The Brenvik Authors.
// The remote operations of the content catalog system against a loopback HTTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content_fixture.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/catalog/catalog_writer.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/codec/ed25519.h"
#include "platform/engine/log.h"
#include "platform/net/download_file.h"
#include "platform/net/http_client.h"
#include "support/http_test_server.h"

namespace brenvik::catalog::testing {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::RunDispatcherUntil;
using brenvik::testing::TestFault;
using engine::LogLevel;
using engine::ScopedLogCapture;

// The range constructor copies every byte, zeros included, so a binary bundle reaches the server
// whole. Going through a C string would cut it at the first zero.
std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Version 1 ships with the app (its bundles remote, nothing cached); version 2 is on the server
// with another code bundle.
class CatalogRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code_v1_ = ContentTree::CodeBundle("module v1");
    // The text is 200010 characters long, 10 for the prefix and 200000 for the filler. Tests below
    // hold this bundle's transfer at 50000 bytes and cut it at 80000, so it has to stay well above
    // those sizes.
    code_v2_ = ContentTree::CodeBundle("module v2 " + std::string(200000, 'x'));
    ui_ = ContentTree::UiBundle();
    // The bundle addresses in the catalogs carry the literal text "{AddressableInfo.BaseUrl}", so
    // this one global decides which server they lead to. A test can redirect them by changing it
    // before Start, without writing the catalogs again.
    AddressableInfo::BaseUrl = server_.Url("/Kestrel");
    catalog_v1_ = WriteCatalog(Catalog(code_v1_)).value();
    catalog_v2_ = WriteCatalog(Catalog(code_v2_)).value();
    WriteContentSettingsFile(ContentTree::Settings(), tree_.Shipped() + "/content_settings.json");
    engine::file::WriteAllText(tree_.Shipped() + "/catalog_Kestrel.json", catalog_v1_);
    engine::file::WriteAllText(tree_.Shipped() + "/catalog_Kestrel.hash", Sha256Hex(catalog_v1_));
    // Only the shipped folder holds version 1 and only the server holds version 2, so the first
    // check after Start finds a difference.
    Publish(catalog_v2_);
    // Both code bundles are served under their own names, because a test that skips the update
    // still fetches version 1's bundle.
    server_.SetFile("/Kestrel/code_bundle_v1", AsText(code_v1_));
    server_.SetFile("/Kestrel/code_bundle_v2", AsText(code_v2_));
    server_.SetFile("/Kestrel/ui_bundle", AsText(ui_));
  }
  void TearDown() override {
    // The system holds a raw pointer to the HTTP client, so it goes first. The base URL is static
    // and would otherwise carry over into the next test.
    system_.reset();
    http_.reset();
    AddressableInfo::BaseUrl.reset();
  }

  CatalogData Catalog(const std::vector<std::uint8_t>& code) const {
    // The name is picked by the identity of the argument, not by its bytes: code_v1_ itself gives
    // "code_bundle_v1", while a copy of it, or another vector, gives "code_bundle_v2". Pass the
    // fixture's own members.
    const std::string name = &code == &code_v1_ ? "code_bundle_v1" : "code_bundle_v2";
    return ContentTree::MainCatalog(code, ui_, "{AddressableInfo.BaseUrl}/" + name,
                                    "{AddressableInfo.BaseUrl}/ui_bundle");
  }
  // Publishes `catalog` with its hash and its signature by `signer` (the app's key when none).
  void Publish(const std::string& catalog, const codec::Ed25519KeyPair* signer = nullptr) {
    // The catalog, hash and signature are replaced together, so they agree with each other. Tests
    // that need a mismatch call this first and then overwrite one or two of the files.
    server_.SetFile("/Kestrel/catalog_Kestrel.json", catalog);
    server_.SetFile("/Kestrel/catalog_Kestrel.hash", Sha256Hex(catalog));
    server_.SetFile("/Kestrel/catalog_Kestrel.sig", Signature(catalog, signer ? *signer : key_));
  }
  // The signature covers the bytes of the catalog text itself, not its hash. Recomputing the hash
  // of an altered catalog therefore does not make an old signature match.
  static std::string Signature(const std::string& catalog, const codec::Ed25519KeyPair& signer) {
    return SignatureText(codec::Ed25519Sign(
        signer.private_key_pem,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(catalog.data()),
                                      catalog.size())));
  }

  // Builds a new client and system over whatever the folders hold now, which is how the tests
  // stand in for an app restart. Before a second call system_ must be reset, because replacing
  // http_ destroys the client that the old system still points to.
  void Start(int parallel = 6) {
    // The id is written only when there is none yet, so a boot id that a test has set before
    // restarting is kept.
    if (!std::filesystem::exists(BootIdFile())) SetBootId("boot-1");
    net::HttpClientOptions http_options;
    // With this bound a stalled transfer fails after a second instead of holding up the test. A
    // test that stalls a transfer and wants it to finish has to release it within that time.
    http_options.stall_timeout = std::chrono::seconds(1);
    // The barrier never comes within a test: each ends as a power loss would find it.
    http_options.boot_id_file = BootIdFile();
    http_options.unsynced_barrier_delay = std::chrono::hours(1);
    http_ = std::make_unique<net::HttpClient>(tree_.dispatcher, http_options);
    ContentCatalogSystem::Options options;
    options.shipped_folder = tree_.Shipped();
    options.data_folder = tree_.Data();
    options.dispatcher = &tree_.dispatcher;
    options.http = http_.get();
    // The default of 6 lets transfers overlap; a test passes 1 when it needs them one after
    // another.
    options.max_parallel_downloads = parallel;
    options.boot_id_file = BootIdFile();
    // The key text is read here, so a test that changes public_key_text_ must do so before it
    // calls Start.
    options.catalog_public_key = public_key_text_;
    system_ = std::make_unique<ContentCatalogSystem>(options);
    // The status is read without running the dispatcher, so initialization has to complete inside
    // the call. A failed ASSERT here leaves only Start, and the test goes on after it.
    ASSERT_EQ(ContentCatalogSystem::Initialize().Status(), AsyncOperationStatus::kSucceeded);
  }

  // The file lies one level above the data folder, next to it rather than inside it.
  std::string BootIdFile() const { return tree_.Data() + "/../boot_id"; }
  void SetBootId(const std::string& id) { engine::file::WriteAllText(BootIdFile(), id + "\n"); }
  // The marker holds the id of the boot during which bundles were committed but not yet synced. A
  // different id at the next start means those files may not have reached the disk.
  std::string Marker() const { return tree_.BundleCache() + "/.unsynced"; }

  template <typename T>
  void RunUntilDone(const AsyncOperationHandle<T>& handle) {
    // Network answers arrive through the dispatcher, so it has to be run until the handle is done.
    // If the wait runs out, the ASSERT ends only this helper, which is why callers check the
    // status afterwards.
    ASSERT_TRUE(RunDispatcherUntil(tree_.dispatcher, [&] { return handle.IsDone(); }));
  }

  // Check, then update: the road the content updater takes.
  void CheckAndUpdate() {
    // The check is not auto-released, because its result is still needed as the list of catalogs
    // to update. The update below is auto-released.
    auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
    RunUntilDone(check);
    ASSERT_EQ(check.Status(), AsyncOperationStatus::kSucceeded) << check.Error();
    auto update = ContentCatalogSystem::UpdateCatalogs(check.Result(), true);
    RunUntilDone(update);
    ASSERT_EQ(update.Status(), AsyncOperationStatus::kSucceeded) << update.Error();
  }

  std::string CachedPath(const std::vector<std::uint8_t>& bundle, const std::string& name) const {
    // The folder is named by the digest of the bundle's bytes, so versions lie side by side:
    // code_v1_ and code_v2_ both go under "code_bundle", each in its own digest folder.
    return tree_.BundleCache() + "/" + name + "/" + Sha256Hex(bundle) + "/__data";
  }
  void PutInCache(const std::vector<std::uint8_t>& bundle, const std::string& name) {
    const std::string path = CachedPath(bundle, name);
    // Cutting the path at its last slash removes "/__data" and leaves the digest folder, which has
    // to exist before the write. The file is written directly, without the client's commit step or
    // its marker.
    engine::file::CreateDirectories(path.substr(0, path.rfind('/')));
    engine::file::WriteAllBytes(path, bundle);
  }

  // This has to be declared before public_key_text_, whose initializer reads it. Members are
  // initialized in the order of their declaration.
  const codec::Ed25519KeyPair key_ = codec::GenerateEd25519KeyPair();    // the studio's
  std::string public_key_text_ = CatalogPublicKeyText(key_.public_key);  // the app's setting
  ContentTree tree_;
  HttpTestServer server_;
  // Declared after tree_, whose dispatcher the client uses, and before system_, which uses the
  // client. Destruction runs in reverse, so each one goes before what it depends on.
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<ContentCatalogSystem> system_;
  std::vector<std::uint8_t> code_v1_, code_v2_, ui_;
  std::string catalog_v1_, catalog_v2_;
};

// ---- Update check and update ----

TEST_F(CatalogRemoteTest, ChangedCatalogIsUpdatedIntoTheCachePairAndReloaded) {
  Start();
  auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
  RunUntilDone(check);
  ASSERT_EQ(check.Status(), AsyncOperationStatus::kSucceeded) << check.Error();
  EXPECT_EQ(check.Result(), std::vector<std::string>{"Kestrel"});

  auto update = ContentCatalogSystem::UpdateCatalogs(check.Result(), true);
  int answered = 0;
  update.OnCompleted([&](AsyncOperationHandle<Empty> h) {
    ++answered;
    // The outcome is checked inside the handler, while the handle is still valid; after the
    // auto-release IsValid is false.
    EXPECT_EQ(h.Status(), AsyncOperationStatus::kSucceeded) << h.Error();
  });
  RunUntilDone(update);
  EXPECT_EQ(answered, 1);
  EXPECT_FALSE(update.IsValid()) << "the system releases an auto-released update itself";
  EXPECT_EQ(engine::file::ReadAllText(tree_.CacheFolder() + "/catalog_Kestrel.json"), catalog_v2_);
  EXPECT_EQ(engine::file::ReadAllText(tree_.CacheFolder() + "/catalog_Kestrel.hash"),
            Sha256Hex(catalog_v2_));
  ASSERT_EQ(system_->LoadedCatalogsForTesting().size(), 1u);
  // The reloaded catalog comes from the cache, but its hash location must still lead to the
  // server, as expected next. If it pointed at the cached hash, later checks would compare that
  // file with itself and find nothing new.
  EXPECT_EQ(system_->LoadedCatalogsForTesting()[0]->Path(),
            tree_.CacheFolder() + "/catalog_Kestrel.json");
  EXPECT_EQ(system_->LoadedCatalogsForTesting()[0]->HashLocation()->InternalId(),
            server_.Url("/Kestrel/catalog_Kestrel.hash"));

  // Now the cached hash is the remote one: nothing changed.
  auto again = ContentCatalogSystem::CheckForCatalogUpdates(false);
  // The cache pair now holds version 2 and so does the server. An unchanged catalog is a success
  // with an empty list, which callers must tell apart from a failed check.
  RunUntilDone(again);
  EXPECT_EQ(again.Status(), AsyncOperationStatus::kSucceeded);
  EXPECT_TRUE(again.Result().empty());
}

TEST_F(CatalogRemoteTest, CheckFailsWhenTheRemoteHashCannotBeRead) {
  struct Case {
    const char* name;
    // The first case fails in the transfer. The second is answered with status 200, so only a look
    // at the body can refuse it.
    TestFault fault;
    const char* reason;
  } cases[] = {
      {"404", TestFault::Status(404), "http_status"},
      {"not a hash", TestFault::Status(200, "<html>"), "is not a content hash"},
  };
  Start();
  // All the cases run on one system, so a failed check must leave it able to run the next one.
  for (const Case& c : cases) {
    server_.SetFault("/Kestrel/catalog_Kestrel.hash", c.fault);
    // The capture is made anew for each case, so the count of one error below belongs to that case
    // alone.
    ScopedLogCapture log;
    auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
    RunUntilDone(check);
    EXPECT_EQ(check.Status(), AsyncOperationStatus::kFailed) << c.name;
    EXPECT_TRUE(check.Result().empty()) << c.name;
    EXPECT_NE(check.Error().find(c.reason), std::string::npos) << c.name << ": " << check.Error();
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u) << c.name;
    server_.ClearFaults();
  }
  AddressableInfo::BaseUrl =
      "http://127.0.0.1:" + std::to_string(brenvik::testing::UnusedLoopbackPort());
  system_.reset();
  // The restart picks up the changed base URL, where no server listens. This failure comes from
  // the connection and not from an HTTP answer.
  Start();
  auto down = ContentCatalogSystem::CheckForCatalogUpdates(false);
  EXPECT_EQ(down.WaitForCompletion(), std::vector<std::string>{}) << "the wait pumps the answer";
  EXPECT_EQ(down.Status(), AsyncOperationStatus::kFailed);
}

TEST_F(CatalogRemoteTest, CatalogWhoseDigestDiffersFromTheCheckedHashIsNeverWritten) {
  // The check records version 2's hash, and the update compares the digest of the body it receives
  // with it. The text swapped in is version 1's, itself a well-formed catalog, so the digest is
  // what gives it away.
  Start();
  auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
  RunUntilDone(check);
  ASSERT_EQ(check.Result(), std::vector<std::string>{"Kestrel"});
  // The server's catalog changes between the check and the update.
  server_.SetFile("/Kestrel/catalog_Kestrel.json", catalog_v1_);
  ScopedLogCapture log;
  auto update = ContentCatalogSystem::UpdateCatalogs(check.Result(), false);
  RunUntilDone(update);
  EXPECT_EQ(update.Status(), AsyncOperationStatus::kFailed);
  EXPECT_NE(update.Error().find("differs from the remote hash"), std::string::npos)
      << update.Error();
  EXPECT_FALSE(engine::file::Exists(tree_.CacheFolder() + "/catalog_Kestrel.json"));
  // A failed update leaves the loaded catalog in place, so the app goes on with the shipped one.
  EXPECT_EQ(system_->LoadedCatalogsForTesting()[0]->Path(),
            tree_.Shipped() + "/catalog_Kestrel.json");

  // A truncated body fails the same way; so does an update of a catalog never checked.
  server_.SetFile("/Kestrel/catalog_Kestrel.json", catalog_v2_);
  // Only the first 100 bytes arrive this time. The served text is version 2 again and agrees with
  // the hash, so the broken transfer is the only reason to fail.
  server_.SetFault("/Kestrel/catalog_Kestrel.json", TestFault::TruncateAfter(100));
  auto truncated = ContentCatalogSystem::UpdateCatalogs({"Kestrel"}, false);
  RunUntilDone(truncated);
  EXPECT_EQ(truncated.Status(), AsyncOperationStatus::kFailed);
  EXPECT_FALSE(engine::file::Exists(tree_.CacheFolder() + "/catalog_Kestrel.json"));
  // The status is read without running the dispatcher: an unknown catalog id is refused inside the
  // call.
  EXPECT_EQ(ContentCatalogSystem::UpdateCatalogs({"Other"}, false).Status(),
            AsyncOperationStatus::kFailed);
}

// Only a catalog signed with the studio's key is taken. Unsigned: the check fails. A catalog
// changed on the server with its hash recomputed, or signed with another key: the update fails.
// Either way nothing is cached and the shipped catalog stays loaded.
TEST_F(CatalogRemoteTest, RemoteCatalogIsTakenOnlyWithAValidSignature) {
  // A well-formed key pair that the app was not given, so a signature made with it is correct in
  // itself and still has to be refused.
  const codec::Ed25519KeyPair other = codec::GenerateEd25519KeyPair();
  std::string changed = catalog_v2_;
  // Both names have 14 characters, so the text keeps its length and its JSON form, and one bundle
  // address changes. Were the name absent, find would return npos and replace would throw.
  changed.replace(changed.find("code_bundle_v2"), 14, "evil_bundle_v2");  // still a catalog
  struct Case {
    const char* name;
    // Each case publishes a consistent set and then breaks one thing in it, so it does not depend
    // on the case before.
    std::function<void()> publish;
    bool check_fails;  // else the update fails
    const char* reason;
  };
  const Case cases[] = {
      {"no signature file",
       [&] {
         Publish(catalog_v2_);
         server_.SetFault("/Kestrel/catalog_Kestrel.sig", TestFault::Status(404));
       },
       true, "signature of \"Kestrel\""},
      {"not a signature",
       [&] {
         Publish(catalog_v2_);
         // The file exists and holds 64 hex digits, so the transfer succeeds and the form of the
         // text is what fails the check.
         server_.SetFile("/Kestrel/catalog_Kestrel.sig", Sha256Hex(catalog_v2_));
       },
       true, "is not a catalog signature"},
      {"changed catalog, recomputed hash, old signature",
       [&] {
         Publish(catalog_v2_);
         server_.SetFile("/Kestrel/catalog_Kestrel.json", changed);
         // The hash matches the changed catalog, so both the check and the digest comparison pass.
         // The signature file is still the one for catalog_v2_, which leaves only the verification
         // in the update to refuse it.
         server_.SetFile("/Kestrel/catalog_Kestrel.hash", Sha256Hex(changed));
       },
       false, "signature does not verify"},
      {"signed with another key", [&] { Publish(catalog_v2_, &other); }, false,
       "signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 404 set by the first case would otherwise stay in force for the later ones.
    server_.ClearFaults();
    system_.reset();
    c.publish();
    Start();
    ScopedLogCapture log;
    auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
    RunUntilDone(check);
    // This holds the error of whichever operation is expected to fail: the check's own, or the
    // update's, which replaces it below.
    std::string error = check.Error();
    if (!c.check_fails) {
      ASSERT_EQ(check.Status(), AsyncOperationStatus::kSucceeded) << check.Error();
      auto update = ContentCatalogSystem::UpdateCatalogs(check.Result(), false);
      RunUntilDone(update);
      EXPECT_EQ(update.Status(), AsyncOperationStatus::kFailed);
      error = update.Error();
    } else {
      EXPECT_EQ(check.Status(), AsyncOperationStatus::kFailed);
    }
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The refusal is logged once, although a case may have run both a check and an update.
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u);
    EXPECT_FALSE(engine::file::Exists(tree_.CacheFolder() + "/catalog_Kestrel.json"));
    EXPECT_EQ(system_->LoadedCatalogsForTesting()[0]->Path(),
              tree_.Shipped() + "/catalog_Kestrel.json");
  }
  // Signed with the app's key: taken.
  server_.ClearFaults();
  system_.reset();
  Publish(catalog_v2_);
  // With the same fixture and the right key the update goes through, which shows that the refusals
  // above came from the signatures and not from the setup.
  Start();
  CheckAndUpdate();
  EXPECT_EQ(engine::file::ReadAllText(tree_.CacheFolder() + "/catalog_Kestrel.json"), catalog_v2_);
}

// An app without a usable public key refuses every remote catalog: the check fails at once,
// with no request, and says why.
TEST_F(CatalogRemoteTest, WithoutAPublicKeyTheCheckFailsAtOnce) {
  const struct {
    // "AAAA" is valid Base64 but decodes to 3 bytes instead of 32, so it tests the length rule,
    // while "not base64" tests the encoding rule.
    std::string key;
    const char* reason;
  } cases[] = {
      {"", "the app has no catalog public key (build setting \"Addressables.CatalogPublicKey\")"},
      {"not base64", "must be standard Base64 of a 32-byte Ed25519 public key"},
      {"AAAA", "must be standard Base64 of a 32-byte Ed25519 public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    system_.reset();
    public_key_text_ = c.key;
    // Start asserts that initialization succeeds, so an unusable key must not keep the app from
    // running on its shipped catalog.
    Start();
    // The request list is emptied after Start, so the zero below speaks for the check alone.
    server_.ClearRequests();
    ScopedLogCapture log;
    auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
    EXPECT_TRUE(check.IsDone());
    EXPECT_EQ(check.Status(), AsyncOperationStatus::kFailed);
    EXPECT_NE(check.Error().find("remote catalogs are refused: "), std::string::npos);
    EXPECT_NE(check.Error().find(c.reason), std::string::npos) << check.Error();
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u);
    EXPECT_EQ(server_.RequestCount(), 0);
  }
}

// A catalog from the server may send the client only to http(s) addresses (and its bundles to
// shipped files): one naming a local file is refused before it is cached, so later checks still
// go to the server.
TEST_F(CatalogRemoteTest, DownloadedCatalogNamingALocalAddressIsRefused) {
  struct Case {
    const char* name;
    // The edit is made on the data before it is written, hashed and signed. Digest and signature
    // therefore match, and the address rule is the only thing left to refuse the catalog.
    std::function<void(CatalogData&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"remote hash file://",
       [](CatalogData& d) { d.remote_hash->address = "file:///etc/catalog_Kestrel.hash"; }, true},
      {"remote hash absolute path",
       [](CatalogData& d) { d.remote_hash->address = "/etc/catalog_Kestrel.hash"; }, true},
      {"remote catalog file://",
       [](CatalogData& d) { d.remote_catalog->address = "file:///tmp/catalog_Kestrel.json"; },
       true},
      {"remote catalog other scheme",
       [](CatalogData& d) { d.remote_catalog->address = "ftp://cdn.example/catalog.json"; }, true},
      {"bundle file://", [](CatalogData& d) { d.locations[0].internal_id = "file:///etc/passwd"; },
       true},
      {"bundle absolute path", [](CatalogData& d) { d.locations[0].internal_id = "/etc/passwd"; },
       true},
      {"bundle shipped with the app",
       [](CatalogData& d) { d.locations[1].internal_id = "BuiltinBundles/ui_bundle"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the shipped catalog. A pair left in the cache would be loaded instead,
    // and the check might then find nothing to update.
    std::filesystem::remove_all(tree_.CacheFolder());
    system_.reset();
    CatalogData data = Catalog(code_v2_);
    c.change(data);
    Publish(WriteCatalog(data).value());
    Start();
    auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
    RunUntilDone(check);
    ASSERT_EQ(check.Result(), std::vector<std::string>{"Kestrel"});
    ScopedLogCapture log;
    auto update = ContentCatalogSystem::UpdateCatalogs(check.Result(), false);
    RunUntilDone(update);
    // The last case keeps the rule from being too strict: a relative path to a bundle shipped with
    // the app is allowed in a downloaded catalog.
    if (!c.refused) {
      EXPECT_EQ(update.Status(), AsyncOperationStatus::kSucceeded) << update.Error();
      continue;
    }
    EXPECT_EQ(update.Status(), AsyncOperationStatus::kFailed);
    EXPECT_NE(update.Error().find("a downloaded catalog's"), std::string::npos) << update.Error();
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u);
    EXPECT_FALSE(engine::file::Exists(tree_.CacheFolder() + "/catalog_Kestrel.json"));
    EXPECT_EQ(system_->LoadedCatalogsForTesting()[0]->HashLocation()->InternalId(),
              server_.Url("/Kestrel/catalog_Kestrel.hash"));
  }
}

// A served catalog whose bundle name cannot be a file name here is refused by the update, as
// is any catalog that does not read; the cache keeps what it had.
TEST_F(CatalogRemoteTest, ServedCatalogWithABundleNameTooLongForAFileIsRefused) {
  Start();
  // Common file systems allow 255 bytes in a name, so 256 is the first length too long and 5000 is
  // far beyond it.
  for (std::size_t length : {256u, 5000u}) {
    std::string text = catalog_v2_;
    // The search relies on the writer putting no space after the colon. The ASSERT below stops the
    // test if that form changes, rather than letting it run on an unaltered catalog.
    const std::string from = "\"bundleName\":\"ui_bundle\"";
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "\"bundleName\":\"" + std::string(length, 'u') + "\"");
    // Hash and signature are made anew for the altered text, so the update gets as far as reading
    // the catalog and fails on the name.
    Publish(text);
    auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
    RunUntilDone(check);
    ASSERT_EQ(check.Result(), std::vector<std::string>{"Kestrel"}) << length;
    ScopedLogCapture log;
    auto update = ContentCatalogSystem::UpdateCatalogs(check.Result(), false);
    RunUntilDone(update);
    EXPECT_EQ(update.Status(), AsyncOperationStatus::kFailed) << length;
    EXPECT_NE(update.Error().find("bundle name of " + std::to_string(length) +
                                  " bytes is longer than a file name may be"),
              std::string::npos)
        << update.Error();
    EXPECT_FALSE(engine::file::Exists(tree_.CacheFolder() + "/catalog_Kestrel.json")) << length;
    EXPECT_EQ(system_->LoadedCatalogsForTesting()[0]->Path(),
              tree_.Shipped() + "/catalog_Kestrel.json");
  }
}

// ---- Download size and download ----

TEST_F(CatalogRemoteTest, DownloadSizeCountsOnlyBundlesNotInTheCache) {
  Start();
  CheckAndUpdate();
  const auto size_of = [](const std::string& label) {
    auto size = ContentCatalogSystem::GetDownloadSize(label);
    // This is an EXPECT because the lambda returns a value, and ASSERT can only be used in
    // functions returning void. The size is worked out inside the call, with no dispatcher run.
    EXPECT_EQ(size.Status(), AsyncOperationStatus::kSucceeded);
    return size.Result();
  };
  EXPECT_EQ(size_of("AUTO_UPDATE"), static_cast<std::int64_t>(code_v2_.size() + ui_.size()));
  PutInCache(ui_, "ui_bundle");
  EXPECT_EQ(size_of("AUTO_UPDATE"), static_cast<std::int64_t>(code_v2_.size()));
  // Another version of the code bundle in the cache does not count.
  PutInCache(code_v1_, "code_bundle");
  EXPECT_EQ(size_of("AUTO_UPDATE"), static_cast<std::int64_t>(code_v2_.size()));
  // A bundle the hook sends to a local file is not downloaded.
  ContentCatalogSystem::SetInternalIdTransform([&](const ResourceLocation& location) {
    if (location.PrimaryKey() == "code_bundle") return tree_.Shipped() + "/BuiltinBundles/code";
    return location.InternalId();
  });
  // The ui bundle is cached and the code bundle is now local, so nothing is left to count.
  EXPECT_EQ(size_of("AUTO_UPDATE"), 0);
  EXPECT_EQ(size_of("NO_SUCH_LABEL"), 0);
}

TEST_F(CatalogRemoteTest, DownloadFillsTheBundleCacheAndItsFractionReachesOneOnlyWhenDone) {
  // A single transfer at a time makes the progress predictable and lets MaxInFlight be checked
  // below.
  Start(1);
  CheckAndUpdate();
  // Hold the big bundle after some bytes, to look at the fraction in the middle.
  server_.SetFault("/Kestrel/code_bundle_v2", TestFault::StallAfter(50000).Times(1));
  auto download = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", false);
  const std::int64_t total = static_cast<std::int64_t>(code_v2_.size() + ui_.size());
  // The wait is for bytes and not for completion. The code bundle is held after 50000 bytes, so
  // the count can reach this mark while the download is still unfinished.
  ASSERT_TRUE(RunDispatcherUntil(
      tree_.dispatcher, [&] { return download.GetDownloadStatus().downloaded_bytes >= 50000; }));
  DownloadStatus middle = download.GetDownloadStatus();
  EXPECT_FALSE(middle.is_done);
  EXPECT_EQ(middle.total_bytes, total);
  EXPECT_LT(download.PercentComplete(), 1.0f);
  EXPECT_GT(download.PercentComplete(), 0.0f);
  // The release has to come before the client's one-second stall bound, otherwise the transfer
  // fails instead of going on.
  server_.ReleaseStalls();
  float last = 0.0f;
  bool reached_one_early = false;
  // The predicate runs over and over while the dispatcher is pumped, so it samples the fraction
  // along the way: it may not fall, and it may not show 1 before the operation is done.
  ASSERT_TRUE(RunDispatcherUntil(tree_.dispatcher, [&] {
    float percent = download.PercentComplete();
    if (!download.IsDone() && percent >= 1.0f) reached_one_early = true;
    EXPECT_GE(percent, last);
    last = percent;
    return download.IsDone();
  }));
  EXPECT_FALSE(reached_one_early);
  EXPECT_EQ(download.Status(), AsyncOperationStatus::kSucceeded) << download.Error();
  EXPECT_EQ(download.PercentComplete(), 1.0f);
  EXPECT_TRUE(download.GetDownloadStatus().is_done);
  EXPECT_EQ(download.GetDownloadStatus().downloaded_bytes, total);
  EXPECT_EQ(engine::file::ReadAllBytes(CachedPath(code_v2_, "code_bundle")), code_v2_);
  EXPECT_EQ(engine::file::ReadAllBytes(CachedPath(ui_, "ui_bundle")), ui_);
  EXPECT_EQ(server_.MaxInFlight(), 1) << "one transfer at a time was asked for";

  EXPECT_EQ(ContentCatalogSystem::GetDownloadSize("AUTO_UPDATE").Result(), 0);
  // Loading the asset shows that the cached file is a usable bundle and that version 2 is the one
  // in use.
  auto module = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  ASSERT_NE(module.WaitForCompletion(), nullptr) << module.Error();
  EXPECT_EQ(AsText(module.Result()->bytes).substr(0, 9), "module v2");
}

// The machine goes down after the download's answers and before its barrier: under their final
// names, bundles may be cut or missing. The next boot checks the cache before using it.
TEST_F(CatalogRemoteTest, RestartBeforeTheBarrierChecksTheCachedBundles) {
  Start();
  CheckAndUpdate();
  auto download = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", false);
  RunUntilDone(download);
  ASSERT_EQ(download.Status(), AsyncOperationStatus::kSucceeded) << download.Error();
  // The barrier is set an hour away, so the marker with the current boot id is still there when
  // the download has been answered.
  EXPECT_EQ(net::ReadBootId(Marker()), "boot-1") << "the commits wait for a barrier";
  system_.reset();
  http_.reset();

  struct Case {
    const char* name;
    bool restarted;  // the boot id changed
    // The damage is applied to a cache that has just been filled with both bundles, so a case
    // describes only what the restart broke.
    std::function<void(const std::string& code, const std::string& ui)> damage;
    std::int64_t size_left;  // to download afterwards
  } cases[] = {
      {"whole, same boot", false, [](const std::string&, const std::string&) {}, 0},
      {"whole, restarted", true, [](const std::string&, const std::string&) {}, 0},
      {"cut and missing, restarted", true,
       [&](const std::string& code, const std::string& ui) {
         // Half a file and an absent one both count as lost, so the whole of both bundles has to
         // be downloaded again.
         std::filesystem::resize_file(code, code_v2_.size() / 2);
         std::filesystem::remove(ui);
       },
       static_cast<std::int64_t>(code_v2_.size() + ui_.size())},
      {"zeros of the right size and a part file, restarted", true,
       [&](const std::string& code, const std::string& ui) {
         // The size is right and only the content is wrong, so a check of sizes alone would let it
         // pass. The ui bundle itself is whole, so only the code bundle counts as left; its stray
         // part file has to go.
         engine::file::WriteAllBytes(code, std::vector<std::uint8_t>(code_v2_.size(), 0));
         engine::file::WriteAllText(ui + ".part", "half");
       },
       static_cast<std::int64_t>(code_v2_.size())},
  };
  // The number runs on through the cases. The first keeps marker and boot id at boot-1; the second
  // has marker boot-1 and id boot-2, the third boot-2 and boot-3, the fourth boot-3 and boot-4.
  int boot = 1;
  for (const Case& c : cases) {
    PutInCache(code_v2_, "code_bundle");
    PutInCache(ui_, "ui_bundle");
    // The marker gets the current boot id before the restart changes it. Writing it afterwards
    // would make the ids equal, and the cache would not be checked.
    engine::file::WriteAllText(Marker(), "boot-" + std::to_string(boot) + "\n");
    c.damage(CachedPath(code_v2_, "code_bundle"), CachedPath(ui_, "ui_bundle"));
    if (c.restarted) SetBootId("boot-" + std::to_string(++boot));
    ScopedLogCapture log;
    Start();
    EXPECT_EQ(ContentCatalogSystem::GetDownloadSize("AUTO_UPDATE").Result(), c.size_left) << c.name;
    // After a restart the marker is gone once the cache has been checked. Within the same boot it
    // stays, because the barrier is still to come.
    EXPECT_EQ(std::filesystem::exists(Marker()), !c.restarted) << c.name;
    EXPECT_EQ(log->Texts(LogLevel::kWarning).size(), c.restarted ? 1u : 0u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(CachedPath(ui_, "ui_bundle") + ".part")) << c.name;
    if (c.size_left > 0) {
      auto again = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", false);
      // Downloading again must restore both files to their exact bytes, whichever of them was
      // damaged.
      RunUntilDone(again);
      EXPECT_EQ(again.Status(), AsyncOperationStatus::kSucceeded) << c.name << again.Error();
      EXPECT_EQ(engine::file::ReadAllBytes(CachedPath(code_v2_, "code_bundle")), code_v2_);
      EXPECT_EQ(engine::file::ReadAllBytes(CachedPath(ui_, "ui_bundle")), ui_);
    }
    system_.reset();
    http_.reset();
  }
}

TEST_F(CatalogRemoteTest, FailedBundleIsNeverCommittedAndTheDownloadFails) {
  struct Case {
    const char* name;
    TestFault fault;
    const char* reason;
    bool part_kept;  // a broken transfer may be resumed; wrong bytes may not
  } cases[] = {
      {"404", TestFault::Status(404), "http_status", false},
      {"truncated", TestFault::TruncateAfter(1000), "transfer_failed", true},
      {"corrupt", TestFault::CorruptAt(5000), "failed its check", false},
      {"stall", TestFault::StallAfter(1000), "timed_out", true},
  };
  for (const Case& c : cases) {
    // This also removes the part file kept by a broken transfer. Left in place, the 1000 bytes of
    // the truncated case would be resumed in the next one and change what it tests.
    std::filesystem::remove_all(tree_.BundleCache());
    server_.ClearFaults();
    system_.reset();
    Start();
    CheckAndUpdate();
    // No Times limit is set, so the failure also meets the load further down, which asks for the
    // same bundle.
    server_.SetFault("/Kestrel/code_bundle_v2", c.fault);
    ScopedLogCapture log;
    auto download = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", false);
    RunUntilDone(download);
    server_.ReleaseStalls();
    EXPECT_EQ(download.Status(), AsyncOperationStatus::kFailed) << c.name;
    // is_done says that the operation has ended, not that it succeeded; callers have to look at
    // the status as well.
    EXPECT_TRUE(download.GetDownloadStatus().is_done) << c.name;
    EXPECT_NE(download.Error().find(c.reason), std::string::npos)
        << c.name << ": " << download.Error();
    EXPECT_FALSE(engine::file::Exists(CachedPath(code_v2_, "code_bundle"))) << c.name;
    // A cut or stalled transfer leaves correct first bytes worth keeping. After a wrong digest it
    // is unknown which bytes are bad, so resuming from them could not be relied on.
    EXPECT_EQ(engine::file::Exists(CachedPath(code_v2_, "code_bundle") + ".part"), c.part_kept)
        << c.name;
    EXPECT_EQ(log->Texts(LogLevel::kError).size(), 1u) << c.name;
    // A load fetches the missing bundle itself, and fails the same way.
    auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
    EXPECT_EQ(load.WaitForCompletion(), nullptr) << c.name;
    EXPECT_EQ(load.Status(), AsyncOperationStatus::kFailed) << c.name;
    EXPECT_NE(load.Error().find(c.reason), std::string::npos) << c.name << ": " << load.Error();
    EXPECT_FALSE(engine::file::Exists(CachedPath(code_v2_, "code_bundle")))
        << c.name << ": a failed bundle is never cached";
  }
}

TEST_F(CatalogRemoteTest, InterruptedDownloadResumesWithARangeRequest) {
  Start();
  CheckAndUpdate();
  // Only the first request is cut, so the second attempt can run to its end.
  server_.SetFault("/Kestrel/code_bundle_v2", TestFault::TruncateAfter(80000).Times(1));
  auto first = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", false);
  RunUntilDone(first);
  ASSERT_EQ(first.Status(), AsyncOperationStatus::kFailed);
  server_.ClearRequests();
  auto second = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", false);
  RunUntilDone(second);
  ASSERT_EQ(second.Status(), AsyncOperationStatus::kSucceeded) << second.Error();
  auto requests = server_.RequestsTo("/Kestrel/code_bundle_v2");
  ASSERT_EQ(requests.size(), 1u);
  // The bytes kept are numbers 0 to 79999, so the next one asked for is 80000. The full comparison
  // below shows that the two pieces were joined at the right place.
  EXPECT_EQ(requests[0].Header("Range"), "bytes=80000-");
  EXPECT_EQ(engine::file::ReadAllBytes(CachedPath(code_v2_, "code_bundle")), code_v2_);
}

// A load whose bundle is remote and not cached downloads it, checked, into the bundle cache.
TEST_F(CatalogRemoteTest, LoadFetchesAMissingRemoteBundleFirst) {
  // No update is made here, so the shipped catalog is in use and the load has to fetch version 1's
  // bundle from the server.
  Start();
  auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  EXPECT_FALSE(load.IsDone());
  ASSERT_NE(load.WaitForCompletion(), nullptr) << load.Error();
  EXPECT_EQ(AsText(load.Result()->bytes), "module v1");
  EXPECT_EQ(engine::file::ReadAllBytes(CachedPath(code_v1_, "code_bundle")), code_v1_);
  server_.ClearRequests();
  // A different asset that needs no request, since the bundle fetched for the first load is
  // already in the cache.
  auto again = ContentCatalogSystem::LoadTextAsset("AOTDataFile3");
  EXPECT_TRUE(again.IsDone()) << "cached now: the load completes inside the call";
  EXPECT_EQ(server_.RequestCount(), 0);

  // An asynchronous load answers through its handler in the frame of the last transfer.
  auto prompt = ContentCatalogSystem::LoadPrefab("UI_EM_Update");
  bool answered = false;
  prompt.OnCompleted([&](auto h) { answered = h.Result() != nullptr; });
  RunUntilDone(prompt);
  EXPECT_TRUE(answered) << prompt.Error();
}

// While the main thread waits for one load, an operation that completes meanwhile answers at
// the next frame, not inside the wait.
TEST_F(CatalogRemoteTest, OtherOperationsAnswerAfterAWait) {
  Start();
  auto check = ContentCatalogSystem::CheckForCatalogUpdates(false);
  bool check_answered = false;
  check.OnCompleted([&](auto) { check_answered = true; });
  // The load's bundle stalls until the HTTP layer's bound fails it; the check answers first.
  server_.SetFault("/Kestrel/code_bundle_v1", TestFault::StallAfter(10));
  auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  EXPECT_EQ(load.WaitForCompletion(), nullptr);
  server_.ReleaseStalls();
  EXPECT_TRUE(check.IsDone()) << "its answer arrived during the wait";
  EXPECT_FALSE(check_answered) << "its handler waits for the next frame";
  tree_.Frame();
  EXPECT_TRUE(check_answered);
}

// A load released while its bundle is fetched opens nothing when the fetch ends.
TEST_F(CatalogRemoteTest, LoadReleasedDuringItsFetchKeepsNothingOpen) {
  Start();
  auto load = ContentCatalogSystem::LoadTextAsset("GameDataFile");
  // Releasing does not cancel the handle's answer: it can still be polled, and it ends as failed
  // once the fetch is over.
  ContentCatalogSystem::Release(load);
  RunUntilDone(load);
  EXPECT_EQ(load.Status(), AsyncOperationStatus::kFailed);
  EXPECT_EQ(system_->OpenBundleCountForTesting(), 0u);
  EXPECT_TRUE(engine::file::Exists(CachedPath(code_v1_, "code_bundle")))
      << "the fetched bundle stays cached for the next load";
}

TEST_F(CatalogRemoteTest, NothingToDownloadSucceedsAtOnce) {
  Start();
  // The bundles are put in after Start, so the cache has to be looked at when the download is
  // asked for, not only at startup.
  PutInCache(code_v1_, "code_bundle");
  PutInCache(ui_, "ui_bundle");
  auto download = ContentCatalogSystem::DownloadDependencies("AUTO_UPDATE", true);
  EXPECT_EQ(download.Status(), AsyncOperationStatus::kSucceeded);
  EXPECT_EQ(download.PercentComplete(), 1.0f);
  bool called = false;
  // The operation is already complete here. A handler added late is still called, in the next
  // frame, and for that the handle must stay valid until then.
  download.OnCompleted([&](auto) { called = true; });
  EXPECT_TRUE(download.IsValid()) << "auto-release waits for the next frame";
  tree_.Frame();
  EXPECT_TRUE(called);
  EXPECT_FALSE(download.IsValid());
  EXPECT_EQ(server_.RequestCount(), 0);
}

// ---- Names from a catalog ----

TEST_F(CatalogRemoteTest, CatalogWithTraversalNamesIsRefused) {
  Start();
  // The tests below change one field of this valid catalog at a time, so a refusal can be put down
  // to that field.
  const std::string good = WriteCatalog(Catalog(code_v1_)).value();
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"bundle name", "\"bundleName\":\"ui_bundle\"", "\"bundleName\":\"../../evil\""},
      {"bundle name with a separator", "\"bundleName\":\"ui_bundle\"", "\"bundleName\":\"a/b\""},
      {"hash", Sha256Hex(ui_), "../" + Sha256Hex(ui_).substr(3)},
      {"catalog id", "\"catalogId\":\"Kestrel\"", "\"catalogId\":\"../Kestrel\""},
  };
  for (const Case& c : cases) {
    std::string text = good;
    std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name << ": " << text.substr(0, 400);
    text.replace(at, c.from.size(), c.to);
    const std::string path = tree_.Root() + "/bad_catalog.json";
    engine::file::WriteAllText(path, text);
    ScopedLogCapture log;
    // The catalog is loaded from a local path, with no hash or signature beside it, so the names
    // are what is tested here. The rule therefore holds for local catalogs as well as downloaded
    // ones.
    EXPECT_EQ(ContentCatalogSystem::LoadContentCatalog(path).Status(),
              AsyncOperationStatus::kFailed)
        << c.name;
  }
  // The name "../../evil" climbs two folders up from where it is joined, so this looks outside the
  // bundle cache for anything that was created.
  EXPECT_FALSE(std::filesystem::exists(tree_.Root() + "/evil"));
}

// ---- Bundle cache cleaning ----

TEST_F(CatalogRemoteTest, CleaningRemovesOnlyUnreferencedBundles) {
  Start();
  PutInCache(code_v1_, "code_bundle");  // referenced by the loaded catalog
  PutInCache(code_v2_, "code_bundle");  // another version: not referenced
  PutInCache(ui_, "retired_bundle");    // a bundle no catalog names
  std::filesystem::create_directories(
      std::filesystem::path(CachedPath(ui_, "ui_bundle")).parent_path());
  // Only a part file exists for this bundle, as after an interrupted transfer; there is no
  // committed "__data" beside it.
  engine::file::WriteAllBytes(CachedPath(ui_, "ui_bundle") + ".part", ui_);
  auto clean = ContentCatalogSystem::CleanBundleCache();
  EXPECT_EQ(clean.Status(), AsyncOperationStatus::kSucceeded);
  EXPECT_TRUE(clean.Result());
  EXPECT_TRUE(engine::file::Exists(CachedPath(code_v1_, "code_bundle")));
  // The whole digest folder has to be gone, not just the file in it, while "code_bundle" stays
  // because version 1 is under it.
  EXPECT_FALSE(std::filesystem::exists(
      std::filesystem::path(CachedPath(code_v2_, "code_bundle")).parent_path()));
  EXPECT_FALSE(std::filesystem::exists(tree_.BundleCache() + "/retired_bundle"));
  // The loaded catalog names this bundle, so its part file is kept and a later download can resume
  // from it.
  EXPECT_TRUE(engine::file::Exists(CachedPath(ui_, "ui_bundle") + ".part"));
}

}  // namespace
}  // namespace brenvik::catalog::testing
