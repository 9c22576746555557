// Copyright 2026 The Brenvik Authors.
#pragma once

// A backend emulator on 127.0.0.1 (port 0, admin on) in the test's process, an HttpClient and a
// BackendClient on one dispatcher, and helpers that drive the frame loop until a call is
// answered.

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/backend_client/backend_client.h"
#include "platform/engine/dispatcher.h"
#include "platform/engine/file_system.h"
#include "platform/net/http_client.h"
#include "support/http_test_server.h"
#include "tools/backend_emulator/backend_emulator.h"

namespace brenvik::backend_client::testing {

using Json = nlohmann::json;

inline constexpr const char* kTitle = "B7E11";

// Every answer a call got; a correct call gets exactly one.
template <class Result>
struct Outcome {
  std::vector<Result> results;
  std::vector<BackendError> errors;

  SuccessCallback<Result> OnSuccess() {
    return [this](const Result& result) { results.push_back(result); };
  }
  ErrorCallback OnError() {
    return [this](const BackendError& error) { errors.push_back(error); };
  }
  std::size_t Count() const { return results.size() + errors.size(); }
};

struct PutOutcome {
  std::vector<std::string> bodies;
  std::vector<std::string> errors;
  std::size_t Count() const { return bodies.size() + errors.size(); }
};

class BackendClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "backend_client_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    options_.db_path = dir_ + "/backend.db";
    options_.admin = true;
    options_.addressable_url = "https://cdn.example.test/content";
  }

  void TearDown() override {
    client_.reset();
    dispatcher_.RunPending();
    http_.reset();
    dispatcher_.RunPending();
    if (emulator_) emulator_->Stop();
    engine::file::RemoveAll(dir_);
  }

  // Starts the emulator (with options_) and the client on it.
  void Start() {
    emulator_ = std::make_unique<tools::BackendEmulator>(options_);
    const auto started = emulator_->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.status.ok()) << started.status.message();
    MakeClient(emulator_->BaseUrl() + "/{titleId}");
  }

  // Replaces the HTTP layer (and drops the client) with one built with `options`.
  void UseHttpOptions(const net::HttpClientOptions& options) {
    client_.reset();
    dispatcher_.RunPending();
    http_ = std::make_unique<net::HttpClient>(dispatcher_, options);
  }

  void MakeClient(const std::string& endpoint_template) {
    client_.reset();
    if (!http_) http_ = std::make_unique<net::HttpClient>(dispatcher_);
    BackendSettings settings;
    settings.title_id = kTitle;
    settings.endpoint_template = endpoint_template;
    client_ = std::make_unique<BackendClient>(dispatcher_, *http_, settings);
  }

  // Runs frames until `done` holds (fails the test after 10 s), then two more frames, so that a
  // second answer would show.
  void RunUntil(const std::function<bool()>& done) {
    EXPECT_TRUE(brenvik::testing::RunDispatcherUntil(dispatcher_, done)) << "no answer in time";
    dispatcher_.RunPending();
    dispatcher_.RunPending();
  }

  template <class Result>
  void Await(const Outcome<Result>& outcome) {
    RunUntil([&] { return outcome.Count() > 0; });
    EXPECT_EQ(outcome.Count(), 1u) << "a call must be answered exactly once";
  }

  // An emulator admin operation; returns the envelope's data (fails the test on an error).
  Json Admin(const std::string& operation, const Json& body) {
    httplib::Client admin("127.0.0.1", emulator_->port());
    auto answer = admin.Post(("/_emu/" + operation).c_str(), body.dump(), "application/json");
    EXPECT_TRUE(answer) << operation << ": no answer";
    if (!answer) return Json();
    const Json envelope = Json::parse(answer->body, nullptr, false);
    EXPECT_EQ(answer->status, 200) << operation << ": " << answer->body;
    return envelope.is_object() && envelope.contains("data") ? envelope["data"] : Json();
  }

  // Logs in with `custom_id` (created when missing); fails the test when that fails.
  LoginResult Login(const std::string& custom_id) {
    Outcome<LoginResult> outcome;
    client_->LoginWithCustomID({.CustomId = custom_id, .CreateAccount = true}, outcome.OnSuccess(),
                               outcome.OnError());
    Await(outcome);
    EXPECT_EQ(outcome.results.size(), 1u)
        << (outcome.errors.empty() ? std::string() : outcome.errors[0].Report());
    return outcome.results.empty() ? LoginResult{} : outcome.results[0];
  }

  // The signed-in account's id, or "" when none.
  std::string SignedInId() const {
    return client_->SignedIn().value_or(SignedInAccount{}).PlayFabId;
  }

  std::string dir_;
  tools::BackendEmulatorOptions options_;
  std::unique_ptr<tools::BackendEmulator> emulator_;
  engine::Dispatcher dispatcher_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<BackendClient> client_;
};

}  // namespace brenvik::backend_client::testing
