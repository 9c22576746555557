// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string>

// The product's store identifiers, offered to the game module; no code of the start-up layer
// reads them. They are build settings of the product, not literals, so each "constant" is a
// static function that reads its setting on first use and keeps the value for the life of the
// process:
//
//   BRENVIK_PACKAGE       "Consts.BRENVIK_PACKAGE"       the Android package identifier
//   BRENVIK_APPLE_BUNDLE  "Consts.BRENVIK_APPLE_BUNDLE"  the numeric App Store identifier
//   BRENVIK_AMAZON_ID     "Consts.BRENVIK_AMAZON_ID"     the Amazon product identifier
//
// Safe to call from any thread. A missing setting throws brenvik::engine::BuildSettingsError
// naming it ("missing build setting Consts.BRENVIK_PACKAGE") and is not remembered: the next
// call reads the settings again.
class Consts {
 public:
  Consts() = delete;

  static const std::string& BRENVIK_PACKAGE();
  static const std::string& BRENVIK_APPLE_BUNDLE();
  static const std::string& BRENVIK_AMAZON_ID();

  // Forgets the values read so far, so that the next calls read the settings again. References
  // returned before become invalid.
  static void ResetForTesting();
};
