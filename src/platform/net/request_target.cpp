// Copyright 2026 The Brenvik Authors.
#include "platform/net/request_target.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace brenvik::net::detail {
namespace {

// Turns the address text of a request into a RequestTarget, or into a refusal that carries a
// kBadUrl error. ResolveTarget screens the text and then branches on its scheme: http and https go
// through curl's URL parser in ResolveHttpUrl, file URLs through ResolveFileUrl, and text without
// a scheme is made an absolute path. Both local branches build their URL with FileUrlFromPath, so
// a file URL and a plain path that name the same absolute path end up with the same encoded URL.
RequestTarget Refuse(std::string message) {
  RequestTarget target;
  target.error = HttpResult::Error(HttpErrorCode::kBadUrl, std::move(message));
  return target;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is defined for unsigned char values; a plain char may be negative for bytes above 127,
  // hence the parameter type.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Length of a leading RFC 3986 scheme followed by ":", or 0. One-letter schemes are not taken
// as schemes, so that "C:/x" stays a path.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  std::size_t i = 1;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c) || c == '+' || c == '-' || c == '.') {
      ++i;
      continue;
    }
    break;
  }
  // For "http:" the loop stops at the colon with i = 4, the result. For "a/b:c" it stops at the
  // slash with i = 1, so the text stays a path.
  if (i < 2 || i >= text.size() || text[i] != ':') return 0;
  return i;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string that curl_url_get allocated. curl_free accepts null, so a part that was not filled
// in needs no check.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
  std::string_view View() const { return text ? std::string_view(text) : std::string_view(); }
};

RequestTarget ResolveFileUrl(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Refuse("out of memory");
  // curl needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(address);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    return Refuse(fmt::format("malformed file URL: {}", curl_url_strerror(rc)));
  }
  CurlText host;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) == CURLUE_OK && !host.View().empty() &&
      Lower(host.View()) != "localhost") {
    return Refuse(fmt::format("a file URL must name this machine, not '{}'", host.View()));
  }
  CurlText path;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_PATH, &path.text, CURLU_URLDECODE);
      rc != CURLUE_OK) {
    return Refuse(fmt::format("malformed file URL: {}", curl_url_strerror(rc)));
  }
  if (path.View().find('\0') != std::string_view::npos || path.View().empty()) {
    return Refuse("malformed file URL path");
  }
  RequestTarget target;
  target.is_file = true;
  target.local_path = std::string(path.View());
  // The URL is rebuilt from the decoded path, so its encoding follows FileUrlFromPath and not the
  // caller's spelling.
  target.url = FileUrlFromPath(target.local_path);
  target.host_key = "file:";
  return target;
}

RequestTarget ResolveHttpUrl(std::string_view address, const std::string& scheme) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Refuse("out of memory");
  const std::string copy(address);
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    return Refuse(fmt::format("malformed URL: {}", curl_url_strerror(rc)));
  }
  CurlText host;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || host.View().empty()) {
    return Refuse("the URL names no host");
  }
  CurlText port;
  // CURLU_DEFAULT_PORT fills in the scheme's own port when the URL gives none.
  if (curl_url_get(url.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return Refuse("the URL names no port");
  }
  CurlText full;
  if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &full.text, 0); rc != CURLUE_OK) {
    return Refuse(fmt::format("malformed URL: {}", curl_url_strerror(rc)));
  }
  RequestTarget target;
  target.url = std::string(full.View());
  // Lower-casing the host and filling in the port make different spellings share one limit: under
  // http, a host written without a port and the same host written with :80 give the same key.
  target.host_key = fmt::format("{}://{}:{}", scheme, Lower(host.View()), port.View());
  return target;
}

}  // namespace

std::string FileUrlFromPath(std::string_view absolute_path) {
  std::string url = "file://";
  for (const char c : absolute_path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      url += c;
    } else {
      // Encoding goes byte by byte, so a space becomes %20 and a two-byte UTF-8 character becomes
      // two escapes, such as %C3%A9.
      url += fmt::format("%{:02X}", byte);
    }
  }
  return url;
}

RequestTarget ResolveTarget(std::string_view address, bool allow_file) {
  if (address.empty()) return Refuse("the address is empty");
  // The explicit length 3 is needed because the set starts with a NUL, where a plain C string
  // would end.
  if (address.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return Refuse("the address holds a NUL or line-break character");
  }
  if (const std::size_t scheme_length = SchemeLength(address); scheme_length > 0) {
    const std::string scheme = Lower(address.substr(0, scheme_length));
    if (scheme == "http" || scheme == "https") return ResolveHttpUrl(address, scheme);
    if (scheme == "file") {
      if (!allow_file) return Refuse("only GET requests may read local files");
      return ResolveFileUrl(address);
    }
    return Refuse(fmt::format("unsupported scheme '{}' (http, https and file only)", scheme));
  }
  if (!allow_file) return Refuse("only GET requests may read local files");
  std::error_code error;
  // This only makes the path absolute; whether the file exists is checked when the transfer
  // starts.
  const std::filesystem::path absolute = std::filesystem::absolute(std::string(address), error);
  if (error) return Refuse(fmt::format("cannot resolve local path: {}", error.message()));
  RequestTarget target;
  target.is_file = true;
  target.local_path = absolute.string();
  target.url = FileUrlFromPath(target.local_path);
  target.host_key = "file:";
  return target;
}

}  // namespace brenvik::net::detail
