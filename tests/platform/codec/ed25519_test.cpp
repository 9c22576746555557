// Copyright 2026 The Brenvik Authors.
#include "platform/codec/ed25519.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace brenvik::codec;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// RFC 8032, section 7.1, test 2: a known key, message and signature.
TEST(Ed25519Test, VerifiesTheStandardVector) {
  const Bytes public_key = {0x3d, 0x40, 0x17, 0xc3, 0xe8, 0x43, 0x89, 0x5a, 0x92, 0xb7, 0x0a,
                            0xa7, 0x4d, 0x1b, 0x7e, 0xbc, 0x9c, 0x98, 0x2c, 0xcf, 0x2e, 0xc4,
                            0x96, 0x8c, 0xc0, 0xcd, 0x55, 0xf1, 0x2a, 0xf4, 0x66, 0x0c};
  const Bytes message = {0x72};
  const Bytes signature = {0x92, 0xa0, 0x09, 0xa9, 0xf0, 0xd4, 0xca, 0xb8, 0x72, 0x0e, 0x82,
                           0x0b, 0x5f, 0x64, 0x25, 0x40, 0xa2, 0xb2, 0x7b, 0x54, 0x16, 0x50,
                           0x3f, 0x8f, 0xb3, 0x76, 0x22, 0x23, 0xeb, 0xdb, 0x69, 0xda, 0x08,
                           0x5a, 0xc1, 0xe4, 0x3e, 0x15, 0x99, 0x6e, 0x45, 0x8f, 0x36, 0x13,
                           0xd0, 0xf1, 0x1d, 0x8c, 0x38, 0x7b, 0x2e, 0xae, 0xb4, 0x30, 0x2a,
                           0xee, 0xb0, 0x0d, 0x29, 0x16, 0x12, 0xbb, 0x0c, 0x00};
  EXPECT_TRUE(Ed25519Verify(public_key, message, signature));
  EXPECT_FALSE(Ed25519Verify(public_key, Bytes{0x73}, signature));
}

TEST(Ed25519Test, SignatureHoldsOnlyForItsMessageAndKey) {
  const Ed25519KeyPair pair = GenerateEd25519KeyPair();
  const Ed25519KeyPair other = GenerateEd25519KeyPair();
  EXPECT_NE(pair.private_key_pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(Ed25519PublicKeyOf(pair.private_key_pem), pair.public_key);
  EXPECT_NE(pair.public_key, other.public_key);

  const Bytes message = ToBytes("{\"catalogId\":\"Kestrel\"}");
  const Ed25519Signature signature = Ed25519Sign(pair.private_key_pem, message);
  EXPECT_TRUE(Ed25519Verify(pair.public_key, message, signature));
  EXPECT_TRUE(Ed25519Verify(pair.public_key, Bytes{}, Ed25519Sign(pair.private_key_pem, Bytes{})));

  Bytes changed = message;
  changed.back() ^= 1;
  EXPECT_FALSE(Ed25519Verify(pair.public_key, changed, signature)) << "a changed message";
  EXPECT_FALSE(Ed25519Verify(other.public_key, message, signature)) << "another key";
  Ed25519Signature flipped = signature;
  flipped[10] ^= 0x40;
  EXPECT_FALSE(Ed25519Verify(pair.public_key, message, flipped)) << "a changed signature";
  EXPECT_FALSE(
      Ed25519Verify(pair.public_key, message, Bytes(signature.begin(), signature.end() - 1)))
      << "a short signature";
  EXPECT_FALSE(Ed25519Verify(Bytes(31, 1), message, signature)) << "a short key";
  EXPECT_FALSE(Ed25519Verify(Bytes{}, message, Bytes{}));
}

TEST(Ed25519Test, SigningWithSomethingThatIsNotAnEd25519KeyThrowsBadKey) {
  for (const std::string& pem :
       {std::string(), std::string("not a key"),
        std::string("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
    try {
      Ed25519Sign(pem, Bytes{1, 2, 3});
      ADD_FAILURE() << "signed with " << pem;
    } catch (const CodecError& e) {
      EXPECT_EQ(e.code(), CodecErrorCode::kBadKey);
      EXPECT_EQ(std::string(e.what()).find(pem.empty() ? "\x01" : pem), std::string::npos);
    }
    EXPECT_THROW(Ed25519PublicKeyOf(pem), CodecError);
  }
}

}  // namespace
