// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/engine_log_bindings.h"

#include "platform/engine/log.h"

namespace brenvik::runtime {

// Registers one function per level under "Log". Each lambda captures its level by value because
// the loop's pairs are gone once registration returns, while the function may be called later.
void RegisterEngineLogBindings(Bindings& bindings) {
  using engine::LogLevel;
  for (const auto& entry :
       {std::pair{"Info", LogLevel::kInfo}, std::pair{"Warning", LogLevel::kWarning},
        std::pair{"Error", LogLevel::kError}}) {
    const LogLevel level = entry.second;
    bindings.Register("Log", entry.first, [level](const Arguments& args) -> Value {
      engine::Log::Write(level, args[0].AsString());
      return Value();
    });
  }
}

}  // namespace brenvik::runtime
