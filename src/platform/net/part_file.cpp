// Copyright 2026 The Brenvik Authors.
#include "platform/net/part_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace brenvik::net::detail {

// Writes a download's bytes to disk while hashing them, so that a finished file needs no second
// read for its SHA-256. Open brings size and digest in line with what the file holds, Append
// extends file, digest and size together, and Finish closes the file and turns the digest into
// hex. One object can be opened again for another round. Sha256OfFile stands apart: it hashes a
// descriptor its caller opened, with a digest context of its own.
PartFile::PartFile() = default;

PartFile::~PartFile() {
  Close();
  // EVP_MD_CTX_free ignores null, so an object that made no context needs no check.
  EVP_MD_CTX_free(digest_);
}

HttpResult PartFile::Fail(const char* what) {
  // errno is saved first because building the message may change it.
  const int error = errno;
  return HttpResult::Error(HttpErrorCode::kFileError,
                           fmt::format("cannot {} '{}': {}", what, path_, std::strerror(error)));
}

HttpResult PartFile::Open(const std::string& path, bool keep, bool digest) {
  Close();
  path_ = path;
  size_ = 0;
  hashing_ = digest;
  if (hashing_) {
    // The context is made once and reused; EVP_DigestInit_ex resets it for the new file.
    if (!digest_) digest_ = EVP_MD_CTX_new();
    if (!digest_ || EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) {
      return HttpResult::Error(HttpErrorCode::kInternal, "cannot start a SHA-256 digest");
    }
  }
  // Opened for reading as well as writing, since keeping a file can mean reading it back for the
  // digest.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC);
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) return Fail("open");
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return Fail("inspect");
  if (!S_ISREG(info.st_mode)) {
    Close();
    return HttpResult::Error(HttpErrorCode::kFileError,
                             fmt::format("'{}' is not a regular file", path));
  }
  if (keep && !hashing_) {
    size_ = static_cast<std::uint64_t>(info.st_size);
  } else if (keep) {
    // Counting the bytes actually read, not the size from fstat, keeps size_ and the digest in
    // agreement.
    std::array<char, 64 * 1024> buffer;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("read");
      if (n == 0) break;
      EVP_DigestUpdate(digest_, buffer.data(), static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
  }
  // Append writes at the file position, which is still 0 when nothing was read above.
  if (::lseek(fd_, 0, SEEK_END) < 0) return Fail("seek in");
  return HttpResult::Ok();
}

HttpResult PartFile::Append(const char* data, std::size_t size) {
  if (fd_ < 0) return HttpResult::Error(HttpErrorCode::kInternal, "part file is not open");
  std::size_t done = 0;
  // write may take fewer bytes than asked: of 1000 it may take 600, and the next round sends the
  // other 400 from offset 600.
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("write");
    done += static_cast<std::size_t>(n);
  }
  // Reached only once the whole block is written, so after a failed write neither digest nor size
  // counts it.
  if (hashing_) EVP_DigestUpdate(digest_, data, size);
  size_ += size;
  return HttpResult::Ok();
}

HttpResult PartFile::Finish(std::string* sha256_hex, bool flush) {
  if (fd_ < 0) return HttpResult::Error(HttpErrorCode::kInternal, "part file is not open");
  if (flush && ::fsync(fd_) != 0) {
    HttpResult failure = Fail("flush");
    Close();
    return failure;
  }
  // Closing leaves digest_ alone, so it can still be finalised below.
  Close();
  sha256_hex->clear();
  if (!hashing_) return HttpResult::Ok();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest_, digest.data(), &length) != 1) {
    return HttpResult::Error(HttpErrorCode::kInternal, "cannot finish the SHA-256 digest");
  }
  sha256_hex->clear();
  for (unsigned int i = 0; i < length; ++i) *sha256_hex += fmt::format("{:02x}", digest[i]);
  return HttpResult::Ok();
}

HttpResult Sha256OfFile(int fd, const std::string& path, std::string* sha256_hex,
                        std::uint64_t* size) {
  auto fail = [&](const char* what) {
    const int error = errno;
    return HttpResult::Error(HttpErrorCode::kFileError,
                             fmt::format("cannot {} '{}': {}", what, path, std::strerror(error)));
  };
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return HttpResult::Error(HttpErrorCode::kInternal, "cannot start a SHA-256 digest");
  }
  std::vector<char> buffer(256 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    // pread takes an explicit offset, so hashing starts at byte 0 wherever the descriptor's own
    // position is, and leaves that position unchanged.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read");
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) {
    return HttpResult::Error(HttpErrorCode::kInternal, "cannot finish the SHA-256 digest");
  }
  sha256_hex->clear();
  for (unsigned int i = 0; i < length; ++i) *sha256_hex += fmt::format("{:02x}", digest[i]);
  *size = offset;
  return HttpResult::Ok();
}

void PartFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PartFile::Remove() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace brenvik::net::detail
