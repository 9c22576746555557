// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/codec/errors.h"

namespace brenvik::codec {

// Compresses `data` into exactly one gzip member (RFC 1952): header 1F 8B 08, flags 0, mtime 0,
// XFL 0, OS 3 (Unix, on every host), then raw deflate at level 6 with a 32 KiB window, memory
// level 8 and the default strategy, then the CRC-32 and the length modulo 2^32. Empty data
// gives an empty result, no member at all. Equal inputs give equal bytes with the same zlib.
// Any size is accepted (zlib's 32-bit counts are fed in slices). Throws CodecError (kInternal)
// only when zlib cannot set up or runs out of memory.
std::vector<std::uint8_t> GzipCompress(std::span<const std::uint8_t> data);

// Decompresses the gzip member at the start of `member` and returns its data, after checking
// the member's CRC-32 and length. Any valid member is accepted (any level, a name, a comment,
// an extra field), but only the gzip wrapper. Bytes after the end of the first member are
// ignored. An empty input gives an empty result, so that GzipCompress's empty output comes
// back as empty data.
//
// Memory: the first buffer is GzipOutputHint(member) and grows geometrically as the data needs,
// so a trailer that lies costs no more than kGzipHintRatio times the input, and what is left
// over is given back before the call returns.
//
// Throws CodecError with kNotGzip (no gzip header), kTruncated (the input stops anywhere
// before the end of the trailer; nothing partial is returned), kBadCrc, kBadLength,
// kBadDeflate, or kInternal (out of memory).
std::vector<std::uint8_t> GzipDecompress(std::span<const std::uint8_t> member);

// The most output GzipDecompress believes of a member's trailer, as a multiple of the input:
// typical data inflates 3 to 5 times, so a member that really holds more only grows its
// buffer a few times more.
inline constexpr std::size_t kGzipHintRatio = 8;

// The room GzipDecompress sets aside first for `member`'s data: the length in the last four
// bytes (the trailer's ISIZE when nothing follows the member), but never more than
// kGzipHintRatio times the input, because those bytes may lie or belong to other data. Never
// less than 64.
std::size_t GzipOutputHint(std::span<const std::uint8_t> member);

}  // namespace brenvik::codec
