// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string>
#include <string_view>

namespace brenvik::net {

// The closed set of outcomes of a web request. The numbers are stable: they are logged and
// reported, so a code keeps its number and meaning forever. Add new codes only at the bottom,
// with the next free number; never renumber or reuse one.
enum class HttpErrorCode : int {
  kOk = 0,

  // The request as given.
  kBadUrl = 1,      // empty, malformed, or a scheme other than http, https, file
  kBadRequest = 2,  // a bad argument: header with a line break, empty download destination...

  // Reaching the server and moving the bytes.
  kConnectionFailed = 3,  // host not resolved, connection refused or unreachable
  kTlsError = 4,          // handshake failed or the certificate did not verify
  kTimedOut = 5,          // connect time-out, stalled transfer, or the overall time-out
  kTransferFailed = 6,    // the connection broke: truncated body, reset, nothing received

  // The answer.
  kHttpStatus = 7,         // a final answer outside 200-299; the status and body are kept
  kTooLarge = 8,           // the body went past the request's size cap
  kSizeMismatch = 9,       // a download's size differs from the expected size
  kBadResponse = 10,       // an answer that contradicts the request (a 206 at the wrong offset)
  kTooManyRedirects = 11,  // more redirects than allowed

  // Local files.
  kFileError = 12,  // a local file to read is missing or unreadable, or a download's file
                    // could not be written

  // Lifecycle.
  kCancelled = 13,  // cancelled by the caller, or the client shut down first
  kInternal = 14,   // a fault of this layer or of the transfer library
};

// Stable name of a code, as logs show it: "ok", "bad_url", "timed_out", ...
std::string_view HttpErrorCodeName(HttpErrorCode code);

// The outcome of one request: a code and a readable message (empty when ok). A value type.
class HttpResult {
 public:
  HttpResult() = default;  // ok
  static HttpResult Ok() { return HttpResult(); }
  static HttpResult Error(HttpErrorCode code, std::string message) {
    return HttpResult(code, std::move(message));
  }

  HttpErrorCode Code() const { return code_; }
  const std::string& Message() const { return message_; }

  bool IsOk() const { return code_ == HttpErrorCode::kOk; }
  bool IsBadUrl() const { return code_ == HttpErrorCode::kBadUrl; }
  bool IsBadRequest() const { return code_ == HttpErrorCode::kBadRequest; }
  bool IsConnectionFailed() const { return code_ == HttpErrorCode::kConnectionFailed; }
  bool IsTlsError() const { return code_ == HttpErrorCode::kTlsError; }
  bool IsTimedOut() const { return code_ == HttpErrorCode::kTimedOut; }
  bool IsTransferFailed() const { return code_ == HttpErrorCode::kTransferFailed; }
  bool IsHttpStatus() const { return code_ == HttpErrorCode::kHttpStatus; }
  bool IsTooLarge() const { return code_ == HttpErrorCode::kTooLarge; }
  bool IsSizeMismatch() const { return code_ == HttpErrorCode::kSizeMismatch; }
  bool IsBadResponse() const { return code_ == HttpErrorCode::kBadResponse; }
  bool IsTooManyRedirects() const { return code_ == HttpErrorCode::kTooManyRedirects; }
  bool IsFileError() const { return code_ == HttpErrorCode::kFileError; }
  bool IsCancelled() const { return code_ == HttpErrorCode::kCancelled; }
  bool IsInternal() const { return code_ == HttpErrorCode::kInternal; }

  // "ok", or the code's name, its number and the message: "timed_out (5): no data for 1 s".
  std::string ToString() const;

  bool operator==(const HttpResult&) const = default;

 private:
  HttpResult(HttpErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

  HttpErrorCode code_ = HttpErrorCode::kOk;
  std::string message_;
};

}  // namespace brenvik::net
