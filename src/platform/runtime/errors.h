// Copyright 2026 The Brenvik Authors.
#pragma once

#include <stdexcept>
#include <string>

namespace brenvik::runtime {

// Base of every exception the runtime throws.
class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A Lua error raised by a call into a module (a method, a callback): the Lua message ("app.lua:3:
// boom") and the traceback at the point of the error ("stack traceback:\n\t..."). what() holds
// both, message first. A memory error carries no traceback: the limit leaves no room to build one.
class ScriptError : public RuntimeError {
 public:
  ScriptError(std::string lua_message, std::string traceback, bool out_of_memory = false);

  const std::string& LuaMessage() const { return lua_message_; }
  const std::string& Traceback() const { return traceback_; }
  bool IsOutOfMemory() const { return out_of_memory_; }

 private:
  std::string lua_message_;
  std::string traceback_;
  bool out_of_memory_;
};

// A module that could not be loaded. The reason numbers are stable.
class ModuleLoadError : public RuntimeError {
 public:
  enum class Reason : int {
    kNotBytecode = 1,  // the bytes are not a precompiled chunk (text is refused)
    kBadBytecode = 2,  // a precompiled chunk this VM refuses (truncated, other version, ...)
    kChunkFailed = 3,  // running the chunk raised an error
    kNotATable = 4,    // the chunk returned something other than a table of types
    kOutOfMemory = 5,  // the module's memory limit was reached while loading
  };

  ModuleLoadError(Reason reason, const std::string& module_name, std::string lua_message,
                  std::string traceback = {});

  Reason GetReason() const { return reason_; }
  const std::string& LuaMessage() const { return lua_message_; }
  const std::string& Traceback() const { return traceback_; }

 private:
  Reason reason_;
  std::string lua_message_;
  std::string traceback_;
};

// Lua source that does not compile; what() is the compiler's message ("app.lua:4: 'end'
// expected near <eof>").
class CompileError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Thrown by a binding (or by the typed reads of `Value`) to refuse its arguments; the module
// sees it as a Lua error "<Table>.<Name>: <what()>".
class BindingError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

}  // namespace brenvik::runtime
