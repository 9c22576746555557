// Copyright 2026 The Brenvik Authors.
// Fuzzes the read of the resource version file's body, in a range of cultures: any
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
  // Cultures with the signs and separators that differ most (a U+2212 minus, a space or an
  // apostrophe as group separator, Arabic digits in the locale's own number system).
  static const std::vector<const CultureInfo*> cultures = [] {
    std::vector<const CultureInfo*> found = {&CultureInfo::Invariant()};
    for (const char* name : {"en-US", "de-DE", "fr-FR", "sv-SE", "ru-RU", "ja-JP", "pt-BR", "de-CH",
                             "ar-EG", "fa-IR"}) {
      if (const CultureInfo* culture = CultureInfo::Find(name)) found.push_back(culture);
    }
    return found;
  }();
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
