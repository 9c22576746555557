// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/compiler.h"

#include <new>
#include <string>

#include <lua.hpp>

#include "platform/runtime/errors.h"
#include "platform/runtime/vm_state.h"

namespace brenvik::runtime {
namespace {

constexpr std::size_t kCompilerMemoryLimit = std::size_t{256} << 20;

int AppendBytes(lua_State*, const void* data, std::size_t size, void* out) {
  try {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;  // lua_dump stops and answers the error
  }
}

}  // namespace

std::vector<std::uint8_t> CompileModuleSource(std::string_view source, std::string_view chunk_name,
                                              bool strip_debug_info) {
  // Compiling runs no module code, so no call time limit applies.
  std::shared_ptr<detail::VmState> vm =
      detail::VmState::Create(kCompilerMemoryLimit, detail::VmState::Clock::duration::max());
  if (vm == nullptr) throw CompileError("out of memory");
  std::vector<std::uint8_t> bytecode;
  std::string error;
  detail::CallStatus status = vm->Protect([&](lua_State* L) {
    // "@" marks a file-like name: messages show it as given, without quotes.
    const std::string name = "@" + std::string(chunk_name);
    // Mode "t": a chunk that is already bytecode is not source.
    if (luaL_loadbufferx(L, source.data(), source.size(), name.c_str(), "t") != LUA_OK) {
      error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "cannot compile";
      return;
    }
    if (lua_dump(L, &AppendBytes, &bytecode, strip_debug_info ? 1 : 0) != 0) {
      error = "out of memory while writing the bytecode";
    }
  });
  if (!status.IsOk()) throw CompileError(status.message);
  if (!error.empty()) throw CompileError(error);
  return bytecode;
}

}  // namespace brenvik::runtime
