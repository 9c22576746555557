// Copyright 2026 The Brenvik Authors.
#include "platform/net/http_types.h"

#include <algorithm>
#include <cctype>

namespace brenvik::net {

// Gives methods their wire names and looks up response headers without regard to case.
std::string_view HttpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet:
      return "GET";
    case HttpMethod::kPut:
      return "PUT";
    case HttpMethod::kPost:
      return "POST";
  }
  return "GET";
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  auto lower = [](char c) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 can be as plain char.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  for (const auto& header : headers) {
    if (std::ranges::equal(header.name, name, {}, lower, lower)) return header.value;
  }
  return std::nullopt;
}

}  // namespace brenvik::net
