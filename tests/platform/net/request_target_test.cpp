// Copyright 2026 The Brenvik Authors.
#include "platform/net/request_target.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace brenvik::net::detail {
namespace {

// Checks how ResolveTarget sorts an address into a remote URL, a local file or a refusal. The
// returned target carries its own error beside the fields that are filled on success. Remote
// targets are checked by their host_key, local ones by local_path and the file URL made from it,
// and refused ones by the error alone.
TEST(RequestTargetTest, HttpUrlsGetAHostKeyWithTheDefaultPort) {
  struct Case {
    std::string address;
    std::string host_key;
  };
  // The key is made of scheme, host and port. Path and query drop out, scheme and host go to lower
  // case, and a missing port is written out as 443 for https or 80 for http, so different
  // spellings of one server share a key.
  const Case cases[] = {
      {"http://127.0.0.1:8080/a/b?c=d", "http://127.0.0.1:8080"},
      {"HTTPS://Title.Example.COM/Client/Login", "https://title.example.com:443"},
      {"http://127.0.0.1/x", "http://127.0.0.1:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const RequestTarget target = ResolveTarget(c.address, true);
    ASSERT_TRUE(target.error.IsOk()) << target.error.ToString();
    EXPECT_FALSE(target.is_file);
    EXPECT_EQ(target.host_key, c.host_key);
  }
}

TEST(RequestTargetTest, LocalPathsBecomeEncodedFileUrls) {
  const RequestTarget absolute = ResolveTarget("/data/Builtin Bundles/名.json", true);
  ASSERT_TRUE(absolute.error.IsOk());
  EXPECT_TRUE(absolute.is_file);
  EXPECT_EQ(absolute.local_path, "/data/Builtin Bundles/名.json");
  // The path keeps its raw bytes while the URL is percent-encoded: the space becomes %20 and 名
  // becomes its three UTF-8 bytes, E5 90 8D.
  EXPECT_EQ(absolute.url, "file:///data/Builtin%20Bundles/%E5%90%8D.json");

  const RequestTarget relative = ResolveTarget("sub/list.json", true);
  ASSERT_TRUE(relative.error.IsOk());
  // A relative path is taken from the working directory, so the expected value has to be computed
  // at run time.
  EXPECT_EQ(relative.local_path, (std::filesystem::current_path() / "sub/list.json").string());

  // In a plain path the percent sign is ordinary data. It must become %25, or the URL would seem
  // to hold an escape.
  const RequestTarget percent = ResolveTarget("/a/100%.json", true);
  EXPECT_EQ(percent.url, "file:///a/100%25.json");

  // A file URL goes the other way: its escapes are decoded to get the path, here %20 to a space.
  const RequestTarget url = ResolveTarget("file:///a/b%20c.json", true);
  ASSERT_TRUE(url.error.IsOk());
  EXPECT_EQ(url.local_path, "/a/b c.json");
}

TEST(RequestTargetTest, RefusesWhatItCannotSafelyFetch) {
  struct Case {
    std::string address;
    bool allow_file;
  };
  // The row with the NUL byte passes the length 4, because a string built from the literal alone
  // would end after "/a". A file URL that names a host is refused even with files allowed, and the
  // last two rows are refused because allow_file is false.
  const Case cases[] = {
      {"", true},
      {"ftp://127.0.0.1/x", true},
      {"ldap://127.0.0.1/x", true},
      {"javascript:alert(1)", true},
      {"http://:80/x", true},
      {"http://127.0.0.1/a\nb", true},
      {std::string("/a\0b", 4), true},
      {"file://evil.example/etc/passwd", true},
      {"/tmp/x", false},
      {"file:///tmp/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_TRUE(ResolveTarget(c.address, c.allow_file).error.IsBadUrl());
  }
}

}  // namespace
}  // namespace brenvik::net::detail
