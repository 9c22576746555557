// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace brenvik::reflection {

class Type;
class Value;

// What a Value holds, and what a member declares it holds. kAny is only ever declared (a field
// of type Value may hold anything); a Value itself is never kAny.
enum class ValueKind {
  kNone = 0,
  kBool = 1,
  kInt32 = 2,
  kInt64 = 3,
  kDouble = 4,
  kText = 5,
  kList = 6,
  kObject = 7,
  kAny = 8,
};

// "none", "bool", "int32", "int64", "double", "text", "list", "object", "any".
std::string_view ValueKindName(ValueKind kind);

using List = std::vector<Value>;

// A shared reference to an object of a declared type, which knows the object's run-time type.
//
// Made from a std::shared_ptr<T>. When T is polymorphic the run-time type is the dynamic type
// of the object (typeid(*p)), and the reference points at the complete object; otherwise it is
// T. That type must have been declared with Registry::Declare, or the construction throws
// ReflectionError naming it. A null pointer gives a null reference.
//
// Shares ownership with the pointer it was made from. Copyable; immutable.
class ObjectRef {
 public:
  ObjectRef() = default;
  template <class T>
  ObjectRef(const std::shared_ptr<T>& object);  // NOLINT: implicit by design

  bool IsNull() const { return address_ == nullptr; }
  // The run-time type; null for a null reference.
  const Type* GetType() const { return type_; }
  // The complete object; null for a null reference.
  void* Address() const { return address_; }

  // The object seen as `target`: the address of its `target` part when its run-time type is
  // `target`, derives from it or implements it; null otherwise and for a null reference.
  // Throws ReflectionError when a base on the way was declared but never registered.
  void* AddressAs(const Type& target) const;

  // The object as a std::shared_ptr<U> sharing ownership, when it is a U (same type, derived or
  // implementing; U must be declared); null otherwise.
  template <class U>
  std::shared_ptr<U> As() const;

  // Same object (same complete object and run-time type).
  friend bool operator==(const ObjectRef& a, const ObjectRef& b) {
    return a.address_ == b.address_ && a.type_ == b.type_;
  }

 private:
  // Finds the declared type, throwing ReflectionError when it is not declared.
  static const Type* RequireType(std::type_index cpp_type);
  // AddressAs for the declared type of `target`; null when `target` is not declared.
  void* AddressAsCppType(std::type_index target) const;

  std::shared_ptr<void> owner_;  // keeps the object alive; points at address_
  void* address_ = nullptr;      // the complete object
  const Type* type_ = nullptr;   // its run-time type, owned by the registry
};

// A boxed value: none, a flag, a 32- or 64-bit integer, a double, a text, a list of values or
// an object reference. This is what member reads answer and writes take, so callers can tell
// "no value" from a value of another kind than the one they want.
//
// A null object reference boxes as none, so a Value of kind kObject always refers to an object.
// Copying copies texts and lists; objects are shared.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: none
  // Only a real bool becomes kBool (a pointer or an integer does not silently turn into one).
  template <class B>
  requires std::same_as<B, bool> Value(B flag) : data_(flag) {}  // NOLINT
  Value(std::int32_t number) : data_(number) {}                  // NOLINT
  Value(std::int64_t number) : data_(number) {}                  // NOLINT
  Value(double number) : data_(number) {}                        // NOLINT
  Value(const char* text);                                    // NOLINT: a null pointer gives none
  Value(std::string_view text) : data_(std::string(text)) {}  // NOLINT
  Value(std::string text) : data_(std::move(text)) {}         // NOLINT
  Value(List list) : data_(std::move(list)) {}                // NOLINT
  Value(ObjectRef object);                                    // NOLINT
  template <class T>
  Value(const std::shared_ptr<T>& object) : Value(ObjectRef(object)) {}  // NOLINT

  ValueKind Kind() const;
  bool IsNone() const { return Kind() == ValueKind::kNone; }

  // The held value when it is of that kind, else null. The pointer lives as long as the Value
  // is neither destroyed nor assigned.
  const bool* AsBool() const { return std::get_if<bool>(&data_); }
  const std::int32_t* AsInt32() const { return std::get_if<std::int32_t>(&data_); }
  const std::int64_t* AsInt64() const { return std::get_if<std::int64_t>(&data_); }
  const double* AsDouble() const { return std::get_if<double>(&data_); }
  const std::string* AsText() const { return std::get_if<std::string>(&data_); }
  const List* AsList() const { return std::get_if<List>(&data_); }
  const ObjectRef* AsObject() const { return std::get_if<ObjectRef>(&data_); }

  // The run-time type of a held object; null for every other kind.
  const Type* RuntimeType() const;

  // Same kind and equal contents; objects compare by identity.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, List,
               ObjectRef>
      data_;
};

// Debug text: none, true, 42, 42L, 1.5, "text", [1, "a"], <TypeName@0x...>. For logs and test
// failure messages only; not a stable format.
std::string DebugString(const Value& value);
std::ostream& operator<<(std::ostream& out, const Value& value);

// ---------------------------------------------------------------------------------------------
// Template definitions.

template <class T>
ObjectRef::ObjectRef(const std::shared_ptr<T>& object) {
  static_assert(std::is_class_v<T>, "an object reference needs a pointer to a class type");
  if (!object) return;
  using Plain = std::remove_cv_t<T>;
  Plain* typed = const_cast<Plain*>(object.get());
  if constexpr (std::is_polymorphic_v<Plain>) {
    type_ = RequireType(std::type_index(typeid(*typed)));
    address_ = dynamic_cast<void*>(typed);
  } else {
    type_ = RequireType(std::type_index(typeid(Plain)));
    address_ = typed;
  }
  owner_ = std::shared_ptr<void>(object, address_);
}

template <class U>
std::shared_ptr<U> ObjectRef::As() const {
  static_assert(std::is_class_v<U>, "As<U> needs a class type");
  if (IsNull()) return nullptr;
  void* address = AddressAsCppType(std::type_index(typeid(std::remove_cv_t<U>)));
  if (address == nullptr) return nullptr;
  return std::shared_ptr<U>(owner_, static_cast<U*>(address));
}

}  // namespace brenvik::reflection
