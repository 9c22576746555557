// Copyright 2026 The Brenvik Authors.
#include "core/zip_utility_bindings.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/zip_utility.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/value.h"

namespace {

using brenvik::runtime::Arguments;
using brenvik::runtime::Value;

// Carries byte strings from the game module to the packer and its results back as strings, with
// explicit lengths so that zero bytes survive both ways. AsBytes only views the argument's
// storage, so that string must outlive the packer call, while ToString copies the result.
std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Value ToString(const std::vector<std::uint8_t>& bytes) {
  return Value(std::string(bytes.begin(), bytes.end()));
}

}  // namespace

void RegisterZipUtilityBindings(brenvik::runtime::Bindings& bindings) {
  bindings.Register("ZipUtility", "CompressBytes2", [](const Arguments& args) -> Value {
    return ToString(ZipUtility::CompressBytes2(AsBytes(args[0].AsString())));
  });
  bindings.Register("ZipUtility", "DecompressBytes2", [](const Arguments& args) -> Value {
    return ToString(ZipUtility::DecompressBytes2(AsBytes(args[0].AsString())));
  });
}
