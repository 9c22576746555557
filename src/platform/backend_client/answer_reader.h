// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to backend_client: turns the HTTP layer's answer into the `data` member of a success
// envelope, or into the BackendError the caller gets.

#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/backend_client/backend_error.h"
#include "platform/net/http_types.h"

namespace brenvik::backend_client::detail {

// Deepest nesting read from an answer; deeper answers are malformed (-2). Bounds the stack the
// parsed value needs later.
inline constexpr int kMaxAnswerDepth = 64;

// The success envelope's `data` (an empty object when it has none), or the error:
//   - the backend's error envelope (HTTP status not 2xx, or `code` not 200);
//   - -1 when the request got no answer (connection, stall, time-out, TLS, cancel);
//   - -2 when the body is not an envelope (not a JSON object with an integer `code`, an error
//     envelope without an integer `errorCode`, `data` not an object) or was too large.
std::variant<nlohmann::json, BackendError> ReadAnswer(std::string_view request_path,
                                                      const net::HttpResponse& response);

// The errors the client makes itself.
BackendError MakeError(std::string_view request_path, wire::ErrorCode code, std::string message,
                       int http_code = 0);

// Parses `text` with nesting bounded by kMaxAnswerDepth; a discarded value on any failure.
nlohmann::json ParseBounded(std::string_view text);

}  // namespace brenvik::backend_client::detail
