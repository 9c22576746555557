// Copyright 2026 The Brenvik Authors.
#include "platform/net/http_result.h"

#include <gtest/gtest.h>

namespace brenvik::net {
namespace {

// The numbers and names are logged and reported; they must never change.
TEST(HttpResultTest, CodesKeepTheirNumbersAndNames) {
  // The number is spelled out beside the enumerator instead of being derived from it, so inserting
  // or reordering enumerators, which shifts the implicit values that follow, fails here.
  struct Case {
    HttpErrorCode code;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {HttpErrorCode::kOk, 0, "ok"},
      {HttpErrorCode::kBadUrl, 1, "bad_url"},
      {HttpErrorCode::kBadRequest, 2, "bad_request"},
      {HttpErrorCode::kConnectionFailed, 3, "connection_failed"},
      {HttpErrorCode::kTlsError, 4, "tls_error"},
      {HttpErrorCode::kTimedOut, 5, "timed_out"},
      {HttpErrorCode::kTransferFailed, 6, "transfer_failed"},
      {HttpErrorCode::kHttpStatus, 7, "http_status"},
      {HttpErrorCode::kTooLarge, 8, "too_large"},
      {HttpErrorCode::kSizeMismatch, 9, "size_mismatch"},
      {HttpErrorCode::kBadResponse, 10, "bad_response"},
      {HttpErrorCode::kTooManyRedirects, 11, "too_many_redirects"},
      {HttpErrorCode::kFileError, 12, "file_error"},
      {HttpErrorCode::kCancelled, 13, "cancelled"},
      {HttpErrorCode::kInternal, 14, "internal"},
  };
  // Both checks are non-fatal, so one run reports every row that has drifted; the streamed name
  // tells which row a wrong number belongs to.
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.number) << c.name;
    EXPECT_EQ(HttpErrorCodeName(c.code), c.name);
  }
}

// Success prints the bare name without number or message. A failure is put together from name,
// number in parentheses, colon and message, so kTimedOut, whose number is 5, starts with
// "timed_out (5): ".
TEST(HttpResultTest, ToStringNamesCodeNumberAndMessage) {
  EXPECT_EQ(HttpResult::Ok().ToString(), "ok");
  EXPECT_EQ(HttpResult::Error(HttpErrorCode::kTimedOut, "no data for 1 s").ToString(),
            "timed_out (5): no data for 1 s");
}

}  // namespace
}  // namespace brenvik::net
