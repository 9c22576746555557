// Copyright 2026 The Brenvik Authors.
#include "platform/net/uri_reference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenvik::net {
namespace {

// Checks ResolveUriReference, which joins a reference to an absolute base and returns the
// normalised address, or nullopt when it refuses the input. Two tables of these cases run through
// the same loop, one for the joining rules and one for normalisation. The remaining tests cover
// bad authorities, bases without a scheme, and a path that could be mistaken for an authority.
struct ResolveCase {
  const char* base;
  const char* reference;
  std::optional<std::string> expected;
};

// The normal and abnormal examples of RFC 3986, section 5.4, against its base.
TEST(ResolveUriReferenceTest, AnswersTheExamplesOfTheStandard) {
  const char* base = "http://a/b/c/d;p?q";
  // Dot segments are removed after the paths are merged: "../../../g" climbs three levels from
  // /b/c/, which has only two, and the surplus step is dropped, giving /g. Parameters belong to
  // their segment, so ".." removes "g;x=1" whole. Dots after "?" or "#" are left alone. "//g"
  // gains a slash because an empty path is normalised to "/".
  const ResolveCase cases[] = {
      {base, "g:h", "g:h"},
      {base, "g", "http://a/b/c/g"},
      {base, "./g", "http://a/b/c/g"},
      {base, "g/", "http://a/b/c/g/"},
      {base, "/g", "http://a/g"},
      {base, "//g", "http://g/"},
      {base, "?y", "http://a/b/c/d;p?y"},
      {base, "g?y", "http://a/b/c/g?y"},
      {base, "#s", "http://a/b/c/d;p?q#s"},
      {base, "g#s", "http://a/b/c/g#s"},
      {base, ";x", "http://a/b/c/;x"},
      {base, "", "http://a/b/c/d;p?q"},
      {base, ".", "http://a/b/c/"},
      {base, "./", "http://a/b/c/"},
      {base, "..", "http://a/b/"},
      {base, "../g", "http://a/b/g"},
      {base, "../..", "http://a/"},
      {base, "../../g", "http://a/g"},
      {base, "../../../g", "http://a/g"},
      {base, "/./g", "http://a/g"},
      {base, "/../g", "http://a/g"},
      {base, "g.", "http://a/b/c/g."},
      {base, "..g", "http://a/b/c/..g"},
      {base, "./../g", "http://a/b/g"},
      {base, "g/./h", "http://a/b/c/g/h"},
      {base, "g/../h", "http://a/b/c/h"},
      {base, "g;x=1/../y", "http://a/b/c/y"},
      {base, "g?y/./x", "http://a/b/c/g?y/./x"},
      {base, "g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUriReference(c.base, c.reference), c.expected)
        << "base " << c.base << " reference " << c.reference;
  }
}

// Normalisation: case, ports, percent-encoding, bytes the grammar does not allow.
TEST(ResolveUriReferenceTest, WritesTheAnswerNormalised) {
  // Only escapes of unreserved characters are decoded: %7e becomes "~", but %2f stays an escape in
  // upper case, since a real slash would split the segment. Decoding comes before dot removal, so
  // /a/%2E%2E/b/ is treated as /a/../b/ and shrinks to /b/. User information keeps its case while
  // the host loses it.
  const ResolveCase cases[] = {
      {"HTTP://CDN.Example.COM/Kestrel/", "res_version.txt",
       "http://cdn.example.com/Kestrel/res_version.txt"},
      {"http://cdn:80/a/", "f", "http://cdn/a/f"},
      {"https://cdn:443/a/", "f", "https://cdn/a/f"},
      {"http://cdn:8080/a/", "f", "http://cdn:8080/a/f"},
      {"http://cdn:/a/", "f", "http://cdn/a/f"},
      {"http://cdn", "", "http://cdn/"},
      {"http://cdn/my folder/", "res_version.txt", "http://cdn/my%20folder/res_version.txt"},
      {"http://cdn/%7euser/%2f/", "f", "http://cdn/~user/%2F/f"},
      {"http://cdn/a/", "100%", "http://cdn/a/100%25"},
      {"http://cdn/\xc3\xa5/", "f", "http://cdn/%C3%A5/f"},
      {"http://cdn/a/%2E%2E/b/", "f", "http://cdn/b/f"},
      {"http://[::1]:8080/a/", "f", "http://[::1]:8080/a/f"},
      {"http://User@Host/a/", "f", "http://User@host/a/f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUriReference(c.base, c.reference), c.expected)
        << "base " << c.base << " reference " << c.reference;
  }
}

TEST(ResolveUriReferenceTest, RefusesAMalformedAuthority) {
  // The bases fail for a letter in the port, a second colon in an unbracketed host, and brackets
  // that do not enclose the whole host.
  for (const char* base : {"http://cdn:8o/a/", "http://a:b:80/a/", "http://c[d]/a/"}) {
    EXPECT_EQ(ResolveUriReference(base, "f"), std::nullopt) << base;
  }
  // The reference brings its own authority here, so it is checked just as the base's is.
  EXPECT_EQ(ResolveUriReference("http://cdn/a/", "//x:y:1/f"), std::nullopt);
}

// A path that would start with "//" without an authority keeps a "/." before it, so that the
// answer reads back as the same address.
TEST(ResolveUriReferenceTest, KeepsAPathFromReadingAsAnAuthority) {
  EXPECT_EQ(ResolveUriReference("a:/.//x", ""), std::optional<std::string>("a:/.//x"));
  // Merging gives /b/..//x, and removing "b/.." leaves //x, which needs the guard just as the
  // first case does.
  EXPECT_EQ(ResolveUriReference("a:/b/", "..//x"), std::optional<std::string>("a:/.//x"));
}

TEST(ResolveUriReferenceTest, RefusesABaseThatIsNotAbsolute) {
  // A scheme is what makes a base absolute, so "//cdn/a/" fails in spite of its host. A scheme
  // must also start with a letter, which rules out "1http".
  for (const char* base : {"", "cdn/Kestrel/", "/var/data/", "//cdn/a/", "1http://cdn/"}) {
    EXPECT_EQ(ResolveUriReference(base, "res_version.txt"), std::nullopt) << base;
  }
}

// Only http(s) with a host counts as an address from outside; local paths and other schemes
// never do.
TEST(IsHttpUrlTest, TellsHttpAddressesFromLocalOnes) {
  const struct {
    const char* address;
    bool http;
  } cases[] = {
      {"http://cdn.example/Kestrel", true},
      {"https://127.0.0.1:8765/Kestrel", true},
      {"http://h", true},
      {"http://", false},
      {"https://", false},
      {"http:///etc", false},
      {"http://?x", false},
      {"file:///etc", false},
      {"file://host/etc", false},
      {"/etc", false},
      {"etc/Kestrel", false},
      {"", false},
      {"5", false},
      {"ftp://cdn.example/a", false},
      {"HTTP://cdn.example/a", false},
      {" http://cdn.example/a", false},
      {"httpx://cdn.example", false},
      {"{AddressableInfo.BaseUrl}/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHttpUrl(c.address), c.http) << c.address;
}

}  // namespace
}  // namespace brenvik::net
