// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/reflection/value.h"

namespace brenvik::reflection {

// How a C++ member type boxes into a Value and unboxes from one. Supported member types:
//
//   bool                      kBool
//   std::int32_t              kInt32
//   std::int64_t              kInt64
//   double                    kDouble
//   std::string               kText (cannot hold none)
//   std::vector<E>            kList of boxed E (cannot hold none)
//   std::shared_ptr<U>        kObject, U a declared class type; a null pointer boxes as none
//   std::optional<E>          the kind of E; empty boxes as none
//   Value                     kAny: boxed as it is
//
// Any other type fails to compile at the declaration that uses it.
template <class F>
struct ValueTraits {
  static_assert(sizeof(F) == 0,
                "unsupported member type: use bool, std::int32_t, std::int64_t, double, "
                "std::string, std::vector<E>, std::shared_ptr<Class>, std::optional<E> or Value");
};

// Unbox answers the C++ value, or nullopt when `value` cannot be held by an F.

template <>
struct ValueTraits<bool> {
  static constexpr ValueKind kKind = ValueKind::kBool;
  static Value Box(const bool& v) { return Value(v); }
  static std::optional<bool> Unbox(const Value& value) {
    if (const bool* v = value.AsBool()) return *v;
    return std::nullopt;
  }
};

template <>
struct ValueTraits<std::int32_t> {
  static constexpr ValueKind kKind = ValueKind::kInt32;
  static Value Box(const std::int32_t& v) { return Value(v); }
  static std::optional<std::int32_t> Unbox(const Value& value) {
    if (const std::int32_t* v = value.AsInt32()) return *v;
    return std::nullopt;
  }
};

template <>
struct ValueTraits<std::int64_t> {
  static constexpr ValueKind kKind = ValueKind::kInt64;
  static Value Box(const std::int64_t& v) { return Value(v); }
  static std::optional<std::int64_t> Unbox(const Value& value) {
    if (const std::int64_t* v = value.AsInt64()) return *v;
    return std::nullopt;
  }
};

template <>
struct ValueTraits<double> {
  static constexpr ValueKind kKind = ValueKind::kDouble;
  static Value Box(const double& v) { return Value(v); }
  static std::optional<double> Unbox(const Value& value) {
    if (const double* v = value.AsDouble()) return *v;
    return std::nullopt;
  }
};

template <>
struct ValueTraits<std::string> {
  static constexpr ValueKind kKind = ValueKind::kText;
  static Value Box(const std::string& v) { return Value(v); }
  static std::optional<std::string> Unbox(const Value& value) {
    if (const std::string* v = value.AsText()) return *v;
    return std::nullopt;
  }
};

template <>
struct ValueTraits<Value> {
  static constexpr ValueKind kKind = ValueKind::kAny;
  static Value Box(const Value& v) { return v; }
  static std::optional<Value> Unbox(const Value& value) { return value; }
};

template <class E>
struct ValueTraits<std::vector<E>> {
  static constexpr ValueKind kKind = ValueKind::kList;
  static Value Box(const std::vector<E>& v) {
    List list;
    list.reserve(v.size());
    for (const E& element : v) list.push_back(ValueTraits<E>::Box(element));
    return Value(std::move(list));
  }
  // All or nothing: one element that E cannot hold fails the whole list.
  static std::optional<std::vector<E>> Unbox(const Value& value) {
    const List* list = value.AsList();
    if (list == nullptr) return std::nullopt;
    std::vector<E> result;
    result.reserve(list->size());
    for (const Value& element : *list) {
      std::optional<E> unboxed = ValueTraits<E>::Unbox(element);
      if (!unboxed.has_value()) return std::nullopt;
      result.push_back(std::move(*unboxed));
    }
    return result;
  }
};

template <class U>
struct ValueTraits<std::shared_ptr<U>> {
  static_assert(std::is_class_v<U>, "an object member needs std::shared_ptr to a class type");
  static constexpr ValueKind kKind = ValueKind::kObject;
  static Value Box(const std::shared_ptr<U>& v) { return Value(ObjectRef(v)); }
  // None unboxes to a null pointer; an object that is not a U cannot be held.
  static std::optional<std::shared_ptr<U>> Unbox(const Value& value) {
    if (value.IsNone()) return std::shared_ptr<U>();
    const ObjectRef* object = value.AsObject();
    if (object == nullptr) return std::nullopt;
    std::shared_ptr<U> typed = object->As<U>();
    if (!typed) return std::nullopt;
    return typed;
  }
};

template <class E>
struct ValueTraits<std::optional<E>> {
  static constexpr ValueKind kKind = ValueTraits<E>::kKind;
  static Value Box(const std::optional<E>& v) {
    if (!v.has_value()) return Value();
    return ValueTraits<E>::Box(*v);
  }
  static std::optional<std::optional<E>> Unbox(const Value& value) {
    if (value.IsNone()) return std::optional<E>();
    std::optional<E> unboxed = ValueTraits<E>::Unbox(value);
    if (!unboxed.has_value()) return std::nullopt;
    return std::optional<std::optional<E>>(std::in_place, std::move(*unboxed));
  }
};

}  // namespace brenvik::reflection
