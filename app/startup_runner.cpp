// Copyright 2026 The Brenvik Authors.
#include "startup_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "backend/playfab_environment.h"
#include "backend/playfab_manager.h"
#include "content/addressable_system.h"
#include "core/ios_tools_manager.h"
#include "core/platform_manager.h"
#include "demo_run_hooks.h"
#include "platform/backend_client/backend_client.h"
#include "platform/catalog/catalog_signature.h"
#include "platform/catalog/content_catalog_system.h"
#include "platform/engine/application.h"
#include "platform/engine/build_settings.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/engine/log_sinks.h"
#include "platform/engine/prefab.h"
#include "platform/engine/ui.h"
#include "platform/engine/view.h"
#include "platform/net/http_client.h"
#include "platform/runtime/runtime.h"
#include "startup/download_res_ui.h"
#include "startup/load_dll.h"
#include "startup/system_bindings.h"

namespace brenvik::app {
namespace {

// Carries one app start-up from its options to an exit code. RunStartup keeps a console log sink
// attached around RunInWorld, which checks the input, builds the app environment, engine, HTTP
// client, backend and content catalog, loads the scene and runs frames. The loader's callback
// stores its result and the signal handler sets g_interrupted; a frame observer polls both and
// asks the engine to quit with the matching code. Construction order matters, since later objects
// use earlier ones and are destroyed before them.
constexpr int kExitOk = 0;
constexpr int kExitLoaderFailed = 1;
constexpr int kExitBadInput = 2;
// The shell's convention of 128 plus the signal number, here SIGINT's 2. SIGTERM ends with the
// same code because both signals share one flag.
constexpr int kExitInterrupted = 130;
// After Main, the run waits this long at most for the backend calls still in flight (the
// start-up event "LoadGameDll" among them) before it exits.
constexpr std::chrono::seconds kBackendDrainBound{5};

std::atomic<bool> g_interrupted{false};  // set by the SIGINT/SIGTERM handler

// Only sets a flag, since little else is allowed inside a signal handler; the frame observer in
// RunInWorld sees it and requests the quit.
extern "C" void OnStopSignal(int) { g_interrupted.store(true); }

int Fail(int code, const std::string& message) {
  std::cerr << "brenvik run: " << message << "\n";
  return code;
}

// The build setting that bounds each call into the game module, in milliseconds (the
// runtime's 10 s when absent).
constexpr const char* kCallTimeLimitSetting = "Runtime.CallTimeLimitMs";
constexpr long kMaxCallTimeLimitMs = 3600000;

// The setting's value, nullopt when absent; throws std::runtime_error when it is not a whole
// number from 1 to kMaxCallTimeLimitMs.
std::optional<std::chrono::milliseconds> CallTimeLimitFromBuildSettings() {
  const std::optional<std::string> text = engine::BuildSettings::Get(kCallTimeLimitSetting);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long ms = text->empty() ? 0 : std::strtol(text->c_str(), &end, 10);
  if (text->empty() || *end != 0 || errno != 0 || ms < 1 || ms > kMaxCallTimeLimitMs) {
    throw std::runtime_error(std::string("build setting ") + kCallTimeLimitSetting +
                             " is not a whole number of milliseconds from 1 to " +
                             std::to_string(kMaxCallTimeLimitMs));
  }
  return std::chrono::milliseconds(ms);
}

// Why no file can be made in `folder`, or nullopt when one can. Asks by making (and removing)
// a file, not by permission bits: those do not tell for a read-only file system, or for root.
std::optional<std::string> CannotWriteIn(const std::string& folder) {
  const std::string probe =
      engine::file::Join(folder, ".brenvik-write-check-" + std::to_string(::getpid()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

bool IsHttpAddress(const std::string& url) {
  return (url.rfind("http://", 0) == 0 && url.size() > 7) ||
         (url.rfind("https://", 0) == 0 && url.size() > 8);
}

// The scene types an app's start-up scene may name. They register themselves when their
// object files are linked; naming them here makes sure of it.
void RegisterSceneComponents() {
  engine::RegisterUiComponents();
  engine::ComponentRegistry::Register<DownloadResUI>("DownloadResUI");
  engine::ComponentRegistry::Register<LoadDll>("LoadDll");
  engine::ComponentRegistry::Register<AddressableSystem>("AddressableSystem");
  engine::ComponentRegistry::Register<Brenvik::Framework::Core::Platform::PlatformManager>(
      "PlatformManager");
  RegisterIOSToolsManager();
}

// Restores the default signal handlers when the run ends.
class StopSignals {
 public:
  StopSignals() {
    // Cleared before the handlers go in, so that a signal arriving right after their installation
    // is not wiped out.
    g_interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

int RunInWorld(const StartupRunOptions& options,
               const std::shared_ptr<engine::ConsoleSink>& console) {
  const std::string scene_path = engine::file::Join(options.app_folder, kStartupSceneFileName);
  if (!engine::file::Exists(scene_path)) {
    return Fail(kExitBadInput,
                "the app folder has no " + std::string(kStartupSceneFileName) + ": " + scene_path);
  }
  if (options.backend_url && !IsHttpAddress(*options.backend_url)) {
    return Fail(kExitBadInput, "--backend must be an http:// or https:// address, not \"" +
                                   *options.backend_url + "\"");
  }

  // Absolute folders, as on a phone: addresses derived from them stay valid whatever the
  // working directory.
  engine::AppEnvironmentOptions environment_options;
  environment_options.app_folder = std::filesystem::absolute(options.app_folder).string();
  environment_options.data_folder = std::filesystem::absolute(options.data_folder).string();
  environment_options.reachability =
      options.offline ? engine::NetworkReachability::NotReachable
                      : engine::NetworkReachability::ReachableViaLocalAreaNetwork;
  const std::string data_folder = environment_options.data_folder;
  std::unique_ptr<engine::AppEnvironment> environment;
  try {
    environment = std::make_unique<engine::AppEnvironment>(std::move(environment_options));
  } catch (const std::exception& e) {
    return Fail(kExitBadInput, e.what());
  }
  // The data folder exists now; a start-up that cannot write there would only fail later,
  // after the game had started.
  if (const auto reason = CannotWriteIn(data_folder)) {
    return Fail(kExitBadInput, "the data folder " + data_folder + " cannot be written: " + *reason);
  }
  // The run's log also goes to the data folder's log file, appended launch after launch.
  std::shared_ptr<engine::FileSink> log_file;
  try {
    log_file = std::make_shared<engine::FileSink>(engine::FileSink::PathInDataFolder(data_folder));
  } catch (const std::exception& e) {
    return Fail(kExitBadInput, e.what());
  }
  engine::Log::AddSink(log_file);
  struct RemoveLogFile {
    std::shared_ptr<engine::FileSink> sink;
    ~RemoveLogFile() { engine::Log::RemoveSink(sink); }
  } remove_log_file{log_file};

  PlayFabSettings backend_settings;
  try {
    backend_settings = PlayFabSettings::FromBuildSettings();
  } catch (const std::exception& e) {
    return Fail(kExitBadInput, std::string("the app's settings.json: ") + e.what());
  }
  if (options.backend_url) backend_settings.Endpoint = *options.backend_url;

  engine::Engine engine(std::make_unique<engine::SteadyClock>());
  // The environment may lower the stall bound and ask for frame statistics (tests, benchmarks).
  // The content and the backend HTTP clients share one set of options.
  const net::HttpClientOptions http_options = HttpOptionsFromEnvironment();
  net::HttpClient http(engine.dispatcher(), http_options);
  const auto frame_stats = RecordFrameStatsFromEnvironment(engine);
  PlayFabEnvironment backend(engine.dispatcher(), std::move(backend_settings), http_options);

  catalog::ContentCatalogSystem::Options catalog_options;
  catalog_options.shipped_folder = engine::Application::streamingAssetsPath();
  catalog_options.data_folder = engine::Application::persistentDataPath();
  catalog_options.http = &http;
  // Remote catalogs must be signed with the key whose public half the app's settings hold;
  // without the setting every remote catalog is refused.
  catalog_options.catalog_public_key =
      engine::BuildSettings::Get(catalog::kCatalogPublicKeySetting).value_or(std::string());
  catalog::ContentCatalogSystem content(std::move(catalog_options));
  AddressableSystem::SetWebRequestClient(&http);

  runtime::Runtime code_runtime;
  try {
    if (const auto limit = CallTimeLimitFromBuildSettings()) code_runtime.SetCallTimeLimit(*limit);
  } catch (const std::exception& e) {
    return Fail(kExitBadInput, std::string("the app's settings.json: ") + e.what());
  }
  startup::RegisterSystemBindings(code_runtime.GetBindings());
  LoadDll::SetRuntime(&code_runtime);
  struct Unwire {
    ~Unwire() {
      LoadDll::SetRuntime(nullptr);
      AddressableSystem::SetWebRequestClient(nullptr);
    }
  } unwire;

  RegisterSceneComponents();
  try {
    engine.LoadScene(
        engine::SceneAsset::Parse(engine::file::RequireAllText(scene_path), scene_path));
  } catch (const std::exception& e) {
    return Fail(kExitBadInput, e.what());
  }
  LoadDll* loader = engine.FindFirstObjectByType<LoadDll>();
  if (loader == nullptr || engine.FindFirstObjectByType<DownloadResUI>() == nullptr) {
    return Fail(kExitBadInput,
                scene_path + ": the start-up scene needs a DownloadResUI and a LoadDll");
  }

  // The end of the code loader's load; the run quits once the backend calls it left in
  // flight have been answered (or after kBackendDrainBound).
  std::optional<LoadDll::LoadResult> result;
  engine::Clock::Duration finished_at{};
  loader->SetOnFinished([&](const LoadDll::LoadResult& r) {
    result = r;
    finished_at = engine.RealTime();
  });

  std::unique_ptr<engine::View> view;
  engine::HeadlessView* headless = nullptr;
  if (::isatty(STDOUT_FILENO) != 0) {
    engine::TerminalViewOptions view_options;
    view_options.console = console;
    view = std::make_unique<engine::TerminalView>(view_options);
  } else {
    auto recorder = std::make_unique<engine::HeadlessView>();
    headless = recorder.get();
    view = std::move(recorder);
  }
  if (options.press) view->PressWhenShown(*options.press);

  std::size_t printed_lines = 0;
  const int observer = engine.AddFrameObserver([&] {
    if (headless != nullptr) {
      const auto& lines = headless->plain_lines();
      for (; printed_lines < lines.size(); ++printed_lines) {
        std::cout << lines[printed_lines] << "\n";
      }
      std::cout.flush();
    }
    if (g_interrupted.load()) {
      engine.RequestQuit(kExitInterrupted);
    } else if (result && (backend.PendingCallCount() == 0 ||
                          engine.RealTime() - finished_at > kBackendDrainBound)) {
      engine.RequestQuit(result->main_returned ? kExitOk : kExitLoaderFailed);
    }
  });

  StopSignals stop_signals;
  const int code = engine.Run();
  engine.RemoveFrameObserver(observer);
  view.reset();

  if (code == kExitInterrupted) return Fail(code, "interrupted");
  if (result && !result->main_returned) {
    return Fail(kExitLoaderFailed, "the code loader failed: " + result->error);
  }
  return code;
}

}  // namespace

int RunStartup(const StartupRunOptions& options) {
  auto console = std::make_shared<engine::ConsoleSink>();
  engine::Log::AddSink(console);
  int code = kExitBadInput;
  // Catches what RunInWorld does not handle itself, so the sink is still removed and the failure
  // becomes exit code 2. RunInWorld's objects are gone by then, and lines logged during their
  // teardown still reach the console.
  try {
    code = RunInWorld(options, console);
  } catch (const std::exception& e) {
    code = Fail(kExitBadInput, e.what());
  }
  engine::Log::RemoveSink(console);
  return code;
}

}  // namespace brenvik::app
