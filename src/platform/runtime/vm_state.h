// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to src/platform/runtime: one Lua state and the single door through which the
// runtime's code enters it. Other folders include runtime.h and its public headers instead.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/runtime/bindings.h"
#include "platform/runtime/value.h"

struct lua_State;
struct lua_Debug;

namespace brenvik::runtime::detail {

// Outcome of a protected call into the state.
struct CallStatus {
  int code = 0;           // LUA_OK, LUA_ERRRUN, LUA_ERRMEM, LUA_ERRERR, ...
  std::string message;    // the error object as text
  std::string traceback;  // "stack traceback:\n..." for run-time errors, else empty

  bool IsOk() const { return code == 0; }
  bool IsOutOfMemory() const;
};

// A registry reference to a Lua function held by one or more Callback copies.
struct CallbackRef {
  CallbackRef(std::weak_ptr<VmState> vm, int ref) : vm(std::move(vm)), ref(ref) {}
  ~CallbackRef();
  CallbackRef(const CallbackRef&) = delete;
  CallbackRef& operator=(const CallbackRef&) = delete;

  std::weak_ptr<VmState> vm;  // weak: a callback never keeps its module alive
  int ref;
};

// One lua_State with a bounded allocator and a bounded time per call. Lives as long as the
// Module that owns it (callbacks hold it weakly); closing it runs the module's finalisers.
//
// Every entry into Lua goes through Protect, which runs the body under lua_pcall with a
// traceback handler: no Lua error, allocation failure included, reaches the panic handler, and
// no C++ exception leaves the body into Lua's frames (the body's std::exception becomes a Lua
// error). Lua is linked in its C++ build, so a Lua error unwinds C++ frames with their
// destructors; destructors here never enter Lua themselves (see QueueUnref).
//
// Time: the outermost Protect sets a deadline of `call_time_limit` from its start (a Protect
// nested in it, a callback run by a binding, shares it). An instruction-count hook checks it
// and, once it has passed, raises a run-time error at every instruction, so no pcall in the
// module can catch it and carry on. Closing the state runs the finalisers under one more such
// deadline. Lua runs finalisers with hooks off, so the sandbox's setmetatable hands each
// finaliser to a coroutine, where the hook runs (see OpenSandbox).
//
// Main thread only: the owner thread is checked in debug builds.
class VmState : public std::enable_shared_from_this<VmState> {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunction = std::function<Clock::time_point()>;

  // A fresh state whose allocations never exceed `memory_limit` bytes in total and whose calls
  // are stopped after `call_time_limit`, read on `now` (the steady clock when empty); nullptr
  // when even the empty state does not fit.
  static std::shared_ptr<VmState> Create(std::size_t memory_limit, Clock::duration call_time_limit,
                                         NowFunction now = {});
  ~VmState();
  VmState(const VmState&) = delete;
  VmState& operator=(const VmState&) = delete;

  // Runs body(L) protected on the main Lua thread. The stack is left as it was found.
  template <typename Body>
  CallStatus Protect(Body&& body) {
    using Fn = std::remove_reference_t<Body>;
    return ProtectImpl([](void* fn, lua_State* L) { (*static_cast<Fn*>(fn))(L); },
                       const_cast<void*>(static_cast<const void*>(&body)));
  }

  // Sets up a module environment: base (without dofile, loadfile, load), string, table, math,
  // utf8, coroutine, and os with only clock, date and time. Its setmetatable behaves as the
  // base library's, but an object whose metatable has a __gc field is finalised through a
  // proxy that runs the field's current value in a coroutine. Run inside Protect.
  static void OpenSandbox(lua_State* L);
  // Installs `bindings` as global tables of C functions; the state keeps the functions alive.
  // Run inside Protect.
  void InstallBindings(lua_State* L, const Bindings::Snapshot& bindings);

  // One argument list on its way from Lua to a binding.
  struct Conversion {
    const char* binding;  // "Log.Info", for messages
    int argument;         // 1-based, for messages
    // Bytes the converted values may still take. A list can name one big string or sub-list
    // many times, and its copy in C++ is not bounded by the module's allocator.
    std::size_t budget;
  };

  // Conversions; both raise a Lua error on a value they cannot convert. Run inside Lua.
  // ToValue charges every value it makes (and every string byte) against the budget.
  Value ToValue(lua_State* L, int index, int depth, Conversion* conversion);
  void PushValue(lua_State* L, const Value& value, int depth);

  // Called by ~CallbackRef: the reference is dropped at the next protected call, so that a
  // destructor (maybe running while a Lua error unwinds) never enters Lua.
  void QueueUnref(int ref) noexcept;

  std::size_t MemoryInUse() const { return used_; }
  std::size_t MemoryLimit() const { return limit_; }
  Clock::duration CallTimeLimit() const { return call_time_limit_; }
  // Whether the deadline of the call running in `L`'s state has passed (no more module code
  // may run).
  static bool TimedOut(lua_State* L) { return From(L)->timed_out_; }
  void AssertOwnerThread() const;

 private:
  struct BindingSlot {
    std::string qualified_name;  // "Log.Info", for error messages
    std::shared_ptr<const Bindings::Function> function;
  };

  VmState(std::size_t memory_limit, Clock::duration call_time_limit, NowFunction now);

  CallStatus ProtectImpl(void (*thunk)(void*, lua_State*), void* body);
  // Starts a deadline of call_time_limit_ from now, and ends it.
  void StartDeadline();
  void EndDeadline();
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }
  void FlushUnrefs(lua_State* L);
  Callback MakeCallback(lua_State* L, int index);

  static void* Allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size);
  static int MessageHandler(lua_State* L);
  static int ProtectedEntry(lua_State* L);
  static int BindingEntry(lua_State* L);
  static int Panic(lua_State* L);
  static void CountHook(lua_State* L, lua_Debug* ar);
  static VmState* From(lua_State* L);

  lua_State* main_ = nullptr;  // owned; closed in the destructor
  std::size_t limit_;
  std::size_t used_ = 0;
  std::thread::id owner_;
  Clock::duration call_time_limit_;
  NowFunction now_;  // empty: the steady clock
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timed_out_ = false;  // the running deadline has passed
  int depth_ = 0;           // Protect calls running, nested ones included
  // Where the message handler of the innermost running Protect stores its traceback.
  std::string* current_traceback_ = nullptr;
  std::vector<int> pending_unrefs_;
  std::vector<std::unique_ptr<BindingSlot>> bindings_;  // stable addresses: Lua holds them
};

}  // namespace brenvik::runtime::detail
