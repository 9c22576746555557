// Copyright 2026 The Brenvik Authors.
#include "startup/system_bindings.h"

#include <gtest/gtest.h>

#include "platform/runtime/bindings.h"

namespace {

// The tables the game module relies on, one function of each.
TEST(SystemBindingsTest, OffersEveryTableTheGameModuleUses) {
  brenvik::runtime::Bindings bindings;
  brenvik::startup::RegisterSystemBindings(bindings);
  const struct {
    const char* table;
    const char* name;
  } kExpected[] = {
      {"Log", "Info"},
      {"PlatformManager", "GetPlatformName"},
      {"Consts", "BRENVIK_PACKAGE"},
      {"ZipUtility", "DecompressBytes2"},
      {"Screen", "Show"},
      {"PlayFabManager", "TrackLoadEvent"},
      {"UpdatePackageManager", "ShowUpdateUI"},
  };
  for (const auto& e : kExpected) {
    EXPECT_TRUE(bindings.Contains(e.table, e.name)) << e.table << "." << e.name;
  }
}

}  // namespace
