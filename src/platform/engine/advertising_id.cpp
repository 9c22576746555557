// Copyright 2026 The Brenvik Authors.
#include "platform/engine/advertising_id.h"

#include <cstdlib>
#include <utility>

namespace brenvik::engine {
namespace {

// Answers identifier queries from one process-wide setting, with the environment variable as
// fallback; `overridden` is kept apart from `id` so that an explicit nullopt means no identifier
// instead of a return to the variable.
struct Setting {
  bool overridden = false;
  std::optional<std::string> id;
};

Setting& TheSetting() {
  static Setting setting;
  return setting;
}

}  // namespace

std::optional<std::string> AdvertisingId::Query() noexcept {
  try {
    const Setting& setting = TheSetting();
    std::optional<std::string> id;
    if (setting.overridden) {
      id = setting.id;
    } else if (const char* value = std::getenv(kEnvironmentVariable); value != nullptr) {
      id = std::string(value);
    }
    // Applies to both sources, so an override of empty text also hides a variable that is set.
    if (id && id->empty()) return std::nullopt;
    return id;
  } catch (...) {
    return std::nullopt;  // out of memory while copying: no identifier
  }
}

void AdvertisingId::SetAdvertisingId(std::optional<std::string> id) {
  Setting& setting = TheSetting();
  setting.overridden = true;
  setting.id = std::move(id);
}

void AdvertisingId::ResetForTesting() { TheSetting() = Setting{}; }

}  // namespace brenvik::engine
