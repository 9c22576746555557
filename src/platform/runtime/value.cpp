// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include <lua.hpp>

#include "platform/runtime/errors.h"
#include "platform/runtime/vm_state.h"

namespace brenvik::runtime {
namespace {

// Implements the typed reads of Value and the calls of Callback. A read probes the variant with
// get_if and on a mismatch ends in ThrowKind, whose BindingError names the expected and the actual
// kind. Callback::Call goes the other way, into Lua: it locks the weak VmState, pushes the
// function and its arguments inside Protect, and rethrows a failed status as ScriptError.
[[noreturn]] void ThrowKind(std::string_view expected, Value::Kind actual) {
  throw BindingError(fmt::format("expected {}, got {}", expected, Value::KindName(actual)));
}

}  // namespace

bool Callback::IsAlive() const { return ref_ != nullptr && !ref_->vm.expired(); }

bool Callback::Call() const { return Call(std::vector<Value>{}); }

bool Callback::Call(const std::vector<Value>& args) const {
  if (ref_ == nullptr) return false;
  // Held for the call: the function may unload its own module through a binding.
  std::shared_ptr<detail::VmState> vm = ref_->vm.lock();
  if (vm == nullptr) return false;
  const int ref = ref_->ref;
  detail::CallStatus status = vm->Protect([&](lua_State* L) {
    // The extra slot is for the function itself. Capping at 1 << 20 before the cast keeps the
    // count within int, yet still asks for more than Lua's default stack limit of 1,000,000, so an
    // oversized list is refused here.
    luaL_checkstack(L, static_cast<int>(std::min<std::size_t>(args.size(), 1 << 20)) + 1,
                    "too many arguments");
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    // A value that PushValue refuses, such as a callback of another module, raises a Lua error
    // here and reaches the caller as ScriptError.
    for (const Value& arg : args) vm->PushValue(L, arg, 0);
    lua_call(L, static_cast<int>(args.size()), 0);
  });
  if (!status.IsOk()) {
    throw ScriptError(std::move(status.message), std::move(status.traceback),
                      status.IsOutOfMemory());
  }
  return true;
}

bool Value::AsBoolean() const {
  if (const bool* v = std::get_if<bool>(&data_)) return *v;
  ThrowKind("a boolean", GetKind());
}

std::int64_t Value::AsInteger() const {
  if (const std::int64_t* v = std::get_if<std::int64_t>(&data_)) return *v;
  if (const double* v = std::get_if<double>(&data_)) {
    // -2^63 and 2^63 are exact as doubles; the range is [-2^63, 2^63).
    if (std::floor(*v) == *v && *v >= -9223372036854775808.0 && *v < 9223372036854775808.0) {
      // 3.0 gives 3, while 2.5 and NaN fail the floor test and infinity fails the range test, so
      // the cast is defined for whatever gets here.
      return static_cast<std::int64_t>(*v);
    }
    throw BindingError(fmt::format("expected an integer, got the number {}", *v));
  }
  ThrowKind("an integer", GetKind());
}

double Value::AsNumber() const {
  if (const double* v = std::get_if<double>(&data_)) return *v;
  // Integers beyond 2^53 in magnitude may be rounded.
  if (const std::int64_t* v = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*v);
  ThrowKind("a number", GetKind());
}

const std::string& Value::AsString() const {
  if (const std::string* v = std::get_if<std::string>(&data_)) return *v;
  ThrowKind("a string", GetKind());
}

const Value::List& Value::AsList() const {
  if (const List* v = std::get_if<List>(&data_)) return *v;
  ThrowKind("a list", GetKind());
}

const Value::StringMap& Value::AsStringMap() const {
  // Static, so that the reference returned for an empty list stays valid after the call.
  static const StringMap kEmpty;
  if (const StringMap* v = std::get_if<StringMap>(&data_)) return *v;
  if (const List* v = std::get_if<List>(&data_); v != nullptr && v->empty()) return kEmpty;
  ThrowKind("a string map", GetKind());
}

const Callback& Value::AsCallback() const {
  if (const Callback* v = std::get_if<Callback>(&data_)) return *v;
  ThrowKind("a callback", GetKind());
}

std::string_view Value::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNil:
      return "nil";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kInteger:
      return "integer";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list";
    case Kind::kStringMap:
      return "string map";
    case Kind::kCallback:
      return "callback";
  }
  // Reached only by a Kind cast from a number outside the enum.
  return "unknown";
}

const Value& Arguments::operator[](std::size_t index) const {
  // One shared nil serves reads past the end, so a typed read there throws "got nil".
  static const Value kNil;
  return index < values_.size() ? values_[index] : kNil;
}

}  // namespace brenvik::runtime
