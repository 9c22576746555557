// Copyright 2026 The Brenvik Authors.
#include "platform/engine/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brenvik::engine::file {
namespace {

namespace fs = std::filesystem;

// The error number comes in as an argument because cleanup calls such as close and unlink may
// overwrite errno before the message is built.
[[noreturn]] void Fail(std::string_view what, const std::string& path, int error) {
  throw FileError(std::string(what) + " " + path + ": " + std::strerror(error));
}

// A bare name such as "log.txt" has an empty parent path, so "." stands in and SyncDirectory still
// gets a folder it can open.
std::string ParentOf(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// A temporary name beside `path` that no other writer in this process picks at the same time.
std::string TemporaryNameFor(const std::string& path) {
  // The process id separates processes and the atomic counter separates threads: in process 812
  // the first two calls for "a.txt" give "a.txt.tmp-812-0" and "a.txt.tmp-812-1".
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void WriteFully(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    // write may take fewer bytes than offered: if it takes 4 of 10, data moves on by 4 and the
    // loop offers the remaining 6.
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path, errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // best effort: the rename itself already happened
  ::fsync(fd);
  ::close(fd);
}

void AtomicWrite(const std::string& path, const std::uint8_t* data, std::size_t size,
                 bool durable = true) {
  const std::string tmp = TemporaryNameFor(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create", tmp, errno);
  try {
    WriteFully(fd, data, size, tmp);
    // The flush has to come before the rename; otherwise a power loss could leave the new name
    // pointing at content that never reached the disk.
    if (durable && ::fsync(fd) != 0) Fail("cannot flush", tmp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  // Closing happens outside the try block so that a failed close is not followed by a second close
  // of the same descriptor number.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    Fail("cannot close", tmp, error);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tmp.c_str());
    Fail("cannot replace", path, error);
  }
  // The rename changes the folder's entry, not the file, so it needs a flush of its own to survive
  // a power loss.
  if (durable) SyncDirectory(ParentOf(path));
}

template <typename Container>
std::optional<Container> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  in.seekg(0, std::ios::beg);
  // The buffer gets its full size first so the read can fill it in place. If the file shrinks
  // after being measured, the read comes up short and the result is nullopt, not text padded with
  // zeros.
  Container data(static_cast<std::size_t>(size), {});
  // An empty file skips the read and yields an empty container, which callers can tell apart from
  // nullopt.
  if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) return std::nullopt;
  return data;
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file counts and a dangling one does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // An error is ignored when the folder is there after all, for instance because another process
  // created it meanwhile.
  if (ec && !DirectoryExists(path)) {
    throw FileError("cannot create folder " + path + ": " + ec.message());
  }
}

std::optional<std::string> ReadAllText(const std::string& path) {
  if (!Exists(path)) return std::nullopt;
  return ReadAll<std::string>(path);
}

std::optional<std::vector<std::uint8_t>> ReadAllBytes(const std::string& path) {
  if (!Exists(path)) return std::nullopt;
  return ReadAll<std::vector<std::uint8_t>>(path);
}

std::string RequireAllText(const std::string& path) {
  auto text = ReadAllText(path);
  // The stream read gives no error number, so one is chosen here: EIO when a regular file is
  // present but could not be read, ENOENT otherwise.
  if (!text) Fail("cannot read", path, Exists(path) ? EIO : ENOENT);
  return std::move(*text);
}

std::vector<std::uint8_t> RequireAllBytes(const std::string& path) {
  auto bytes = ReadAllBytes(path);
  if (!bytes) Fail("cannot read", path, Exists(path) ? EIO : ENOENT);
  return std::move(*bytes);
}

void WriteAllText(const std::string& path, std::string_view text) {
  AtomicWrite(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  AtomicWrite(path, bytes.data(), bytes.size());
}

void ReplaceAllBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  AtomicWrite(path, bytes.data(), bytes.size(), /*durable=*/false);
}

void Copy(const std::string& from, const std::string& to) {
  // The source is held in memory in full before the destination is touched, so memory use grows
  // with the file's size.
  auto bytes = ReadAllBytes(from);
  if (!bytes) Fail("cannot read", from, ENOENT);
  WriteAllBytes(to, *bytes);
}

void Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("cannot remove", path, errno);
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) throw FileError("cannot remove " + path + ": " + ec.message());
}

std::string Join(std::string_view a, std::string_view b) {
  // An empty first part adds no separator, so Join("", "x") stays the relative "x" and does not
  // become "/x".
  if (a.empty()) return std::string(b);
  std::string out(a);
  // Only the end of `a` is checked: "a/" and "b" give "a/b", but "a" and "/b" give "a//b".
  if (out.back() != '/') out.push_back('/');
  out.append(b);
  return out;
}

std::string Join(std::string_view a, std::string_view b, std::string_view c) {
  return Join(Join(a, b), c);
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameBytes || name == "." || name == "..") return false;
  for (char c : name) {
    // A string_view can carry a NUL, but c_str() paths end at the first one, so such a name would
    // reach the system cut short.
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace brenvik::engine::file
