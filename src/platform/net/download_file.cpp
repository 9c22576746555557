// Copyright 2026 The Brenvik Authors.
#include "platform/net/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace brenvik::net {

// Names, places and reads back small files around a download: the part name built here is the one
// the rename later moves from, so both sides agree on it through this one function.
std::string PartPath(std::string_view destination) { return std::string(destination) + ".part"; }

HttpResult CommitDownload(const std::string& destination) {
  if (destination.empty()) {
    return HttpResult::Error(HttpErrorCode::kBadRequest, "the download destination is empty");
  }
  const std::string part = PartPath(destination);
  if (std::rename(part.c_str(), destination.c_str()) != 0) {
    // Saved at once, because building the message below may itself change errno.
    const int error = errno;
    return HttpResult::Error(
        HttpErrorCode::kFileError,
        fmt::format("cannot rename '{}' to '{}': {}", part, destination, std::strerror(error)));
  }
  // Flush the folder so the rename itself survives a crash.
  const std::size_t slash = destination.find_last_of('/');
  // "/data/a.bin" gives "/data" and a bare "a.bin" gives ".". "/a.bin" has its slash at 0, where
  // the substring would be empty, so the root is named explicitly.
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : destination.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return HttpResult::Ok();
}

std::string ReadBootId(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[256];
  ssize_t n = -1;
  do {
    n = ::read(fd, buffer, sizeof(buffer));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  // An empty file and a failed read both end as an empty string.
  if (n <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(n));
  // Without a newline, find returns npos and the whole text is kept.
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return std::string(text);
}

}  // namespace brenvik::net
