// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/catalog/format_status.h"

namespace brenvik::catalog {

// Content hashes: the hex SHA-256 of a file's bytes, in 64 lowercase hex digits. A catalog's
// hash file holds the hash of the catalog file; a bundle location's data hold the hash of the
// bundle file. See docs/catalog-format.md.

inline constexpr std::size_t kContentHashLength = 64;

// The hash of `bytes`, 64 lowercase hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
std::string Sha256Hex(std::string_view bytes);

// The hash of the file at `path`, read in pieces (bundles can be large). kIoError when the
// file cannot be opened or read.
FormatResult<std::string> Sha256HexOfFile(const std::string& path);

// True when `text` is exactly 64 lowercase hex digits.
bool IsContentHash(std::string_view text);

// The hash held by a hash file's text. The file holds the 64 digits alone; ASCII white space
// around them (a line break an editor added) is tolerated. kMalformed otherwise.
FormatResult<std::string> ParseHashText(std::string_view text);

}  // namespace brenvik::catalog
