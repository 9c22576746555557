// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: what a request's address names, checked before anything is sent.

#include <string>
#include <string_view>

#include "platform/net/http_result.h"

namespace brenvik::net::detail {

struct RequestTarget {
  HttpResult error;        // kBadUrl when the address cannot be used; the rest is then empty
  std::string url;         // what the transfer library gets: an http(s) or file:// URL
  bool is_file = false;    // a local file (file:// URL or plain path)
  std::string local_path;  // is_file: the absolute local path, decoded
  std::string host_key;    // "scheme://host:port" for per-host limits; "file:" for files
};

// Classifies `address`:
//   - text starting with a scheme ("name:", two or more characters) is a URL; its scheme must
//     be http, https or file (any letter case), http(s) URLs need a host, and file URLs an
//     empty or "localhost" host;
//   - any other non-empty text is a local path, absolute or relative to the current folder
//     (resolved now), and becomes a file:// URL with its bytes percent-encoded.
// Local files are allowed only when `allow_file` is true (GETs). Text holding NUL, CR or LF
// bytes is refused.
RequestTarget ResolveTarget(std::string_view address, bool allow_file);

// Percent-encodes every byte of an absolute path except unreserved characters and "/".
std::string FileUrlFromPath(std::string_view absolute_path);

}  // namespace brenvik::net::detail
