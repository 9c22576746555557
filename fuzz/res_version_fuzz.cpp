// Copyright 2026 The Brenvik Authors.
// Fuzzes the read of the resource version file's body, in each culture the engine knows: any
// bytes give a number, "empty" or "not a number", never a crash or an exception. A number read
// is written back in ASCII decimal and must read again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "content/res_version.h"
#include "platform/engine/culture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using brenvik::engine::CultureInfo;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string> names = CultureInfo::Names();
  std::vector<const CultureInfo*> cultures = {&CultureInfo::Invariant()};
  for (const std::string& name : names) {
    if (const CultureInfo* culture = CultureInfo::Find(name)) cultures.push_back(culture);
  }
  for (const CultureInfo* culture : cultures) {
    const ResVersion read = ParseResVersion(body, *culture);
    switch (read.outcome) {
      case ResVersionOutcome::kEmpty:
        if (!body.empty()) std::abort();
        break;
      case ResVersionOutcome::kNumber: {
        // What the content build writes (ASCII digits) reads back in every culture. A negative
        // number is left out: cultures whose minus sign is U+2212 do not read an ASCII '-'.
        if (read.number < 0) break;
        const ResVersion again = ParseResVersion(std::to_string(read.number), *culture);
        if (again.outcome != ResVersionOutcome::kNumber || again.number != read.number) {
          std::abort();
        }
        break;
      }
      case ResVersionOutcome::kNotANumber:
        if (body.empty()) std::abort();
        break;
    }
  }
  return 0;
}
