// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/value.h"

namespace brenvik::runtime {

// The functions that C++ offers to game modules, as named tables of named functions: after
// `Register("Log", "Info", fn)` a module loaded later calls `Log.Info("text")`, which runs `fn`
// on the main thread with the converted arguments and hands its result back to Lua.
//
// A module sees the bindings as they were when it was loaded: registering, replacing or
// clearing afterwards changes only modules loaded later. The runtime keeps a function alive as
// long as any module that saw it.
//
// A function refuses its arguments by throwing (BindingError, or any std::exception); the
// module gets a Lua error "Log.Info: <what()>", which it may catch with pcall.
//
//   runtime.GetBindings().Register("Platform", "GetName", [](const Arguments&) -> Value {
//     return "Android";
//   });
//
// Main thread only; not thread-safe.
class Bindings {
 public:
  using Function = std::function<Value(const Arguments& args)>;
  // Table name -> function name -> function.
  using Snapshot =
      std::map<std::string, std::map<std::string, std::shared_ptr<const Function>>, std::less<>>;

  Bindings() = default;
  Bindings(const Bindings&) = delete;
  Bindings& operator=(const Bindings&) = delete;

  // Adds `table`.`name`, or replaces the function registered under it. Answers false, logs an
  // error naming both, and changes nothing when either name is not a Lua identifier (letters,
  // digits and '_', not starting with a digit, not a keyword), when `table` is a global of the
  // module environment or a library kept out of it ("string", "print", "io", "require", ...),
  // or when `fn` is empty.
  bool Register(std::string_view table, std::string_view name, Function fn);

  bool Contains(std::string_view table, std::string_view name) const;
  // Removes every binding (for modules loaded later).
  void Clear() { tables_.clear(); }

  // What a module being loaded installs.
  const Snapshot& GetSnapshot() const { return tables_; }

 private:
  Snapshot tables_;
};

// True when `name` is one of the names a binding table may not take: the globals of a module's
// environment and the standard libraries kept out of it.
bool IsReservedGlobalName(std::string_view name);

}  // namespace brenvik::runtime
