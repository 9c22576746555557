// Copyright 2026 The Brenvik Authors.
#pragma once

#include <optional>
#include <string>

namespace brenvik::reflection {
class Type;
}

// The remote content base address. AddressableSystem::SetUpdateInfo writes BaseUrl once per
// start-up, before the content catalog system initialises; no code of the start-up layer reads
// it: the content catalog system takes the base of its remote load paths from it by name, as
// the public static field "BaseUrl" of the type "AddressableInfo" in the reflection registry.
//
// BaseUrl is none (null) until the first write; from the moment SetUpdateInfo calls its
// callback it is never none or empty. Main thread only.
class AddressableInfo {
 public:
  AddressableInfo() = default;

  static std::optional<std::string> BaseUrl;

 private:
  static const brenvik::reflection::Type& kReflectedType;  // declares "AddressableInfo"
};
