// Copyright 2026 The Brenvik Authors.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenvik::runtime {

class Value;

namespace detail {
class VmState;
struct CallbackRef;
}  // namespace detail

// A Lua function that a module handed to a binding, kept by C++ to be called later (the
// backend facade calls its completion handlers this way). Copies share one reference; the
// function stays reachable in its module while any copy lives.
//
// Main thread only, like everything in the runtime. A callback never keeps its module alive:
// once the module (or the whole Runtime) is gone, Call does nothing and answers false, and
// destroying the last copy is always safe.
class Callback {
 public:
  Callback() = default;  // empty: Call answers false

  bool IsEmpty() const { return ref_ == nullptr; }
  // True while the module the function belongs to is loaded.
  bool IsAlive() const;

  // Calls the function with `args`, discarding its results. Answers true when it ran, false
  // (doing nothing) when the callback is empty or its module is gone. Throws ScriptError when
  // the function raises an error, out of memory included. May be called from inside a binding
  // while the module is running.
  bool Call() const;
  bool Call(const std::vector<Value>& args) const;

  // Two callbacks are equal when they are copies of one (not merely the same Lua function).
  friend bool operator==(const Callback& a, const Callback& b) { return a.ref_ == b.ref_; }

 private:
  friend class detail::VmState;
  explicit Callback(std::shared_ptr<const detail::CallbackRef> ref) : ref_(std::move(ref)) {}

  std::shared_ptr<const detail::CallbackRef> ref_;
};

// A value that crosses between C++ and a module: nil, boolean, integer, number, string, list,
// string-to-string map or callback.
//
// From Lua: integers and floats stay apart (3 is an integer, 3.0 a number); a table whose keys
// are exactly 1..n is a list (values of any of these kinds, nested up to kMaxDepth), a table of
// string keys to string values is a string map, and the empty table is an empty list (AsStringMap
// takes it as an empty map); a function becomes a Callback. Other tables and other Lua types
// (userdata, coroutines) are refused with a Lua error.
// To Lua: each kind as its Lua counterpart; a Callback becomes its function again, in its own
// module only.
class Value {
 public:
  enum class Kind { kNil, kBoolean, kInteger, kNumber, kString, kList, kStringMap, kCallback };
  using List = std::vector<Value>;
  using StringMap = std::map<std::string, std::string>;

  // Deepest nesting of lists either way; deeper (or self-referencing) tables are refused.
  static constexpr int kMaxDepth = 32;

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: nil reads naturally as nullptr
  Value(bool v) : data_(v) {}
  // Any integral type becomes a 64-bit signed integer (an unsigned value above its range wraps).
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T v) : data_(static_cast<std::int64_t>(v)) {}
  template <std::floating_point T>
  Value(T v) : data_(static_cast<double>(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(List v) : data_(std::move(v)) {}
  Value(StringMap v) : data_(std::move(v)) {}
  Value(Callback v) : data_(std::move(v)) {}

  Kind GetKind() const { return static_cast<Kind>(data_.index()); }
  bool IsNil() const { return GetKind() == Kind::kNil; }
  bool IsBoolean() const { return GetKind() == Kind::kBoolean; }
  bool IsInteger() const { return GetKind() == Kind::kInteger; }
  bool IsNumber() const { return GetKind() == Kind::kNumber; }
  bool IsString() const { return GetKind() == Kind::kString; }
  bool IsList() const { return GetKind() == Kind::kList; }
  bool IsStringMap() const { return GetKind() == Kind::kStringMap; }
  bool IsCallback() const { return GetKind() == Kind::kCallback; }

  // Typed reads. Each throws BindingError ("expected a string, got an integer") when the value
  // is of another kind, so a binding can read its arguments without checks of its own.
  bool AsBoolean() const;
  std::int64_t AsInteger() const;  // an integer, or a number with an integral value in range
  double AsNumber() const;         // a number or an integer
  const std::string& AsString() const;
  const List& AsList() const;
  const StringMap& AsStringMap() const;  // a string map, or an empty list
  const Callback& AsCallback() const;

  // Same kind and equal contents (an integer never equals a number).
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

  // "nil", "boolean", "integer", "number", "string", "list", "string map", "callback".
  static std::string_view KindName(Kind kind);

 private:
  // Alternatives in the order of Kind.
  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, StringMap, Callback>
      data_;
};

// The arguments of a binding call. Reading past the last one gives nil, as in Lua, so
// `args[0].AsString()` is safe whatever the module passed.
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(std::vector<Value> values) : values_(std::move(values)) {}

  std::size_t Size() const { return values_.size(); }
  const Value& operator[](std::size_t index) const;
  const std::vector<Value>& Values() const { return values_; }

 private:
  std::vector<Value> values_;
};

}  // namespace brenvik::runtime
