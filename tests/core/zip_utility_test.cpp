// Copyright 2026 The Brenvik Authors.
#include "core/zip_utility.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/engine/build_settings.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using brenvik::engine::BuildSettings;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Test keys are made from a seed at run time; no key text is written down anywhere.
Bytes SeededBytes(std::size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so a seed stands for the same bytes
  // in each run; the cast below keeps the low eight bits of each draw.
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::string Base64(const Bytes& bytes) {
  // Four characters for each three bytes begun, plus one for the zero byte that EVP_EncodeBlock
  // appends: a 16-byte IV gives 24 characters in a buffer of 25.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Independent AES-256-CBC/PKCS#7, to look inside packed bytes and to pack plaintexts that
// CompressBytes2 would never write.
Bytes Aes(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  // Encryption adds between 1 and 16 bytes of padding, so one spare block is enough for either
  // direction.
  Bytes out(in.size() + 16);
  int n1 = 0;
  int n2 = 0;
  const bool ok =
      EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok) << "reference AES failed";
  // A failed cipher call is reported without stopping the test, and the caller gets an empty
  // result rather than half-written bytes.
  out.resize(ok ? static_cast<std::size_t>(n1 + n2) : 0);
  return out;
}

// Deflates with zlib under any wrapper: windowBits 15 (zlib), -15 (raw) or 31 (gzip).
Bytes Deflate(const Bytes& in, int window_bits, int level = 6, gz_header* header = nullptr) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  if (header) deflateSetHeader(&z, header);
  // The output has to fit in one piece, because deflate is called once with Z_FINISH and reports
  // Z_STREAM_END only when everything was written. The bound is taken after the header is set, so
  // that a long gzip header is counted too.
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

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::uint32_t Crc32(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Lua-like text: compressible, not trivial.
Bytes ModuleLikeText(std::size_t size, unsigned seed) {
  static constexpr std::array<std::string_view, 8> kWords = {
      "local ", "function ", "return ", "end\n", "self.", "= nil\n", "if x then ", "for i=1,n do "};
  std::mt19937 rng(seed);
  std::string text;
  text.reserve(size + 32);
  // The loop stops at or past the wanted size and the resize below trims the rest. A turn adds at
  // most 13 + 1 + 4 = 18 characters, so the overshoot stays within the 32 reserved.
  while (text.size() < size) {
    text += kWords[rng() % kWords.size()];
    text += "v" + std::to_string(rng() % 5000);
  }
  text.resize(size);
  return ToBytes(text);
}

// Gives each test a known key pair, set both in the build settings that ZipUtility reads and in
// key_ and iv_. Seal and Open use that pair through OpenSSL directly, so a fault that packing and
// unpacking share would not cancel out unnoticed.
class ZipUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    UseKeys(key_, iv_);
  }
  void TearDown() override {
    BuildSettings::Clear();
    ZipUtility::ResetKeysForTesting();
  }

  static void UseKeys(const Bytes& key, const Bytes& iv) {
    BuildSettings::Set("ZipUtility.key", Base64(key));
    BuildSettings::Set("ZipUtility.iv", Base64(iv));
    // The decoded pair is kept between calls, so new settings have no effect until it is dropped;
    // the reset must therefore follow both Set calls.
    ZipUtility::ResetKeysForTesting();
  }

  // Encrypts a plaintext of our choosing the way the packer's cipher layer does.
  Bytes Seal(const Bytes& plaintext) const { return Aes(true, key_, iv_, plaintext); }
  // Decrypts and strips the padding, which leaves the bare gzip member for a test to inspect, cut
  // or damage before sealing it again.
  Bytes Open(const Bytes& packed) const { return Aes(false, key_, iv_, packed); }

  const Bytes key_ = SeededBytes(32, 1);
  const Bytes iv_ = SeededBytes(16, 2);
};

TEST_F(ZipUtilityTest, AbcPacksTo32BytesAroundA23ByteGzipMember) {
  const Bytes abc = ToBytes("abc");
  const Bytes packed = ZipUtility::CompressBytes2(abc);
  // The member is 10 bytes of header, 5 of deflate data and 8 of trailer, 23 in all, and 9 bytes
  // of padding fill the second block.
  ASSERT_EQ(packed.size(), 32u);

  const Bytes member = Open(packed);
  ASSERT_EQ(member.size(), 23u);
  // ID1 ID2 CM FLG MTIME(4) XFL OS
  const Bytes header = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  EXPECT_EQ(Bytes(member.begin(), member.begin() + 10), header);
  // Trailer: CRC-32 and ISIZE, little-endian.
  const std::uint32_t crc = Crc32(abc);
  const Bytes trailer = {static_cast<std::uint8_t>(crc),
                         static_cast<std::uint8_t>(crc >> 8),
                         static_cast<std::uint8_t>(crc >> 16),
                         static_cast<std::uint8_t>(crc >> 24),
                         3,
                         0,
                         0,
                         0};
  EXPECT_EQ(Bytes(member.end() - 8, member.end()), trailer);
  // The whole member is what zlib writes at level 6 with that header.
  gz_header unix_header{};
  // Without an explicit header zlib writes the OS code of the platform it was built for, so the
  // reference needs 3 here to match the packer's last header byte on any machine.
  unix_header.os = 3;
  EXPECT_EQ(member, Deflate(abc, 31, 6, &unix_header));

  EXPECT_EQ(ZipUtility::DecompressBytes2(packed), abc);
}

TEST_F(ZipUtilityTest, EmptyPacksToOneBlockOfPaddingAndBack) {
  const Bytes packed = ZipUtility::CompressBytes2({});
  ASSERT_EQ(packed.size(), 16u);
  EXPECT_TRUE(Open(packed).empty()) << "the compression layer of empty data holds no member";
  // With padding off, the one block decrypts to sixteen bytes of 16.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key_.data(), iv_.data());
  // With padding on, OpenSSL holds the last block back until the final call and strips it there.
  // Turned off, the update call hands over all sixteen bytes, so no final call is needed.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes raw(32);
  int n = 0;
  EVP_DecryptUpdate(ctx, raw.data(), &n, packed.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 16), Bytes(16, 16));

  EXPECT_TRUE(ZipUtility::DecompressBytes2(packed).empty());
}

// Lengths around the 16-byte boundaries of the member: the packed length is always
// 16 * (floor(g / 16) + 1), a whole block of padding when g is a multiple of 16.
TEST_F(ZipUtilityTest, PackedLengthFollowsMemberLengthAcrossBlockBoundaries) {
  bool saw_whole_block_padding = false;
  for (std::size_t n = 0; n <= 80; ++n) {
    SCOPED_TRACE("input length " + std::to_string(n));
    const Bytes data = SeededBytes(n, static_cast<unsigned>(100 + n));  // incompressible
    const Bytes packed = ZipUtility::CompressBytes2(data);
    const Bytes member = Open(packed);
    // A member of 23 bytes gives 16 * (1 + 1) = 32, one of 32 bytes gives 48, and the empty one
    // gives 16.
    EXPECT_EQ(packed.size(), 16 * (member.size() / 16 + 1));
    // Proves that the range of lengths really reaches a full block of padding. The empty member is
    // left out because it would satisfy the condition at once and hide a range that misses the
    // boundary.
    saw_whole_block_padding |= !member.empty() && member.size() % 16 == 0;
    EXPECT_EQ(ZipUtility::DecompressBytes2(packed), data);
  }
  EXPECT_TRUE(saw_whole_block_padding);
}

TEST_F(ZipUtilityTest, SeveralMegabytesRoundTrip) {
  // The three kinds strain different sides: text shrinks moderately, random bytes do not shrink at
  // all, and eight megabytes of zeros shrink so far that the unpacked size dwarfs the packed one.
  for (const Bytes& data :
       {ModuleLikeText(6 << 20, 7), SeededBytes(3 << 20, 8), Bytes(8 << 20, 0)}) {
    const Bytes packed = ZipUtility::CompressBytes2(data);
    const Bytes back = ZipUtility::DecompressBytes2(packed);
    ASSERT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
  }
}

TEST_F(ZipUtilityTest, PackingIsDeterministic) {
  const Bytes data = ModuleLikeText(200000, 3);
  const Bytes first = ZipUtility::CompressBytes2(data);
  EXPECT_EQ(ZipUtility::CompressBytes2(data), first);
  ZipUtility::ResetKeysForTesting();  // the settings are decoded again to the same pair
  EXPECT_EQ(ZipUtility::CompressBytes2(data), first);
}

TEST_F(ZipUtilityTest, BytesAfterTheFirstMemberAreIgnored) {
  const Bytes data = ModuleLikeText(5000, 4);
  const Bytes member = Open(ZipUtility::CompressBytes2(data));
  // A complete, valid member is the hardest tail, since gzip allows members to be joined and a
  // reader that went on would append its text to the result.
  const Bytes second = Deflate(ToBytes("another member"), 31);
  for (const Bytes& tail : {ToBytes("x"), second, SeededBytes(1000, 5)}) {
    EXPECT_EQ(ZipUtility::DecompressBytes2(Seal(Concat(member, tail))), data);
  }
  // A tail whose last four bytes claim a huge ISIZE only misleads the first buffer size.
  EXPECT_EQ(ZipUtility::DecompressBytes2(Seal(Concat(member, Bytes{0xFF, 0xFF, 0xFF, 0x7F}))),
            data);
}

TEST_F(ZipUtilityTest, AcceptsMembersOfOtherCompressors) {
  const Bytes data = ModuleLikeText(300000, 6);
  // A stored name makes the header longer than the packer's 10 bytes, and the time and OS fields
  // differ too, so the unpacker has to parse the header instead of comparing it with its own. The
  // header keeps a pointer to the name, which must therefore outlive the Deflate calls.
  gz_header named{};
  std::string name = "module.bin";
  named.name = reinterpret_cast<Bytef*>(name.data());
  named.time = 12345;
  named.os = 255;
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    EXPECT_EQ(ZipUtility::DecompressBytes2(Seal(Deflate(data, 31, level, &named))), data);
  }
  // The member of empty data that other tools write is not empty (20 bytes), and gives nothing.
  const Bytes empty_member = Deflate({}, 31);
  // 10 bytes of header, 2 of an empty deflate block and 8 of trailer.
  ASSERT_EQ(empty_member.size(), 20u);
  EXPECT_TRUE(ZipUtility::DecompressBytes2(Seal(empty_member)).empty());
}

TEST_F(ZipUtilityTest, BadInputIsRejected) {
  const Bytes data = ModuleLikeText(4000, 9);
  const Bytes packed = ZipUtility::CompressBytes2(data);
  const Bytes member = Open(packed);

  Bytes bad_crc = member;
  // The trailer is the last eight bytes, CRC-32 first, so this changes the lowest byte of the
  // checksum and leaves the length right.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  Bytes bad_length = member;
  // The lowest byte of the stored length: 4000 becomes 4001 while the CRC-32 still matches, so the
  // length check itself has to object.
  bad_length[bad_length.size() - 4] ^= 0x01;
  Bytes bad_deflate = member;
  // Index 10 is the first byte after the packer's fixed header, which has no optional fields.
  bad_deflate[10] = 0xFF;  // first block header: reserved block type
  Bytes flipped_cipher = packed;
  flipped_cipher[packed.size() - 1] ^= 0x40;

  const Bytes other_key = SeededBytes(32, 77);
  const Bytes other_iv = SeededBytes(16, 78);

  struct Case {
    std::string name;
    Bytes input;
    std::string message_part;
  };
  // In CBC the IV affects just the first block, so under another IV the padding still comes out
  // right and the gzip header is what fails. The cut members are sealed afresh with valid padding
  // for a like reason: the cipher layer accepts them and the gzip layer must notice the early end.
  const std::vector<Case> cases = {
      {"empty input", {}, "empty"},
      {"15 bytes", Bytes(15, 1), "not a whole number of 16-byte blocks"},
      {"17 bytes", Bytes(17, 1), "not a whole number of 16-byte blocks"},
      {"other key", Aes(true, other_key, iv_, member), ""},
      {"other IV", Aes(true, key_, other_iv, member), "not a gzip member"},
      {"damaged last cipher block", flipped_cipher, ""},
      {"zlib-wrapped plaintext", Seal(Deflate(data, 15)), "not a gzip member"},
      {"raw deflate plaintext", Seal(Deflate(data, -15)), "not a gzip member"},
      {"plain text plaintext", Seal(data), "not a gzip member"},
      {"member cut inside its header", Seal(Bytes(member.begin(), member.begin() + 5)),
       "stops before its end"},
      {"member cut inside its deflate data", Seal(Bytes(member.begin(), member.begin() + 40)),
       "stops before its end"},
      {"member cut before its trailer", Seal(Bytes(member.begin(), member.end() - 8)),
       "stops before its end"},
      {"member cut inside its trailer", Seal(Bytes(member.begin(), member.end() - 3)),
       "stops before its end"},
      {"CRC-32 mismatch", Seal(bad_crc), "CRC-32"},
      {"length mismatch", Seal(bad_length), "length check"},
      {"bad deflate data", Seal(bad_deflate), "bad deflate data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ZipUtility::DecompressBytes2(c.input);
      ADD_FAILURE() << "no error";
    } catch (const ZipUtilityError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
}

TEST_F(ZipUtilityTest, BadKeySettingsFailClearlyWithoutShowingTheValue) {
  const std::string good_key = Base64(key_);
  const std::string good_iv = Base64(iv_);
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::optional<std::string> iv;
    std::string message_part;
  };
  std::string bad_char_key = good_key;
  bad_char_key[5] = '*';
  // Overwriting a character keeps the text at 24 characters, so its length gives no hint and the
  // position of the padding sign has to be noticed.
  std::string misplaced_pad_iv = good_iv;
  misplaced_pad_iv[3] = '=';
  // Keys of 31, 32 and 33 bytes all take 44 Base64 characters, so the decoded length must be
  // checked, not that of the text. The line-break case also has 44 characters: 43 of the good key
  // and the break in place of its final padding sign.
  const std::vector<Case> cases = {
      {"missing key", std::nullopt, good_iv, "missing build setting ZipUtility.key"},
      {"missing IV", good_key, std::nullopt, "missing build setting ZipUtility.iv"},
      {"key of 31 bytes", Base64(SeededBytes(31, 3)), good_iv, "ZipUtility.key"},
      {"key of 33 bytes", Base64(SeededBytes(33, 3)), good_iv, "ZipUtility.key"},
      {"IV of 15 bytes", good_key, Base64(SeededBytes(15, 3)), "ZipUtility.iv"},
      {"IV given as a key", good_key, good_key, "ZipUtility.iv"},
      {"key with a bad character", bad_char_key, good_iv, "ZipUtility.key"},
      {"IV with padding inside", good_key, misplaced_pad_iv, "ZipUtility.iv"},
      {"key with a line break", good_key.substr(0, 43) + "\n", good_iv, "ZipUtility.key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildSettings::Clear();
    // A case without a value leaves the setting absent, which is a different failure from a
    // setting with bad text.
    if (c.key) BuildSettings::Set("ZipUtility.key", *c.key);
    if (c.iv) BuildSettings::Set("ZipUtility.iv", *c.iv);
    ZipUtility::ResetKeysForTesting();
    // Packing and unpacking each have to report the bad settings, and the second one runs after
    // the first has already failed on them.
    for (int op = 0; op < 2; ++op) {
      try {
        if (op == 0) {
          ZipUtility::CompressBytes2(ToBytes("abc"));
        } else {
          // One whole block, so the complaint cannot be about the input's length.
          ZipUtility::DecompressBytes2(Bytes(16, 0));
        }
        ADD_FAILURE() << "no error";
      } catch (const ZipUtilityError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(c.message_part), std::string::npos) << what;
        if (c.key) {
          EXPECT_EQ(what.find(*c.key), std::string::npos) << "the key shows: " << what;
        }
        if (c.iv) {
          EXPECT_EQ(what.find(*c.iv), std::string::npos) << "the IV shows: " << what;
        }
      }
    }
  }
  // A failure is not remembered: once the settings are right, packing works.
  UseKeys(key_, iv_);
  EXPECT_EQ(ZipUtility::DecompressBytes2(ZipUtility::CompressBytes2(ToBytes("abc"))),
            ToBytes("abc"));
}

TEST_F(ZipUtilityTest, KeysAreReadOnceUntilReset) {
  const Bytes packed = ZipUtility::CompressBytes2(ToBytes("abc"));
  BuildSettings::Set("ZipUtility.key", Base64(SeededBytes(32, 99)));
  EXPECT_EQ(ZipUtility::DecompressBytes2(packed), ToBytes("abc")) << "settings read again";
  ZipUtility::ResetKeysForTesting();
  // The wrong key turns the block into noise, which fails at the padding or at the gzip header
  // depending on the bytes, so just the error type is checked.
  EXPECT_THROW(ZipUtility::DecompressBytes2(packed), ZipUtilityError);
}

TEST_F(ZipUtilityTest, CallsRunAtTheSameTimeOnManyThreads) {
  const Bytes data = ModuleLikeText(100000, 10);
  const Bytes packed = ZipUtility::CompressBytes2(data);
  ZipUtility::ResetKeysForTesting();  // the threads race to decode the settings too
  // One int for each thread: they are separate objects, so the threads may write them without a
  // lock, which the packed bits of a vector<bool> would not allow.
  std::vector<int> ok(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // Adds 1 when both directions match and 0 otherwise, so a count of 5 means that no round
        // went wrong. The expected bytes were packed before the reset, so a thread that used a
        // different or half-decoded pair would show up here.
        ok[t] += ZipUtility::CompressBytes2(data) == packed &&
                 ZipUtility::DecompressBytes2(packed) == data;
      }
    });
  }
  // The counts may be read once the joins have returned, as these order the threads' writes before
  // the checks.
  for (auto& thread : threads) thread.join();
  for (int n : ok) EXPECT_EQ(n, 5);
}

}  // namespace
