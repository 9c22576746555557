// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/metadata_image.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <set>

namespace brenvik::runtime {
namespace {

// Converts between MetadataImage and its binary form: a 12-byte header, a body of length-prefixed
// names and a CRC-32 over both. The reader checks magic, size, version, length and checksum before
// it parses the body, and fills a local image so that a refusal leaves the caller's untouched. The
// writer applies the same name and duplicate rules before it emits a byte, which is why its output
// reads back equal. Integers are assembled byte by byte, low byte first, so the format does not
// depend on the host's byte order.
constexpr std::array<std::uint8_t, 4> kMagic = {'B', 'R', 'M', 'I'};
constexpr std::size_t kHeaderBytes = 12;  // magic, version, reserved, body length
constexpr std::size_t kChecksumBytes = 4;

// The call with a null pointer yields zlib's starting value. crc32_z takes a size_t length, so the
// whole span goes through in one call.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  crc = crc32_z(crc, bytes.data(), bytes.size());
  return static_cast<std::uint32_t>(crc);
}

std::uint16_t Load16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before the shift; as a plain int, p[3] << 24 would reach the
// sign bit from 0x80 upwards.
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Mirror of Load16: 0x0102 is appended as 02 01.
void Store16(std::vector<std::uint8_t>* out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}

void Store32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<std::uint8_t>(v >> shift));
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) without C0
// control characters or DEL. Names end up in log lines; control bytes have no place there.
bool IsValidName(std::string_view name) {
  // The upper bound also keeps every accepted length within the 16-bit prefix, so the cast in
  // WriteMetadataImage loses nothing.
  if (name.empty() || name.size() > kMaxMetadataNameBytes) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const auto* end = p + name.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++p;
      continue;
    }
    int extra;
    std::uint32_t code;
    std::uint32_t min;
    // The lead byte gives the number of continuation bytes, its own payload bits and the smallest
    // code point that needs this length. Bytes 0x80 to 0xBF, which can only continue a sequence,
    // and those from 0xF8 up match no case and are refused.
    if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes: with extra = 2 and two bytes left, 2 <= 2 refuses it
    // before p[2] is read beyond the end.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused as overlong; ED A0 80
    // decodes to 0xD800 and is refused as a surrogate.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// Reads the body (between header and checksum), whose bytes the checksum has vouched for; any
// overrun here is a layout fault of the writer, hence kMalformed rather than kTruncated.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

  bool Read16(std::uint16_t* v) {
    if (Remaining() < 2) return false;
    *v = Load16(body_.data() + pos_);
    pos_ += 2;
    return true;
  }
  bool Read32(std::uint32_t* v) {
    if (Remaining() < 4) return false;
    *v = Load32(body_.data() + pos_);
    pos_ += 4;
    return true;
  }
  // A name: 16-bit length then that many bytes. Answers kOk, kMalformed or kInvalidName.
  MetadataResult ReadName(std::string* name) {
    std::uint16_t length = 0;
    // The prefix is consumed first, so Remaining() here counts only the bytes after it.
    if (!Read16(&length) || Remaining() < length) return MetadataResult::kMalformed;
    name->assign(reinterpret_cast<const char*>(body_.data() + pos_), length);
    pos_ += length;
    return IsValidName(*name) ? MetadataResult::kOk : MetadataResult::kInvalidName;
  }
  // Cannot wrap below zero, because pos_ advances only after a check that enough bytes are left.
  std::size_t Remaining() const { return body_.size() - pos_; }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

MetadataResult ReadImpl(std::span<const std::uint8_t> bytes, MetadataImage* image) {
  // Compares only the bytes present: "BR" alone goes on to be reported as truncated, while "BX" is
  // bad magic. Empty input skips memcmp and is truncated too.
  const std::size_t magic_seen = std::min(bytes.size(), kMagic.size());
  if (magic_seen > 0 && std::memcmp(bytes.data(), kMagic.data(), magic_seen) != 0) {
    return MetadataResult::kBadMagic;
  }
  // At least 16 bytes are required, which keeps the fixed-offset header reads below inside the
  // span.
  if (bytes.size() < kHeaderBytes + kChecksumBytes) return MetadataResult::kTruncated;
  if (Load16(bytes.data() + 4) != kMetadataImageVersion) {
    return MetadataResult::kUnsupportedVersion;
  }
  const std::uint16_t reserved = Load16(bytes.data() + 6);
  // Held in 64 bits so that adding the header and checksum to a length near 2^32 cannot wrap. A
  // body length of 20 demands exactly 36 bytes.
  const std::uint64_t body_length = Load32(bytes.data() + 8);
  const std::uint64_t total = kHeaderBytes + body_length + kChecksumBytes;
  if (bytes.size() < total) return MetadataResult::kTruncated;
  if (bytes.size() > total) return MetadataResult::kMalformed;
  const std::size_t checked = kHeaderBytes + static_cast<std::size_t>(body_length);
  if (Crc32(bytes.first(checked)) != Load32(bytes.data() + checked)) {
    return MetadataResult::kBadChecksum;
  }
  // Tested after the checksum, so a reserved field damaged in transit normally shows as
  // kBadChecksum, and kMalformed points to the writer.
  if (reserved != 0) return MetadataResult::kMalformed;

  BodyReader body(bytes.subspan(kHeaderBytes, static_cast<std::size_t>(body_length)));
  MetadataImage read;
  if (MetadataResult r = body.ReadName(&read.library_name); r != MetadataResult::kOk) return r;
  std::uint32_t count = 0;
  if (!body.Read32(&count)) return MetadataResult::kMalformed;
  // Every export takes at least three bytes; a count the body cannot hold is refused before
  // anything is reserved for it.
  if (count > body.Remaining() / 3) return MetadataResult::kMalformed;
  read.exports.reserve(count);
  // The views point into the strings of read.exports. The reserve above rules out a reallocation,
  // which would move short strings and leave the views dangling.
  std::set<std::string_view> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (MetadataResult r = body.ReadName(&name); r != MetadataResult::kOk) return r;
    read.exports.push_back(std::move(name));
    // Inserted after push_back so that the view refers to the stored string and not to the local
    // one that was moved from.
    if (!seen.insert(read.exports.back()).second) return MetadataResult::kDuplicateExport;
  }
  if (body.Remaining() != 0) return MetadataResult::kMalformed;
  *image = std::move(read);
  return MetadataResult::kOk;
}

}  // namespace

std::string_view MetadataResultName(MetadataResult result) {
  switch (result) {
    case MetadataResult::kOk:
      return "ok";
    case MetadataResult::kBadMagic:
      return "bad magic";
    case MetadataResult::kUnsupportedVersion:
      return "unsupported version";
    case MetadataResult::kTruncated:
      return "truncated";
    case MetadataResult::kBadChecksum:
      return "bad checksum";
    case MetadataResult::kMalformed:
      return "malformed";
    case MetadataResult::kInvalidName:
      return "invalid name";
    case MetadataResult::kDuplicateExport:
      return "duplicate export";
    case MetadataResult::kUnsupportedMode:
      return "unsupported mode";
    case MetadataResult::kAlreadyRegistered:
      return "already registered";
    case MetadataResult::kOutOfMemory:
      return "out of memory";
  }
  return "unknown";
}

MetadataResult ReadMetadataImage(std::span<const std::uint8_t> bytes,
                                 MetadataImage* image) noexcept {
  try {
    return ReadImpl(bytes, image);
  } catch (const std::bad_alloc&) {
    // Allocation is bounded by the input's size, so this needs an image near the memory limit.
    return MetadataResult::kOutOfMemory;
  }
}

MetadataResult WriteMetadataImage(const MetadataImage& image, std::vector<std::uint8_t>* bytes) {
  if (!IsValidName(image.library_name)) return MetadataResult::kInvalidName;
  std::set<std::string_view> seen;
  for (const std::string& name : image.exports) {
    if (!IsValidName(name)) return MetadataResult::kInvalidName;
    if (!seen.insert(name).second) return MetadataResult::kDuplicateExport;
  }
  // Each name costs a two-byte prefix and the export count four bytes: library "a" with the one
  // export "bc" gives 2 + 1 + 4 + 2 + 2 = 11.
  std::uint64_t body_length = 2 + image.library_name.size() + 4;
  for (const std::string& name : image.exports) body_length += 2 + name.size();
  if (image.exports.size() > std::numeric_limits<std::uint32_t>::max() ||
      body_length > std::numeric_limits<std::uint32_t>::max()) {
    return MetadataResult::kMalformed;
  }

  // Built aside and moved into *bytes at the end, so a failed allocation leaves the caller's
  // vector as it was.
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderBytes + static_cast<std::size_t>(body_length) + kChecksumBytes);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  Store16(&out, kMetadataImageVersion);
  Store16(&out, 0);
  Store32(&out, static_cast<std::uint32_t>(body_length));
  auto store_name = [&out](const std::string& name) {
    Store16(&out, static_cast<std::uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  };
  store_name(image.library_name);
  Store32(&out, static_cast<std::uint32_t>(image.exports.size()));
  for (const std::string& name : image.exports) store_name(name);
  // The argument is computed before Store32 appends anything, so the checksum covers header and
  // body but not itself, the same range the reader checks.
  Store32(&out, Crc32(out));
  *bytes = std::move(out);
  return MetadataResult::kOk;
}

}  // namespace brenvik::runtime
