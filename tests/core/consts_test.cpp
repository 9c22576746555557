// Copyright 2026 The Brenvik Authors.
#include "core/consts.h"

#include <gtest/gtest.h>

#include "platform/engine/build_settings.h"

namespace {

using brenvik::engine::BuildSettings;
using brenvik::engine::BuildSettingsError;

// Checks that each store identifier is read from its build setting on first use and then kept.
// Settings and kept values are both static and outlive a test, so the fixture clears the two
// together before and after each one; clearing the settings alone would leave old values in
// Consts.
class ConstsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildSettings::Clear();
    Consts::ResetForTesting();
  }
  void TearDown() override {
    BuildSettings::Clear();
    Consts::ResetForTesting();
  }
};

TEST_F(ConstsTest, EachConstantIsItsOwnBuildSetting) {
  BuildSettings::Set("Consts.BRENVIK_PACKAGE", "com.example.game");
  BuildSettings::Set("Consts.BRENVIK_APPLE_BUNDLE", "1234567890");
  BuildSettings::Set("Consts.BRENVIK_AMAZON_ID", "B0EXAMPLE1");
  EXPECT_EQ(Consts::BRENVIK_PACKAGE(), "com.example.game");
  EXPECT_EQ(Consts::BRENVIK_APPLE_BUNDLE(), "1234567890");
  EXPECT_EQ(Consts::BRENVIK_AMAZON_ID(), "B0EXAMPLE1");
}

TEST_F(ConstsTest, ValueIsKeptOnceRead) {
  BuildSettings::Set("Consts.BRENVIK_PACKAGE", "com.example.first");
  const std::string& first = Consts::BRENVIK_PACKAGE();
  BuildSettings::Set("Consts.BRENVIK_PACKAGE", "com.example.second");
  EXPECT_EQ(Consts::BRENVIK_PACKAGE(), "com.example.first");
  // The same address shows that a reference taken earlier still refers to the kept value.
  EXPECT_EQ(&Consts::BRENVIK_PACKAGE(), &first);
}

TEST_F(ConstsTest, MissingSettingThrowsAndIsReadAgainLater) {
  try {
    Consts::BRENVIK_AMAZON_ID();
    ADD_FAILURE() << "no error";
  } catch (const BuildSettingsError& e) {
    EXPECT_STREQ(e.what(), "missing build setting Consts.BRENVIK_AMAZON_ID");
  }
  // The failed read kept nothing, so a setting added afterwards is found.
  BuildSettings::Set("Consts.BRENVIK_AMAZON_ID", "B0EXAMPLE1");
  EXPECT_EQ(Consts::BRENVIK_AMAZON_ID(), "B0EXAMPLE1");
}

}  // namespace
