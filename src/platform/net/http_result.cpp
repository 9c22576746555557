// Copyright 2026 The Brenvik Authors.
#include "platform/net/http_result.h"

#include <fmt/format.h>

namespace brenvik::net {

// Turns result codes into the stable names and one-line texts that logs show. ToString builds on
// HttpErrorCodeName, so a new code needs its case here to be readable in both.
std::string_view HttpErrorCodeName(HttpErrorCode code) {
  switch (code) {
    case HttpErrorCode::kOk:
      return "ok";
    case HttpErrorCode::kBadUrl:
      return "bad_url";
    case HttpErrorCode::kBadRequest:
      return "bad_request";
    case HttpErrorCode::kConnectionFailed:
      return "connection_failed";
    case HttpErrorCode::kTlsError:
      return "tls_error";
    case HttpErrorCode::kTimedOut:
      return "timed_out";
    case HttpErrorCode::kTransferFailed:
      return "transfer_failed";
    case HttpErrorCode::kHttpStatus:
      return "http_status";
    case HttpErrorCode::kTooLarge:
      return "too_large";
    case HttpErrorCode::kSizeMismatch:
      return "size_mismatch";
    case HttpErrorCode::kBadResponse:
      return "bad_response";
    case HttpErrorCode::kTooManyRedirects:
      return "too_many_redirects";
    case HttpErrorCode::kFileError:
      return "file_error";
    case HttpErrorCode::kCancelled:
      return "cancelled";
    case HttpErrorCode::kInternal:
      return "internal";
  }
  // Reached only by a value outside the enumerators, such as an integer cast to the type.
  return "unknown";
}

std::string HttpResult::ToString() const {
  if (IsOk()) return "ok";
  // The cast prints the stable number next to the name: "cancelled (13): the HTTP client has shut
  // down".
  return fmt::format("{} ({}): {}", HttpErrorCodeName(code_), static_cast<int>(code_), message_);
}

}  // namespace brenvik::net
