// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/metadata_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace brenvik::runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed write is recorded and the helper still returns, because gtest's ASSERT macros cannot be
// used in a function that returns a value.
Bytes Write(const MetadataImage& image) {
  Bytes bytes;
  EXPECT_EQ(WriteMetadataImage(image, &bytes), MetadataResult::kOk);
  return bytes;
}

// The library name is exactly 12 bytes long, and the refusal cases count on it: `kNameAt + 11` is
// its last byte and `kNameAt + 12` the start of the export count. Changing the name means changing
// those offsets.
MetadataImage SampleImage() {
  return {"Kestrel1.dll", {"Kestrel.Object", "Kestrel.Text", "Kestrel.Collections.List`1"}};
}

// Rewrites the trailing CRC-32 so that a mutation reaches the checks behind the checksum.
void FixChecksum(Bytes* bytes) {
  // The checksum takes the last four bytes, low byte first, and covers everything before them. The
  // input needs at least four bytes, or this subtraction wraps around.
  const std::size_t body = bytes->size() - 4;
  uLong crc = crc32_z(0L, bytes->data(), body);
  for (int i = 0; i < 4; ++i) (*bytes)[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// Writes the low byte first whatever the host's byte order: Put16(b, 4, 2) stores 02 00 at offset
// 4. The caller must make sure that the field lies inside the buffer.
void Put16(Bytes* bytes, std::size_t at, std::uint16_t v) {
  (*bytes)[at] = static_cast<std::uint8_t>(v);
  (*bytes)[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes* bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header is 12 bytes; the body starts with the library name's 16-bit length.
constexpr std::size_t kNameLengthAt = 12;
// The two length bytes at 12 and 13 come first, so the text starts at 14.
constexpr std::size_t kNameAt = 14;

// Covers an image without exports, names in multi-byte UTF-8, and names of exactly the maximum
// length, which must still be accepted.
TEST(MetadataImageTest, RoundTrips) {
  const MetadataImage cases[] = {
      {"Kestrel2.dll", {}},
      SampleImage(),
      {"Kestrel.Game.dll", {"HotFix.App", "名前空間.型", "Ünïcödé", "emoji😀"}},
      {std::string(kMaxMetadataNameBytes, 'L'), {std::string(kMaxMetadataNameBytes, 'E')}},
  };
  for (const MetadataImage& image : cases) {
    SCOPED_TRACE(image.library_name.substr(0, 40));
    MetadataImage read;
    ASSERT_EQ(ReadMetadataImage(Write(image), &read), MetadataResult::kOk);
    EXPECT_EQ(read, image);
  }
}

// The body length of 10 adds up as 2 + 1 for "A", 4 for the export count and 2 + 1 for "B". With
// the 12-byte header that makes 22, so the checksum occupies bytes 22 to 25. A round trip alone
// would miss a layout change made in reader and writer alike.
TEST(MetadataImageTest, LayoutIsTheDocumentedOne) {
  const Bytes bytes = Write({"A", {"B"}});
  const Bytes expected_prefix = {'B', 'R', 'M', 'I', 1, 0, 0, 0,  // magic, version, reserved
                                 10,  0,   0,   0,                // body length
                                 1,   0,   'A',                   // library name
                                 1,   0,   0,   0,                // export count
                                 1,   0,   'B'};                  // export
  ASSERT_EQ(bytes.size(), expected_prefix.size() + 4);
  EXPECT_TRUE(std::equal(expected_prefix.begin(), expected_prefix.end(), bytes.begin()));
  // The top byte is widened before the shift, because shifting it by 24 as an int could reach the
  // sign bit.
  EXPECT_EQ(
      crc32_z(0L, bytes.data(), expected_prefix.size()),
      bytes[22] | (bytes[23] << 8) | (bytes[24] << 16) | (static_cast<uLong>(bytes[25]) << 24));
}

TEST(MetadataImageTest, RefusalsAnswerTheirCode) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    MetadataResult expected;
  };
  const Bytes good = Write(SampleImage());
  // Returns a function that builds the damaged image on demand, each time from a new copy of
  // `good`. Pass true for fix_checksum when the mutation must get past the checksum to the check
  // under test, and false when the checksum itself, or an earlier check, should refuse it.
  auto mutated = [good](std::function<void(Bytes*)> change, bool fix_checksum) {
    return [good, change, fix_checksum] {
      Bytes bytes = good;
      change(&bytes);
      if (fix_checksum) FixChecksum(&bytes);
      return bytes;
    };
  };
  // The name rows target single UTF-8 rules: C0 AF is an overlong form of '/', ED A0 80 would
  // decode to the surrogate U+D800, and E4 opens a three-byte sequence on the name's last byte. An
  // export count of 1 is malformed because the two other exports are left over in the body.
  const Case cases[] = {
      {"empty input", [] { return Bytes{}; }, MetadataResult::kTruncated},
      {"only part of the magic",
       [] {
         // A short input is judged by the bytes it has: "BR" could still become the magic and
         // counts as truncated, while "BX" below is already wrong.
         return Bytes{'B', 'R'};
       },
       MetadataResult::kTruncated},
      {"wrong magic", mutated([](Bytes* b) { (*b)[0] = 'X'; }, false), MetadataResult::kBadMagic},
      {"short wrong magic",
       [] {
         return Bytes{'B', 'X'};
       },
       MetadataResult::kBadMagic},
      {"Lua bytecode instead",
       [] {
         return Bytes{0x1B, 'L', 'u', 'a', 0x54};
       },
       MetadataResult::kBadMagic},
      {"header cut", [good] { return Bytes(good.begin(), good.begin() + 10); },
       MetadataResult::kTruncated},
      {"body cut", [good] { return Bytes(good.begin(), good.end() - 9); },
       MetadataResult::kTruncated},
      {"checksum cut", [good] { return Bytes(good.begin(), good.end() - 1); },
       MetadataResult::kTruncated},
      {"trailing byte", mutated([](Bytes* b) { b->push_back(0); }, false),
       MetadataResult::kMalformed},
      {"version 2", mutated([](Bytes* b) { Put16(b, 4, 2); }, true),
       MetadataResult::kUnsupportedVersion},
      {"version 0", mutated([](Bytes* b) { Put16(b, 4, 0); }, true),
       MetadataResult::kUnsupportedVersion},
      {"flipped name byte", mutated([](Bytes* b) { (*b)[kNameAt] ^= 0x01; }, false),
       MetadataResult::kBadChecksum},
      {"flipped checksum byte", mutated([](Bytes* b) { b->back() ^= 0x80; }, false),
       MetadataResult::kBadChecksum},
      {"reserved field set", mutated([](Bytes* b) { Put16(b, 6, 1); }, true),
       MetadataResult::kMalformed},
      {"body length larger than the bytes",
       mutated([](Bytes* b) { Put32(b, 8, 0xFFFFFFF0u); }, false), MetadataResult::kTruncated},
      {"name longer than the body",
       mutated([](Bytes* b) { Put16(b, kNameLengthAt, 0xFFFF); }, true),
       MetadataResult::kMalformed},
      {"export count larger than the body",
       mutated([](Bytes* b) { Put32(b, kNameAt + 12, 0x40000000u); }, true),
       MetadataResult::kMalformed},
      {"export count smaller than the exports",
       mutated([](Bytes* b) { Put32(b, kNameAt + 12, 1); }, true), MetadataResult::kMalformed},
      {"empty library name",
       [] {
         // The body is 6 bytes, a name length of 0 and an export count of 0. The last four zeros
         // are room for the checksum.
         Bytes b = {'B', 'R', 'M', 'I', 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
         FixChecksum(&b);
         return b;
       },
       MetadataResult::kInvalidName},
      {"control character in the name", mutated([](Bytes* b) { (*b)[kNameAt] = '\n'; }, true),
       MetadataResult::kInvalidName},
      {"DEL in the name", mutated([](Bytes* b) { (*b)[kNameAt] = 0x7F; }, true),
       MetadataResult::kInvalidName},
      {"NUL in the name", mutated([](Bytes* b) { (*b)[kNameAt + 3] = 0; }, true),
       MetadataResult::kInvalidName},
      {"lone continuation byte", mutated([](Bytes* b) { (*b)[kNameAt] = 0x80; }, true),
       MetadataResult::kInvalidName},
      {"overlong encoding",
       mutated([](Bytes* b) { (*b)[kNameAt] = 0xC0, (*b)[kNameAt + 1] = 0xAF; }, true),
       MetadataResult::kInvalidName},
      {"surrogate",
       mutated(
           [](Bytes* b) {
             (*b)[kNameAt] = 0xED, (*b)[kNameAt + 1] = 0xA0, (*b)[kNameAt + 2] = 0x80;
           },
           true),
       MetadataResult::kInvalidName},
      {"sequence cut by the name's end", mutated([](Bytes* b) { (*b)[kNameAt + 11] = 0xE4; }, true),
       MetadataResult::kInvalidName},
      {"duplicate export",
       [] {
         // Two exports "AB" and "AB", written by hand: the writer refuses duplicates.
         Bytes b = {'B', 'R', 'M', 'I', 1, 0, 0,   0,   17, 0, 0,   0,   3, 0, 'L', 'i', 'b',
                    2,   0,   0,   0,   2, 0, 'A', 'B', 2,  0, 'A', 'B', 0, 0, 0,   0};
         // The body length of 17 is 2 + 3 for "Lib", 4 for the count and twice 2 + 2 for the
         // exports. The four zeros at the end are overwritten here.
         FixChecksum(&b);
         return b;
       },
       MetadataResult::kDuplicateExport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Filled beforehand so that a partial write by a refused read would be visible.
    MetadataImage image = {"untouched", {"x"}};
    EXPECT_EQ(ReadMetadataImage(c.make(), &image), c.expected)
        << MetadataResultName(ReadMetadataImage(c.make(), &image));
    EXPECT_EQ(image.library_name, "untouched") << "a refused image must not change the output";
  }
}

// Tries each proper prefix, from no bytes up to one byte short. Which code comes back is left
// open; only kOk would be wrong.
TEST(MetadataImageTest, EveryTruncationIsRefused) {
  const Bytes good = Write(SampleImage());
  for (std::size_t size = 0; size < good.size(); ++size) {
    MetadataImage image;
    EXPECT_NE(ReadMetadataImage(std::span(good).first(size), &image), MetadataResult::kOk)
        << "size " << size;
  }
}

// The overlong name exceeds the limit by one byte, the counterpart to the longest name in
// RoundTrips. The repeated "A" is not next to the first one, so comparing neighbours would miss
// it. The byte 0xFF never occurs in valid UTF-8.
TEST(MetadataImageTest, WriterRefusesWhatTheReaderWould) {
  const struct {
    MetadataImage image;
    MetadataResult expected;
  } cases[] = {
      {{"", {}}, MetadataResult::kInvalidName},
      {{"lib\n.dll", {}}, MetadataResult::kInvalidName},
      {{std::string(kMaxMetadataNameBytes + 1, 'L'), {}}, MetadataResult::kInvalidName},
      {{"lib.dll", {"ok", ""}}, MetadataResult::kInvalidName},
      {{"lib.dll", {"bad\xff"}}, MetadataResult::kInvalidName},
      {{"lib.dll", {"A", "B", "A"}}, MetadataResult::kDuplicateExport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image.library_name.substr(0, 20));
    Bytes bytes = {1, 2, 3};
    EXPECT_EQ(WriteMetadataImage(c.image, &bytes), c.expected);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3})) << "a refused image must not change the output";
  }
}

// The list is kept by hand, so a new result code has to be added here to be checked.
TEST(MetadataImageTest, ResultNamesAreDistinct) {
  const MetadataResult all[] = {MetadataResult::kOk,
                                MetadataResult::kBadMagic,
                                MetadataResult::kUnsupportedVersion,
                                MetadataResult::kTruncated,
                                MetadataResult::kBadChecksum,
                                MetadataResult::kMalformed,
                                MetadataResult::kInvalidName,
                                MetadataResult::kDuplicateExport,
                                MetadataResult::kUnsupportedMode,
                                MetadataResult::kAlreadyRegistered,
                                MetadataResult::kOutOfMemory};
  std::set<std::string_view> names;
  for (MetadataResult r : all) {
    EXPECT_NE(MetadataResultName(r), "unknown");
    // insert reports false in `second` when the name is already in the set, which exposes two
    // codes sharing one name.
    EXPECT_TRUE(names.insert(MetadataResultName(r)).second) << MetadataResultName(r);
  }
  // A number outside the enumeration gets the fallback text, the same text that no listed code may
  // return.
  EXPECT_EQ(MetadataResultName(static_cast<MetadataResult>(99)), "unknown");
}

}  // namespace
}  // namespace brenvik::runtime
