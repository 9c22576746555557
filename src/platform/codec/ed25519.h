// Copyright 2026 The Brenvik Authors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/codec/errors.h"

namespace brenvik::codec {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// A new key pair: the private key as PEM text (PKCS#8, "-----BEGIN PRIVATE KEY-----", as
// `openssl genpkey -algorithm ed25519` writes it) and the raw 32-byte public key.
struct Ed25519KeyPair {
  std::string private_key_pem;  // a secret: never log it
  Ed25519PublicKey public_key{};
};

// Makes a key pair from the system's random source. Throws CodecError (kInternal) when the
// library cannot.
Ed25519KeyPair GenerateEd25519KeyPair();

// The raw public key of the PEM private key. Throws CodecError (kBadKey) when the text is not
// an Ed25519 private key.
Ed25519PublicKey Ed25519PublicKeyOf(std::string_view private_key_pem);

// Signs `message` (pure Ed25519, RFC 8032: the whole message, no pre-hash). Throws CodecError
// (kBadKey) when the text is not an Ed25519 private key, kInternal when signing fails.
Ed25519Signature Ed25519Sign(std::string_view private_key_pem,
                             std::span<const std::uint8_t> message);

// True when `signature` is a valid signature of `message` under `public_key`. Every failure
// (a signature of the wrong size, a key the library refuses, a mismatch) answers false; it
// never throws.
bool Ed25519Verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

}  // namespace brenvik::codec
