// Copyright 2026 The Brenvik Authors.
#include "platform/codec/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using brenvik::codec::DecodeBase64;
using brenvik::codec::EncodeBase64;
using Bytes = std::vector<std::uint8_t>;

std::optional<std::string> Decode(std::string_view text, std::size_t room = 64) {
  Bytes out(room, 0xAA);
  const std::optional<std::size_t> n = DecodeBase64(text, out);
  if (!n) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
}

// RFC 4648's test vectors.
TEST(Base64Test, DecodesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"},
  };
  for (const auto& [text, plain] : cases) {
    EXPECT_EQ(Decode(text), plain) << text;
    EXPECT_EQ(Decode(text, plain.size()), plain) << text << " into a buffer of exactly its size";
  }
}

TEST(Base64Test, DecodesEveryByteValueAsOpenSslEncodesIt) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n : {254u, 255u, 256u}) {
    SCOPED_TRACE(n);
    std::string text((n + 2) / 3 * 4 + 1, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(text.data()), all.data(), static_cast<int>(n))));
    Bytes out(n);
    ASSERT_EQ(DecodeBase64(text, out), n);
    EXPECT_EQ(out, Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

TEST(Base64Test, RejectsWhatIsNotStandardPaddedBase64) {
  const std::vector<std::string> cases = {
      "Zm9",                    // not a whole group
      "Zm9vY",                  // not a whole group
      "Zg",                     // padding left out
      "Zg=",                    // padding cut short
      "Z===",                   // three padding characters
      "====",                   // padding alone
      "Zm=v",                   // padding inside a group
      "Zg==Zm9v",               // padding before the last group
      "Zm9v\n",                 // line break
      "Zm 9v",                  // blank
      "Zm9-",                   // URL-safe alphabet
      "Zm9_",                   // URL-safe alphabet
      "Zm9*",                   // outside any alphabet
      std::string("Zm\0v", 4),  // NUL
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Decode(text), std::nullopt) << '"' << text << '"';
  }
}

// A buffer too small, or bad text after good groups, leaves no decoded bytes behind.
TEST(Base64Test, FailureLeavesTheBufferZeroed) {
  for (const std::string_view text : {std::string_view("Zm9vYmFy"), std::string_view("Zm9vYm*y")}) {
    SCOPED_TRACE(std::string(text));
    std::array<std::uint8_t, 5> out{};
    out.fill(0xAA);
    EXPECT_EQ(DecodeBase64(text, out), std::nullopt);
    for (std::uint8_t b : out) EXPECT_EQ(b, 0);
  }
}

// RFC 4648's vectors the other way, and a round trip of every byte value.
TEST(Base64Test, EncodesTheStandardVectorsAndReadsBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(EncodeBase64(Bytes(plain.begin(), plain.end())), text) << plain;
  }
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  Bytes back(256);
  EXPECT_EQ(DecodeBase64(EncodeBase64(all), back), std::optional<std::size_t>(256));
  EXPECT_EQ(back, all);
}

}  // namespace
