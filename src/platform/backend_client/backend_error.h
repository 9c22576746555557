// Copyright 2026 The Brenvik Authors.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/backend_client/wire_names.h"

namespace brenvik::backend_client {

// What a failed backend call hands to its error callback: the backend's error envelope, or a
// transport error with one of the two codes the client reserves:
//   -1 ConnectionError    no answer: refused or broken connection, stall, time-out of the
//                         timed transport, TLS failure, a call cancelled at shutdown;
//   -2 MalformedResponse  an answer that is not a backend envelope (not JSON, too large), or a
//                         success envelope that lacks a field the result needs.
// A value type; fields keep the envelope's names. Never holds a session ticket, an entity token
// or a custom identifier.
struct BackendError {
  std::string RequestPath;  // the operation, "Client/GetTime"
  int HttpCode = 0;         // HTTP status of the answer; 0 when there was none
  std::string Error;        // symbolic name, "AccountNotFound"
  int ErrorCode = 0;        // numeric code (wire::ErrorCode), or one the client does not know
  std::string ErrorMessage;
  // Problems per request field, as the backend lists them; fields sorted.
  std::map<std::string, std::vector<std::string>> ErrorDetails;

  bool Is(wire::ErrorCode code) const { return ErrorCode == static_cast<int>(code); }
  bool IsConnectionError() const { return Is(wire::ErrorCode::kConnectionError); }
  bool IsMalformedResponse() const { return Is(wire::ErrorCode::kMalformedResponse); }

  // The printable report, one or more lines joined by "\n", no trailing line break:
  //   {RequestPath}: {ErrorMessage, or Error when the message is empty}
  //   {field}: {text 1}; {text 2}        one line per ErrorDetails entry, fields sorted
  std::string Report() const;

  bool operator==(const BackendError&) const = default;
};

// Thrown by an operation that must run as the signed-in identity when the client holds none
// (no login has succeeded yet). Thrown from the call itself, before anything is sent; no
// callback of that call ever runs.
class NotSignedInError : public std::logic_error {
 public:
  explicit NotSignedInError(const std::string& operation);
};

}  // namespace brenvik::backend_client
