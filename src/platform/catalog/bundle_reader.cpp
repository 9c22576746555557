// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/bundle_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <simdjson.h>

namespace brenvik::catalog {
namespace {

// An index larger than this is refused before it is read, whatever the file's size.
constexpr std::uint64_t kMaxIndexBytes = std::uint64_t{64} << 20;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of `p`
// matters: bytes 01 02 00 00 give 1 + 2 * 256 = 513. Each byte is widened to unsigned before the
// shift, because a plain uint8_t promotes to int and a top byte of 0x80 or more shifted by 24
// would not fit one.
std::uint32_t LoadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The low half comes first in memory; the high half is widened to 64 bits before it is shifted,
// since shifting a 32-bit value by 32 is undefined.
std::uint64_t LoadLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLe32(p)) | static_cast<std::uint64_t>(LoadLe32(p + 4))
                                                       << 32;
}

// Tests the raw byte before it is cast, so Open stores only the two listed kinds. A new AssetKind
// has to be added here and in BundleWriter::Add as well.
bool IsKnownKind(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(AssetKind::kTextAsset) ||
         kind == static_cast<std::uint8_t>(AssetKind::kPrefab);
}

}  // namespace

std::string_view AssetKindName(AssetKind kind) {
  switch (kind) {
    case AssetKind::kTextAsset:
      return "text";
    case AssetKind::kPrefab:
      return "prefab";
  }
  // Reached only by a value that was cast to AssetKind without matching an enumerator.
  return "unknown";
}

// Lets Open and ReadAsset run the same code over a file or a buffer. The reader deletes its source
// through a pointer to this base, hence the virtual destructor.
class BundleReader::Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset` into `out`.
  virtual FormatStatus ReadAt(std::uint64_t offset, std::size_t size, std::uint8_t* out,
                              const std::string& origin) const = 0;
};

namespace {

// Owns the descriptor from construction on and closes it once. A copy would close the same number
// a second time, possibly after it had been reused, so copying is deleted.
class FileSource : public BundleReader::Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t Size() const override { return size_; }

  // Uses pread, which takes its own offset and leaves the descriptor's file position alone, so
  // concurrent calls do not disturb each other. A size of 0 makes no system call and succeeds.
  FormatStatus ReadAt(std::uint64_t offset, std::size_t size, std::uint8_t* out,
                      const std::string& origin) const override {
    std::size_t done = 0;
    while (done < size) {
      // pread may return fewer bytes than asked for. If 60 of 100 arrive, the next round asks for
      // the remaining 40 at offset + 60.
      ssize_t n = ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        return FormatStatus(FormatCode::kIoError,
                            "cannot read " + origin + ": " + std::strerror(errno));
      }
      // End of file before `size` bytes were read. Without this exit the loop would spin forever,
      // as `done` would stop growing.
      if (n == 0) {
        return FormatStatus(FormatCode::kTruncated,
                            origin + ": the file ended early (changed since it was opened)");
      }
      done += static_cast<std::size_t>(n);
    }
    return FormatStatus::Ok();
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource : public BundleReader::Source {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t Size() const override { return bytes_.size(); }

  FormatStatus ReadAt(std::uint64_t offset, std::size_t size, std::uint8_t* out,
                      const std::string& origin) const override {
    // Subtracts instead of adding offset + size, which could wrap around for huge values. The
    // first test keeps the subtraction from going below zero: with 100 bytes and offset 90, at
    // most 10 can be read.
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      return FormatStatus(FormatCode::kTruncated, origin + ": read past the end");
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
    return FormatStatus::Ok();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

BundleReader::BundleReader(std::unique_ptr<Source> source, std::string origin)
    : source_(std::move(source)), origin_(std::move(origin)) {}
// The move operations and the destructor are defined here because destroying a unique_ptr<Source>
// needs the complete Source, which the header only declares.
BundleReader::BundleReader(BundleReader&&) noexcept = default;
BundleReader& BundleReader::operator=(BundleReader&&) noexcept = default;
BundleReader::~BundleReader() = default;

FormatResult<BundleReader> BundleReader::OpenFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return FormatStatus(FormatCode::kIoError,
                        "cannot open bundle " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Only regular files pass, since st_size is the basis of every bounds check in Open and means a
  // length in bytes for them. The descriptor has no owner yet, so this path closes it by hand.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FormatStatus(FormatCode::kIoError, "bundle " + path + " is not a readable file");
  }
  // From here the source owns the descriptor, so any failure inside Open closes it when the source
  // is destroyed.
  auto source = std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
  return Open(std::move(source), path);
}

FormatResult<BundleReader> BundleReader::FromBytes(std::vector<std::uint8_t> bytes,
                                                   std::string origin) {
  return Open(std::make_unique<MemorySource>(std::move(bytes)), std::move(origin));
}

// Checks run from the outside in: header, sizes, then index entries, each relying on the ones
// before it. Asset bytes are not read here, so their content is not checked.
FormatResult<BundleReader> BundleReader::Open(std::unique_ptr<Source> source, std::string origin) {
  auto malformed = [&](const std::string& what) {
    return FormatStatus(FormatCode::kMalformed, origin + ": " + what);
  };
  auto truncated = [&](const std::string& what) {
    return FormatStatus(FormatCode::kTruncated, origin + ": " + what);
  };

  const std::uint64_t size = source->Size();
  std::uint8_t header[kBundleHeaderSize] = {};
  // A file shorter than the header is read as far as it goes; the rest of `header` stays zero.
  const std::size_t header_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, kBundleHeaderSize));
  FormatStatus status = source->ReadAt(0, header_bytes, header, origin);
  if (!status.ok()) return status;

  // Compares only the bytes present, so a 4-byte file holding "BRVK" is reported below as
  // truncated, while 4 other bytes are reported as not a bundle. An empty file compares nothing
  // and also ends as truncated.
  const std::size_t magic_bytes = std::min(header_bytes, kBundleMagic.size());
  if (std::memcmp(header, kBundleMagic.data(), magic_bytes) != 0) {
    return malformed("not a bundle (bad magic)");
  }
  if (header_bytes < kBundleHeaderSize) {
    return truncated("shorter than a bundle header (" + std::to_string(size) + " bytes)");
  }
  const std::uint32_t version = LoadLe32(header + 8);
  if (version != kBundleFormatVersion) {
    return FormatStatus(FormatCode::kUnsupportedVersion,
                        origin + ": bundle format version " + std::to_string(version) +
                            " is not supported (this build reads version " +
                            std::to_string(kBundleFormatVersion) + ")");
  }
  const std::uint32_t count = LoadLe32(header + 12);
  const std::uint64_t index_size = LoadLe64(header + 16);
  const std::uint64_t recorded_size = LoadLe64(header + 24);
  // Too short and too long get different codes: 90 bytes where the header says 100 is kTruncated,
  // 110 is kMalformed. Past both tests the real and recorded sizes are equal.
  if (size < recorded_size) {
    return truncated("the file holds " + std::to_string(size) + " bytes, its header says " +
                     std::to_string(recorded_size));
  }
  if (size > recorded_size) {
    return malformed("the file holds " + std::to_string(size - recorded_size) +
                     " bytes after the end its header gives");
  }
  // The subtraction cannot wrap, because a file shorter than the header was refused above.
  if (index_size > size - kBundleHeaderSize) {
    return malformed("the index runs past the end of the file");
  }
  if (index_size > kMaxIndexBytes) return malformed("the index is too large");
  // The smallest entry is 24 fixed bytes plus a 1-byte name, so an index of 100 bytes holds at
  // most 4. This also bounds the reserve below, which would otherwise follow whatever count the
  // header gives.
  if (count > index_size / (kBundleIndexEntryFixedSize + 1)) {
    return malformed("an index of " + std::to_string(index_size) + " bytes cannot hold " +
                     std::to_string(count) + " assets");
  }

  std::vector<std::uint8_t> index(static_cast<std::size_t>(index_size));
  status = source->ReadAt(kBundleHeaderSize, index.size(), index.data(), origin);
  if (!status.ok()) return status;

  const std::uint64_t data_begin = kBundleHeaderSize + index_size;
  // `origin` is copied, not moved, because the two lambdas still read it for messages in the loop.
  // `source` is not used again after this line.
  BundleReader reader(std::move(source), origin);
  reader.file_size_ = size;
  reader.assets_.reserve(count);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string entry_name = "index entry " + std::to_string(i);
    // `at` never exceeds index.size(), as each advance follows a check of the bytes left, so this
    // subtraction cannot wrap.
    if (index.size() - at < kBundleIndexEntryFixedSize) {
      return malformed(entry_name + " runs past the end of the index");
    }
    const std::uint8_t* entry = index.data() + at;
    const std::uint8_t kind = entry[0];
    const std::uint32_t name_length = LoadLe32(entry + 4);
    const std::uint64_t offset = LoadLe64(entry + 8);
    const std::uint64_t asset_size = LoadLe64(entry + 16);
    at += kBundleIndexEntryFixedSize;
    if (!IsKnownKind(kind)) {
      return malformed(entry_name + " has unknown kind " + std::to_string(kind));
    }
    if (entry[1] != 0 || entry[2] != 0 || entry[3] != 0) {
      return malformed(entry_name + " has reserved bytes that are not zero");
    }
    if (name_length == 0 || name_length > kMaxAssetNameBytes) {
      return malformed(entry_name + " has a name of " + std::to_string(name_length) +
                       " bytes (1 to " + std::to_string(kMaxAssetNameBytes) + " allowed)");
    }
    if (index.size() - at < name_length) {
      return malformed(entry_name + " has a name that runs past the end of the index");
    }
    std::string name(reinterpret_cast<const char*>(index.data() + at), name_length);
    at += name_length;
    if (!simdjson::validate_utf8(name.data(), name.size())) {
      return malformed(entry_name + " has a name that is not valid UTF-8");
    }
    // Order matters: offset > size is ruled out before size - offset is computed. In a file of 200
    // bytes, offset 150 with size 60 fails because only 50 bytes remain. An empty asset may sit
    // exactly at the end.
    if (offset < data_begin || offset > size || asset_size > size - offset) {
      return malformed("asset " + QuoteText(name) + " lies outside the data of the file (offset " +
                       std::to_string(offset) + ", size " + std::to_string(asset_size) + ")");
    }
    // Names must strictly increase, which Find's binary search depends on. Comparing with the
    // previous name is enough to catch duplicates, since equal names would be neighbours in a
    // sorted index.
    if (!reader.assets_.empty() && !(reader.assets_.back().name < name)) {
      if (reader.assets_.back().name == name) {
        return malformed("asset name " + QuoteText(name) + " is given twice");
      }
      return malformed("the index is not sorted by name at " + QuoteText(name));
    }
    reader.assets_.push_back(
        AssetEntry{std::move(name), static_cast<AssetKind>(kind), offset, asset_size});
  }
  // Every index byte must belong to an entry, so a count that is too low is refused rather than
  // hiding the remaining entries.
  if (at != index.size()) {
    return malformed("the index holds " + std::to_string(index.size() - at) +
                     " bytes after its last entry");
  }
  return reader;
}

const AssetEntry* BundleReader::Find(std::string_view name) const {
  // lower_bound gives the first name not less than the key, which may be a different one: with "a"
  // and "c", looking for "b" lands on "c". Hence the equality test after it.
  auto found = std::lower_bound(
      assets_.begin(), assets_.end(), name,
      [](const AssetEntry& entry, std::string_view key) { return entry.name < key; });
  if (found == assets_.end() || found->name != name) return nullptr;
  return &*found;
}

FormatResult<std::vector<std::uint8_t>> BundleReader::ReadAsset(std::string_view name) const {
  const AssetEntry* entry = Find(name);
  if (entry == nullptr) {
    return FormatStatus(FormatCode::kNotFound, origin_ + ": no asset " + QuoteText(name));
  }
  return ReadAsset(*entry);
}

// Offset and size are used as they stand, because Open has already checked them against the file
// size for each entry in assets().
FormatResult<std::vector<std::uint8_t>> BundleReader::ReadAsset(const AssetEntry& entry) const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(entry.size));
  FormatStatus status = source_->ReadAt(entry.offset, bytes.size(), bytes.data(), origin_);
  if (!status.ok()) return status;
  return bytes;
}

}  // namespace brenvik::catalog
