// Copyright 2026 The Brenvik Authors.
#include "core/platform_type.h"

// Turns a store value into text: named values return inside the switch, and unnamed numbers fall
// past it to std::to_string.
std::string PlatformTypeName(PlatformType type) {
  switch (type) {
    case PlatformType::AppStore:
      return "AppStore";
    case PlatformType::GooglePlay:
      return "GooglePlay";
    case PlatformType::Amazon:
      return "Amazon";
  }
  return std::to_string(static_cast<std::int32_t>(type));
}
