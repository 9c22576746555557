// Copyright 2026 The Brenvik Authors.
#include "e2e/support/startup_world.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/catalog/catalog_signature.h"

namespace brenvik::e2e {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as empty text, not as an error. The callers'
// JSON parsing decides what that means: WriteAppSetting throws on it, StoredInt answers nullopt.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

fs::path SourceDir() {
  // A variable that is set but empty counts as unset and falls through to the path compiled in.
  if (const char* dir = std::getenv("BRENVIK_SOURCE_DIR"); dir != nullptr && *dir != 0) return dir;
  return BRENVIK_E2E_SOURCE_DIR;
}

fs::path BrenvikProgram() { return BRENVIK_EXE; }

int CountOf(const std::string& text, const std::string& needle) {
  // Without this, find would match the empty text at every position and "abc" would count 4.
  if (needle.empty()) return 0;
  int count = 0;
  // The search resumes one character after the last match, so overlapping matches count: "aa" in
  // "aaa" gives 2.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

StartupWorld::StartupWorld(const std::string& name) {
  // The process id keeps test programs that run at the same time apart. Two worlds alive in one
  // process need different names, since the second would wipe the first one's folder on the next
  // line.
  dir_ = fs::temp_directory_path() / ("brenvik-e2e-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  // The studio's key pair, made for this world: content is signed with it and the app holds
  // its public key.
  signing_key_ = codec::GenerateEd25519KeyPair();
  // The build takes the key as a file path, so the private half has to be on disk before the first
  // signed Build.
  std::ofstream(signing_key_file(), std::ios::binary) << signing_key_.private_key_pem;
  fs::permissions(signing_key_file(), fs::perms::owner_read | fs::perms::owner_write);
}

StartupWorld::~StartupWorld() {
  // Both servers stop before the folder goes, because the emulator's database and the served files
  // lie inside it. They stop when the folder is kept, too.
  if (emulator_) emulator_->Stop();
  if (content_server_) content_server_->Stop();
  if (std::getenv("BRENVIK_KEEP_E2E") != nullptr) {
    std::cerr << "e2e folder kept: " << dir_ << "\n";
    return;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

tools::ContentBuildOutput StartupWorld::Build(const fs::path& out, const std::string& app_folder,
                                              const BuildTweaks& tweaks) {
  tools::ContentBuildOptions options;
  options.source_folder =
      (tweaks.source.empty() ? SourceDir() / "samples" / "content" : tweaks.source).string();
  options.output_folder = out.string();
  options.settings_file = (SourceDir() / "samples" / "app" / "settings.json").string();
  options.app_folder = app_folder;
  options.res_version = tweaks.res_version;
  options.extra_seed = tweaks.extra_seed;
  // With unsigned_catalog the key path keeps its default, and the build is given no key from this
  // world.
  if (!tweaks.unsigned_catalog) options.signing_key_file = signing_key_file().string();
  tools::ContentBuildResult built = tools::BuildContent(options);
  if (!built.ok()) {
    throw std::runtime_error("content build into " + out.string() +
                             " failed: " + built.status.ToString());
  }
  return built.output;
}

const tools::ContentBuildOutput& StartupWorld::BuildApp(const BuildTweaks& tweaks) {
  // The copy happens once: fs::copy without an overwrite option fails on files that exist, and a
  // second copy would also have to redo the settings changed since. Later calls only build into
  // the same app folder again.
  if (!app_copied_) {
    fs::copy(SourceDir() / "samples" / "app", app_dir(), fs::copy_options::recursive);
    app_copied_ = true;
    // The app must hold this world's public key, as the content is signed with the key pair made
    // in the constructor.
    WriteAppSetting("build", catalog::kCatalogPublicKeySetting,
                    catalog::CatalogPublicKeyText(signing_key_.public_key));
  }
  builds_["shipped"] = Build(dir_ / "shipped", app_dir().string(), tweaks);
  // A remote path set before the first BuildApp was only remembered, since there was no settings
  // file to write to; here it reaches the app.
  if (!remote_load_path_.empty()) SetRemoteLoadPath(remote_load_path_);
  return builds_["shipped"];
}

const tools::ContentBuildOutput& StartupWorld::BuildRemote(const std::string& name,
                                                           const BuildTweaks& tweaks) {
  // References returned for other names stay valid, as map entries do not move. Building the same
  // name again overwrites the entry that earlier references point to.
  builds_[name] = Build(dir_ / name, "", tweaks);
  return builds_[name];
}

// Needs the app folder in place, so SetAppVersion must come after BuildApp. The old text is read
// completely before the file is truncated, and a missing section or key is created.
void StartupWorld::WriteAppSetting(const std::string& section, const std::string& key,
                                   const std::string& value) {
  const fs::path path = app_dir() / "settings.json";
  nlohmann::json settings = nlohmann::json::parse(ReadWhole(path));
  settings[section][key] = value;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << settings.dump(2) << "\n";
}

void StartupWorld::SetAppVersion(const std::string& version) {
  WriteAppSetting("app", "version", version);
}

void StartupWorld::SetRemoteLoadPath(const std::string& remote_load_path) {
  remote_load_path_ = remote_load_path;
  if (app_copied_) {
    WriteAppSetting("build", "Addressables.DefaultRemoteLoadPath", remote_load_path_);
  }
}

tools::ContentServer& StartupWorld::StartContentServer(const tools::ContentBuildOutput& built) {
  if (content_server_) content_server_->Stop();
  // The server's root is the parent of the remote output, so the output's own folder name stays in
  // the URL as the first path segment, which BundlePath relies on.
  content_server_ =
      std::make_unique<tools::ContentServer>(fs::path(built.remote_output).parent_path().string());
  const auto started = content_server_->Start("127.0.0.1", 0);
  if (!started.ok()) throw std::runtime_error("content server: " + started.error);
  // Port 0 lets the system choose, so the address is known only after Start succeeded.
  SetRemoteLoadPath(content_server_->BaseUrl() + "/" + built.catalog_id);
  return *content_server_;
}

tools::BackendEmulator& StartupWorld::StartEmulator(std::map<std::string, std::string> title_data) {
  StopEmulator();
  tools::BackendEmulatorOptions options;
  options.db_path = (dir_ / "backend.db").string();
  options.admin = true;
  options.title_data = std::move(title_data);
  // The emulator gets the remote path only here. Call StartContentServer or SetRemoteLoadPath
  // first; a later change does not reach a running emulator through this class.
  if (!remote_load_path_.empty()) options.addressable_url = remote_load_path_;
  emulator_ = std::make_unique<tools::BackendEmulator>(std::move(options));
  const auto started = emulator_->Start("127.0.0.1", 0);
  if (!started.status.ok()) {
    throw std::runtime_error("backend emulator: " + started.status.message());
  }
  return *emulator_;
}

void StartupWorld::StopEmulator() {
  if (emulator_) emulator_->Stop();
  emulator_.reset();
}

std::string StartupWorld::BackendUrl() const {
  // An address set by the test is used exactly as given, without the title segment added below.
  if (!backend_url_.empty()) return backend_url_;
  // The path form of the emulator's routing: the title id is the first path segment.
  return (emulator_ ? emulator_->BaseUrl() : std::string("http://127.0.0.1:9")) + "/{titleId}";
}

ChildProcess StartupWorld::StartLaunch(const std::string& name,
                                       const std::vector<std::string>& extra_args,
                                       const std::map<std::string, std::string>& extra_env) {
  std::vector<std::string> argv = {BrenvikProgram().string(), "run",
                                   "--app",                   app_dir().string(),
                                   "--data",                  data_dir().string(),
                                   "--backend",               BackendUrl()};
  // Extra arguments go last, after the fixed ones.
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return ChildProcess(std::move(argv), dir_ / (name + ".txt"), extra_env);
}

Launch StartupWorld::RunLaunch(const std::string& name,
                               const std::vector<std::string>& extra_args) {
  ChildProcess process = StartLaunch(name, extra_args);
  Launch launch;
  launch.exit = process.Wait(kLaunchBound);
  // Read after Wait, so the text holds all that the child wrote, also when it was killed at the
  // bound.
  launch.output = process.Output();
  return launch;
}

std::optional<std::int64_t> StartupWorld::StoredInt(const std::string& key) const {
  const nlohmann::json prefs =
      nlohmann::json::parse(ReadWhole(data_dir() / "prefs.json"), nullptr, false);
  // Parsing without exceptions turns bad or empty text into a value that is no object. The order
  // matters: operator[] on a const object requires that the key exists. A stored 3.0 is not an
  // integer and gives nullopt.
  if (!prefs.is_object() || !prefs.contains(key) || !prefs[key].is_number_integer()) {
    return std::nullopt;
  }
  return prefs[key].get<std::int64_t>();
}

bool StartupWorld::BundleCached(const tools::BuiltBundle& bundle) const {
  std::error_code error;
  if (!fs::is_directory(data_dir(), error)) return false;
  for (auto it = fs::recursive_directory_iterator(data_dir(), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return false;
    const fs::path& path = it->path();
    // For ".../g1/h1/__data" the parent folder h1 is compared with the hash and the grandparent g1
    // with the bundle. Either the group or the primary key is accepted there.
    const fs::path bundle_folder = path.parent_path().parent_path().filename();
    if (path.filename() == "__data" && path.parent_path().filename() == bundle.hash &&
        (bundle_folder == bundle.group || bundle_folder == bundle.primary_key)) {
      return true;
    }
  }
  return false;
}

std::string StartupWorld::BundlePath(const tools::ContentBuildOutput& built,
                                     const tools::BuiltBundle& bundle) const {
  return "/" + built.catalog_id + "/" + bundle.primary_key;
}

std::vector<std::string> StartupWorld::RecordedSteps() const {
  std::vector<std::string> steps;
  sqlite3* db = nullptr;
  const std::string path = (dir_ / "backend.db").string();
  // Opening read-only does not create a missing database, so asking before an emulator made one
  // throws.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it must still be closed.
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_stmt* statement = nullptr;
  const char* sql = "SELECT body FROM events WHERE kind = 'event' AND name = 'LoadingStep' ORDER BY seq";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    // Copied before the close, because the message's memory belongs to the connection.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("cannot read the events of " + path + ": " + message);
  }
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const nlohmann::json body = nlohmann::json::parse(text ? text : "null", nullptr, false);
    if (body.is_object() && body.contains("SubName") && body["SubName"].is_string()) {
      steps.push_back(body["SubName"].get<std::string>());
    } else {
      // A body without a text SubName is added as it stands, and a NULL body as empty text, so
      // each row read gives one entry and odd events show up in a comparison.
      steps.push_back(text ? text : "");
    }
  }
  // The statement goes first: sqlite3_close refuses to close a connection that still has one open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return steps;
}

}  // namespace brenvik::e2e
