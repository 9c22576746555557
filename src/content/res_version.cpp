// Copyright 2026 The Brenvik Authors.
#include "content/res_version.h"

#include "platform/engine/culture.h"

// Checks for an empty body before parsing, so that it is told apart from a malformed one.
ResVersion ParseResVersion(std::string_view body, const brenvik::engine::CultureInfo& culture) {
  if (body.empty()) return ResVersion{ResVersionOutcome::kEmpty, 0};
  // Tests whether parsing succeeded, not the value, so "0" gives kNumber with 0.
  if (const auto number = culture.TryParseInt32(body)) {
    return ResVersion{ResVersionOutcome::kNumber, *number};
  }
  return ResVersion{ResVersionOutcome::kNotANumber, 0};
}
