// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/errors.h"

#include <fmt/format.h>

namespace brenvik::runtime {
namespace {

// Builds the what() text for the two exceptions that carry a Lua message and a traceback, which
// also keep both parts separately for their getters. With an empty traceback the message stands
// alone, without a trailing newline.
std::string JoinMessage(const std::string& message, const std::string& traceback) {
  return traceback.empty() ? message : message + "\n" + traceback;
}

std::string_view ReasonText(ModuleLoadError::Reason reason) {
  switch (reason) {
    case ModuleLoadError::Reason::kNotBytecode:
      return "not a precompiled chunk";
    case ModuleLoadError::Reason::kBadBytecode:
      return "bad precompiled chunk";
    case ModuleLoadError::Reason::kChunkFailed:
      return "error while running the chunk";
    case ModuleLoadError::Reason::kNotATable:
      return "the chunk did not return a table of types";
    case ModuleLoadError::Reason::kOutOfMemory:
      return "out of memory";
  }
  // Reached only when a number outside the enumerators was cast to Reason.
  return "unknown reason";
}

}  // namespace

// The base is initialized before the members, so JoinMessage reads both strings before they are
// moved from.
ScriptError::ScriptError(std::string lua_message, std::string traceback, bool out_of_memory)
    : RuntimeError(JoinMessage(lua_message, traceback)),
      lua_message_(std::move(lua_message)),
      traceback_(std::move(traceback)),
      out_of_memory_(out_of_memory) {}

// For module "app" and kBadBytecode the text begins "cannot load module 'app': bad precompiled
// chunk: ", then comes the Lua message.
ModuleLoadError::ModuleLoadError(Reason reason, const std::string& module_name,
                                 std::string lua_message, std::string traceback)
    : RuntimeError(JoinMessage(fmt::format("cannot load module '{}': {}: {}", module_name,
                                           ReasonText(reason), lua_message),
                               traceback)),
      reason_(reason),
      lua_message_(std::move(lua_message)),
      traceback_(std::move(traceback)) {}

}  // namespace brenvik::runtime
