// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/runtime.h"

#include <cassert>
#include <new>

namespace brenvik::runtime {

// Keeps the metadata records and loaded modules of a Runtime, on the thread that constructed it.
// Registration checks the mode and the image first, then adds a record or merges into the one
// already there, and answers with a result code. Loading passes the current limits, clock and a
// snapshot of the bindings to Module::Load, so these must be set before the load they are meant
// for.
Runtime::Runtime() : owner_(std::this_thread::get_id()) {}

// The loop fixes the order, which the vector's own destructor leaves unspecified.
Runtime::~Runtime() {
  // Newest first, the reverse of loading.
  while (!modules_.empty()) modules_.pop_back();
}

void Runtime::AssertOwnerThread() const {
  assert(std::this_thread::get_id() == owner_ && "the code-module runtime is main-thread only");
}

MetadataResult Runtime::RegisterMetadata(std::span<const std::uint8_t> image,
                                         MetadataMode mode) noexcept {
  AssertOwnerThread();
  // A cast can give the enum an unlisted number, such as 3; it is refused before the image is
  // read.
  if (mode != MetadataMode::kConsistent && mode != MetadataMode::kSuperset) {
    return MetadataResult::kUnsupportedMode;
  }
  MetadataImage read;
  if (MetadataResult result = ReadMetadataImage(image, &read); result != MetadataResult::kOk) {
    return result;
  }
  try {
    auto it = metadata_.find(read.library_name);
    if (it != metadata_.end()) {
      if (mode == MetadataMode::kConsistent) return MetadataResult::kAlreadyRegistered;
      // Built aside and swapped in, so that running out of memory halfway changes nothing.
      std::set<std::string> merged = it->second.exports;
      // Exports {A, B} merged with {B, C} become {A, B, C}.
      merged.insert(read.exports.begin(), read.exports.end());
      it->second.exports.swap(merged);
      ++it->second.image_count;
      return MetadataResult::kOk;
    }
    MetadataRecord record;
    // Copied, not moved: the name is still needed as the map key below.
    record.library_name = read.library_name;
    record.exports.insert(read.exports.begin(), read.exports.end());
    record.image_count = 1;
    metadata_.emplace(std::move(read.library_name), std::move(record));
    return MetadataResult::kOk;
  } catch (const std::bad_alloc&) {
    return MetadataResult::kOutOfMemory;
  }
}

const MetadataRecord* Runtime::FindMetadata(std::string_view library_name) const {
  AssertOwnerThread();
  auto it = metadata_.find(library_name);
  return it == metadata_.end() ? nullptr : &it->second;
}

Module& Runtime::LoadModule(std::span<const std::uint8_t> bytecode, std::string_view name) {
  AssertOwnerThread();
  modules_.reserve(modules_.size() + 1);  // so that keeping the module cannot fail after loading
  std::unique_ptr<Module> module =
      Module::Load(bytecode, std::string(name), {memory_limit_, call_time_limit_, clock_},
                   bindings_.GetSnapshot());
  modules_.push_back(std::move(module));
  return *modules_.back();
}

}  // namespace brenvik::runtime
