// Copyright 2026 The Brenvik Authors.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/backend_client/wire_names.h"

namespace brenvik::tools::emulator {

using backend_client::wire::ErrorCode;

// A refused call, as the error envelope reports it. Operations throw it; the service's dispatch
// catches it (rolling the request's transaction back) and answers with the envelope, so it
// never leaves the emulator.
class ApiError : public std::exception {
 public:
  ApiError(ErrorCode code, std::string message, nlohmann::json details = nullptr,
           int http_status = 400)
      : code_(code),
        message_(std::move(message)),
        details_(std::move(details)),
        http_status_(http_status) {}

  const char* what() const noexcept override { return message_.c_str(); }
  ErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // Field name -> list of texts, or null.
  const nlohmann::json& details() const { return details_; }
  int http_status() const { return http_status_; }

 private:
  ErrorCode code_;
  std::string message_;
  nlohmann::json details_;
  int http_status_;
};

// InvalidParams (1000) naming one field: errorDetails = {field: [text]}.
[[noreturn]] inline void FailField(std::string_view field, std::string text) {
  nlohmann::json details = nlohmann::json::object();
  details[std::string(field)] = nlohmann::json::array({text});
  throw ApiError(ErrorCode::kInvalidParams, "Invalid input parameters", std::move(details));
}

}  // namespace brenvik::tools::emulator
