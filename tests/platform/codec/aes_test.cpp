// Copyright 2026 The Brenvik Authors.
#include "platform/codec/aes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using brenvik::codec::Aes256CbcDecrypt;
using brenvik::codec::Aes256CbcEncrypt;
using brenvik::codec::CodecError;
using brenvik::codec::CodecErrorCode;
using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// The CBC-AES256 example of NIST SP 800-38A (F.2.5 / F.2.6): four blocks, no padding.
struct NistVector {
  Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
  Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172a"
      "ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef"
      "f69f2445df4f9b17ad2b417be66c3710");
  Bytes cipher = FromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
      "9cfc4e967edb808d679f777bc6702c7d"
      "39f23369a9d9bacfa530e26304231461"
      "b2eb05e2c39be9fcda6c19078c6a9d1b");

  brenvik::codec::Aes256Key Key() const { return brenvik::codec::Aes256Key(key.data(), 32); }
  brenvik::codec::AesIv Iv() const { return brenvik::codec::AesIv(iv.data(), 16); }
};

CodecErrorCode DecryptError(const NistVector& v, const Bytes& cipher) {
  try {
    Aes256CbcDecrypt(v.Key(), v.Iv(), cipher);
  } catch (const CodecError& e) {
    return e.code();
  }
  ADD_FAILURE() << "no error";
  return CodecErrorCode::kInternal;
}

TEST(AesTest, EncryptsTheNistVectorThenOneBlockOfPadding) {
  const NistVector v;
  const Bytes sealed = Aes256CbcEncrypt(v.Key(), v.Iv(), v.plain);
  ASSERT_EQ(sealed.size(), 80u) << "64 bytes of data take a whole block of padding";
  EXPECT_EQ(Slice(sealed, 0, 64), v.cipher);
  // Every prefix of whole blocks chains the same way.
  for (std::size_t blocks = 1; blocks <= 4; ++blocks) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    const Bytes part = Aes256CbcEncrypt(v.Key(), v.Iv(), Slice(v.plain, 0, 16 * blocks));
    EXPECT_EQ(Slice(part, 0, 16 * blocks), Slice(v.cipher, 0, 16 * blocks));
  }
  EXPECT_EQ(Aes256CbcDecrypt(v.Key(), v.Iv(), sealed), v.plain);
}

TEST(AesTest, DecryptsTheNistVectorWhenPaddingFollows) {
  const NistVector v;
  const Bytes sealed = Aes256CbcEncrypt(v.Key(), v.Iv(), v.plain);
  Bytes with_padding = v.cipher;
  with_padding.insert(with_padding.end(), sealed.end() - 16, sealed.end());
  EXPECT_EQ(Aes256CbcDecrypt(v.Key(), v.Iv(), with_padding), v.plain);
  // The vector alone ends in plaintext ...37 10: one byte of 16 is not sixteen of them.
  EXPECT_EQ(DecryptError(v, v.cipher), CodecErrorCode::kBadPadding);
}

// The packed length is 16 * (floor(n / 16) + 1) for every n, and every length comes back.
TEST(AesTest, RoundTripsEveryLengthAroundBlockBoundaries) {
  const NistVector v;
  std::mt19937 rng(5);
  for (std::size_t n = 0; n <= 70; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    Bytes plain(n);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    const Bytes sealed = Aes256CbcEncrypt(v.Key(), v.Iv(), plain);
    EXPECT_EQ(sealed.size(), 16 * (n / 16 + 1));
    EXPECT_EQ(Aes256CbcDecrypt(v.Key(), v.Iv(), sealed), plain);
  }
}

TEST(AesTest, BadCiphertextIsRejectedByKind) {
  const NistVector v;
  const Bytes sealed = Aes256CbcEncrypt(v.Key(), v.Iv(), v.plain);
  // Changing byte 15 of the next-to-last block changes the last plaintext byte, the pad length,
  // by the same bits: 0x10 becomes 0x11 (above 16) or 0x00 (no such padding).
  Bytes pad_17 = sealed;
  pad_17[sealed.size() - 17] ^= 0x01;
  Bytes pad_0 = sealed;
  pad_0[sealed.size() - 17] ^= 0x10;
  // 0x10 becomes 0x01: a valid one-byte pad, so only fifteen bytes of padding are dropped wrong.
  Bytes pad_1 = sealed;
  pad_1[sealed.size() - 17] ^= 0x11;

  struct Case {
    std::string name;
    Bytes cipher;
    CodecErrorCode code;
  };
  const std::vector<Case> cases = {
      {"empty", {}, CodecErrorCode::kBadCipherLength},
      {"15 bytes", Bytes(15, 1), CodecErrorCode::kBadCipherLength},
      {"17 bytes", Bytes(17, 1), CodecErrorCode::kBadCipherLength},
      {"81 bytes", Bytes(81, 1), CodecErrorCode::kBadCipherLength},
      {"pad length 17", pad_17, CodecErrorCode::kBadPadding},
      {"pad length 0", pad_0, CodecErrorCode::kBadPadding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecryptError(v, c.cipher), c.code);
  }
  // A valid-looking pad of one is not detected; the result is then one block too long.
  EXPECT_EQ(Aes256CbcDecrypt(v.Key(), v.Iv(), pad_1).size(), 79u);
}

TEST(AesTest, WrongKeyFailsThePaddingCheckAndWrongIvOnlyTheFirstBlock) {
  const NistVector v;
  const Bytes sealed = Aes256CbcEncrypt(v.Key(), v.Iv(), v.plain);
  NistVector other_key = v;
  other_key.key[31] ^= 0x01;
  EXPECT_EQ(DecryptError(other_key, sealed), CodecErrorCode::kBadPadding);

  NistVector other_iv = v;
  other_iv.iv[0] ^= 0xFF;
  const Bytes opened = Aes256CbcDecrypt(other_iv.Key(), other_iv.Iv(), sealed);
  ASSERT_EQ(opened.size(), 64u);
  EXPECT_EQ(opened[0], v.plain[0] ^ 0xFF);
  EXPECT_EQ(Slice(opened, 1, 64), Slice(v.plain, 1, 64));
}

TEST(AesTest, ErrorMessagesHoldNoKeyMaterial) {
  const NistVector v;
  Bytes pad_0 = Aes256CbcEncrypt(v.Key(), v.Iv(), v.plain);
  pad_0[pad_0.size() - 17] ^= 0x10;
  try {
    Aes256CbcDecrypt(v.Key(), v.Iv(), pad_0);
    FAIL() << "no error";
  } catch (const CodecError& e) {
    EXPECT_STREQ(e.what(), "data fails the padding check (wrong key or damaged data)");
    EXPECT_TRUE(e.IsBadPadding());
  }
}

TEST(AesTest, SecureWipeZeroesTheBuffer) {
  std::array<std::uint8_t, 40> secret{};
  secret.fill(0xA5);
  brenvik::codec::SecureWipe(secret);
  for (std::uint8_t b : secret) EXPECT_EQ(b, 0);
  brenvik::codec::SecureWipe({});  // an empty span is fine
}

}  // namespace
