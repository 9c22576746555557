// Copyright 2026 The Brenvik Authors.
// Feeds arbitrary bytes as request bodies to the backend emulator's dispatch (no sockets): the
// first byte picks the operation, the rest is the body. Every input must get an envelope back
// (never a crash, a hang or an unexpected failure), under a signed-in session so that the
// operations' own validation runs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend_client/wire_names.h"
#include "tools/backend_emulator/emulator_service.h"

namespace {

using brenvik::tools::emulator::EmulatorService;
using brenvik::tools::emulator::ServiceConfig;
using brenvik::tools::emulator::ServiceRequest;
using brenvik::tools::emulator::ServiceResponse;
namespace path = brenvik::backend_client::wire::path;

struct Harness {
  std::unique_ptr<EmulatorService> service;
  std::string ticket;
  std::string token;
  std::vector<std::string> paths;
};

ServiceRequest MakeRequest(const Harness& harness, std::string path, std::string body) {
  ServiceRequest request;
  request.method = "POST";
  request.path = std::move(path);
  request.host = "127.0.0.1:1";
  request.local_host = "127.0.0.1:1";
  request.content_type = "application/json";
  request.authorization = harness.ticket;
  request.entity_token = harness.token;
  request.body = std::move(body);
  return request;
}

Harness& GetHarness() {
  static Harness* harness = [] {
    auto* made = new Harness();
    ServiceConfig config;
    config.admin = true;
    config.addressable_url = "http://127.0.0.1:1/Kestrel";
    made->service = std::make_unique<EmulatorService>(":memory:", std::move(config));
    const ServiceResponse login = made->service->Handle(
        MakeRequest(*made, "/B7E11/Client/LoginWithCustomID",
                    R"({"TitleId":"B7E11","CustomId":"fuzz","CreateAccount":true})"));
    const auto answer = nlohmann::json::parse(login.body);
    made->ticket = answer["data"]["SessionTicket"];
    made->token = answer["data"]["EntityToken"]["EntityToken"];
    for (const auto operation :
         {path::kLoginWithCustomId, path::kLinkCustomId, path::kGetUserData, path::kUpdateUserData,
          path::kGetTitleData, path::kExecuteCloudScript, path::kGetPlayerProfile, path::kGetTime,
          path::kUpdateUserTitleDisplayName, path::kAddOrUpdateContactEmail,
          path::kWritePlayerEvent, path::kGetUserPublisherData, path::kUpdateUserPublisherData,
          path::kSetObjects, path::kInitiateFileUploads, path::kFinalizeFileUploads,
          path::kAbortFileUploads}) {
      made->paths.push_back("/B7E11/" + std::string(operation));
    }
    // Reset and InjectFault are left out: they would end the session or answer every later
    // input with the fault instead of running the operations.
    for (const char* admin :
         {"ConfigureTitle", "SetTitleData", "SeedAccount", "RegisterFunction", "GrantObjectWrite",
          "SetClock", "GetEvents", "GetRequests", "GetAccount"}) {
      made->paths.push_back(std::string("/_emu/") + admin);
    }
    return made;
  }();
  return *harness;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& harness = GetHarness();
  const std::string& target = harness.paths[data[0] % harness.paths.size()];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const ServiceResponse response = harness.service->Handle(MakeRequest(harness, target, body));
  // Every answer is an envelope of a known status; 503 would mean an unexpected failure.
  const auto envelope = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (!envelope.is_object() ||
      (response.status != 200 && response.status != 400 && response.status != 404)) {
    std::abort();
  }
  return 0;
}
