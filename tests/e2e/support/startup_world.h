// Copyright 2026 The Brenvik Authors.
#pragma once

// The world an end-to-end start-up runs in: a temporary folder with an app folder (the sample
// app with content built into it), its data folder, built content versions, the content server
// and the backend emulator in this process on loopback (port 0), and `brenvik run` launches as
// child processes, each a fresh process state, as on a phone.
//
//   StartupWorld world("UpdateDownloads");
//   world.BuildApp();                                   // version 1 shipped in the app
//   const auto& v2 = world.BuildRemote("v2", {.res_version = 2, .extra_seed = 7});
//   world.StartContentServer(v2);
//   world.StartEmulator();
//   Launch first = world.Launch("launch1");             // brenvik run ... until it exits
//   EXPECT_TRUE(first.exit.ok()) << first.output;
//
// The folder is removed at the end unless BRENVIK_KEEP_E2E is set (then its path is printed).
// One thread; the servers' own threads serve requests meanwhile.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/child_process.h"
#include "platform/codec/ed25519.h"
#include "tools/backend_emulator/backend_emulator.h"
#include "tools/content_build/content_build.h"
#include "tools/content_server/content_server.h"

namespace brenvik::e2e {

// The source tree: $BRENVIK_SOURCE_DIR, else the tree this program was built from.
std::filesystem::path SourceDir();
// The brenvik program under test.
std::filesystem::path BrenvikProgram();

struct BuildTweaks {
  std::optional<std::int32_t> res_version;
  std::uint64_t extra_seed = 0;
  // The content source folder; empty: samples/content of the source tree.
  std::filesystem::path source;
  // Publish the remote catalog without a signature (the world signs with its own key).
  bool unsigned_catalog = false;
};

// One finished launch.
struct Launch {
  ChildExit exit;
  std::string output;  // standard output and error, in order
};

class StartupWorld {
 public:
  static constexpr std::chrono::seconds kLaunchBound{90};

  explicit StartupWorld(const std::string& name);
  ~StartupWorld();
  StartupWorld(const StartupWorld&) = delete;
  StartupWorld& operator=(const StartupWorld&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path app_dir() const { return dir_ / "app"; }
  std::filesystem::path data_dir() const { return dir_ / "data"; }
  // The private key content is signed with; the app's settings hold its public key.
  std::filesystem::path signing_key_file() const { return dir_ / "catalog-signing-key.pem"; }

  // Copies the sample app into app_dir() (once) and builds content into it: what the app
  // ships. Throws std::runtime_error with the build's message when the build fails.
  const tools::ContentBuildOutput& BuildApp(const BuildTweaks& tweaks = {});
  // Builds content into dir()/`name` without touching the app: a version on the server.
  const tools::ContentBuildOutput& BuildRemote(const std::string& name,
                                               const BuildTweaks& tweaks = {});
  // Sets the app's "app"."version" (an installed upgrade of the app).
  void SetAppVersion(const std::string& version);

  // Starts the content server on the remote output of `built` ("<out>/remote"), replacing a
  // running one, and points the app's default remote load path at it.
  tools::ContentServer& StartContentServer(const tools::ContentBuildOutput& built);
  tools::ContentServer& content_server() { return *content_server_; }
  // The base address the app loads remote content from: "<server>/<catalogId>".
  std::string RemoteLoadPath() const { return remote_load_path_; }
  // Points the app at another server (nginx), "<base>/<catalogId>" given in full.
  void SetRemoteLoadPath(const std::string& remote_load_path);

  // Starts the backend emulator (admin on, its database in dir()), answering
  // "get_addressable_url" with RemoteLoadPath(); `title_data` is every title's data.
  tools::BackendEmulator& StartEmulator(std::map<std::string, std::string> title_data = {});
  tools::BackendEmulator& emulator() { return *emulator_; }
  void StopEmulator();
  // The address `brenvik run --backend` takes: the emulator's, or the one set here (a backend
  // of the test's own); empty text goes back to the emulator.
  std::string BackendUrl() const;
  void SetBackendUrl(std::string url) { backend_url_ = std::move(url); }

  // `brenvik run --app app_dir() --data data_dir() --backend BackendUrl()` plus `extra_args`,
  // with `extra_env` added to the environment; output into dir()/<name>.txt.
  ChildProcess StartLaunch(const std::string& name, const std::vector<std::string>& extra_args = {},
                           const std::map<std::string, std::string>& extra_env = {});
  // StartLaunch, then waits for its end (killed after kLaunchBound).
  Launch RunLaunch(const std::string& name, const std::vector<std::string>& extra_args = {});

  // The integer stored under `key` in the data folder's preferences, or nullopt when it is
  // missing or not an integer.
  std::optional<std::int64_t> StoredInt(const std::string& key) const;
  // True when the bundle cache in the data folder holds `bundle`
  // ("<cache folder>/<bundle name>/<hash>/__data", the bundle name being its group's).
  bool BundleCached(const tools::BuiltBundle& bundle) const;
  // The request path of `bundle` on the content server ("/<catalogId>/<key>").
  std::string BundlePath(const tools::ContentBuildOutput& built,
                         const tools::BuiltBundle& bundle) const;

  // The step names of the start-up events ("LoadingStep" with "SubName") recorded in the
  // emulator's database, oldest first.
  std::vector<std::string> RecordedSteps() const;

 private:
  tools::ContentBuildOutput Build(const std::filesystem::path& out, const std::string& app_folder,
                                  const BuildTweaks& tweaks);
  void WriteAppSetting(const std::string& section, const std::string& key,
                       const std::string& value);

  std::filesystem::path dir_;
  bool app_copied_ = false;
  std::map<std::string, tools::ContentBuildOutput> builds_;
  std::unique_ptr<tools::ContentServer> content_server_;
  std::unique_ptr<tools::BackendEmulator> emulator_;
  std::string remote_load_path_;
  std::string backend_url_;
  codec::Ed25519KeyPair signing_key_;
};

// Occurrences of `needle` in `text`.
int CountOf(const std::string& text, const std::string& needle);

}  // namespace brenvik::e2e
