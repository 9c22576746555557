// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: the "<destination>.part" file of a download, with a SHA-256 digest
// kept in step with its bytes. Used on the transfer thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/http_result.h"

struct evp_md_ctx_st;

namespace brenvik::net::detail {

class PartFile {
 public:
  PartFile();
  ~PartFile();  // closes, keeps the file
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Opens (creating) `path` for appending. With `keep` the bytes already there stay and are
  // fed to the digest first (they are read once); without it the file is emptied. Size() then
  // tells how many bytes it holds. Without `digest` no digest is kept (Finish hands back an
  // empty one): the caller hashes the finished file elsewhere. Errors are kFileError naming
  // the path.
  HttpResult Open(const std::string& path, bool keep, bool digest = true);
  bool IsOpen() const { return fd_ >= 0; }

  HttpResult Append(const char* data, std::size_t size);
  // Counts `size` bytes that the caller writes at Size() itself (through the commit pipeline).
  void Skip(std::size_t size) { size_ += size; }
  std::uint64_t Size() const { return size_; }

  // Flushes the bytes to storage (unless `flush` is false: the caller flushes them later),
  // closes the file and hands back the lower-case hex digest.
  HttpResult Finish(std::string* sha256_hex, bool flush = true);
  // Closes without flushing; the bytes stay for a later resume.
  void Close();
  // Closes and deletes the file; no error when it is missing.
  void Remove();

 private:
  HttpResult Fail(const char* what);

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool hashing_ = true;
  evp_md_ctx_st* digest_ = nullptr;  // owned
};

// Reads the whole open file `fd` from its first byte and hands back its lower-case hex SHA-256
// and size. Errors are kFileError naming `path`.
HttpResult Sha256OfFile(int fd, const std::string& path, std::string* sha256_hex,
                        std::uint64_t* size);

}  // namespace brenvik::net::detail
