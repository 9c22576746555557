// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/content_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace brenvik::catalog {
namespace {

// Computes SHA-256 digests through OpenSSL's EVP interface, writes them as lowercase hex, and
// checks such text when it is read back from a hash file. Bytes in memory and files read in blocks
// share the same two ends: NewSha256 opens a context and Finish finalizes it, so one context
// serves one hash. The in-memory route answers an empty string when OpenSSL fails, while the file
// route reports open, read and update failures as a status.
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

MdContext NewSha256() {
  MdContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return nullptr;
  return context;
}

std::string ToHex(const unsigned char* digest, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    // The high half of the byte goes first, so 0xa3 becomes "a3" and a 32-byte digest gives 64
    // digits.
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

std::string Finish(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context, digest.data(), &length) != 1) return {};
  return ToHex(digest.data(), length);
}

std::string HashBytes(const void* data, std::size_t size) {
  MdContext context = NewSha256();
  // Allocation failure inside OpenSSL; nothing sensible to hash with.
  if (!context || EVP_DigestUpdate(context.get(), data, size) != 1) return {};
  return Finish(context.get());
}

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  return HashBytes(bytes.data(), bytes.size());
}

std::string Sha256Hex(std::string_view bytes) { return HashBytes(bytes.data(), bytes.size()); }

FormatResult<std::string> Sha256HexOfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return FormatStatus(FormatCode::kIoError, "cannot open " + path + ": " + std::strerror(errno));
  }
  MdContext context = NewSha256();
  std::vector<unsigned char> buffer(1 << 16);
  FormatStatus failure;
  while (context) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data; the same read is tried again.
      if (errno == EINTR) continue;
      failure =
          FormatStatus(FormatCode::kIoError, "cannot read " + path + ": " + std::strerror(errno));
      break;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      // Dropping the context ends the loop and doubles as the failure mark tested below, after the
      // descriptor has been closed.
      context.reset();
    }
  }
  ::close(fd);
  if (!failure.ok()) return failure;
  if (!context) return FormatStatus(FormatCode::kIoError, "cannot hash " + path);
  return Finish(context.get());
}

bool IsContentHash(std::string_view text) {
  if (text.size() != kContentHashLength) return false;
  // No branch per digit: digits and letters come in random order, and the catalog reader
  // checks tens of thousands of hashes.
  bool hex = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned casts wrap characters below the range to large values: '/' minus '0' gives 255
    // and 'A' minus 'a' gives 224, so both fail, while 'f' gives 5 and passes.
    hex &= static_cast<unsigned char>(u - '0') < 10 || static_cast<unsigned char>(u - 'a') < 6;
  }
  return hex;
}

FormatResult<std::string> ParseHashText(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  if (!IsContentHash(text)) {
    return FormatStatus(FormatCode::kMalformed,
                        "hash file must hold 64 lowercase hex digits (SHA-256)");
  }
  return std::string(text);
}

}  // namespace brenvik::catalog
