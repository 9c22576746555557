// Copyright 2026 The Brenvik Authors.
// The online start-up's login road against the backend emulator on loopback: a login, the title
// data, the "get_addressable_url" server function and one player event, each awaited before the
// next as the start-up does. Reports the loopback latency of the whole road and of one call, and
// the number of backend requests a road makes (counted by the emulator itself).
//
//   build/bench/backend_login_bench [--benchmark_filter=...]

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/backend_client/backend_client.h"
#include "platform/engine/dispatcher.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "platform/net/http_client.h"
#include "tools/backend_emulator/backend_emulator.h"

namespace {

using brenvik::backend_client::BackendClient;
using brenvik::backend_client::BackendError;
using Json = nlohmann::json;

constexpr const char* kTitle = "B7E11";

// One emulator, HTTP client and backend client for the whole program.
class Rig {
 public:
  Rig() {
    brenvik::engine::Log::RemoveAllSinks();  // the emulator logs a line per request
    std::string pattern = "/tmp/backend_login_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    brenvik::tools::BackendEmulatorOptions options;
    options.db_path = dir_ + "/backend.db";
    options.admin = true;
    options.addressable_url = "https://cdn.example.test/content";
    options.title_data = {{"Version", "12"}, {"ForceUpdate", "0"}, {"Motd", "hej"}};
    emulator_ = std::make_unique<brenvik::tools::BackendEmulator>(options);
    const auto started = emulator_->Start("127.0.0.1", 0);
    if (!started.status.ok()) throw std::runtime_error(started.status.message());
    http_ = std::make_unique<brenvik::net::HttpClient>(dispatcher_);
    brenvik::backend_client::BackendSettings settings;
    settings.title_id = kTitle;
    settings.endpoint_template = emulator_->BaseUrl() + "/{titleId}";
    client_ = std::make_unique<BackendClient>(dispatcher_, *http_, settings);
  }
  ~Rig() {
    client_.reset();
    dispatcher_.RunPending();
    http_.reset();
    emulator_->Stop();
    brenvik::engine::file::RemoveAll(dir_);
  }

  BackendClient& client() { return *client_; }

  // Runs frames until `done` holds; throws after 10 s.
  template <class Done>
  void RunUntil(const Done& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      dispatcher_.RunPending();
      if (done()) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no answer");
      std::this_thread::yield();
    }
  }

  // The emulator's own count of the requests it has recorded.
  std::size_t RecordedRequests() {
    httplib::Client admin("127.0.0.1", emulator_->port());
    auto answer = admin.Post("/_emu/GetRequests", "{}", "application/json");
    if (!answer) throw std::runtime_error("GetRequests: no answer");
    const Json body = Json::parse(answer->body);
    return body["data"]["Requests"].size();
  }
  void ResetRecords() {
    httplib::Client admin("127.0.0.1", emulator_->port());
    // Reset clears accounts too; the road creates its account again on the first login.
    admin.Post("/_emu/Reset", "{}", "application/json");
  }

 private:
  std::string dir_;
  std::unique_ptr<brenvik::tools::BackendEmulator> emulator_;
  brenvik::engine::Dispatcher dispatcher_;
  std::unique_ptr<brenvik::net::HttpClient> http_;
  std::unique_ptr<BackendClient> client_;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// Issues one call through `start(ok, failed)` and waits for its answer.
template <class Start>
void Await(Rig& rig, const Start& start) {
  bool answered = false;
  bool failed = false;
  start([&](const auto&) { answered = true; },
        [&](const BackendError& error) {
          std::fprintf(stderr, "%s\n", error.Report().c_str());
          answered = failed = true;
        });
  rig.RunUntil([&] { return answered; });
  if (failed) throw std::runtime_error("a backend call failed");
}

void LoginRoad(Rig& rig) {
  BackendClient& client = rig.client();
  Await(rig, [&](auto ok, auto failed) {
    client.LoginWithCustomID({.CustomId = "bench-device", .CreateAccount = true}, ok, failed);
  });
  Await(rig, [&](auto ok, auto failed) { client.GetTitleData({}, ok, failed); });
  Await(rig, [&](auto ok, auto failed) {
    client.ExecuteCloudScript(
        {.FunctionName = "get_addressable_url", .GeneratePlayStreamEvent = false}, ok, failed);
  });
  Await(rig, [&](auto ok, auto failed) {
    client.WritePlayerEvent({.EventName = "LoadingStep", .Body = Json{{"SubName", "LoginPlayfab"}}},
                            ok, failed);
  });
}

void BM_LoginRoad(benchmark::State& state) {
  Rig& rig = TheRig();
  rig.ResetRecords();
  std::size_t roads = 0;
  for (auto _ : state) {
    LoginRoad(rig);
    ++roads;
  }
  // Not timed: after the loop. The emulator keeps the last 10,000 requests; the count is exact
  // below that.
  const std::size_t recorded = rig.RecordedRequests();
  state.counters["backend_requests_per_road"] =
      roads == 0 ? 0.0 : static_cast<double>(recorded) / static_cast<double>(roads);
  state.counters["roads"] = static_cast<double>(roads);
}
BENCHMARK(BM_LoginRoad)->Unit(benchmark::kMillisecond)->Iterations(200);

// One signed-in call on a kept-alive loopback connection.
void BM_GetTime(benchmark::State& state) {
  Rig& rig = TheRig();
  BackendClient& client = rig.client();
  if (!client.IsSignedIn()) LoginRoad(rig);
  for (auto _ : state) {
    Await(rig, [&](auto ok, auto failed) { client.GetTime({}, ok, failed); });
  }
}
BENCHMARK(BM_GetTime)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
