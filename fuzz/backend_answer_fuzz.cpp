// Copyright 2026 The Brenvik Authors.
// Fuzzes the backend client's answer reader: the first byte picks the HTTP layer's outcome and
// status, the rest is the body. Any input gives the `data` object or an error with a code and a
// message, never a crash, a hang or an exception, and what it gives can be written out again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "platform/backend_client/answer_reader.h"
#include "platform/net/http_result.h"
#include "platform/net/http_types.h"

namespace {

struct Outcome {
  brenvik::net::HttpErrorCode code;
  int status;
};

constexpr std::array<Outcome, 8> kOutcomes = {{
    {brenvik::net::HttpErrorCode::kOk, 200},
    {brenvik::net::HttpErrorCode::kOk, 204},
    {brenvik::net::HttpErrorCode::kHttpStatus, 400},
    {brenvik::net::HttpErrorCode::kHttpStatus, 401},
    {brenvik::net::HttpErrorCode::kHttpStatus, 503},
    {brenvik::net::HttpErrorCode::kTooLarge, 200},
    {brenvik::net::HttpErrorCode::kTimedOut, 0},
    {brenvik::net::HttpErrorCode::kHttpStatus, 302},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik;
  if (size == 0) return 0;
  const Outcome& outcome = kOutcomes[data[0] % kOutcomes.size()];
  net::HttpResponse response;
  response.result = outcome.code == net::HttpErrorCode::kOk
                        ? net::HttpResult::Ok()
                        : net::HttpResult::Error(outcome.code, "fuzz");
  response.status_code = outcome.status;
  response.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto answer = backend_client::detail::ReadAnswer("/Client/GetTime", response);
  if (const auto* json = std::get_if<nlohmann::json>(&answer)) {
    if (!json->is_object()) std::abort();
    // The answer's texts came through the reader's UTF-8 check: writing them out cannot fail.
    (void)json->dump();
  } else {
    const auto& error = std::get<backend_client::BackendError>(answer);
    if (error.RequestPath != "/Client/GetTime") std::abort();
    (void)error.Report();
  }
  return 0;
}
