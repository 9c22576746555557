// Copyright 2026 The Brenvik Authors.
#include "platform/net/uri_reference.h"

#include <cctype>
#include <cstddef>

namespace brenvik::net {
namespace {

// Resolves a URI reference against a base URI and writes the answer in normalised form.
// ResolveUriReference splits both texts into UriParts, takes each component of the target from the
// reference or the base, then normalises the components and joins them. The optional components
// keep "absent" apart from "present but empty", so "g?" keeps its "?" while "g" gets none.
// Splitting happens before any percent-decoding, so an encoded delimiter such as "%2F" is not
// mistaken for a separator.
struct UriParts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for characters that pass IsHex, which Normalize checks first. 'F' is lowered to
// 'f' and gives 5 + 10 = 15.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// A scheme is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsScheme(std::string_view text) {
  if (text.empty() || !IsAlpha(text[0])) return false;
  for (char c : text) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Splits as the regular expression of RFC 3986, appendix B, does.
UriParts Split(std::string_view text) {
  UriParts parts;
  std::size_t colon = text.find(':');
  std::size_t first_delim = text.find_first_of("/?#");
  // A colon ends a scheme only when it comes before any "/", "?" or "#". In "a/b:c" it belongs to
  // the path, and in "1a:b" the text before it is not a valid scheme, so the whole text stays a
  // path.
  if (colon != std::string_view::npos && (first_delim == std::string_view::npos || colon < first_delim) &&
      IsScheme(text.substr(0, colon))) {
    parts.scheme = std::string(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    text.remove_prefix(2);
    std::size_t end = text.find_first_of("/?#");
    // When no delimiter follows, end is npos and substr takes the rest. "//cdn" gives the
    // authority "cdn" and an empty path.
    parts.authority = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  }
  // The fragment must be cut off before the query is looked for, because a fragment may contain
  // "?". "p#a?b" has the fragment "a?b" and no query.
  std::size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  std::size_t question = text.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  parts.path = std::string(text);
  return parts;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  // Each branch shortens the input, so the loop ends. For "/b/c/../g" the output grows to "/b/c",
  // the "/../" step cuts it back to "/b" and leaves "/g" as input, and the result is "/b/g".
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.substr(0, 4) == "/../" || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      std::size_t last = output.rfind('/');
      // Drops the last output segment together with its slash. With nothing left to drop the
      // output stays empty, so "/../g" gives "/g" and cannot climb above the root.
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Moves one segment with its leading slash, if it has one, and stops before the next slash.
      // That slash stays in the input because the dot patterns above need it.
      std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      std::size_t length = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, length));
      input.remove_prefix(length);
    }
  }
  return output;
}

// RFC 3986, section 5.2.3.
std::string Merge(const UriParts& base, const std::string& reference_path) {
  if (base.authority && base.path.empty()) return "/" + reference_path;
  std::size_t last = base.path.rfind('/');
  if (last == std::string::npos) return reference_path;
  // Keeps the base path up to and including its last slash. "/b/c/d;p" merged with "../g" gives
  // "/b/c/../g", whose dots the caller removes.
  return base.path.substr(0, last + 1) + reference_path;
}

enum class Component { kAuthority, kPath, kQueryOrFragment };

bool AllowedRaw(char c, Component component) {
  if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@') return true;
  switch (component) {
    case Component::kAuthority:
      return c == '[' || c == ']';
    case Component::kPath:
      return c == '/';
    case Component::kQueryOrFragment:
      return c == '/' || c == '?';
  }
  return false;
}

// Percent-encoding normalisation of one component.
std::string Normalize(std::string_view text, Component component) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      char decoded = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Only unreserved characters are decoded, since decoding a delimiter would change how the
      // URI splits. "%7e" is 7 * 16 + 14 = 126, "~", and is written plainly, while "%2f" becomes
      // "%2F".
      if (IsUnreserved(decoded)) {
        out.push_back(decoded);
      } else {
        out.push_back('%');
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))));
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2]))));
      }
      i += 2;
    } else if (AllowedRaw(c, component)) {
      out.push_back(c);
    } else {
      // The conversion to unsigned keeps the table index within 0 to 15 for bytes of 0x80 and
      // above, where char may be negative. A "%" that starts no valid encoding also ends here and
      // becomes "%25".
      auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Lower case outside percent-encodings, whose hex digits stay upper case.
std::string LowerHost(std::string text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Together with the loop's own step this passes over "%" and two hex digits. It relies on
      // Normalize having run first, after which every "%" starts a complete encoding.
      i += 2;
      continue;
    }
    text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return text;
}

// Normalises an authority: host in lower case, default or empty port dropped. None when it is
// not an authority: a port that is not decimal digits, or a ":" in a host that is not an IP
// literal in brackets.
std::optional<std::string> NormalizeAuthority(const std::string& authority,
                                              const std::string& scheme) {
  // Normalising first means the port checks below see decoded digits: "%38%30" is already "80"
  // when it is compared.
  std::string text = Normalize(authority, Component::kAuthority);
  std::size_t at = text.rfind('@');
  std::size_t host_start = at == std::string::npos ? 0 : at + 1;
  std::string userinfo = text.substr(0, host_start);
  std::string host_port = text.substr(host_start);
  std::string port;
  std::size_t bracket = host_port.rfind(']');
  std::size_t colon = host_port.rfind(':');
  // A colon inside the brackets of an IP literal is not a port separator. In "[::1]" the last
  // colon is before the "]", so there is no port; in "[::1]:8080" it is after it.
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    port = host_port.substr(colon + 1);
    host_port.erase(colon);
  }
  for (char c : port) {
    if (!IsDigit(c)) return std::nullopt;
  }
  const bool literal = !host_port.empty() && host_port.front() == '[' && host_port.back() == ']';
  // The port is already gone, so a colon still here is an extra one: "a:b:80" leaves "a:b" and is
  // refused.
  if (!literal && host_port.find_first_of(":[]") != std::string::npos) return std::nullopt;
  std::string out = userinfo + LowerHost(host_port);
  bool default_port = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!port.empty() && !default_port) out += ":" + port;
  return out;
}

}  // namespace

std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view reference) {
  UriParts b = Split(base);
  if (!b.scheme) return std::nullopt;
  UriParts r = Split(reference);

  // RFC 3986, section 5.2.2 (strict: a reference's own scheme always counts).
  UriParts t;
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path[0] == '/') {
          t.path = RemoveDotSegments(r.path);
        } else {
          t.path = RemoveDotSegments(Merge(b, r.path));
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;

  // The scheme is always set here, from the reference or from the base checked above. It must be
  // lowered before the comparisons with "http" and "https" that decide the default port and the
  // empty path.
  std::string scheme = Lower(*t.scheme);
  std::string out = scheme + ":";
  if (t.authority) {
    std::optional<std::string> authority = NormalizeAuthority(*t.authority, scheme);
    if (!authority) return std::nullopt;
    out += "//" + *authority;
    if (t.path.empty() && (scheme == "http" || scheme == "https")) t.path = "/";
  }
  // Decoding "%2E" could bring back a dot segment; remove them once more after normalising.
  std::string path = RemoveDotSegments(Normalize(t.path, Component::kPath));
  // Without an authority a path may not start with "//", or it would read as one.
  if (!t.authority && path.rfind("//", 0) == 0) out += "/.";
  // With base "a:/x" and reference "/.//b" the path comes out as "//b", and the prefix makes the
  // answer "a:/.//b".
  out += path;
  if (t.query) out += "?" + Normalize(*t.query, Component::kQueryOrFragment);
  if (t.fragment) out += "#" + Normalize(*t.fragment, Component::kQueryOrFragment);
  return out;
}

}  // namespace brenvik::net

namespace brenvik::net {

bool IsHttpUrl(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("http://")) {
    rest = address.substr(7);
  } else if (address.starts_with("https://")) {
    rest = address.substr(8);
  } else {
    return false;
  }
  return !rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#';
}

}  // namespace brenvik::net
