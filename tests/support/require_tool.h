// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace brenvik::test_support {

// True when the tests run under CI (CI=true), where every tool a test needs is installed.
inline bool RunningInCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace brenvik::test_support

// Skips the test when a tool it needs (nginx, a pseudo-terminal, the brenvik binary) is not
// there on a developer's machine, but fails it under CI, which installs and builds them all:
// there the test must run, never pass by skipping. Use in a test body or SetUp().
#define BRENVIK_REQUIRE_TOOL(available, what)                                            \
  do {                                                                                   \
    if (!(available)) {                                                                  \
      if (::brenvik::test_support::RunningInCi()) FAIL() << what << " is missing in CI"; \
      GTEST_SKIP() << what << " is not available here";                                  \
    }                                                                                    \
  } while (false)
