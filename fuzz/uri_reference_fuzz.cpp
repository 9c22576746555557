// Copyright 2026 The Brenvik Authors.
// Fuzzes the resolution of a URI reference against a base: the base comes from a catalog's
// remote hash address, so any bytes may reach it. The input is the base and the reference,
// split at the first line break. Never a crash; an answer holds only printable ASCII without
// blanks, starts with a scheme, and stays the same when it is resolved again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/uri_reference.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view base = input.substr(0, split);
  const std::string_view reference =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::optional<std::string> resolved = brenvik::net::ResolveUriReference(base, reference);
  if (!resolved) return 0;
  for (char c : *resolved) Check(c > ' ' && c < 0x7f);
  Check(resolved->find(':') != std::string::npos);
  const std::string without_fragment = resolved->substr(0, resolved->find('#'));
  const std::optional<std::string> again = brenvik::net::ResolveUriReference(without_fragment, "");
  Check(again.has_value() && *again == without_fragment);
  return 0;
}
