// Copyright 2026 The Brenvik Authors.
#pragma once

// Resolving a URI reference against a base address (RFC 3986, section 5), written out as an
// absolute address in normalised, percent-encoded form. A general facility: the content
// updater forms the address of a file next to a remote catalog with it.

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::net {

// Resolves `reference` (absolute, network-path, absolute-path or relative) against `base`,
// which must be an absolute URI (a scheme followed by ":"); answers nullopt when it is not, or
// when the answer's authority is malformed (a port that is not digits, a ":" in a host name).
// The answer is normalised (RFC 3986, section 6.2.2): scheme and host in lower case, the
// default port of http (80) and https (443) and an empty port dropped, an empty path under an
// authority written "/", dot segments removed, percent-encodings of unreserved characters
// decoded and every other one written with upper-case hex digits. Bytes that the URI grammar
// does not allow where they stand (space, non-ASCII bytes, a "%" not followed by two hex
// digits, "<", ">", "\"", "{", "}", "|", "\\", "^", "`" and control bytes) are
// percent-encoded. A fragment of the reference is kept; the base's fragment never is.
//
//   ResolveUriReference("http://cdn/Kestrel/Android/", "res_version.txt")
//     -> "http://cdn/Kestrel/Android/res_version.txt"
//   ResolveUriReference("http://a/b/c/d;p?q", "../g") -> "http://a/b/g"
std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view reference);

}  // namespace brenvik::net

namespace brenvik::net {

// True when `address` is an http or https URL with a host: it starts with "http://" or
// "https://" (lower case, as the content catalog system tells remote addresses from local
// ones) followed by at least one byte of authority (not "/", "?" or "#"). Addresses that come
// from outside the app (the backend, a downloaded catalog) must pass this: anything else
// (file://, a local path, another scheme) would make the client read local files.
bool IsHttpUrl(std::string_view address);

}  // namespace brenvik::net
