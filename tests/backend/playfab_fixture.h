// Copyright 2026 The Brenvik Authors.
#pragma once

// The fixture of the backend facade's tests: a backend emulator on loopback (admin on), an
// Engine on the manual clock, an AppEnvironment in a temporary folder with a fixed device
// identifier, and a PlayFabEnvironment pointing at the emulator. Tests drive the frame loop by
// hand (RunUntil) and seed and inspect the emulator through its admin operations.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "backend/playfab_environment.h"
#include "backend/playfab_manager.h"
#include "platform/backend_client/backend_client.h"
#include "platform/engine/advertising_id.h"
#include "platform/engine/application.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/preferences.h"
#include "tools/backend_emulator/backend_emulator.h"
#include "support/temp_dir.h"

namespace playfab_test {

using Json = nlohmann::json;

inline constexpr const char* kTitle = "B7E11";
inline constexpr const char* kSecondTitle = "B7E12";
inline constexpr const char* kSystemUserId = "0a1b2c3d-4e5f-4061-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kDeviceId = "d3v1c3d3v1c3d3v1c3d3v1c3d3v1c3d3";
inline constexpr const char* kAdId = "38400000-8cf0-11bd-b23e-10b96e40000d";

using brenvik::test_support::TempDir;

class PlayFabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlayFabManager::ResetForTesting();
    brenvik::engine::AdvertisingId::SetAdvertisingId(std::string(kAdId));
    brenvik::tools::BackendEmulatorOptions options;
    options.db_path = dir_ / "backend.db";
    options.admin = true;
    emulator_ = std::make_unique<brenvik::tools::BackendEmulator>(options);
    const auto started = emulator_->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.status.ok()) << started.status.message();
    port_ = started.port;
    std::filesystem::create_directories(dir_ / "app");
    engine_ = std::make_unique<brenvik::engine::Engine>();
    StartApp("en-US");
    InstallBackend();
  }

  void TearDown() override {
    backend_.reset();
    // The calls still pending are answered as cancelled in the next frames; let them land so
    // that nothing they hold outlives the test.
    if (engine_) {
      for (int i = 0; i < 5; ++i) {
        engine_->StepFrame(0.1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    app_.reset();
    engine_.reset();
    emulator_.reset();
    PlayFabManager::ResetForTesting();
    brenvik::engine::AdvertisingId::ResetForTesting();
  }

  // A new AppEnvironment on the same folders (the stored preferences are read again).
  void StartApp(const std::string& culture) {
    if (app_) {
      brenvik::engine::PlayerPrefs::Save();
      app_.reset();
    }
    brenvik::engine::AppEnvironmentOptions options;
    options.app_folder = dir_ / "app";
    options.data_folder = dir_ / "data";
    options.culture = culture;
    options.device_id = kDeviceId;
    options.open_urls_externally = false;
    app_ = std::make_unique<brenvik::engine::AppEnvironment>(std::move(options));
  }

  PlayFabSettings Settings() const {
    PlayFabSettings settings;
    settings.TitleId = kTitle;
    settings.SecondTitleId = kSecondTitle;
    settings.SystemUserDeviceId = kSystemUserId;
    settings.Endpoint = emulator_->BaseUrl() + "/{titleId}";
    return settings;
  }
  void InstallBackend() {
    backend_.reset();
    backend_ = std::make_unique<PlayFabEnvironment>(engine_->dispatcher(), Settings());
  }
  // What a second start of the application looks like to the facade: its static state back at
  // class initialisation, a new backend client without identity, the stored preferences kept.
  void Restart() {
    for (int i = 0; i < 5; ++i) engine_->StepFrame(0.1);  // let late answers land
    PlayFabManager::ResetForTesting();
    InstallBackend();
    StartApp(app_->culture().name());
  }

  // Steps frames of 100 ms until `done` answers true; false when it did not within 20 s of
  // real time (answers travel through real sockets).
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      engine_->StepFrame(0.1);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Steps frames until the emulator has seen `count` requests of `path` and their answers have
  // been handled by the client.
  bool RunUntilRequests(const std::string& path, std::size_t count) {
    return RunUntil([&] { return RequestsOf(path).size() >= count; });
  }
  // Runs a few more frames so that answers already on their way are handled.
  void Settle(int frames = 20) {
    for (int i = 0; i < frames; ++i) {
      engine_->StepFrame(0.1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // --- The emulator's admin surface ---

  Json Admin(const std::string& operation, const Json& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(10));
    auto result = client.Post(("/_emu/" + operation).c_str(), body.dump(), "application/json");
    if (!result) throw std::runtime_error("admin " + operation + ": no answer");
    Json answer = Json::parse(result->body);
    if (answer.value("code", 0) != 200) {
      throw std::runtime_error("admin " + operation + ": " + result->body);
    }
    return answer["data"];
  }
  // Seeds an account on the player title; answers its PlayFabId.
  std::string SeedAccount(const Json& body) {
    Json request = body;
    if (!request.contains("TitleId")) request["TitleId"] = kTitle;
    return Admin("SeedAccount", request)["PlayFabId"].get<std::string>();
  }
  void InjectError(const std::string& path, int count, int error_code, const std::string& error,
                   const std::string& message) {
    Admin("InjectFault", {{"Path", path},
                          {"Count", count},
                          {"Error",
                           {{"code", 400},
                            {"error", error},
                            {"errorCode", error_code},
                            {"errorMessage", message}}}});
  }
  Json Requests() { return Admin("GetRequests", Json::object())["Requests"]; }
  std::vector<Json> RequestsOf(const std::string& path) {
    std::vector<Json> found;
    for (const Json& request : Requests()) {
      if (request["Path"] == path) found.push_back(request);
    }
    return found;
  }
  std::vector<std::string> RequestPaths() {
    std::vector<std::string> paths;
    for (const Json& request : Requests()) paths.push_back(request["Path"].get<std::string>());
    return paths;
  }
  Json Account(const std::string& playfab_id, const std::string& title = kTitle) {
    return Admin("GetAccount", {{"TitleId", title}, {"PlayFabId", playfab_id}});
  }
  Json Events(const std::string& title = kTitle) {
    return Admin("GetEvents", {{"TitleId", title}})["Events"];
  }

  // --- Log ---

  std::vector<std::string> Lines() const { return log_->Texts(); }
  std::vector<brenvik::engine::LogEntry> Entries() const { return log_->Entries(); }
  // The facade's own lines: the emulator's request lines and the HTTP layer's are left out.
  std::vector<brenvik::engine::LogEntry> FacadeEntries() const {
    std::vector<brenvik::engine::LogEntry> entries;
    for (const auto& entry : log_->Entries()) {
      if (entry.text.rfind("backend emulator:", 0) == 0) continue;
      if (entry.text.rfind("HTTP:", 0) == 0) continue;
      entries.push_back(entry);
    }
    return entries;
  }
  std::vector<std::string> FacadeLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : FacadeEntries()) lines.push_back(entry.text);
    return lines;
  }
  void ClearLog() { log_->Clear(); }

  // Signs the device in through Login and waits for the answer, the profile and the time.
  void LoginDevice() {
    bool answered = false;
    PlayFabManager::Login([&] { answered = true; }, [&](const auto&) { answered = true; });
    ASSERT_TRUE(RunUntil([&] { return answered; }));
    Settle();
  }

  TempDir dir_;
  std::unique_ptr<brenvik::tools::BackendEmulator> emulator_;
  int port_ = 0;
  brenvik::engine::ScopedLogCapture log_;
  std::unique_ptr<brenvik::engine::Engine> engine_;
  std::unique_ptr<brenvik::engine::AppEnvironment> app_;
  std::unique_ptr<PlayFabEnvironment> backend_;
};

}  // namespace playfab_test
