// Copyright 2026 The Brenvik Authors.
#include "core/consts.h"

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/engine/build_settings.h"

namespace {

// Resolves three store identifiers from build settings through one shared, mutex-guarded array of
// optional strings. Each public getter passes its index to a common reader, which fills the slot
// on demand and returns a reference into the array.
enum ConstIndex { kPackage, kAppleBundle, kAmazonId, kConstCount };

// Order must match ConstIndex, since one index picks both the setting name and the cache slot.
constexpr std::array<std::string_view, kConstCount> kSettingNames = {
    "Consts.BRENVIK_PACKAGE", "Consts.BRENVIK_APPLE_BUNDLE", "Consts.BRENVIK_AMAZON_ID"};

std::mutex& CacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// A value is never replaced once set (only dropped by ResetForTesting), so the references
// handed out stay valid.
std::array<std::optional<std::string>, kConstCount>& Cache() {
  static std::array<std::optional<std::string>, kConstCount> cache;
  return cache;
}

const std::string& Read(ConstIndex index) {
  std::lock_guard lock(CacheMutex());
  auto& slot = Cache()[index];
  // If Require throws, the slot stays empty and the guard still releases the mutex.
  if (!slot) slot = brenvik::engine::BuildSettings::Require(kSettingNames[index]);
  return *slot;
}

}  // namespace

const std::string& Consts::BRENVIK_PACKAGE() { return Read(kPackage); }
const std::string& Consts::BRENVIK_APPLE_BUNDLE() { return Read(kAppleBundle); }
const std::string& Consts::BRENVIK_AMAZON_ID() { return Read(kAmazonId); }

void Consts::ResetForTesting() {
  std::lock_guard lock(CacheMutex());
  for (auto& slot : Cache()) slot.reset();
}
