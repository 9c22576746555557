// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string>

// The store a build is published to. A field of this type may hold any other number (a scene
// can store one); every operation treats numbers outside 0 to 2, negative ones included, as
// "other".
enum class PlatformType : std::int32_t {
  AppStore = 0,    // Apple's App Store (iOS)
  GooglePlay = 1,  // Google Play (Android)
  Amazon = 2,      // the Amazon app store (Android)
};

// The value name of `type`, spelled exactly as the enumerators ("AppStore", "GooglePlay",
// "Amazon"); these are the platform keys of the update rules. Any other number gives its
// decimal digits ("3", "-1"), as a value without a name is written, so it matches no platform
// key of the rules.
std::string PlatformTypeName(PlatformType type);
