// Copyright 2026 The Brenvik Authors.
#include "core/zip_utility.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/build_settings.h"

namespace {

constexpr std::string_view kKeySetting = "ZipUtility.key";
constexpr std::string_view kIvSetting = "ZipUtility.iv";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIvSize = 16;
constexpr std::size_t kBlockSize = 16;

// gzip header fields this packer writes.
constexpr int kCompressionLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper only
constexpr int kMemLevel = 8;
constexpr int kUnixOsByte = 3;

// zlib and OpenSSL count bytes in 32-bit ints; larger arrays go through in slices of this size
// (a multiple of the cipher block).
constexpr std::size_t kSlice = std::size_t{1} << 30;
// Deflate cannot expand data by more than about 1032 times (258-byte matches coded in 2 bits),
// so an output hint beyond that is certainly false.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// The first output buffer never exceeds this much, whatever the hint says; a larger module
// grows the buffer as it inflates.
constexpr std::uint64_t kMaxFirstGuess = std::uint64_t{1} << 30;

[[noreturn]] void Fail(std::string_view what) {
  throw ZipUtilityError("ZipUtility: " + std::string(what));
}

// ---- Key and IV ----

struct CipherKeys {
  std::array<unsigned char, kKeySize> key{};
  std::array<unsigned char, kIvSize> iv{};
  CipherKeys() = default;
  CipherKeys(const CipherKeys&) = delete;
  CipherKeys& operator=(const CipherKeys&) = delete;
  ~CipherKeys() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
  }
};

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Decodes standard Base64 text with padding (RFC 4648) that must give exactly `out.size()`
// bytes. The text's value never reaches the error message.
void DecodeSetting(std::string_view name, std::span<unsigned char> out) {
  const std::optional<std::string> text = brenvik::engine::BuildSettings::Get(name);
  if (!text) Fail("missing build setting " + std::string(name));
  const std::size_t expected_chars = (out.size() + 2) / 3 * 4;
  const std::size_t padding = (3 - out.size() % 3) % 3;
  const std::string bad = "build setting " + std::string(name) + " is not standard Base64 of " +
                          std::to_string(out.size()) + " bytes (" + std::to_string(expected_chars) +
                          " characters)";
  if (text->size() != expected_chars) Fail(bad);
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    const bool in_padding = i >= text->size() - padding;
    if (in_padding ? c != '=' : !IsBase64Char(c)) Fail(bad);
  }
  std::array<unsigned char, (kKeySize + 2) / 3 * 3> decoded{};
  static_assert(kKeySize >= kIvSize);
  const int n =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text->data()),
                      static_cast<int>(text->size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size() + padding) {
    OPENSSL_cleanse(decoded.data(), decoded.size());
    Fail(bad);
  }
  std::copy_n(decoded.begin(), out.size(), out.begin());
  OPENSSL_cleanse(decoded.data(), decoded.size());
}

std::mutex& KeysMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const CipherKeys>& KeysSlot() {
  static std::shared_ptr<const CipherKeys> keys;
  return keys;
}

// The decoded pair, read from the build settings on first use. A failure leaves nothing cached,
// so a later call reads the settings again.
std::shared_ptr<const CipherKeys> Keys() {
  std::lock_guard lock(KeysMutex());
  auto& slot = KeysSlot();
  if (!slot) {
    auto keys = std::make_shared<CipherKeys>();
    DecodeSetting(kKeySetting, keys->key);
    DecodeSetting(kIvSetting, keys->iv);
    slot = std::move(keys);
  }
  return slot;
}

// ---- RAII holders ----

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext NewCipher(bool encrypt, const CipherKeys& keys) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) Fail("cannot create a cipher context");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.key.data(), keys.iv.data(),
                        encrypt ? 1 : 0) != 1) {
    ERR_clear_error();
    Fail("cannot set up AES-256-CBC");
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  return ctx;
}

class DeflateStream {
 public:
  DeflateStream() {
    if (deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      Fail("cannot start gzip compression");
    }
  }
  ~DeflateStream() { deflateEnd(&stream_); }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

class InflateStream {
 public:
  InflateStream() {
    if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK) Fail("cannot start gzip decompression");
  }
  ~InflateStream() { inflateEnd(&stream_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

uInt Clamp32(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, kSlice)); }

// ---- Compression layer ----

std::vector<std::uint8_t> Gzip(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};  // nothing compressed, nothing finished: no member at all
  DeflateStream deflate_stream;
  z_stream* z = deflate_stream.get();
  gz_header header{};  // text 0, time 0, no extra, name, comment or header CRC
  header.os = kUnixOsByte;
  if (deflateSetHeader(z, &header) != Z_OK) Fail("cannot set the gzip header");

  std::vector<std::uint8_t> out(deflateBound(z, data.size()));
  const std::uint8_t* in = data.data();
  std::size_t in_left = data.size();
  std::size_t produced = 0;
  for (;;) {
    if (z->avail_in == 0 && in_left > 0) {
      z->next_in = const_cast<Bytef*>(in);  // zlib does not write through next_in
      z->avail_in = Clamp32(in_left);
      in += z->avail_in;
      in_left -= z->avail_in;
    }
    if (produced == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    z->next_out = out.data() + produced;
    z->avail_out = Clamp32(out.size() - produced);
    const uInt room = z->avail_out;
    const int ret = deflate(z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += room - z->avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) Fail("gzip compression failed");
  }
  out.resize(produced);
  return out;
}

// The gzip trailer's ISIZE, when it is a believable size for this plaintext.
std::size_t OutputGuess(std::span<const std::uint8_t> member) {
  std::uint64_t guess = member.size() * 3;
  if (member.size() >= 18) {
    const std::uint8_t* t = member.data() + member.size() - 4;
    const std::uint64_t isize = std::uint64_t{t[0]} | std::uint64_t{t[1]} << 8 |
                                std::uint64_t{t[2]} << 16 | std::uint64_t{t[3]} << 24;
    if (isize <= member.size() * kMaxDeflateRatio) guess = isize;
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(guess, 64, kMaxFirstGuess));
}

std::string InflateProblem(int ret, const char* msg) {
  const std::string_view text = msg ? msg : "";
  if (ret == Z_MEM_ERROR) return "out of memory while inflating";
  if (text == "incorrect header check" || text == "unknown compression method" ||
      text == "unknown header flags set") {
    return "plaintext is not a gzip member (" + std::string(text) + ")";
  }
  if (text == "incorrect data check") return "gzip member fails its CRC-32 check";
  if (text == "incorrect length check") return "gzip member fails its length check";
  return "gzip member holds bad deflate data (" + std::string(text.empty() ? "error" : text) + ")";
}

std::vector<std::uint8_t> Gunzip(std::span<const std::uint8_t> member) {
  if (member.empty()) return {};
  InflateStream inflate_stream;
  z_stream* z = inflate_stream.get();
  std::vector<std::uint8_t> out(OutputGuess(member));
  const std::uint8_t* in = member.data();
  std::size_t in_left = member.size();
  std::size_t produced = 0;
  for (;;) {
    if (z->avail_in == 0 && in_left > 0) {
      z->next_in = const_cast<Bytef*>(in);  // zlib does not write through next_in
      z->avail_in = Clamp32(in_left);
      in += z->avail_in;
      in_left -= z->avail_in;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    z->next_out = out.data() + produced;
    z->avail_out = Clamp32(out.size() - produced);
    const uInt room = z->avail_out;
    const int ret = inflate(z, Z_NO_FLUSH);
    produced += room - z->avail_out;
    // Z_STREAM_END comes after the trailer's CRC-32 and length were checked; bytes after the
    // member stay unread.
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK) continue;
    if (ret == Z_BUF_ERROR) {
      if (z->avail_out == 0) continue;                // the buffer grows on the next turn
      if (z->avail_in == 0 && in_left > 0) continue;  // the next slice comes in
      Fail("gzip member stops before its end");
    }
    Fail(InflateProblem(ret, z->msg));
  }
  out.resize(produced);
  return out;
}

// ---- Cipher layer ----

std::vector<std::uint8_t> Encrypt(std::span<const std::uint8_t> plain, const CipherKeys& keys) {
  CipherContext ctx = NewCipher(/*encrypt=*/true, keys);
  std::vector<std::uint8_t> out((plain.size() / kBlockSize + 1) * kBlockSize);
  std::size_t written = 0;
  for (std::size_t at = 0; at < plain.size(); at += kSlice) {
    const int n = static_cast<int>(std::min(kSlice, plain.size() - at));
    int got = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + written, &got, plain.data() + at, n) != 1) {
      ERR_clear_error();
      Fail("AES encryption failed");
    }
    written += static_cast<std::size_t>(got);
  }
  int got = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &got) != 1) {
    ERR_clear_error();
    Fail("AES encryption failed");
  }
  written += static_cast<std::size_t>(got);
  if (written != out.size()) Fail("AES encryption gave an unexpected length");
  return out;
}

std::vector<std::uint8_t> Decrypt(std::span<const std::uint8_t> packed, const CipherKeys& keys) {
  CipherContext ctx = NewCipher(/*encrypt=*/false, keys);
  // OpenSSL asks for one block of room beyond the input.
  std::vector<std::uint8_t> out(packed.size() + kBlockSize);
  std::size_t written = 0;
  for (std::size_t at = 0; at < packed.size(); at += kSlice) {
    const int n = static_cast<int>(std::min(kSlice, packed.size() - at));
    int got = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data() + written, &got, packed.data() + at, n) != 1) {
      ERR_clear_error();
      Fail("AES decryption failed");
    }
    written += static_cast<std::size_t>(got);
  }
  int got = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &got) != 1) {
    ERR_clear_error();
    Fail("packed data fails the padding check (wrong key or damaged data)");
  }
  written += static_cast<std::size_t>(got);
  out.resize(written);
  return out;
}

}  // namespace

std::vector<std::uint8_t> ZipUtility::CompressBytes2(std::span<const std::uint8_t> inputData) {
  const std::shared_ptr<const CipherKeys> keys = Keys();
  const std::vector<std::uint8_t> member = Gzip(inputData);
  return Encrypt(member, *keys);
}

std::vector<std::uint8_t> ZipUtility::DecompressBytes2(std::span<const std::uint8_t> inputData) {
  if (inputData.empty()) Fail("packed data is empty (it holds at least one 16-byte block)");
  if (inputData.size() % kBlockSize != 0) {
    Fail("packed data of " + std::to_string(inputData.size()) +
         " bytes is not a whole number of 16-byte blocks");
  }
  const std::shared_ptr<const CipherKeys> keys = Keys();
  const std::vector<std::uint8_t> member = Decrypt(inputData, *keys);
  return Gunzip(member);
}

void ZipUtility::ResetKeysForTesting() {
  std::lock_guard lock(KeysMutex());
  KeysSlot().reset();
}
