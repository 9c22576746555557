// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::engine {
class CultureInfo;
}

// Reading the body of the resource version file ("res_version.txt"), which comes from the
// content server: a decimal 32-bit number, read by the rules of the device's culture (as
// CultureInfo::TryParseInt32: surrounding white space allowed, no group separators).
// A pure function of its arguments, so the fuzz target can drive it.

enum class ResVersionOutcome {
  kNumber,      // `number` holds the version
  kEmpty,       // the body is empty
  kNotANumber,  // the body is not a 32-bit number in `culture`
};

struct ResVersion {
  ResVersionOutcome outcome = ResVersionOutcome::kNotANumber;
  std::int32_t number = 0;  // set when outcome is kNumber
};

ResVersion ParseResVersion(std::string_view body, const brenvik::engine::CultureInfo& culture);
