// Copyright 2026 The Brenvik Authors.
#include "platform/codec/gzip.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::codec {
namespace {

constexpr int kCompressionLevel = 6;
constexpr int kGzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper only
constexpr int kMemLevel = 8;
constexpr int kUnixOsByte = 3;

// zlib counts bytes in 32-bit ints; larger buffers go through in slices of this size.
constexpr std::size_t kSlice = std::size_t{1} << 30;
// The output buffer's size runs at most this far ahead of the output, so that only a step
// beyond what inflate wrote is ever zero-filled (and touched).
constexpr std::size_t kGrowStep = std::size_t{1} << 20;

[[noreturn]] void Fail(CodecErrorCode code, const std::string& what) {
  throw CodecError(code, what);
}

class DeflateStream {
 public:
  DeflateStream() {
    if (deflateInit2(&stream_, kCompressionLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
      Fail(CodecErrorCode::kInternal, "cannot start gzip compression");
    }
  }
  ~DeflateStream() { deflateEnd(&stream_); }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

class InflateStream {
 public:
  InflateStream() {
    if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK) {
      Fail(CodecErrorCode::kInternal, "cannot start gzip decompression");
    }
  }
  ~InflateStream() { inflateEnd(&stream_); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

uInt Clamp32(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, kSlice)); }

// Deflate cannot expand data by more than about 1032 times (258-byte matches coded in 2 bits);
// a buffer this large for the whole input that is still too small means bad data.
constexpr std::size_t kMaxDeflateRatio = 1032;
// FLG bit of a gzip header that announces a CRC-16 of the header.
constexpr std::uint8_t kHeaderCrcFlag = 0x02;

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The member's data through libdeflate, which inflates a whole buffer about twice as fast as
// zlib streams, or nullopt when libdeflate does not succeed. libdeflate names no reason for a
// failure and does not check a header CRC-16, so those members go to zlib, which the results
// and errors are defined by.
//
// libdeflate needs the whole output buffer up front. It writes straight into the result, sized
// to the hint (which an honest trailer makes exactly the output, so every byte set aside is
// written), then twice as much each time it answers that the room is short. A trailer that
// lies high costs at most the hint's bound; what is left over is given back.
std::optional<std::vector<std::uint8_t>> InflateWhole(std::span<const std::uint8_t> member) {
  if (member.size() >= 4 && (member[3] & kHeaderCrcFlag) != 0) return std::nullopt;
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  const std::size_t most = member.size() * kMaxDeflateRatio + 1024;
  for (std::size_t room = GzipOutputHint(member);; room = std::min(most, 2 * room)) {
    std::vector<std::uint8_t> out(room);
    std::size_t in_used = 0;
    std::size_t written = 0;
    const libdeflate_result result = libdeflate_gzip_decompress_ex(
        decompressor.get(), member.data(), member.size(), out.data(), room, &in_used, &written);
    if (result == LIBDEFLATE_SUCCESS) {
      out.resize(written);
      if (out.capacity() / 2 > written) out.shrink_to_fit();
      return out;
    }
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == most) return std::nullopt;
  }
}

[[noreturn]] void FailInflate(int ret, const char* msg) {
  const std::string_view text = msg ? msg : "";
  if (ret == Z_MEM_ERROR) Fail(CodecErrorCode::kInternal, "out of memory while inflating");
  if (text == "incorrect header check" || text == "unknown compression method" ||
      text == "unknown header flags set") {
    Fail(CodecErrorCode::kNotGzip, "not a gzip member (" + std::string(text) + ")");
  }
  if (text == "incorrect data check") {
    Fail(CodecErrorCode::kBadCrc, "gzip member fails its CRC-32 check");
  }
  if (text == "incorrect length check") {
    Fail(CodecErrorCode::kBadLength, "gzip member fails its length check");
  }
  Fail(CodecErrorCode::kBadDeflate,
       "gzip member holds bad deflate data (" + std::string(text.empty() ? "error" : text) + ")");
}

}  // namespace

std::size_t GzipOutputHint(std::span<const std::uint8_t> member) {
  const std::uint64_t bound = std::uint64_t{member.size()} * kGzipHintRatio;
  std::uint64_t hint = bound;
  if (member.size() >= 18) {
    const std::uint8_t* t = member.data() + member.size() - 4;
    const std::uint64_t isize = std::uint64_t{t[0]} | std::uint64_t{t[1]} << 8 |
                                std::uint64_t{t[2]} << 16 | std::uint64_t{t[3]} << 24;
    hint = std::min(isize, bound);
  }
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(hint, 64, std::numeric_limits<std::size_t>::max() / 2));
}

std::vector<std::uint8_t> GzipCompress(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};  // nothing compressed, nothing finished: no member at all
  DeflateStream deflate_stream;
  z_stream* z = deflate_stream.get();
  gz_header header{};  // text 0, time 0, no extra, name, comment or header CRC
  header.os = kUnixOsByte;
  if (deflateSetHeader(z, &header) != Z_OK) {
    Fail(CodecErrorCode::kInternal, "cannot set the gzip header");
  }

  std::vector<std::uint8_t> out(deflateBound(z, data.size()));
  const std::uint8_t* in = data.data();
  std::size_t in_left = data.size();
  std::size_t produced = 0;
  for (;;) {
    if (z->avail_in == 0 && in_left > 0) {
      z->next_in = const_cast<Bytef*>(in);  // zlib does not write through next_in
      z->avail_in = Clamp32(in_left);
      in += z->avail_in;
      in_left -= z->avail_in;
    }
    if (produced == out.size()) out.resize(out.size() + out.size() / 2 + 64);
    z->next_out = out.data() + produced;
    z->avail_out = Clamp32(out.size() - produced);
    const uInt room = z->avail_out;
    const int ret = deflate(z, in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    produced += room - z->avail_out;
    if (ret == Z_STREAM_END) break;
    if (ret != Z_OK && ret != Z_BUF_ERROR) {
      Fail(CodecErrorCode::kInternal, "gzip compression failed");
    }
  }
  out.resize(produced);
  return out;
}

std::vector<std::uint8_t> GzipDecompress(std::span<const std::uint8_t> member) {
  if (member.empty()) return {};
  if (std::optional<std::vector<std::uint8_t>> data = InflateWhole(member)) {
    return std::move(*data);
  }
  // zlib, streaming: the reason of a failure, or the data of a member libdeflate left to it.
  InflateStream inflate_stream;
  z_stream* z = inflate_stream.get();
  // Room is reserved for the hint but only zero-filled a step at a time, so a hint larger than
  // the output costs address space, not memory.
  std::vector<std::uint8_t> out;
  out.reserve(GzipOutputHint(member));
  const std::uint8_t* in = member.data();
  std::size_t in_left = member.size();
  std::size_t produced = 0;
  for (;;) {
    if (z->avail_in == 0 && in_left > 0) {
      z->next_in = const_cast<Bytef*>(in);  // zlib does not write through next_in
      z->avail_in = Clamp32(in_left);
      in += z->avail_in;
      in_left -= z->avail_in;
    }
    if (produced == out.size()) {
      // The capacity doubles only once it is all written, so it stays under twice the output.
      if (out.size() == out.capacity()) out.reserve(2 * out.size());
      out.resize(out.size() + std::min(out.capacity() - out.size(), kGrowStep));
    }
    z->next_out = out.data() + produced;
    z->avail_out = Clamp32(out.size() - produced);
    const uInt room = z->avail_out;
    const int ret = inflate(z, Z_NO_FLUSH);
    produced += room - z->avail_out;
    // Z_STREAM_END comes after the trailer's CRC-32 and length were checked; bytes after the
    // member stay unread.
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK) continue;
    if (ret == Z_BUF_ERROR) {
      if (z->avail_out == 0) continue;                // the buffer grows on the next turn
      if (z->avail_in == 0 && in_left > 0) continue;  // the next slice comes in
      Fail(CodecErrorCode::kTruncated, "gzip member stops before its end");
    }
    FailInflate(ret, z->msg);
  }
  out.resize(produced);
  return out;
}

}  // namespace brenvik::codec
