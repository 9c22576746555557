// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/bindings.h"

namespace brenvik::runtime {

namespace detail {
class VmState;
}  // namespace detail

class Runtime;

// A public static method of a module type: a function value of the type's table.
// Owned by its Type; valid as long as the Module.
class Method {
 public:
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;

  const std::string& Name() const { return name_; }           // "Main"
  const std::string& TypeName() const { return type_name_; }  // "HotFix.App"

  // Calls the method without arguments and discards what it returns. Returns when the method
  // returns. Throws ScriptError carrying the Lua message and traceback when it raises an error
  // (out of memory included, and the call time limit reached: "stopped: the call did not
  // return within N ms"); the module stays usable afterwards.
  void Invoke() const;

 private:
  friend class Module;
  Method(detail::VmState* vm, int ref, std::string type_name, std::string name)
      : vm_(vm), ref_(ref), type_name_(std::move(type_name)), name_(std::move(name)) {}

  detail::VmState* vm_;  // not owned; the module's state outlives its methods
  int ref_;              // registry reference to the function
  std::string type_name_;
  std::string name_;
};

// A type of a module: an entry of the table the chunk returned, keyed by its full name, whose
// value is a table of methods. Owned by its Module.
class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  const std::string& FullName() const { return full_name_; }

  // The public method `name`, or nullptr when the type has no function under that name (a
  // field holding another kind of value is no method).
  const Method* FindMethod(std::string_view name) const;

 private:
  friend class Module;
  explicit Type(std::string full_name) : full_name_(std::move(full_name)) {}

  std::string full_name_;
  std::map<std::string, std::unique_ptr<Method>, std::less<>> methods_;
};

// A loaded game module: its own Lua state (kept alive as long as the module) and the types its
// chunk returned. Types and methods are recorded once, when the chunk returns; later changes
// to the Lua tables do not change what FindType and FindMethod answer.
//
// Created by Runtime::LoadModule and owned by the Runtime. Main thread only.
class Module {
 public:
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& Name() const { return name_; }

  // The type with the full name `full_name` ("HotFix.App"), or nullptr when the module has
  // none. The pointer is valid as long as the module.
  const Type* FindType(std::string_view full_name) const;

  // Bytes the module's Lua state holds now, and the most it may hold.
  std::size_t MemoryInUse() const;
  std::size_t MemoryLimit() const;

 private:
  friend class Runtime;
  Module(std::string name, std::shared_ptr<detail::VmState> vm);

  // What bounds a module's state.
  struct Limits {
    std::size_t memory;
    std::chrono::steady_clock::duration call_time;
    std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
  };

  // Loads `bytecode` (a precompiled Lua 5.4 chunk) in a fresh sandboxed state bounded by
  // `limits`, with `bindings` installed, and runs it. Throws ModuleLoadError.
  static std::unique_ptr<Module> Load(std::span<const std::uint8_t> bytecode,
                                      const std::string& name, const Limits& limits,
                                      const Bindings::Snapshot& bindings);

  std::string name_;
  std::shared_ptr<detail::VmState> vm_;
  std::map<std::string, std::unique_ptr<Type>, std::less<>> types_;
};

}  // namespace brenvik::runtime
