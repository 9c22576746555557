// Copyright 2026 The Brenvik Authors.
#pragma once

// General byte codecs for the layers above: gzip, AES-256-CBC and Base64.
//
// The system's code never calls zlib, libdeflate or OpenSSL itself; it calls these functions,
// which hold the library calls and the parameters the system's formats depend on.
//
//   gzip.h    GzipCompress: data to exactly one gzip member with fixed parameters (level 6,
//             32 KiB window, memory level 8, default strategy, header OS byte 3), so the
//             same data gives the same bytes on every host. GzipDecompress: one member back
//             to data, CRC-32 and length checked, trailing bytes ignored.
//   aes.h     Aes256CbcEncrypt / Aes256CbcDecrypt with PKCS#7 padding over OpenSSL EVP
//             (hardware AES where the CPU has it); SecureWipe for buffers that held keys.
//   base64.h  DecodeBase64: strict standard Base64 with padding, into a caller's buffer;
//             EncodeBase64.
//   ed25519.h Ed25519 key pairs, signing and verifying over OpenSSL EVP (catalog signatures).
//   errors.h  CodecError and its stable CodecErrorCode.
//
// Every call works on whole buffers, allocates its own library state and keeps nothing
// afterwards, so any thread may call any function at any time. Failures throw CodecError;
// its message never holds key material or data.
//
//   std::vector<std::uint8_t> member = brenvik::codec::GzipCompress(bytes);
//   std::vector<std::uint8_t> sealed = brenvik::codec::Aes256CbcEncrypt(key, iv, member);
//   try {
//     auto back = brenvik::codec::GzipDecompress(brenvik::codec::Aes256CbcDecrypt(key, iv,
//     sealed));
//   } catch (const brenvik::codec::CodecError& e) { /* e.code(), e.what() */ }
//
// ---- Notes for maintainers ----
// - GzipCompress's bytes are part of stored formats (the packed game module) and of tests
//   that compare bytes. Changing any deflate parameter or header field changes them: don't.
// - The gzip header is written from an explicit gz_header so that the OS byte is 3 on every
//   host, not whatever the local zlib was built with.
// - GzipDecompress inflates with windowBits 16+15 (gzip only). 32+15 would auto-detect and
//   accept a zlib-wrapped stream, which callers reject.
// - GzipDecompress inflates with libdeflate first (a whole buffer at once, about twice zlib's
//   speed) and, when libdeflate fails or the header carries a CRC-16 (which libdeflate does
//   not check), again with zlib, whose messages name the failure: results and errors are
//   zlib's. The one known difference: libdeflate also accepts a few deflate streams that zlib
//   refuses (a Huffman code with one unused codeword used anyway, distance codes 30 and 31);
//   only crafted data holds them, and its CRC-32 and length are still checked.
// - The trailer's ISIZE only sizes the first output buffer: it is a hint (trailing bytes may
//   follow the member, or it may lie), believed up to kGzipHintRatio times the input. A lie
//   costs at most that much memory, for the time of the call; zlib's buffer is reserved, not
//   zero-filled, so its memory follows the output actually written.
// - zlib and OpenSSL count in 32-bit ints; inputs of any size go through in 1 GiB slices.

#include "platform/codec/aes.h"
#include "platform/codec/base64.h"
#include "platform/codec/ed25519.h"
#include "platform/codec/errors.h"
#include "platform/codec/gzip.h"
