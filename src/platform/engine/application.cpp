// Copyright 2026 The Brenvik Authors.
#include "platform/engine/application.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/engine/build_settings.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"

// Keeps the one current environment in an atomic pointer and answers the static facades from it.
// Construction claims that slot, checks the options, picks the culture, creates the data folder
// and loads the settings; the generated device id and the preferences wait until they are first
// asked for. A link must pass a scheme check and an opener must be found before a separate process
// is started for it. The facades go through RequireCurrent, so calling one before construction or
// after destruction throws.
extern char** environ;

namespace brenvik::engine {
namespace {

constexpr std::string_view kSettingsFileName = "settings.json";
constexpr std::string_view kPreferencesFileName = "prefs.json";
constexpr std::string_view kDeviceIdFileName = "device_id";
constexpr std::size_t kDeviceIdLength = 32;

std::atomic<AppEnvironment*> g_current{nullptr};

AppEnvironment& RequireCurrent(std::string_view facade) {
  AppEnvironment* environment = AppEnvironment::Current();
  if (environment == nullptr) {
    throw std::logic_error(std::string(facade) + " used while no AppEnvironment is current");
  }
  return *environment;
}

// Uppercase hex digits are refused too, so a stored id that contains one is replaced by a new id.
bool IsDeviceId(std::string_view text) {
  if (text.size() != kDeviceIdLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string NewDeviceId() {
  std::random_device random;
  std::string id;
  // Four 32-bit draws of 8 digits each give the 32 characters that IsDeviceId expects. Without the
  // zero padding, a draw of 0x1f would add only two digits and the stored id would be refused on
  // the next run.
  for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  return id;
}

std::string_view TrimWhiteSpace(std::string_view text) {
  const char* kSpace = " \t\n\v\f\r";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(kSpace);
  // Both positions are inclusive, hence the + 1: for " ab\n" begin is 1 and end is 2, which gives
  // a length of 2.
  return text.substr(begin, end - begin + 1);
}

// Only web links go to the opener: a link from outside input must not make the desktop start
// a local file, a custom protocol handler, or read an option ("-...") as one.
bool IsOpenableLink(std::string_view url) {
  auto starts_with_ignoring_case = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      // Folds ASCII letters by hand, so the result does not depend on the process locale. Only the
      // link is folded; the prefix must already be lowercase.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!starts_with_ignoring_case("http://") && !starts_with_ignoring_case("https://")) {
    return false;
  }
  // The loop variable is unsigned because UTF-8 bytes from 0x80 up would be negative in a signed
  // char and would count as below 0x20.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsExecutableFile(const std::string& path) {
  return file::Exists(path) && ::access(path.c_str(), X_OK) == 0;
}

// Searches PATH the way the shell would, without a shell.
std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    // When no colon is left, colon is npos and substr takes the whole rest, so the last entry is
    // still tried before the search gives up.
    std::string_view dir = rest.substr(0, colon);
    // An empty entry stands for the current directory: with "/bin::/usr/bin" the second candidate
    // is in ".".
    std::string candidate = file::Join(dir.empty() ? "." : dir, program);
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Starts `program` with the one argument `url`; errno-style error code on failure, else 0.
int SpawnOpener(const std::string& program, const std::string& url) {
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // posix_spawn wants pointers to mutable characters, so both texts are copied into locals that
  // outlive the call.
  std::string argv0 = program;
  std::string argv1 = url;
  std::array<char*, 3> argv = {argv0.data(), argv1.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn reports failure through its return value and not through errno, so rc is what the
  // caller can give to strerror.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  // The opener is not waited for (it may hand over to a browser and return at once, or not);
  // a detached thread reaps it so that no zombie stays behind.
  std::thread([pid] {
    // The pid is captured by value because this thread outlives the call that started it. Only a
    // wait interrupted by a signal is repeated; any other error ends the thread.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace

AppEnvironment::AppEnvironment(AppEnvironmentOptions options) : options_(std::move(options)) {
  // Claim the one current slot first: settings must not replace the BuildSettings of an
  // environment that is still alive.
  AppEnvironment* expected = nullptr;
  if (!g_current.compare_exchange_strong(expected, this)) {
    throw AppEnvironmentError("AppEnvironment: another environment is current");
  }
  try {
    Initialize();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the slot is released here;
    // otherwise every later construction in the process would be refused.
    g_current.store(nullptr);
    throw;
  }
}

// The option and culture checks come before the first lasting effect, so a bad option fails with
// no folder created and no BuildSettings replaced.
void AppEnvironment::Initialize() {
  if (options_.app_folder.empty()) throw AppEnvironmentError("AppEnvironment: no app folder");
  if (options_.data_folder.empty()) throw AppEnvironmentError("AppEnvironment: no data folder");
  if (options_.device_id && options_.device_id->empty()) {
    throw AppEnvironmentError("AppEnvironment: the device id override is empty");
  }
  if (options_.culture.empty()) {
    culture_ = &CultureInfo::FromProcessEnvironment();
  } else {
    culture_ = CultureInfo::Find(options_.culture);
    if (culture_ == nullptr) {
      throw AppEnvironmentError("AppEnvironment: unknown culture \"" + options_.culture + "\"");
    }
  }
  try {
    file::CreateDirectories(options_.data_folder);
  } catch (const FileError& e) {
    throw AppEnvironmentError(std::string("AppEnvironment: ") + e.what());
  }
  LoadSettings();
  if (options_.device_id) device_id_ = *options_.device_id;
}

AppEnvironment::~AppEnvironment() {
  // The exchange clears the slot only if it still holds this environment.
  AppEnvironment* expected = this;
  g_current.compare_exchange_strong(expected, nullptr);
}

AppEnvironment* AppEnvironment::Current() { return g_current.load(); }

void AppEnvironment::LoadSettings() {
  const std::string path = file::Join(options_.app_folder, kSettingsFileName);
  if (!file::Exists(path)) return;
  std::string text;
  try {
    text = file::RequireAllText(path);
  } catch (const FileError& e) {
    throw AppEnvironmentError(e.what());
  }
  // With exceptions off, a syntax error yields a discarded value, which the next check turns into
  // an error that names the file.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    throw AppEnvironmentError(path + ": not a JSON object");
  }
  if (auto app = doc.find("app"); app != doc.end()) {
    if (!app->is_object()) throw AppEnvironmentError(path + ": \"app\" is not an object");
    if (auto version = app->find("version"); version != app->end()) {
      if (!version->is_string()) {
        throw AppEnvironmentError(path + ": \"app\".\"version\" is not a text");
      }
      version_ = version->get<std::string>();
    }
  }
  // Runs after the version was checked, so a malformed "app" object leaves the BuildSettings
  // untouched. LoadJson gets the whole text, not just the "build" object.
  if (doc.contains("build")) {
    try {
      BuildSettings::LoadJson(text, path);
    } catch (const BuildSettingsError& e) {
      throw AppEnvironmentError(e.what());
    }
  }
}

const std::string& AppEnvironment::data_folder() {
  if (!file::DirectoryExists(options_.data_folder)) {
    try {
      file::CreateDirectories(options_.data_folder);
    } catch (const FileError& e) {
      // The path is returned even after this failure, so callers meet the error when they use the
      // folder.
      Log::Error(e.what());
    }
  }
  return options_.data_folder;
}

const std::string& AppEnvironment::DeviceUniqueIdentifier() {
  // An override was copied into device_id_ by Initialize, so with one the file is neither read nor
  // written. A generated or stored id also stays here for later calls.
  if (device_id_) return *device_id_;
  const std::string path = file::Join(data_folder(), kDeviceIdFileName);
  std::optional<std::string> stored;
  try {
    stored = file::ReadAllText(path);
  } catch (const std::exception&) {
    // A read error counts as no stored id: a new one is generated below and written to the same
    // path.
    stored.reset();
  }
  // The file is written with a closing newline, so it holds 33 characters and would fail the
  // length check untrimmed.
  if (stored && IsDeviceId(TrimWhiteSpace(*stored))) {
    device_id_ = std::string(TrimWhiteSpace(*stored));
    return *device_id_;
  }
  // Set before the write, so that a failed write still leaves the same id for every later call in
  // this run.
  device_id_ = NewDeviceId();
  try {
    file::WriteAllText(path, *device_id_ + "\n");
  } catch (const std::exception& e) {
    Log::Warning(std::string("The device identifier could not be stored; it lasts for this run "
                             "only: ") +
                 e.what());
  }
  return *device_id_;
}

PreferencesStore& AppEnvironment::preferences() {
  if (!preferences_) {
    preferences_ =
        std::make_unique<PreferencesStore>(file::Join(data_folder(), kPreferencesFileName));
  }
  return *preferences_;
}

bool AppEnvironment::SaveChangedPreferences() {
  if (!preferences_ || !preferences_->HasUnsavedChanges()) return true;
  return preferences_->Save();
}

std::optional<std::string> AppEnvironment::LoadTextResource(std::string_view name) const {
  if (!file::IsSafeFileName(name)) return std::nullopt;
  const std::string path =
      file::Join(file::Join(options_.app_folder, "Resources"), std::string(name) + ".txt");
  try {
    return file::ReadAllText(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string AppEnvironment::ResolveOpener() const {
  if (!options_.url_opener.empty()) {
    // As in a shell, a slash makes the setting a path that is used as given and not searched for
    // on PATH. If it is not executable the result is empty; there is no fallback to xdg-open.
    if (options_.url_opener.find('/') != std::string::npos) {
      return IsExecutableFile(options_.url_opener) ? options_.url_opener : std::string();
    }
    return FindOnPath(options_.url_opener);
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set to empty text counts as no desktop session.
  const bool desktop = (display && *display) || (wayland && *wayland);
  return desktop ? FindOnPath("xdg-open") : std::string();
}

void AppEnvironment::OpenUrl(std::string_view url) {
  opened_urls_.emplace_back(url);
  const std::string link(url);
  if (!IsOpenableLink(link)) {
    Log::Warning("OpenURL: not opening \"" + link + "\": only http and https links are opened");
    return;
  }
  if (!options_.open_urls_externally) {
    Log::Info("OpenURL (external opening is off): " + link);
    return;
  }
  const std::string opener = ResolveOpener();
  if (opener.empty()) {
    Log::Info("OpenURL (no desktop opener): " + link);
    return;
  }
  Log::Info("OpenURL: " + link);
  // A result of 0 says only that the process was started; the opener's own exit status is read by
  // the reaping thread and dropped.
  if (int rc = SpawnOpener(opener, link); rc != 0) {
    Log::Warning("OpenURL: cannot start " + opener + ": " + std::strerror(rc));
  }
}

// The text facades return copies, so the caller's text stays valid after the environment is
// destroyed.
std::string Application::version() { return RequireCurrent("Application").version(); }

std::string Application::persistentDataPath() {
  return RequireCurrent("Application").data_folder();
}

std::string Application::streamingAssetsPath() {
  return file::Join(RequireCurrent("Application").app_folder(), "StreamingAssets");
}

NetworkReachability Application::internetReachability() {
  return RequireCurrent("Application").reachability();
}

void Application::OpenURL(std::string_view url) { RequireCurrent("Application").OpenUrl(url); }

std::vector<std::string> Application::OpenedUrlsForTesting() {
  return RequireCurrent("Application").opened_urls();
}

std::string SystemInfo::deviceUniqueIdentifier() {
  return RequireCurrent("SystemInfo").DeviceUniqueIdentifier();
}

std::optional<std::string> Resources::LoadText(std::string_view name) {
  return RequireCurrent("Resources").LoadTextResource(name);
}

}  // namespace brenvik::engine
