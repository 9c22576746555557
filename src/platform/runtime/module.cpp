// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/module.h"

#include <lua.hpp>

#include "platform/runtime/errors.h"
#include "platform/runtime/vm_state.h"

namespace brenvik::runtime {

using Reason = ModuleLoadError::Reason;

// Loads a chunk into its own Lua state, indexes the functions it returns and calls them later.
// Load pins each function in the Lua registry and gives the reference to a Method; Invoke pushes
// the function back by that reference, so later changes to the script's tables do not affect it.
// The Lua calls run inside VmState::Protect, and a failed status becomes a C++ exception only
// after Protect has returned.
void Method::Invoke() const {
  // Held for the call: the method may unload its own module through a binding.
  std::shared_ptr<detail::VmState> vm = vm_->shared_from_this();
  detail::CallStatus status = vm->Protect([this](lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
    lua_call(L, 0, 0);
  });
  if (!status.IsOk()) {
    throw ScriptError(std::move(status.message), std::move(status.traceback),
                      status.IsOutOfMemory());
  }
}

const Method* Type::FindMethod(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : it->second.get();
}

Module::Module(std::string name, std::shared_ptr<detail::VmState> vm)
    : name_(std::move(name)), vm_(std::move(vm)) {}

// Members are destroyed in reverse order, so types_, whose methods hold raw state pointers, goes
// before this module's share of vm_.
Module::~Module() = default;

const Type* Module::FindType(std::string_view full_name) const {
  vm_->AssertOwnerThread();
  auto it = types_.find(full_name);
  return it == types_.end() ? nullptr : it->second.get();
}

std::size_t Module::MemoryInUse() const { return vm_->MemoryInUse(); }

std::size_t Module::MemoryLimit() const { return vm_->MemoryLimit(); }

std::unique_ptr<Module> Module::Load(std::span<const std::uint8_t> bytecode,
                                     const std::string& name, const Limits& limits,
                                     const Bindings::Snapshot& bindings) {
  // A precompiled chunk starts with ESC "Lua"; anything else (source text above all) is
  // refused before a state is even made.
  if (bytecode.empty() || bytecode[0] != static_cast<std::uint8_t>(LUA_SIGNATURE[0])) {
    throw ModuleLoadError(Reason::kNotBytecode, name,
                          "the bytes are not Lua bytecode; text chunks are not loaded");
  }
  std::shared_ptr<detail::VmState> vm =
      detail::VmState::Create(limits.memory, limits.call_time, limits.now);
  if (vm == nullptr) {
    throw ModuleLoadError(Reason::kOutOfMemory, name, "the memory limit is too small for a state");
  }
  detail::CallStatus setup = vm->Protect([&](lua_State* L) {
    detail::VmState::OpenSandbox(L);
    vm->InstallBindings(L, bindings);
  });
  if (!setup.IsOk()) {
    throw ModuleLoadError(setup.IsOutOfMemory() ? Reason::kOutOfMemory : Reason::kChunkFailed, name,
                          setup.message);
  }

  std::unique_ptr<Module> module(new Module(name, vm));
  int load_code = LUA_OK;
  std::string load_message;
  std::string returned_kind;
  detail::CallStatus run = vm->Protect([&](lua_State* L) {
    const std::string chunk_name = "=" + name;
    load_code = luaL_loadbufferx(L, reinterpret_cast<const char*>(bytecode.data()), bytecode.size(),
                                 chunk_name.c_str(), "b");
    if (load_code != LUA_OK) {
      load_message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "bad bytecode";
      return;
    }
    lua_call(L, 0, 1);
    if (lua_type(L, -1) != LUA_TTABLE) {
      returned_kind = luaL_typename(L, -1);
      return;
    }
    const int types = lua_gettop(L);
    // Raw traversal: no metamethod of the module runs here.
    lua_pushnil(L);
    while (lua_next(L, types) != 0) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TTABLE) {
        std::string type_name = lua_tostring(L, -2);
        auto type = std::unique_ptr<Type>(new Type(type_name));
        const int methods = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, methods) != 0) {
          if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION) {
            std::string method_name = lua_tostring(L, -2);
            lua_pushvalue(L, -1);
            const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
            type->methods_.emplace(method_name, std::unique_ptr<Method>(new Method(
                                                    vm.get(), ref, type_name, method_name)));
          }
          lua_pop(L, 1);
        }
        module->types_.emplace(std::move(type_name), std::move(type));
      }
      lua_pop(L, 1);
    }
  });
  if (load_code == LUA_ERRMEM || run.IsOutOfMemory()) {
    throw ModuleLoadError(Reason::kOutOfMemory, name,
                          load_code == LUA_ERRMEM ? load_message : run.message);
  }
  if (load_code != LUA_OK) throw ModuleLoadError(Reason::kBadBytecode, name, load_message);
  if (!run.IsOk()) {
    throw ModuleLoadError(Reason::kChunkFailed, name, std::move(run.message),
                          std::move(run.traceback));
  }
  if (!returned_kind.empty()) {
    throw ModuleLoadError(Reason::kNotATable, name,
                          "the chunk returned a " + returned_kind + " value, not a table");
  }
  return module;
}

}  // namespace brenvik::runtime
