// Copyright 2026 The Brenvik Authors.
#pragma once

#include <optional>
#include <string>

namespace brenvik::engine {

// The device's advertising identifier, as the platform's advertising-identifier provider gives
// it (on a phone: the store services' provider; a device without it has none).
//
// On this machine the identifier is a setting: the value given to SetAdvertisingId, else the
// environment variable BRENVIK_ADVERTISING_ID read at each query. No setting, or an empty one,
// means that the device has no identifier, as on a device without the provider.
//
// Each query asks anew; nothing is cached. Never throws. The identifier is returned as it is
// set: nothing is trimmed or filtered (an identifier of zeros is an identifier like any other).
// Main thread only.
//
//   std::optional<std::string> id = AdvertisingId::Query();   // nullopt: no identifier
class AdvertisingId {
 public:
  static constexpr const char* kEnvironmentVariable = "BRENVIK_ADVERTISING_ID";

  // The identifier, or nullopt when the device has none.
  static std::optional<std::string> Query() noexcept;

  // Sets the identifier for the rest of the process, in place of the environment variable;
  // nullopt says that the device has none.
  static void SetAdvertisingId(std::optional<std::string> id);
  // Forgets SetAdvertisingId: the environment variable decides again.
  static void ResetForTesting();
};

}  // namespace brenvik::engine
