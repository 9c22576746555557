// Copyright 2026 The Brenvik Authors.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/culture.h"
#include "platform/engine/preferences.h"

namespace brenvik::engine {

// How the device reaches the internet, as the system asks before it signs in.
enum class NetworkReachability {
  NotReachable = 0,
  ReachableViaCarrierDataNetwork = 1,
  ReachableViaLocalAreaNetwork = 2,
};

// What an AppEnvironment is made from. The app fills it from its command line; tests fill it
// with temporary folders.
struct AppEnvironmentOptions {
  // The installed application: settings.json, Resources/, StreamingAssets/. Required.
  std::string app_folder;
  // The writable data folder (stored preferences, device id, caches, log). Required; created
  // when missing.
  std::string data_folder;
  NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  // A culture name that CultureInfo::Find knows (culture.h); empty:
  // CultureInfo::FromProcessEnvironment().
  std::string culture;
  // Replaces the generated device identifier; must not be empty when set.
  std::optional<std::string> device_id;
  // False: OpenURL only records and logs the link (tests, CI, headless runs).
  bool open_urls_externally = true;
  // The program handed each opened link as its one argument. Empty: the desktop opener
  // "xdg-open", used only inside a desktop session (DISPLAY or WAYLAND_DISPLAY set).
  std::string url_opener;
};

class AppEnvironmentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application and device facts a phone's engine would answer: the installed version, the
// writable data folder, built-in text resources, network reachability, the device's unique
// identifier, the current culture, the stored preferences, and opening external links.
//
// The app creates one at start-up and tests create one per test; exactly one may exist at a
// time and it is current for its whole life (`Current()`). The static facades below
// (Application, SystemInfo, Resources) and PlayerPrefs (preferences.h) answer from it.
//
// Construction reads "<app folder>/settings.json" when it exists: "app"."version" is the
// version, and its "build" object replaces the BuildSettings (build_settings.h). Without the
// file the version is empty text and the BuildSettings are left as they are.
//
// Lives on the main thread; `Current()` may be read anywhere.
//
//   AppEnvironmentOptions options;
//   options.app_folder = "samples/app";
//   options.data_folder = "/tmp/brenvik-data";
//   AppEnvironment environment(std::move(options));
//   std::string version = Application::version();  // "1.0.0"
class AppEnvironment {
 public:
  // Throws AppEnvironmentError naming the problem when another environment is current, a
  // required folder is not given, the data folder cannot be created, settings.json cannot be
  // read or has the wrong shape, the culture is not one CultureInfo::Find knows or the device
  // id override is empty.
  explicit AppEnvironment(AppEnvironmentOptions options);
  ~AppEnvironment();
  AppEnvironment(const AppEnvironment&) = delete;
  AppEnvironment& operator=(const AppEnvironment&) = delete;

  // The environment alive now, or nullptr.
  static AppEnvironment* Current();

  const std::string& app_folder() const { return options_.app_folder; }
  // The data folder; created again when it has gone missing (a failure is logged).
  const std::string& data_folder();
  // "app"."version" of settings.json, or empty text.
  const std::string& version() const { return version_; }

  NetworkReachability reachability() const { return options_.reachability; }
  void set_reachability(NetworkReachability reachability) { options_.reachability = reachability; }

  const CultureInfo& culture() const { return *culture_; }
  void set_culture(const CultureInfo& culture) { culture_ = &culture; }

  // The device's unique identifier: the override when given; else the 32 lowercase hex
  // characters kept in "<data folder>/device_id", generated at random and written there
  // (atomically) the first time, or when the file holds anything else. When the file cannot be
  // written, a warning is logged and the identifier lasts for this run only. Never logged.
  const std::string& DeviceUniqueIdentifier();

  // The stored preferences, read from "<data folder>/prefs.json" on first use.
  PreferencesStore& preferences();
  // Saves the stored preferences when a value changed since they were read or last saved, as
  // an engine does when the application quits; the engine calls it when Run returns. True
  // when nothing needed saving or the save succeeded (a failure is logged by the store).
  bool SaveChangedPreferences();

  // The text resource built into the application: "<app folder>/Resources/<name>.txt". Nothing
  // when `name` is not a safe file name (file::IsSafeFileName) or the file is missing or
  // unreadable.
  std::optional<std::string> LoadTextResource(std::string_view name) const;

  // Hands `url` to the opener when external opening is on, an opener exists and the link is an
  // http or https address without control characters; the opener runs as its own process with
  // the link as its one argument, never through a shell, with its standard streams on
  // /dev/null, and is not waited for. Every call is logged at information level, a refused or
  // failed one at warning level, and recorded in `opened_urls()` whatever happened.
  void OpenUrl(std::string_view url);
  // Every link given to OpenUrl, in order.
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }

 private:
  void Initialize();
  void LoadSettings();
  // The opener's path, or empty text when there is none to use.
  std::string ResolveOpener() const;

  AppEnvironmentOptions options_;
  std::string version_;
  const CultureInfo* culture_ = nullptr;  // lives for the process; set by Initialize
  std::optional<std::string> device_id_;
  std::unique_ptr<PreferencesStore> preferences_;  // created on first use
  std::vector<std::string> opened_urls_;
};

// --- Static facades over the current AppEnvironment. Each throws std::logic_error when no
// environment is current. Main thread only. ---

class Application {
 public:
  // The installed application's version text (settings.json "app"."version").
  static std::string version();
  // The writable data folder, created when missing.
  static std::string persistentDataPath();
  // The folder of content shipped with the application: "<app folder>/StreamingAssets".
  static std::string streamingAssetsPath();
  static NetworkReachability internetReachability();
  // See AppEnvironment::OpenUrl.
  static void OpenURL(std::string_view url);
  static std::vector<std::string> OpenedUrlsForTesting();
};

class SystemInfo {
 public:
  // See AppEnvironment::DeviceUniqueIdentifier. It is a login credential: never log it.
  static std::string deviceUniqueIdentifier();
};

class Resources {
 public:
  // See AppEnvironment::LoadTextResource.
  static std::optional<std::string> LoadText(std::string_view name);
};

}  // namespace brenvik::engine
