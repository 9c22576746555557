// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/answer_reader.h"

#include <cstdint>

#include "platform/backend_client/wire_names.h"

namespace brenvik::backend_client::detail {
namespace {

using Json = nlohmann::json;
namespace env = wire::envelope;

// Turns an HTTP response into either the envelope's data object or a BackendError. ReadAnswer
// first sorts out transport failures, then parses the body with ParseBounded, then lets the HTTP
// status and the envelope's code together choose the success or error branch. Failures found on
// this side are built through MakeError, while an error sent by the backend is copied field by
// field. TooDeep is thrown by the depth guard and caught in ParseBounded, so it does not reach
// callers.
struct TooDeep {};

BackendError Malformed(std::string_view path, int http_code, std::string what) {
  return MakeError(path, wire::ErrorCode::kMalformedResponse,
                   "malformed answer from the backend: " + std::move(what), http_code);
}

// No answer: the HTTP layer's code name only. Its message can name the host, never a secret,
// but the code is all a caller needs.
BackendError NoAnswer(std::string_view path, const net::HttpResult& result) {
  std::string message = result.IsCancelled()
                            ? std::string("cancelled")
                            : "no answer from the backend (" +
                                  std::string(net::HttpErrorCodeName(result.Code())) + ")";
  return MakeError(path, wire::ErrorCode::kConnectionError, std::move(message));
}

}  // namespace

BackendError MakeError(std::string_view request_path, wire::ErrorCode code, std::string message,
                       int http_code) {
  BackendError error;
  error.RequestPath = std::string(request_path);
  error.HttpCode = http_code;
  error.Error = std::string(wire::ErrorName(code));
  error.ErrorCode = static_cast<int>(code);
  error.ErrorMessage = std::move(message);
  return error;
}

// Bad JSON and excessive nesting both come back as a discarded value, so callers test
// is_discarded() instead of catching.
Json ParseBounded(std::string_view text) {
  const Json::parser_callback_t depth_guard = [](int depth, Json::parse_event_t event, Json&) {
    // The outermost container starts at depth 0, so with a limit of 2, {"a":[{}]} stops at the
    // inner object. Throwing ends the parse at once; returning false would only drop that value
    // and read on.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxAnswerDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), depth_guard);
  } catch (const TooDeep&) {
  } catch (const Json::exception&) {
  }
  return Json(Json::value_t::discarded);
}

std::variant<Json, BackendError> ReadAnswer(std::string_view path,
                                            const net::HttpResponse& response) {
  const net::HttpResult& result = response.result;
  // Tested before the general failure below, so an oversized answer is reported as malformed with
  // its HTTP status, not as a connection error.
  if (result.IsTooLarge()) return Malformed(path, response.status_code, "the answer is too large");
  // An HTTP error status continues, because its body can still hold an error envelope.
  if (!result.IsOk() && !result.IsHttpStatus()) return NoAnswer(path, result);

  const int http_code = response.status_code;
  const Json body = ParseBounded(response.body);
  if (body.is_discarded() || !body.is_object()) {
    return Malformed(path, http_code, "the body is not a JSON envelope");
  }
  const auto code = body.find(env::kCode);
  if (code == body.end() || !code->is_number_integer()) {
    return Malformed(path, http_code, "the envelope has no integer \"code\"");
  }

  const bool http_ok = http_code >= 200 && http_code <= 299;
  // Both levels must agree: HTTP 200 with code 500 goes to the error branch, and so does HTTP 500
  // with code 200.
  if (http_ok && code->get<std::int64_t>() == 200) {
    const auto data = body.find(env::kData);
    // Success without data still yields an object, so callers need no null case.
    if (data == body.end() || data->is_null()) return Json::object();
    if (!data->is_object()) return Malformed(path, http_code, "\"data\" is not an object");
    return *data;
  }

  const auto error_code = body.find(env::kErrorCode);
  // The range is checked before get<int>() narrows the number; 2147483648 is reported as
  // malformed.
  if (error_code == body.end() || !error_code->is_number_integer() ||
      error_code->get<std::int64_t>() < INT32_MIN || error_code->get<std::int64_t>() > INT32_MAX) {
    return Malformed(path, http_code, "the error envelope has no integer \"errorCode\"");
  }
  BackendError error;
  error.RequestPath = std::string(path);
  error.HttpCode = http_code;
  error.ErrorCode = error_code->get<int>();
  // The texts are optional: a missing or non-string one leaves its member at its default.
  if (const auto name = body.find(env::kError); name != body.end() && name->is_string()) {
    error.Error = name->get<std::string>();
  }
  if (const auto message = body.find(env::kErrorMessage);
      message != body.end() && message->is_string()) {
    error.ErrorMessage = message->get<std::string>();
  }
  if (const auto details = body.find(env::kErrorDetails);
      details != body.end() && details->is_object()) {
    for (const auto& [field, texts] : details->items()) {
      // Indexing creates the entry first, so a field name is kept even when no text follows; ["a",
      // 1, "b"] keeps "a" and "b".
      std::vector<std::string>& list = error.ErrorDetails[field];
      if (texts.is_string()) {
        list.push_back(texts.get<std::string>());
      } else if (texts.is_array()) {
        for (const Json& text : texts) {
          if (text.is_string()) list.push_back(text.get<std::string>());
        }
      }
    }
  }
  return error;
}

}  // namespace brenvik::backend_client::detail
