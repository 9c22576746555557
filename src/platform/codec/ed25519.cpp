// Copyright 2026 The Brenvik Authors.
#include "platform/codec/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <memory>

namespace brenvik::codec {
namespace {

[[noreturn]] void Fail(CodecErrorCode code, const std::string& what) {
  ERR_clear_error();  // leave nothing on this thread's OpenSSL error queue
  throw CodecError(code, what);
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct KeyContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

Key ReadPrivateKey(std::string_view pem) {
  if (pem.size() > INT_MAX) Fail(CodecErrorCode::kBadKey, "the private key is not a PEM key");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) Fail(CodecErrorCode::kInternal, "cannot read the private key");
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    Fail(CodecErrorCode::kBadKey, "the private key is not a PEM Ed25519 private key");
  }
  return key;
}

Ed25519PublicKey RawPublicKey(EVP_PKEY* key) {
  Ed25519PublicKey raw{};
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size()) {
    Fail(CodecErrorCode::kInternal, "cannot read the public key");
  }
  return raw;
}

}  // namespace

Ed25519KeyPair GenerateEd25519KeyPair() {
  std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1) {
    Fail(CodecErrorCode::kInternal, "cannot make an Ed25519 key pair");
  }
  Key key(made);
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    Fail(CodecErrorCode::kInternal, "cannot write the private key");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  Ed25519KeyPair pair;
  pair.private_key_pem.assign(data, static_cast<std::size_t>(length));
  pair.public_key = RawPublicKey(key.get());
  return pair;
}

Ed25519PublicKey Ed25519PublicKeyOf(std::string_view private_key_pem) {
  Key key = ReadPrivateKey(private_key_pem);
  return RawPublicKey(key.get());
}

Ed25519Signature Ed25519Sign(std::string_view private_key_pem,
                             std::span<const std::uint8_t> message) {
  Key key = ReadPrivateKey(private_key_pem);
  DigestContext ctx(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  std::size_t size = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != signature.size()) {
    Fail(CodecErrorCode::kInternal, "Ed25519 signing failed");
  }
  return signature;
}

bool Ed25519Verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  Key key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  DigestContext ctx(EVP_MD_CTX_new());
  const bool valid = key && ctx &&
                     EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                      message.size()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace brenvik::codec
