// Copyright 2026 The Brenvik Authors.
#include "content/res_version.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/culture.h"

namespace {

// Runs ParseResVersion over a table of bodies and checks outcome and number together; a body that
// gives no number must leave 0.
TEST(ResVersionTest, ReadsANumberOrSaysWhyNot) {
  struct Case {
    std::string body;
    ResVersionOutcome outcome;
    std::int32_t number;
  };
  // White space around digits is accepted, but "\n" alone counts as kNotANumber, since only a
  // zero-length body is kEmpty. 2147483648 is one past the std::int32_t maximum and must be
  // refused, not wrapped.
  const std::vector<Case> cases = {
      {"2", ResVersionOutcome::kNumber, 2},
      {" 42\n", ResVersionOutcome::kNumber, 42},
      {"-7", ResVersionOutcome::kNumber, -7},
      {"2147483647", ResVersionOutcome::kNumber, 2147483647},
      {"", ResVersionOutcome::kEmpty, 0},
      {"2147483648", ResVersionOutcome::kNotANumber, 0},
      {"v2", ResVersionOutcome::kNotANumber, 0},
      {"1,000", ResVersionOutcome::kNotANumber, 0},
      {"\n", ResVersionOutcome::kNotANumber, 0},
  };
  for (const Case& c : cases) {
    const ResVersion read = ParseResVersion(c.body, brenvik::engine::CultureInfo::Invariant());
    // EXPECT lets the remaining rows run after a mismatch, and the quoted body tells which row
    // failed.
    EXPECT_EQ(read.outcome, c.outcome) << "\"" << c.body << "\"";
    EXPECT_EQ(read.number, c.number) << "\"" << c.body << "\"";
  }
}

}  // namespace
