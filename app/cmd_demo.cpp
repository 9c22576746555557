// Copyright 2026 The Brenvik Authors.
// `brenvik demo [--workdir DIR] [--force-update]`: the start-up layer end to end on this
// machine. It builds the sample content twice (version 1 shipped inside the app, version 2 on
// the content server with changed "AUTO_UPDATE" bundles), starts the backend emulator and the
// content server in this process on loopback, and runs launches of the sample app as
// `brenvik run` child processes, each a fresh process state:
//   1. the first launch: the cached catalog is seeded from the app, no update check;
//   2. the update: the changed bundles download with the loading bar, the resource version is
//      stored, the game module starts;
//   3. an optional update rule for the app's version in the backend's title data: the prompt
//      shows, is answered "later", and the game module starts.
// With --force-update the second launch meets a forced rule instead: the forced prompt stays on
// screen, as on a phone, until the user quits (Ctrl-C). A summary closes the demo.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command_registry.h"
#include "demo_launcher.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/codec/ed25519.h"
#include "platform/engine/log.h"
#include "platform/engine/log_sinks.h"
#include "platform/engine/preferences.h"
#include "tools/backend_emulator/backend_emulator.h"
#include "tools/content_build/content_build.h"
#include "tools/content_server/content_server.h"

namespace brenvik::app {
namespace {

namespace fs = std::filesystem;

// Drives the demo through one Demo object, which RunDemo creates inside a try block. Run prepares
// the work folder, builds both content versions, starts both servers and only then launches child
// processes. Each step leaves in members what later steps read: the version 2 build decides the
// folder to serve and the remote load path, which goes into the app's settings and the emulator's
// options. The launches share one data folder, so state stored by one is there for the next.
// Set-up failures travel as exceptions, while a failed launch only changes the exit code.
constexpr const char* kMarkerFile = ".brenvik-demo";
constexpr const char* kRulesKey = "KEY_FORCE_UPDATE_CONFIG";
constexpr const char* kUpdateLabel = "AUTO_UPDATE";
constexpr std::int32_t kRemoteResVersion = 2;
// Both versions are built from the same source folder. This non-zero seed is mixed into the
// generated entries of version 2, while version 1 is built with 0, and that is what makes their
// contents differ.
constexpr std::uint64_t kRemoteExtraSeed = 2;

struct DemoOptions {
  std::string workdir = "brenvik-demo";
  std::string samples;
  bool force_update = false;
};

// Carries a message meant for the user. RunDemo catches it as std::exception, together with the
// errors that the filesystem and JSON libraries throw.
class DemoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be opened gives an empty string, not an error. The callers parse the text
// with exceptions turned off and then check for an object, so a missing file ends in their
// DemoError.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The switch to MB comes at 102400 bytes, so small bundles never show as "0.0 MB": 102399 prints
// as "102399 bytes" and 102400 as "0.1 MB".
std::string Megabytes(std::uint64_t bytes) {
  if (bytes < 100 * 1024) return fmt::format("{} bytes", bytes);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

// The samples folder: --samples, $BRENVIK_SAMPLES_DIR, ./samples, or beside the source tree the
// program was built in (build/app/brenvik -> samples).
fs::path FindSamples(const std::string& given) {
  std::vector<fs::path> candidates;
  if (!given.empty()) {
    // A given folder is the only candidate, so a mistyped --samples fails with its own message and
    // no other folder is silently used.
    candidates.emplace_back(given);
  } else {
    if (const char* env = std::getenv("BRENVIK_SAMPLES_DIR"); env != nullptr && *env != 0) {
      candidates.emplace_back(env);
    }
    candidates.emplace_back(fs::current_path() / "samples");
    const fs::path self = SelfProgramPath("");
    if (!self.empty()) {
      // Tries a samples folder at each level above the program: /src/build/app/brenvik gives
      // /src/build/app/samples, /src/build/samples and /src/samples. The condition ends the walk
      // at the root, whose parent is the root again.
      for (fs::path dir = self.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        candidates.push_back(dir / "samples");
      }
    }
  }
  for (const auto& candidate : candidates) {
    // With an error code, a candidate that cannot be examined counts as no match and does not
    // throw, so the search goes on.
    std::error_code error;
    if (fs::is_regular_file(candidate / "app" / "settings.json", error) &&
        fs::is_regular_file(candidate / "content" / "manifest.json", error)) {
      return fs::absolute(candidate);
    }
  }
  throw DemoError(given.empty()
                      ? "cannot find the samples folder (samples/app and samples/content); "
                        "run from the source tree or give --samples DIR"
                      : "--samples " + given + " holds no app/settings.json and content/manifest.json");
}

// Empties the work folder for a fresh demo. A folder that is not empty and was not made by the
// demo is left alone: the demo never deletes what it did not write.
void PrepareWorkdir(const fs::path& workdir) {
  std::error_code error;
  if (fs::exists(workdir, error)) {
    if (!fs::is_directory(workdir, error)) {
      throw DemoError(workdir.string() + " exists and is not a folder");
    }
    // When the folder cannot be read, is_empty reports false, which leads to the marker check and
    // not straight to the deletion.
    const bool empty = fs::is_empty(workdir, error);
    if (!empty && !fs::exists(workdir / kMarkerFile, error)) {
      throw DemoError(workdir.string() +
                      " is not empty and was not made by brenvik demo; give another --workdir");
    }
    // Removes the entries but keeps the folder itself. Both checks above must stay ahead of this
    // line, since nothing can be restored after it.
    for (const auto& entry : fs::directory_iterator(workdir)) fs::remove_all(entry.path());
  }
  fs::create_directories(workdir);
  // Written before anything else goes into the folder, so that a demo which fails halfway can
  // still be cleaned up by the next run.
  std::ofstream(workdir / kMarkerFile) << "made by brenvik demo; emptied by its next run\n";
}

// Sets one string member and rewrites the whole file, keeping the other members. The section is
// created when it is absent. The key is used literally: in "Addressables.DefaultRemoteLoadPath"
// the dot is part of the name, not a path into nested objects.
void SetJsonMember(const fs::path& file, const std::string& section, const std::string& key,
                   const std::string& value) {
  nlohmann::json json = nlohmann::json::parse(ReadWhole(file), nullptr, false);
  if (!json.is_object()) throw DemoError(file.string() + " is not a JSON object");
  json[section][key] = value;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << json.dump(2) << "\n";
}

// Checks the type at each level before reading, so a malformed file gives a message that names the
// file and not a JSON library exception.
std::string AppVersion(const fs::path& settings_file) {
  const nlohmann::json json = nlohmann::json::parse(ReadWhole(settings_file), nullptr, false);
  if (json.is_object() && json.contains("app") && json["app"].is_object() &&
      json["app"].contains("version") && json["app"]["version"].is_string()) {
    return json["app"]["version"].get<std::string>();
  }
  throw DemoError(settings_file.string() + " has no \"app\".\"version\"");
}

// Update rules that give `word` ("choice" or "force") to `version` on every store.
std::string RulesFor(const std::string& version, const std::string& word) {
  // A braced pair that starts with a string becomes an object member, so version "1.2.0" and word
  // "choice" give {"1.2.0":"choice"}, and the same object is placed under each store below.
  nlohmann::json per_version = {{version, word}};
  nlohmann::json rules = {
      {"UpdateData", {{"AppStore", per_version}, {"GooglePlay", per_version}, {"Amazon", per_version}}}};
  return rules.dump();
}

// The download's duration from the frame statistics that `brenvik run` wrote
// (demo_run_hooks.h); nullopt when no download ran.
std::optional<double> DownloadSeconds(const fs::path& stats_file) {
  std::ifstream in(stats_file);
  std::string name;
  double value = 0;
  // Reads pairs of a name and a number separated by whitespace, and stops at the end or at the
  // first pair that does not parse. A file that is not there fails the first read, which gives
  // nullopt.
  while (in >> name >> value) {
    if (name == "download_seconds") return value;
  }
  return std::nullopt;
}

class Demo {
 public:
  explicit Demo(const DemoOptions& options)
      : options_(options), workdir_(fs::absolute(options.workdir)) {}

  // Also runs when Run throws, at whatever step, so each member may still be null. The servers
  // stop first and the sink goes last, which keeps their closing messages in servers.log.
  ~Demo() {
    if (content_server_) content_server_->Stop();
    if (emulator_) emulator_->Stop();
    if (log_sink_) engine::Log::RemoveSink(log_sink_);
  }

  int Run() {
    Prepare();
    Say("== brenvik demo");
    Say(fmt::format("   work folder      {}", workdir_.string()));
    BuildContent();
    StartServers();

    std::vector<std::pair<std::string, DemoLaunchResult>> launches;
    // Runs one child process to its end, records it for the summary and returns a copy of the
    // result. The number in the heading is taken before the entry is added, hence the + 1 there
    // and the plain size in the closing line.
    const auto launch = [&](const std::string& title, std::vector<std::string> extra,
                            std::vector<std::string> env = {}) {
      Say("");
      Say(fmt::format("== Launch {}: {}", launches.size() + 1, title));
      launches.emplace_back(title, RunDemoLaunch(RunArguments(std::move(extra)), env));
      const auto& result = launches.back().second;
      Say(fmt::format("-- launch {} ended: {} after {:.1f} s", launches.size(), result.Describe(),
                      result.seconds));
      return result;
    };

    bool all_ok = launch("first launch (the cached catalog is seeded from the app; no update "
                         "check on a first launch)",
                         {})
                      .ok();
    std::uint64_t downloaded_bytes = 0;
    std::vector<std::string> downloaded;
    std::optional<double> download_seconds;
    if (options_.force_update) {
      PublishRule("force");
      Say("");
      Say("   A forced update rule for version " + app_version_ +
          " is in the backend's title data. The start-up stops at the forced prompt, as on a "
          "phone: press Ctrl-C to quit.");
      // Only an ordinary exit is asked for here, not ok(), because this launch stops at the prompt
      // and never hands over to the game module.
      all_ok = launch("forced update (the prompt stays; no hand-over)", {}).exited && all_ok;
    } else {
      // Named after the second launch, the only one that gets this variable; DownloadSeconds reads
      // the file once that launch has ended.
      const fs::path stats_file = workdir_ / "launch2-frames.txt";
      // The call stands to the left of &&, so the launch runs even when an earlier one failed.
      // With the operands swapped, short-circuiting would skip it.
      all_ok = launch("the update (changed \"AUTO_UPDATE\" bundles download)", {},
                      {"BRENVIK_FRAME_STATS=" + stats_file.string()})
                   .ok() &&
               all_ok;
      // The content server's request counts show what was fetched: a bundle is listed when it
      // carries the label and its path was requested at least once. Its full size is added once,
      // however many requests there were.
      for (const auto& bundle : remote_.bundles) {
        const bool labelled = std::find(bundle.labels.begin(), bundle.labels.end(),
                                        kUpdateLabel) != bundle.labels.end();
        const std::string path = "/" + remote_.catalog_id + "/" + bundle.primary_key;
        if (labelled && content_server_->RequestCount(path) > 0) {
          downloaded.push_back(fmt::format("{} ({})", bundle.group, Megabytes(bundle.size)));
          downloaded_bytes += bundle.size;
        }
      }
      download_seconds = DownloadSeconds(stats_file);
      // Comes after the update launch, so that the update itself runs without any rule and only
      // the third launch meets the prompt.
      PublishRule("choice");
      all_ok = launch("an optional update rule (the prompt shows; answered \"later\")",
                      {"--press", "later"})
                   .ok() &&
               all_ok;
    }

    Summary(launches, downloaded, downloaded_bytes, download_seconds);
    return all_ok ? 0 : 1;
  }

 private:
  fs::path app_dir() const { return workdir_ / "app"; }
  fs::path data_dir() const { return workdir_ / "data"; }

  static void Say(const std::string& line) { std::cout << line << std::endl; }

  // The order protects the user's files: missing samples are reported before the work folder is
  // emptied. The log sink and the app copy come after PrepareWorkdir because both live in that
  // folder, and fs::copy would throw on files left by an earlier run.
  void Prepare() {
    samples_ = FindSamples(options_.samples);
    PrepareWorkdir(workdir_);
    log_sink_ = std::make_shared<engine::FileSink>((workdir_ / "servers.log").string());
    engine::Log::AddSink(log_sink_);
    fs::copy(samples_ / "app", app_dir(), fs::copy_options::recursive);
    app_version_ = AppVersion(app_dir() / "settings.json");
  }

  tools::ContentBuildOutput Build(const fs::path& source, const fs::path& out,
                                  const std::string& app_folder,
                                  std::optional<std::int32_t> res_version, std::uint64_t seed) {
    tools::ContentBuildOptions build;
    build.source_folder = source.string();
    build.output_folder = out.string();
    build.settings_file = (samples_ / "app" / "settings.json").string();
    build.app_folder = app_folder;
    build.res_version = res_version;
    build.extra_seed = seed;
    build.signing_key_file = signing_key_file_.string();
    tools::ContentBuildResult built = tools::BuildContent(build);
    if (!built.ok()) throw DemoError("content build failed: " + built.status.ToString());
    return built.output;
  }

  // A key pair of the demo's own: the private key in the work folder (owner-only), the public
  // key in the app's settings, as a studio's release build would have them.
  void MakeSigningKey() {
    const codec::Ed25519KeyPair pair = codec::GenerateEd25519KeyPair();
    signing_key_file_ = workdir_ / "catalog-signing-key.pem";
    std::error_code ignored;
    fs::remove(signing_key_file_, ignored);  // so the mode below holds
    const int fd =
        ::open(signing_key_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw DemoError("cannot write " + signing_key_file_.string());
    const bool written = ::write(fd, pair.private_key_pem.data(), pair.private_key_pem.size()) ==
                         static_cast<ssize_t>(pair.private_key_pem.size());
    ::close(fd);
    if (!written) throw DemoError("cannot write " + signing_key_file_.string());
    SetJsonMember(app_dir() / "settings.json", "build", catalog::kCatalogPublicKeySetting,
                  catalog::CatalogPublicKeyText(pair.public_key));
  }

  void BuildContent() {
    const auto started = std::chrono::steady_clock::now();
    MakeSigningKey();
    shipped_ = Build(samples_ / "content", workdir_ / "content-v1", app_dir().string(),
                     std::nullopt, 0);
    remote_ = Build(samples_ / "content", workdir_ / "content-v2", "", kRemoteResVersion,
                    kRemoteExtraSeed);
    std::set<std::string> shipped_keys;
    for (const auto& bundle : shipped_.bundles) shipped_keys.insert(bundle.primary_key);
    std::uint64_t labelled_bytes = 0;
    int labelled = 0;
    int changed = 0;
    for (const auto& bundle : remote_.bundles) {
      if (std::find(bundle.labels.begin(), bundle.labels.end(), kUpdateLabel) ==
          bundle.labels.end()) {
        continue;
      }
      labelled_bytes += bundle.size;
      ++labelled;
      if (!shipped_keys.contains(bundle.primary_key)) ++changed;
    }
    Say(fmt::format("   content          version 1 (resource version {}) shipped in {}",
                    shipped_.res_version, app_dir().string()));
    Say(fmt::format("                    version 2 (resource version {}) on the content server: "
                    "{} \"{}\" bundle(s), {}, {} of them changed since version 1",
                    remote_.res_version, labelled, kUpdateLabel, Megabytes(labelled_bytes),
                    changed));
    Say(fmt::format("                    the remote catalog signed with {} (made for this demo)",
                    signing_key_file_.string()));
    Say(fmt::format("                    built in {:.1f} s",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count()));
  }

  void StartServers() {
    // The server's root is the parent of the remote output, which leaves the catalog id as the
    // first part of each URL. The load path below and the request paths counted in Run both rely
    // on this.
    content_server_ = std::make_unique<tools::ContentServer>(
        fs::path(remote_.remote_output).parent_path().string());
    const auto served = content_server_->Start("127.0.0.1", 0);
    if (!served.ok()) throw DemoError("content server: " + served.error);
    remote_load_path_ = content_server_->BaseUrl() + "/" + remote_.catalog_id;
    // Has to wait for Start, because port 0 leaves the address unknown until then, and has to be
    // done before the first launch reads the settings.
    SetJsonMember(app_dir() / "settings.json", "build", "Addressables.DefaultRemoteLoadPath",
                  remote_load_path_);
    StartEmulator({}, 0);
    Say(fmt::format("   content server   {}/", remote_load_path_));
    Say(fmt::format("   backend          {} (emulator, database {})", emulator_->BaseUrl(),
                    (workdir_ / "backend.db").string()));
  }

  // Replaces the running emulator, if there is one. The old one is stopped first because both use
  // the same database file and may use the same port. remote_load_path_ must already be set, since
  // it is copied into the options.
  void StartEmulator(std::map<std::string, std::string> title_data, int port) {
    if (emulator_) emulator_->Stop();
    tools::BackendEmulatorOptions emulator;
    emulator.db_path = (workdir_ / "backend.db").string();
    emulator.addressable_url = remote_load_path_;
    emulator.title_data = std::move(title_data);
    emulator_ = std::make_unique<tools::BackendEmulator>(std::move(emulator));
    auto started = emulator_->Start("127.0.0.1", port);
    // Launches take the emulator's address when they start, so another port does as well.
    if (!started.status.ok() && started.status.IsBindError() && port != 0) {
      // Only a failed bind on a particular port is tried again. Other errors, or a failure with
      // port 0, go to the throw below.
      started = emulator_->Start("127.0.0.1", 0);
    }
    if (!started.status.ok()) throw DemoError("backend emulator: " + started.status.message());
  }

  // Puts an update rule for the app's version into every title's data: the emulator starts
  // again with it, on the same port when it is still free (Start writes the title data into
  // the titles its database holds).
  void PublishRule(const std::string& word) {
    // Read while the old emulator still exists; StartEmulator stops and replaces it.
    const int port = emulator_->port();
    StartEmulator({{kRulesKey, RulesFor(app_version_, word)}}, port);
    Say("");
    Say(fmt::format("   title data       \"{}\" = {}", kRulesKey, RulesFor(app_version_, word)));
  }

  // Builds the command line anew for each launch, so a port that changed in PublishRule is picked
  // up. "{titleId}" is passed on literally as part of the address, and extra arguments go last.
  std::vector<std::string> RunArguments(std::vector<std::string> extra) const {
    std::vector<std::string> argv = {SelfProgramPath("brenvik"), "run",
                                     "--app",                    app_dir().string(),
                                     "--data",                   data_dir().string(),
                                     "--backend",                emulator_->BaseUrl() + "/{titleId}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Prints the launches in order, then the download figures, the stored preferences and the places
  // to look at. It runs after the last child process has ended, so the preferences read here are
  // the final ones.
  void Summary(const std::vector<std::pair<std::string, DemoLaunchResult>>& launches,
               const std::vector<std::string>& downloaded, std::uint64_t downloaded_bytes,
               std::optional<double> download_seconds) {
    Say("");
    Say("== Summary");
    for (std::size_t i = 0; i < launches.size(); ++i) {
      Say(fmt::format("   launch {}  {:>5.1f} s  {:<8}  {}", i + 1, launches[i].second.seconds,
                      launches[i].second.Describe(), launches[i].first));
    }
    // Run collects download figures only on the ordinary path; with --force-update the list is
    // always empty, and "nothing" would mislead.
    if (!options_.force_update) {
      if (downloaded.empty()) {
        Say("   downloaded       nothing");
      } else {
        std::string line = fmt::format("   downloaded       {} in {} bundle(s)",
                                       Megabytes(downloaded_bytes), downloaded.size());
        // The test against zero guards the division. For 3145728 bytes in 1.5 s the line ends with
        // "in 1.50 s (2.0 MB/s)"; without a measured time it ends after the bundle count.
        if (download_seconds && *download_seconds > 0) {
          line += fmt::format(" in {:.2f} s ({:.1f} MB/s)", *download_seconds,
                              downloaded_bytes / (1024.0 * 1024.0) / *download_seconds);
        }
        Say(line);
        for (const auto& bundle : downloaded) Say("                    " + bundle);
      }
    }
    const fs::path prefs_file = data_dir() / "prefs.json";
    // The file is missing when no launch got as far as storing a preference; the line is then left
    // out and zeros are not shown as if they had been stored.
    if (fs::exists(prefs_file)) {
      engine::PreferencesStore prefs(prefs_file.string());
      Say(fmt::format("   stored           network_is_first_open = {}, "
                      "Project_Catalog_ResVersion = {}",
                      prefs.GetInt("network_is_first_open", 0),
                      prefs.GetInt("Project_Catalog_ResVersion", 0)));
    }
    Say(fmt::format("   data folder      {} (stored preferences, catalog cache, bundle cache)",
                    data_dir().string()));
    Say(fmt::format("   servers' log     {}", (workdir_ / "servers.log").string()));
  }

  DemoOptions options_;
  fs::path workdir_;
  fs::path samples_;
  std::string app_version_;
  tools::ContentBuildOutput shipped_;
  tools::ContentBuildOutput remote_;
  std::string remote_load_path_;
  fs::path signing_key_file_;
  std::shared_ptr<engine::FileSink> log_sink_;
  std::unique_ptr<tools::ContentServer> content_server_;
  std::unique_ptr<tools::BackendEmulator> emulator_;
};

int RunDemo(const DemoOptions& options) {
  try {
    // Declared inside the try block, so the destructor has already stopped the servers when the
    // handler prints the message.
    Demo demo(options);
    return demo.Run();
  } catch (const std::exception& e) {
    std::cerr << "brenvik demo: " << e.what() << "\n";
    return 1;
  }
}

Leaf AddDemoCommand(CLI::App& parent) {
  // Held by a shared pointer because CLI11 writes the parsed values after this function returns;
  // the callback keeps the object alive until the demo runs.
  auto options = std::make_shared<DemoOptions>();
  CLI::App* demo = parent.add_subcommand(
      "demo",
      "Build the sample content, start the backend emulator and the content server on loopback, "
      "and run three launches of the sample app: first launch, update, optional update prompt");
  demo->add_option("--workdir", options->workdir,
                   "folder for the app, its data, the built content and the backend database "
                   "(emptied first when an earlier demo made it)")
      ->capture_default_str();
  demo->add_option("--samples", options->samples,
                   "the samples folder (app/ and content/); default: found from here or from the "
                   "program's place in the source tree");
  demo->add_flag("--force-update", options->force_update,
                 "after the first launch, publish a forced update rule: the forced prompt stays "
                 "on screen until you quit");
  return Leaf{demo, [options] { return RunDemo(*options); }};
}

const CommandRegistrar kDemo(10, AddDemoCommand);

}  // namespace
}  // namespace brenvik::app
