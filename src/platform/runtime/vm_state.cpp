// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/vm_state.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <lua.hpp>

#include "platform/engine/log.h"
#include "platform/runtime/errors.h"

namespace brenvik::runtime::detail {
namespace {

// Restores the traceback slot of the enclosing Protect and the stack top, also when a C++
// exception leaves ProtectImpl.
class ProtectScope {
 public:
  ProtectScope(lua_State* L, std::string** slot, std::string* mine)
      : L_(L), slot_(slot), saved_(*slot), top_(lua_gettop(L)) {
    *slot_ = mine;
  }
  ~ProtectScope() {
    lua_settop(L_, top_);
    *slot_ = saved_;
  }
  ProtectScope(const ProtectScope&) = delete;
  ProtectScope& operator=(const ProtectScope&) = delete;
  int Top() const { return top_; }

 private:
  lua_State* L_;
  std::string** slot_;
  std::string* saved_;
  int top_;
};

struct PendingCall {
  void (*thunk)(void*, lua_State*);
  void* body;
};

// How many instructions run between two looks at the clock: rare enough to cost nothing
// measurable, often enough to stop a loop within microseconds of its deadline.
constexpr int kInstructionsPerCheck = 10000;

// Registry keys (by address) of the finaliser proxies.
constexpr char kProxiesKey[] = "proxies";                 // weak-keyed table: object -> its proxy
constexpr char kProxyMetatableKey[] = "proxy metatable";  // {__gc = RunFinalizer}

// The finaliser of a proxy: runs the current __gc of its object, as Lua would have. Lua calls
// finalisers with its hooks off, so the object's own __gc runs in a fresh coroutine, which
// takes the calling thread's hook and has hooks on: a finaliser that never returns is stopped
// like any other call. An error goes where a finaliser's error goes (a warning, off by
// default); a finaliser that yields is simply left.
int RunFinalizer(lua_State* L) {
  lua_rawgeti(L, 1, 1);  // 2: the object
  lua_rawgetp(L, LUA_REGISTRYINDEX, kProxiesKey);
  lua_pushvalue(L, 2);
  lua_pushnil(L);
  lua_rawset(L, -3);  // a later setmetatable may mark the object again, as in Lua
  if (lua_getmetatable(L, 2) == 0) return 0;
  lua_pushliteral(L, "__gc");
  if (lua_rawget(L, -2) == LUA_TNIL) return 0;
  lua_State* co = lua_newthread(L);
  lua_pushvalue(L, -2);
  lua_pushvalue(L, 2);
  lua_xmove(L, co, 2);
  int results = 0;
  const int status = lua_resume(co, L, 1, &results);
  if (status == LUA_OK || status == LUA_YIELD) return 0;
  lua_xmove(co, L, 1);
  return lua_error(L);
}

// The base library's setmetatable, except that an object is never marked for finalisation
// itself: when the metatable has a __gc field, a proxy is marked instead, which the object
// alone keeps alive (an ephemeron entry), so it is finalised when the object would have been.
// The field is hidden from lua_setmetatable for the moment of the call and put back, so the
// module sees its metatable unchanged.
int SetMetatable(lua_State* L) {
  const int kind = lua_type(L, 2);
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_argexpected(L, kind == LUA_TNIL || kind == LUA_TTABLE, 2, "nil or table");
  if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
    return luaL_error(L, "cannot change a protected metatable");
  }
  lua_settop(L, 2);
  bool finalised = false;
  if (kind == LUA_TTABLE) {
    lua_pushliteral(L, "__gc");
    finalised = lua_rawget(L, 2) != LUA_TNIL;  // 3: the finaliser
  }
  if (finalised) {
    // Everything that allocates comes first: a memory error here leaves the object as it was.
    lua_rawgetp(L, LUA_REGISTRYINDEX, kProxiesKey);  // 4
    lua_pushvalue(L, 1);
    if (lua_rawget(L, 4) == LUA_TNIL) {
      lua_createtable(L, 1, 0);  // 6: the proxy
      lua_pushvalue(L, 1);
      lua_rawseti(L, 6, 1);
      lua_rawgetp(L, LUA_REGISTRYINDEX, kProxyMetatableKey);
      lua_setmetatable(L, 6);
      lua_pushvalue(L, 1);
      lua_pushvalue(L, 6);
      lua_rawset(L, 4);
    }
    lua_pushliteral(L, "__gc");
    lua_pushnil(L);
    lua_rawset(L, 2);
  }
  lua_pushvalue(L, 2);
  lua_setmetatable(L, 1);
  if (finalised) {
    lua_pushliteral(L, "__gc");
    lua_pushvalue(L, 3);
    lua_rawset(L, 2);
  }
  lua_settop(L, 1);
  return 1;
}

// The base library's xpcall, except that the module's message handler is not called for an
// error raised past the deadline: that error is raised from the count hook, where Lua has its
// hooks off, so a handler that looped could not be stopped. Upvalue 1: the base xpcall.
int FinishXpcall(lua_State* L, int /*status*/, lua_KContext /*context*/) { return lua_gettop(L); }

int Xpcall(lua_State* L) {
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushvalue(L, 2);
  lua_pushcclosure(
      L,
      [](lua_State* H) -> int {
        if (VmState::TimedOut(H)) return 1;  // the error as it is
        lua_pushvalue(H, lua_upvalueindex(1));
        lua_insert(H, 1);
        lua_call(H, lua_gettop(H) - 1, 1);
        return 1;
      },
      1);
  lua_replace(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_callk(L, lua_gettop(L) - 1, LUA_MULTRET, 0, &FinishXpcall);
  return FinishXpcall(L, LUA_OK, 0);
}

// Raises "Log.Info: bad argument #1: <what>".
void Refuse(lua_State* L, const VmState::Conversion& conversion, const char* what) {
  luaL_error(L, "%s: bad argument #%d: %s", conversion.binding, conversion.argument, what);
}

// Charges one converted value against the budget of a conversion; raises when it is spent.
void Charge(lua_State* L, VmState::Conversion* conversion, std::size_t bytes) {
  if (bytes > conversion->budget) Refuse(L, *conversion, "value too large to pass to C++");
  conversion->budget -= bytes;
}

}  // namespace

bool CallStatus::IsOutOfMemory() const { return code == LUA_ERRMEM; }

CallbackRef::~CallbackRef() {
  if (auto state = vm.lock()) state->QueueUnref(ref);
}

VmState::VmState(std::size_t memory_limit, Clock::duration call_time_limit, NowFunction now)
    : limit_(memory_limit),
      owner_(std::this_thread::get_id()),
      call_time_limit_(call_time_limit),
      now_(std::move(now)) {}

std::shared_ptr<VmState> VmState::Create(std::size_t memory_limit, Clock::duration call_time_limit,
                                         NowFunction now) {
  std::shared_ptr<VmState> vm(new VmState(memory_limit, call_time_limit, std::move(now)));
  vm->main_ = lua_newstate(&VmState::Allocate, vm.get());
  if (vm->main_ == nullptr) return nullptr;
  lua_atpanic(vm->main_, &VmState::Panic);
  // Threads created later copy this and the hook, so the message handler, the bindings and
  // the deadline find the VmState from any coroutine.
  *static_cast<VmState**>(lua_getextraspace(vm->main_)) = vm.get();
  lua_sethook(vm->main_, &VmState::CountHook, LUA_MASKCOUNT, kInstructionsPerCheck);
  return vm;
}

VmState::~VmState() {
  // Close before the members go: finalisers may still call bindings. They run under a
  // deadline of their own.
  if (main_ == nullptr) return;
  StartDeadline();
  lua_close(main_);
  if (timed_out_) {
    engine::Log::Error(
        "Lua: the module's finalisers were stopped: they did not finish within " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(call_time_limit_).count()) +
        " ms");
  }
}

void VmState::StartDeadline() {
  const Clock::time_point now = Now();
  deadline_ = call_time_limit_ >= Clock::time_point::max() - now ? Clock::time_point::max()
                                                                 : now + call_time_limit_;
  timed_out_ = false;
}

void VmState::EndDeadline() {
  deadline_ = Clock::time_point::max();
  timed_out_ = false;
  // The main thread may have been set to stop at every instruction.
  lua_sethook(main_, &VmState::CountHook, LUA_MASKCOUNT, kInstructionsPerCheck);
}

void VmState::CountHook(lua_State* L, lua_Debug* /*ar*/) {
  VmState* vm = From(L);
  if (!vm->timed_out_ && vm->Now() < vm->deadline_) {
    // A coroutine left stopping at every instruction by an earlier call gets its pace back.
    if (lua_gethookcount(L) != kInstructionsPerCheck) {
      lua_sethook(L, &VmState::CountHook, LUA_MASKCOUNT, kInstructionsPerCheck);
    }
    return;
  }
  vm->timed_out_ = true;
  // From now on every instruction of this thread and of the main one raises again, so that a
  // pcall in the module that catches the error cannot carry on; threads made from here on
  // copy the setting.
  lua_sethook(L, &VmState::CountHook, LUA_MASKCOUNT, 1);
  if (L != vm->main_) lua_sethook(vm->main_, &VmState::CountHook, LUA_MASKCOUNT, 1);
  luaL_where(L, 0);
  lua_pushfstring(
      L, "%sstopped: the call did not return within %I ms", lua_tostring(L, -1),
      static_cast<lua_Integer>(
          std::chrono::duration_cast<std::chrono::milliseconds>(vm->call_time_limit_).count()));
  lua_error(L);
}

void VmState::AssertOwnerThread() const {
  assert(std::this_thread::get_id() == owner_ && "the code-module runtime is main-thread only");
}

VmState* VmState::From(lua_State* L) { return *static_cast<VmState**>(lua_getextraspace(L)); }

void* VmState::Allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
  auto* vm = static_cast<VmState*>(ud);
  // For a new block Lua passes the object's type in old_size.
  const std::size_t old_bytes = ptr != nullptr ? old_size : 0;
  if (new_size == 0) {
    std::free(ptr);
    vm->used_ -= old_bytes;
    return nullptr;
  }
  if (new_size > old_bytes && new_size - old_bytes > vm->limit_ - std::min(vm->used_, vm->limit_)) {
    return nullptr;  // Lua collects garbage and retries once, then raises a memory error
  }
  void* block = std::realloc(ptr, new_size);
  if (block == nullptr) {
    if (new_size > old_bytes) return nullptr;
    block = ptr;  // Lua requires that shrinking never fails; the old block still serves
  }
  vm->used_ = vm->used_ - old_bytes + new_size;
  return block;
}

int VmState::Panic(lua_State* L) {
  // Unreachable while every entry goes through Protect; abort() follows.
  const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
  engine::Log::Error(std::string("Lua panic: ") + message);
  return 0;
}

int VmState::MessageHandler(lua_State* L) {
  VmState* vm = From(L);
  // As lua.c does: a non-text error object gets its __tostring or a note of its type. Past the
  // deadline no more module code runs, __tostring included.
  if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) {
    if (!vm->timed_out_ && luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      lua_replace(L, 1);
    } else {
      lua_settop(L, 1);
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
      lua_replace(L, 1);
    }
  }
  lua_settop(L, 1);
  if (lua_type(L, 1) == LUA_TNUMBER) lua_tostring(L, 1);  // converts in place
  luaL_traceback(L, L, nullptr, 1);
  if (vm->current_traceback_ != nullptr) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    try {
      vm->current_traceback_->assign(text, length);
    } catch (const std::bad_alloc&) {
      vm->current_traceback_->clear();
    }
  }
  lua_settop(L, 1);
  return 1;
}

int VmState::ProtectedEntry(lua_State* L) {
  auto* call = static_cast<PendingCall*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  bool failed = false;
  try {
    From(L)->FlushUnrefs(L);
    call->thunk(call->body, L);
  } catch (const std::exception& e) {
    // Lua's own errors are not std::exceptions and pass through untouched.
    lua_pushstring(L, e.what());
    failed = true;
  }
  if (failed) return lua_error(L);
  return 0;
}

CallStatus VmState::ProtectImpl(void (*thunk)(void*, lua_State*), void* body) {
  AssertOwnerThread();
  // The outermost call holds the deadline; a nested one (a callback run by a binding) is part
  // of it. Ended also when a C++ exception leaves.
  struct DeadlineScope {
    explicit DeadlineScope(VmState* vm) : vm(vm) {
      if (vm->depth_++ == 0) vm->StartDeadline();
    }
    ~DeadlineScope() {
      if (--vm->depth_ == 0) vm->EndDeadline();
    }
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;
    VmState* vm;
  } deadline(this);
  std::string traceback;
  ProtectScope scope(main_, &current_traceback_, &traceback);
  lua_pushcfunction(main_, &VmState::MessageHandler);
  lua_pushcfunction(main_, &VmState::ProtectedEntry);
  PendingCall call{thunk, body};
  lua_pushlightuserdata(main_, &call);
  CallStatus status;
  status.code = lua_pcall(main_, 1, 0, scope.Top() + 1);
  if (status.code != LUA_OK) {
    if (lua_type(main_, -1) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* text = lua_tolstring(main_, -1, &length);
      status.message.assign(text, length);
    } else {
      status.message = "(error object is not a string)";
    }
    // Only a run-time error went through the handler of this call; for the others the slot
    // is empty or stale.
    if (status.code == LUA_ERRRUN) status.traceback = std::move(traceback);
  }
  return status;
}

void VmState::QueueUnref(int ref) noexcept {
  try {
    pending_unrefs_.push_back(ref);
  } catch (const std::bad_alloc&) {
    // The reference leaks until the state closes; harmless.
  }
}

void VmState::FlushUnrefs(lua_State* L) {
  while (!pending_unrefs_.empty()) {
    const int ref = pending_unrefs_.back();
    pending_unrefs_.pop_back();
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
  }
}

void VmState::OpenSandbox(lua_State* L) {
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  lua_pop(L, 1);
  lua_createtable(L, 0, 0);
  lua_createtable(L, 0, 1);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, kProxiesKey);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, &RunFinalizer);
  lua_setfield(L, -2, "__gc");
  lua_rawsetp(L, LUA_REGISTRYINDEX, kProxyMetatableKey);
  lua_pushcfunction(L, &SetMetatable);
  lua_setglobal(L, "setmetatable");
  lua_getglobal(L, "xpcall");
  lua_pushcclosure(L, &Xpcall, 1);
  lua_setglobal(L, "xpcall");
  // No code from files or from text at run time: the module is the only code that runs.
  for (const char* name : {"dofile", "loadfile", "load"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  const std::pair<const char*, lua_CFunction> libraries[] = {{LUA_STRLIBNAME, luaopen_string},
                                                             {LUA_TABLIBNAME, luaopen_table},
                                                             {LUA_MATHLIBNAME, luaopen_math},
                                                             {LUA_UTF8LIBNAME, luaopen_utf8},
                                                             {LUA_COLIBNAME, luaopen_coroutine}};
  for (const auto& [name, open] : libraries) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
  }
  // os keeps its clock and calendar functions only: nothing that runs commands, touches files
  // or the environment, or exits.
  lua_pushcfunction(L, luaopen_os);
  lua_call(L, 0, 1);
  lua_createtable(L, 0, 3);
  for (const char* name : {"clock", "date", "time"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "os");
  lua_pop(L, 1);
}

void VmState::InstallBindings(lua_State* L, const Bindings::Snapshot& bindings) {
  for (const auto& [table, functions] : bindings) {
    lua_createtable(L, 0, static_cast<int>(functions.size()));
    for (const auto& [name, function] : functions) {
      auto slot = std::make_unique<BindingSlot>();
      slot->qualified_name = table + "." + name;
      slot->function = function;
      lua_pushlightuserdata(L, slot.get());
      bindings_.push_back(std::move(slot));
      lua_pushcclosure(L, &VmState::BindingEntry, 1);
      lua_setfield(L, -2, name.c_str());
    }
    lua_setglobal(L, table.c_str());
  }
}

int VmState::BindingEntry(lua_State* L) {
  VmState* vm = From(L);
  const auto* slot = static_cast<const BindingSlot*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string error;
  bool failed = false;
  try {
    const int count = lua_gettop(L);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    Conversion conversion{slot->qualified_name.c_str(), 0, vm->limit_};
    for (int i = 1; i <= count; ++i) {
      conversion.argument = i;
      values.push_back(vm->ToValue(L, i, 0, &conversion));
    }
    Value result;
    try {
      result = (*slot->function)(Arguments(std::move(values)));
    } catch (const std::exception& e) {
      failed = true;
      error = e.what();
    } catch (...) {
      // The function is plain C++ (it has no Lua API), so this is never a Lua error.
      failed = true;
      error = "unknown C++ exception";
    }
    if (!failed) {
      vm->PushValue(L, result, 0);
      return 1;
    }
  } catch (const std::exception& e) {
    // Conversion ran out of C++ memory; Lua's own errors pass through untouched.
    failed = true;
    error = e.what();
  }
  return luaL_error(L, "%s: %s", slot->qualified_name.c_str(), error.c_str());
}

Callback VmState::MakeCallback(lua_State* L, int index) {
  lua_pushvalue(L, index);
  const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  // If this allocation fails the reference leaks until the state closes; harmless.
  return Callback(std::make_shared<const CallbackRef>(weak_from_this(), ref));
}

Value VmState::ToValue(lua_State* L, int index, int depth, Conversion* conversion) {
  index = lua_absindex(L, index);
  Charge(L, conversion, sizeof(Value));
  switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
      return Value();
    case LUA_TBOOLEAN:
      return Value(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return Value(static_cast<std::int64_t>(lua_tointeger(L, index)));
      return Value(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      Charge(L, conversion, length);
      return Value(std::string(text, length));
    }
    case LUA_TFUNCTION:
      return Value(MakeCallback(L, index));
    case LUA_TTABLE:
      break;
    default:
      Refuse(L, *conversion,
             lua_pushfstring(L, "cannot pass a %s value to C++", luaL_typename(L, index)));
      return Value();
  }
  if (depth >= Value::kMaxDepth || !lua_checkstack(L, 4)) {
    Refuse(L, *conversion, "table nested too deeply (or refers to itself)");
  }
  // One raw pass to classify the keys: list (exactly 1..n) or string map (string -> string).
  lua_Integer entries = 0;
  lua_Integer max_key = 0;
  bool all_positive_integers = true;
  bool all_strings = true;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ++entries;
    if (lua_type(L, -2) == LUA_TNUMBER && lua_isinteger(L, -2) && lua_tointeger(L, -2) >= 1) {
      max_key = std::max(max_key, lua_tointeger(L, -2));
    } else {
      all_positive_integers = false;
    }
    if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING) all_strings = false;
    lua_pop(L, 1);
  }
  if (entries == 0) return Value(Value::List{});
  if (all_positive_integers && max_key == entries) {
    Value::List list;
    list.reserve(static_cast<std::size_t>(entries));
    for (lua_Integer i = 1; i <= entries; ++i) {
      lua_rawgeti(L, index, i);
      list.push_back(ToValue(L, -1, depth + 1, conversion));
      lua_pop(L, 1);
    }
    return Value(std::move(list));
  }
  if (all_strings) {
    Value::StringMap map;
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
      std::size_t key_length = 0;
      std::size_t value_length = 0;
      const char* key = lua_tolstring(L, -2, &key_length);
      const char* text = lua_tolstring(L, -1, &value_length);
      Charge(L, conversion, key_length + value_length + sizeof(Value));
      map.emplace(std::string(key, key_length), std::string(text, value_length));
      lua_pop(L, 1);
    }
    return Value(std::move(map));
  }
  Refuse(L, *conversion, "cannot pass a table that is neither a list nor a string-to-string map");
  return Value();
}

void VmState::PushValue(lua_State* L, const Value& value, int depth) {
  if (depth >= Value::kMaxDepth) luaL_error(L, "list nested too deeply");
  luaL_checkstack(L, 3, "list nested too deeply");
  switch (value.GetKind()) {
    case Value::Kind::kNil:
      lua_pushnil(L);
      return;
    case Value::Kind::kBoolean:
      lua_pushboolean(L, value.AsBoolean() ? 1 : 0);
      return;
    case Value::Kind::kInteger:
      lua_pushinteger(L, static_cast<lua_Integer>(value.AsInteger()));
      return;
    case Value::Kind::kNumber:
      lua_pushnumber(L, static_cast<lua_Number>(value.AsNumber()));
      return;
    case Value::Kind::kString:
      lua_pushlstring(L, value.AsString().data(), value.AsString().size());
      return;
    case Value::Kind::kList: {
      const Value::List& list = value.AsList();
      if (list.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        luaL_error(L, "list too long");
      }
      lua_createtable(L, static_cast<int>(list.size()), 0);
      lua_Integer i = 0;
      for (const Value& item : list) {
        PushValue(L, item, depth + 1);
        lua_rawseti(L, -2, ++i);
      }
      return;
    }
    case Value::Kind::kStringMap: {
      const Value::StringMap& map = value.AsStringMap();
      lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(map.size(), 1 << 20)));
      for (const auto& [key, text] : map) {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, text.data(), text.size());
        lua_rawset(L, -3);
      }
      return;
    }
    case Value::Kind::kCallback: {
      const Callback& callback = value.AsCallback();
      if (callback.IsEmpty()) {
        lua_pushnil(L);
        return;
      }
      std::shared_ptr<VmState> owner = callback.ref_->vm.lock();
      if (owner.get() != this) luaL_error(L, "cannot pass a callback of another module");
      lua_rawgeti(L, LUA_REGISTRYINDEX, callback.ref_->ref);
      return;
    }
  }
  lua_pushnil(L);
}

}  // namespace brenvik::runtime::detail
