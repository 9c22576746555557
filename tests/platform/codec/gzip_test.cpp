// Copyright 2026 The Brenvik Authors.
#include "platform/codec/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using brenvik::codec::CodecError;
using brenvik::codec::CodecErrorCode;
using brenvik::codec::GzipCompress;
using brenvik::codec::GzipDecompress;
using brenvik::codec::GzipOutputHint;
using brenvik::codec::kGzipHintRatio;
using Bytes = std::vector<std::uint8_t>;

// Checks gzip packing and unpacking against zlib itself as the reference. Small helpers make input
// that is the same on every run, either repetitive text or random bytes, and cut or join byte
// vectors. GzipCompress output is compared byte for byte with ZlibDeflate, then fed back through
// GzipDecompress. The rejection test starts from one good member and damages or cuts copies of it,
// so each case differs from valid input in a known place.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The fixed seed gives the same bytes on every run. Such data hardly compresses, so it exercises
// output that is about as large as its input.
Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Lua-like text: compressible, not trivial.
Bytes ModuleLikeText(std::size_t size, unsigned seed) {
  static constexpr std::array<std::string_view, 6> kWords = {"local ", "function ", "return ",
                                                             "end\n",  "self.",     "= nil\n"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    text += kWords[rng() % kWords.size()];
    text += "v" + std::to_string(rng() % 5000);
  }
  // The loop stops at or past the wanted size, usually in the middle of a word, so the cut makes
  // the length exact.
  text.resize(size);
  return ToBytes(text);
}

// The first argument is taken by value, so the caller's member stays intact and can be joined to
// the next tail.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reference deflate with zlib under any wrapper: windowBits 15 (zlib), -15 (raw) or 31 (gzip).
Bytes ZlibDeflate(const Bytes& in, int window_bits, int level = 6, gz_header* header = nullptr) {
  // Zeroed allocator fields make zlib use its own allocation functions.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // zlib accepts a header only after deflateInit2 with a gzip wrapper and before the first deflate
  // call. It keeps the pointer, so the header and its strings must live until the stream is
  // written.
  if (header) deflateSetHeader(&z, header);
  // The buffer has to hold the whole result, because the single Z_FINISH call below must reach the
  // end of the stream.
  Bytes out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::uint32_t Crc32(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

TEST(GzipTest, WritesTheFixedHeaderAndTrailer) {
  const Bytes abc = ToBytes("abc");
  const Bytes member = GzipCompress(abc);
  ASSERT_EQ(member.size(), 23u);  // 10 header + 5 deflate + 8 trailer
  // ID1 ID2 CM FLG MTIME(4) XFL OS
  EXPECT_EQ(Prefix(member, 10),
            (Bytes{0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}));
  // The trailer is the CRC-32 of the unpacked data and then its length, both lowest byte first, so
  // three bytes of input end in 3, 0, 0, 0.
  const std::uint32_t crc = Crc32(abc);
  EXPECT_EQ(Bytes(member.end() - 8, member.end()),
            (Bytes{static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                   static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24), 3, 0,
                   0, 0}));
}

// The bytes are zlib's at level 6, window 15, memory level 8, with an OS byte of 3: stored
// packed modules depend on them.
TEST(GzipTest, BytesMatchZlibWithTheFixedParameters) {
  // Without an explicit header zlib writes the OS code of the platform it was built for, and the
  // comparison would then depend on the machine.
  gz_header unix_header{};
  unix_header.os = 3;
  for (const Bytes& data :
       {ToBytes("abc"), ModuleLikeText(300000, 1), RandomBytes(70000, 2), Bytes(1 << 20, 0)}) {
    SCOPED_TRACE("size " + std::to_string(data.size()));
    EXPECT_EQ(GzipCompress(data), ZlibDeflate(data, 31, 6, &unix_header));
  }
}

TEST(GzipTest, RoundTrips) {
  for (const Bytes& data : {ToBytes("x"), ToBytes("abc"), ModuleLikeText(2 << 20, 3),
                            RandomBytes(1 << 20, 4), Bytes(6 << 20, 0)}) {
    SCOPED_TRACE("size " + std::to_string(data.size()));
    const Bytes back = GzipDecompress(GzipCompress(data));
    // The size is checked first and the contents through a plain bool, so a failure does not print
    // megabytes of bytes.
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
  }
}

TEST(GzipTest, EmptyDataIsNoMemberAndBack) {
  EXPECT_TRUE(GzipCompress({}).empty());
  EXPECT_TRUE(GzipDecompress({}).empty());
  // Other tools write a 20-byte member for empty data; it gives nothing too.
  const Bytes empty_member = ZlibDeflate({}, 31);
  ASSERT_EQ(empty_member.size(), 20u);
  EXPECT_TRUE(GzipDecompress(empty_member).empty());
}

TEST(GzipTest, AcceptsMembersOfOtherCompressors) {
  const Bytes data = ModuleLikeText(200000, 5);
  // The name, comment and header CRC make the header longer than the fixed 10 bytes, so the reader
  // has to parse the flags to find the deflate data.
  gz_header named{};
  std::string name = "module.bin";
  std::string comment = "built by hand";
  named.name = reinterpret_cast<Bytef*>(name.data());
  named.comment = reinterpret_cast<Bytef*>(comment.data());
  named.hcrc = 1;
  named.time = 12345;
  named.os = 255;
  // Level 0 stores the data uncompressed, while 1 and 9 are zlib's fastest and strongest settings.
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    EXPECT_EQ(GzipDecompress(ZlibDeflate(data, 31, level, &named)), data);
  }
}

// Whatever follows the first member stays unread, including a tail whose last four bytes
// claim a false size (the first buffer is sized from them, then grows or shrinks).
TEST(GzipTest, TrailingBytesAfterTheMemberAreIgnored) {
  const Bytes data = ModuleLikeText(50000, 6);
  const Bytes member = GzipCompress(data);
  // Read lowest byte first, the last two tails claim 2147483647 bytes and 1 byte, against a true
  // size of 50000.
  const std::vector<Bytes> tails = {ToBytes("x"), GzipCompress(ToBytes("another member")),
                                    RandomBytes(1000, 7), Bytes{0xFF, 0xFF, 0xFF, 0x7F},
                                    Bytes{0x01, 0x00, 0x00, 0x00}};
  for (const Bytes& tail : tails) {
    EXPECT_EQ(GzipDecompress(Concat(member, tail)), data);
  }
}

// A header that carries its own CRC-16 has it checked: a changed name byte is refused.
TEST(GzipTest, HeaderCrcIsChecked) {
  const Bytes data = ModuleLikeText(20000, 12);
  gz_header named{};
  std::string name = "module.bin";
  named.name = reinterpret_cast<Bytef*>(name.data());
  named.hcrc = 1;
  Bytes member = ZlibDeflate(data, 31, 6, &named);
  EXPECT_EQ(GzipDecompress(member), data);
  member[10] ^= 0x01;  // first byte of the name
  try {
    GzipDecompress(member);
    ADD_FAILURE() << "no error";
  } catch (const CodecError& e) {
    EXPECT_EQ(e.code(), CodecErrorCode::kBadDeflate);
    EXPECT_EQ(std::string(e.what()), "gzip member holds bad deflate data (header crc mismatch)");
  }
}

// The last four bytes only hint at the output's size: believed up to a small factor of the
// input, so a trailer claiming a gigabyte costs no more than that factor, and the buffer then
// follows the data actually written (at most twice it, as it grows).
TEST(GzipTest, MemoryFollowsTheOutputWhateverTheTrailerClaims) {
  const Bytes text = ModuleLikeText(60000, 10);
  const Bytes noise = RandomBytes(4000, 11);
  const Bytes zeros(6 << 20, 0);  // inflates about 1000 times
  struct Case {
    std::string name;
    Bytes data;
    Bytes tail;  // after the member; its last four bytes are the hint
  };
  const std::vector<Case> cases = {
      {"honest trailer", text, {}},
      {"honest trailer, high ratio", zeros, {}},
      {"claims 1,000 times the input", noise, Bytes{0x00, 0x09, 0x3D, 0x00}},  // 4,000,000
      {"claims 1 GiB", noise, Bytes{0xFF, 0xFF, 0xFF, 0x3F}},
      {"claims 4 GiB", text, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
      {"claims 1 byte", text, Bytes{0x01, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = Concat(GzipCompress(c.data), c.tail);
    const std::size_t hint = GzipOutputHint(input);
    EXPECT_LE(hint, std::max<std::size_t>(64, kGzipHintRatio * input.size()));
    if (c.tail.empty() && c.data.size() <= kGzipHintRatio * input.size()) {
      EXPECT_EQ(hint, c.data.size());
    }
    const Bytes out = GzipDecompress(input);
    ASSERT_EQ(out.size(), c.data.size());
    EXPECT_TRUE(out == c.data);
    EXPECT_LE(out.capacity(), std::max(kGzipHintRatio * input.size(), 2 * out.size()));
  }
  EXPECT_EQ(GzipOutputHint(ToBytes("short")), 64u);
}

TEST(GzipTest, BadMembersAreRejectedByKind) {
  const Bytes data = ModuleLikeText(4000, 8);
  const Bytes member = GzipCompress(data);

  Bytes bad_magic = member;
  bad_magic[0] = 0x1E;
  Bytes bad_method = member;
  bad_method[2] = 0x07;
  Bytes reserved_flags = member;
  // 0xE0 sets the three top flag bits, which the gzip format reserves.
  reserved_flags[3] = 0xE0;
  Bytes bad_crc = member;
  // The CRC begins 8 bytes before the end and the length 4 bytes before it. Flipping the low bit
  // of the length turns 4000 (0x0FA0) into 4001, while the CRC still matches, so only the length
  // check can fail.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  Bytes bad_length = member;
  bad_length[bad_length.size() - 4] ^= 0x01;
  Bytes bad_deflate = member;
  bad_deflate[10] = 0xFF;  // first block header: reserved block type

  struct Case {
    std::string name;
    Bytes input;
    CodecErrorCode code;
    std::string message;
  };
  // A member cut anywhere, even after its first byte, counts as truncated, because what is there
  // is still right. The not-gzip kind is for header bytes that are wrong.
  const std::vector<Case> cases = {
      {"bad magic", bad_magic, CodecErrorCode::kNotGzip,
       "not a gzip member (incorrect header check)"},
      {"not deflate", bad_method, CodecErrorCode::kNotGzip,
       "not a gzip member (unknown compression method)"},
      {"reserved flags", reserved_flags, CodecErrorCode::kNotGzip,
       "not a gzip member (unknown header flags set)"},
      {"zlib wrapper", ZlibDeflate(data, 15), CodecErrorCode::kNotGzip,
       "not a gzip member (incorrect header check)"},
      {"raw deflate", ZlibDeflate(data, -15), CodecErrorCode::kNotGzip,
       "not a gzip member (incorrect header check)"},
      {"plain text", data, CodecErrorCode::kNotGzip, "not a gzip member (incorrect header check)"},
      {"CRC-32 mismatch", bad_crc, CodecErrorCode::kBadCrc, "gzip member fails its CRC-32 check"},
      {"length mismatch", bad_length, CodecErrorCode::kBadLength,
       "gzip member fails its length check"},
      {"bad deflate data", bad_deflate, CodecErrorCode::kBadDeflate,
       "gzip member holds bad deflate data (invalid block type)"},
      {"cut after one byte", Prefix(member, 1), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
      {"cut inside the header", Prefix(member, 5), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
      {"cut after the header", Prefix(member, 10), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
      {"cut inside the deflate data", Prefix(member, 40), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
      {"cut before the trailer", Prefix(member, member.size() - 8), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
      {"cut inside the trailer", Prefix(member, member.size() - 3), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
      {"last byte missing", Prefix(member, member.size() - 1), CodecErrorCode::kTruncated,
       "gzip member stops before its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      GzipDecompress(c.input);
      // This failure does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const CodecError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
