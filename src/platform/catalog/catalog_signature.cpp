// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/catalog_signature.h"

#include <algorithm>

#include "platform/codec/base64.h"
#include "platform/codec/ed25519.h"

namespace brenvik::catalog {
namespace {

// Converts catalog signatures and public keys between text and fixed-size byte arrays, derives the
// signature file's address and name, and checks a signature over a catalog's bytes. Both parsers
// trim the text, then refuse anything that does not decode to the exact length, so the verifier
// receives complete arrays. No state is kept between calls.
bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Returns a view into the caller's characters, not a copy, so it lives no longer than they do;
// text of white space alone becomes empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Uppercase A to F also ends here, which keeps the accepted text to the one form SignatureText
  // writes.
  return -1;
}

std::string ReplaceSuffix(std::string_view text, std::string_view suffix, std::string_view with) {
  // Removes one suffix at most: "a.hash.hash" becomes "a.hash.sig".
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text) + std::string(with);
}

}  // namespace

std::string SignatureAddressFor(std::string_view hash_address) {
  return ReplaceSuffix(hash_address, ".hash", ".sig");
}

std::string SignatureFileNameFor(std::string_view catalog_file_name) {
  return ReplaceSuffix(catalog_file_name, ".json", ".sig");
}

FormatResult<CatalogSignature> ParseSignatureText(std::string_view text) {
  text = Trim(text);
  CatalogSignature signature{};
  // This check must come before the loop, whose last pass (i = 63) reads characters 126 and 127
  // without a bounds check.
  if (text.size() != kCatalogSignatureLength) {
    return FormatStatus(FormatCode::kMalformed,
                        "signature file must hold 128 lowercase hex digits (Ed25519)");
  }
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      return FormatStatus(FormatCode::kMalformed,
                          "signature file must hold 128 lowercase hex digits (Ed25519)");
    }
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    signature[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return signature;
}

std::string SignatureText(const CatalogSignature& signature) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(kCatalogSignatureLength);
  for (std::uint8_t byte : signature) {
    // High half first, as the parser expects: 167 gives digit 10, 'a', then 167 & 15 = 7, '7'.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

FormatResult<CatalogPublicKey> ParseCatalogPublicKey(std::string_view text) {
  text = Trim(text);
  CatalogPublicKey key{};
  std::array<std::uint8_t, 33> decoded{};  // room for one byte more: a longer key is refused
  const auto size = codec::DecodeBase64(text, decoded);
  // A shorter key must fail too, or its missing bytes would pass as zeros.
  if (!size || *size != key.size()) {
    return FormatStatus(FormatCode::kMalformed, std::string(kCatalogPublicKeySetting) +
                                                    " must be standard Base64 of a 32-byte "
                                                    "Ed25519 public key");
  }
  std::copy(decoded.begin(), decoded.begin() + key.size(), key.begin());
  return key;
}

std::string CatalogPublicKeyText(const CatalogPublicKey& key) { return codec::EncodeBase64(key); }

bool VerifyCatalogSignature(const CatalogPublicKey& key, std::string_view catalog_bytes,
                            const CatalogSignature& signature) {
  // The bytes go in untrimmed and with an explicit length, so zero bytes and trailing line ends
  // count towards the signature.
  return codec::Ed25519Verify(
      key,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(catalog_bytes.data()),
                                    catalog_bytes.size()),
      signature);
}

}  // namespace brenvik::catalog
