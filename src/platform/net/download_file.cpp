// Copyright 2026 The Brenvik Authors.
#include "platform/net/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace brenvik::net {

// Names the part file of a download and moves it to its final place. Both steps build the name
// through PartPath, so the two cannot disagree about it.
std::string PartPath(std::string_view destination) { return std::string(destination) + ".part"; }

HttpResult CommitDownload(const std::string& destination) {
  // Without this check an empty destination would turn into a rename of a file called ".part".
  if (destination.empty()) {
    return HttpResult::Error(HttpErrorCode::kBadRequest, "the download destination is empty");
  }
  const std::string part = PartPath(destination);
  if (std::rename(part.c_str(), destination.c_str()) != 0) {
    // Saved first, because later library calls may overwrite errno.
    const int error = errno;
    return HttpResult::Error(
        HttpErrorCode::kFileError,
        fmt::format("cannot rename '{}' to '{}': {}", part, destination, std::strerror(error)));
  }
  // Flush the folder so the rename itself survives a crash.
  const std::size_t slash = destination.find_last_of('/');
  // "/a/b.bin" gives "/a", "/b.bin" gives "/", and a bare "b.bin" gives ".".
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

}  // namespace brenvik::net
