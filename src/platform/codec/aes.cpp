// Copyright 2026 The Brenvik Authors.
#include "platform/codec/aes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

namespace brenvik::codec {
namespace {

// OpenSSL counts bytes in ints; larger buffers go through in slices of this size (a multiple
// of the block).
constexpr std::size_t kSlice = std::size_t{1} << 30;
// Slices must end on block boundaries. At 2^30 bytes, a slice plus one extra block still fits in
// an int.
static_assert(kSlice % kAesBlockSize == 0);

// Throws after clearing the error queue, so a later OpenSSL call on this thread does not find a
// stale error.
[[noreturn]] void Fail(CodecErrorCode code, const std::string& what) {
  ERR_clear_error();  // leave nothing on this thread's OpenSSL error queue
  throw CodecError(code, what);
}

// Lets unique_ptr free the context on every way out, including when Fail throws halfway through a
// call.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL takes key and IV as bare pointers without lengths; the fixed-size spans guarantee the 32
// and 16 bytes it reads.
CipherContext NewCipher(bool encrypt, Aes256Key key, AesIv iv) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) Fail(CodecErrorCode::kInternal, "cannot create a cipher context");
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) != 1) {
    Fail(CodecErrorCode::kInternal, "cannot set up AES-256-CBC");
  }
  // With padding on, the final encrypt call adds the PKCS#7 bytes and the final decrypt call
  // checks and removes them.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  return ctx;
}

}  // namespace

std::vector<std::uint8_t> Aes256CbcEncrypt(Aes256Key key, AesIv iv,
                                           std::span<const std::uint8_t> plain) {
  CipherContext ctx = NewCipher(/*encrypt=*/true, key, iv);
  // Padding adds at least one byte, so 15 plain bytes give 16, while 16 give 32.
  std::vector<std::uint8_t> out((plain.size() / kAesBlockSize + 1) * kAesBlockSize);
  std::size_t written = 0;
  // Empty input skips this loop, and the final call below then writes one whole block of padding.
  for (std::size_t at = 0; at < plain.size(); at += kSlice) {
    const int n = static_cast<int>(std::min(kSlice, plain.size() - at));
    int got = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + written, &got, plain.data() + at, n) != 1) {
      Fail(CodecErrorCode::kInternal, "AES encryption failed");
    }
    written += static_cast<std::size_t>(got);
  }
  int got = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &got) != 1) {
    Fail(CodecErrorCode::kInternal, "AES encryption failed");
  }
  written += static_cast<std::size_t>(got);
  if (written != out.size()) {
    Fail(CodecErrorCode::kInternal, "AES encryption gave an unexpected length");
  }
  return out;
}

std::vector<std::uint8_t> Aes256CbcDecrypt(Aes256Key key, AesIv iv,
                                           std::span<const std::uint8_t> cipher) {
  // Checked before any OpenSSL call, so this throws directly and has no error queue to clear.
  if (cipher.empty() || cipher.size() % kAesBlockSize != 0) {
    throw CodecError(CodecErrorCode::kBadCipherLength,
                     "ciphertext of " + std::to_string(cipher.size()) +
                         " bytes is not a non-zero whole number of 16-byte blocks");
  }
  CipherContext ctx = NewCipher(/*encrypt=*/false, key, iv);
  // OpenSSL asks for one block of room beyond the input.
  std::vector<std::uint8_t> out(cipher.size() + kAesBlockSize);
  std::size_t written = 0;
  for (std::size_t at = 0; at < cipher.size(); at += kSlice) {
    const int n = static_cast<int>(std::min(kSlice, cipher.size() - at));
    int got = 0;
    // With padding on, OpenSSL holds back the last block until the final call: 32 bytes in one
    // slice yield 16 here, then 0 to 15 more.
    if (EVP_DecryptUpdate(ctx.get(), out.data() + written, &got, cipher.data() + at, n) != 1) {
      Fail(CodecErrorCode::kInternal, "AES decryption failed");
    }
    written += static_cast<std::size_t>(got);
  }
  int got = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &got) != 1) {
    Fail(CodecErrorCode::kBadPadding, "data fails the padding check (wrong key or damaged data)");
  }
  written += static_cast<std::size_t>(got);
  // Cuts off the spare room and the padding; a 16-byte ciphertext starts with a 32-byte buffer and
  // ends with at most 15 bytes.
  out.resize(written);
  return out;
}

void SecureWipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace brenvik::codec
