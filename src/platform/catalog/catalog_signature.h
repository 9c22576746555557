// Copyright 2026 The Brenvik Authors.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Catalog signatures: the content build signs the bytes of the remote catalog file with the
// studio's Ed25519 private key, and the app, which holds the public key as a build setting,
// takes a remote catalog only when the signature verifies. See docs/catalog-format.md.
//
// The signature file sits beside the remote hash file: "catalog_<id>.sig" next to
// "catalog_<id>.hash". It holds the 64-byte Ed25519 signature of the catalog file's bytes
// (exactly the bytes served, the bytes whose SHA-256 the hash file holds) as 128 lowercase hex
// digits and nothing else.

inline constexpr std::size_t kCatalogSignatureLength = 128;  // hex digits
// The build setting of the app's "build" object that holds the public key: standard Base64 of
// the raw 32-byte Ed25519 public key.
inline constexpr const char* kCatalogPublicKeySetting = "Addressables.CatalogPublicKey";

using CatalogPublicKey = std::array<std::uint8_t, 32>;
using CatalogSignature = std::array<std::uint8_t, 64>;

// The address of the signature file for the remote hash file at `hash_address`: its final
// ".hash" replaced by ".sig", or ".sig" added when it has none.
std::string SignatureAddressFor(std::string_view hash_address);
// The file name of the signature for the catalog file `catalog_file_name`: its final ".json"
// replaced by ".sig", or ".sig" added ("catalog_Kestrel.json" -> "catalog_Kestrel.sig").
std::string SignatureFileNameFor(std::string_view catalog_file_name);

// The signature held by a signature file's text: 128 lowercase hex digits, ASCII white space
// around them tolerated. kMalformed otherwise.
FormatResult<CatalogSignature> ParseSignatureText(std::string_view text);
// The text of a signature file for `signature`.
std::string SignatureText(const CatalogSignature& signature);

// The public key of the build setting's text (standard Base64 of 32 bytes, white space around
// it tolerated). kMalformed otherwise.
FormatResult<CatalogPublicKey> ParseCatalogPublicKey(std::string_view text);
// The build setting's text for `key`.
std::string CatalogPublicKeyText(const CatalogPublicKey& key);

// True when `signature` is the Ed25519 signature of `catalog_bytes` under `key`.
bool VerifyCatalogSignature(const CatalogPublicKey& key, std::string_view catalog_bytes,
                            const CatalogSignature& signature);

}  // namespace brenvik::catalog
