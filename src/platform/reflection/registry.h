// Copyright 2026 The Brenvik Authors.
#pragma once

// Named members for code that reads objects by member name.
//
// C++ has no run-time reflection, so a type that wants to be read by name declares its members
// here: each field, static field and property with its name, its access (public, protected or
// private) and its C++ type, which fixes the member's declared value kind. The registry also
// knows each declared type's class base and the interfaces it implements, and applies the
// usual managed-runtime lookup rules to them (see Type in type.h): a private member of a base
// is not found from a derived object, a public or protected one is, and static members are
// never inherited.
//
// Values cross this boundary boxed in a Value (value.h): none, bool, 32- and 64-bit integers,
// double, text, a list of values, or an ObjectRef, a shared reference to a declared object
// that knows the object's run-time type. A read answers the Value; the caller checks its kind
// and so can tell a missing or empty member from one of another kind.
//
// Steps of a read: find the type (Registry::Find, or the run-time type of an ObjectRef), find
// the member (Type::FindField / FindProperty with Binding flags), then Member::GetValue on the
// object, which converts the object's address to the declaring type's part first.
//
// Threads: types are declared once, usually during static initialisation, and are immutable
// afterwards; Declare and every lookup may be called from any thread (the registry's map sits
// behind a lock). Reading or writing a member is as thread-safe as the object being accessed.
//
// Usage sketch (the declaration lives in the class's own .cpp, so that it runs whenever the
// class is linked, and in a static member's initialiser, so that it may name private members):
//
//   class Location {                    // location.h
//    private:
//     static const brenvik::reflection::Type& kReflectedType;
//     std::string internal_name_;
//   };
//   const brenvik::reflection::Type& Location::kReflectedType =   // location.cpp
//       brenvik::reflection::Registry::Declare<Location>("Location", [](auto& type) {
//         type.Field("internal_name", &Location::internal_name_,
//                    brenvik::reflection::Access::kPrivate);
//       });
//
//   const Type* type = Registry::Find<Location>();
//   ObjectRef object(std::make_shared<Location>());
//   const Member* m = object.GetType()->FindField("internal_name",
//                                                 Binding::kInstance | Binding::kNonPublic);
//   Value v = m->GetValue(object);   // v.AsText() != nullptr
//
// ---- Notes for maintainers -------------------------------------------------------------------
// - Objects are addressed as void* to their complete object (dynamic_cast<void*> for
//   polymorphic types). Every move to a base goes through the upcast recorded by Base<P>() or
//   Implements<I>(), a static_cast along a real C++ edge, so multiple inheritance and virtual
//   bases adjust pointers correctly. Never reinterpret the address as a base pointer directly.
// - Bases are recorded by std::type_index and resolved at use, so declarations in different
//   translation units may run in any order. An unresolvable base is a ReflectionError at use,
//   never a silent "not found".
// - The registry is a function-local static, so declarations from static initialisers of other
//   translation units are safe. Types are never removed.

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "platform/reflection/errors.h"
#include "platform/reflection/type.h"
#include "platform/reflection/value.h"
#include "platform/reflection/value_traits.h"

namespace brenvik::reflection {

// Declares the members of T. Handed to the declaration function of Registry::Declare; each
// method returns the builder so calls chain. Misuse is a ReflectionError thrown at once: a
// member name used twice in the type, a second class base.
template <class T>
class TypeBuilder {
 public:
  TypeBuilder(const TypeBuilder&) = delete;
  TypeBuilder& operator=(const TypeBuilder&) = delete;

  // The class base: its public and protected instance members are found on T's objects.
  // At most one.
  template <class P>
  TypeBuilder& Base();

  // An interface (or any further base) that T's objects convert to; its members are not
  // inherited into lookups. Any number.
  template <class I>
  TypeBuilder& Implements();

  // An instance field. A const field can be read but not written.
  template <class F>
  TypeBuilder& Field(std::string name, F T::*field, Access access);

  // A static field: `field` points at its storage, which must outlive every read.
  template <class F>
  TypeBuilder& StaticField(std::string name, F* field, Access access);

  // An instance property read by `getter`: a member function pointer or a callable taking
  // T& (or const T&); its result type, decayed, fixes the declared kind.
  template <class G>
  TypeBuilder& Property(std::string name, G getter, Access access);

  // An instance property of type R that has no getter: reading it throws MissingGetterError.
  template <class R>
  TypeBuilder& PropertyWithoutGetter(std::string name, Access access);

 private:
  friend class Registry;
  explicit TypeBuilder(Type& type) : type_(type) {}

  static T& Self(void* object) { return *static_cast<T*>(object); }

  Type& type_;
};

// The process-wide set of declared types. All members are static.
class Registry {
 public:
  Registry() = delete;

  // Declares T as `name`: creates its Type, calls `declare(TypeBuilder<T>&)` to add bases and
  // members, and publishes the finished Type. Returns the published Type, which lives as long
  // as the process. Throws ReflectionError when `name` is empty, when T or another type with
  // this name is already declared, or when `declare` misuses the builder; nothing is
  // published then. An exception from `declare` passes through.
  template <class T, class DeclareFn>
  static const Type& Declare(std::string name, DeclareFn&& declare);

  // The declared type of a C++ type, or null when it is not declared.
  template <class T>
  static const Type* Find() {
    return Find(std::type_index(typeid(std::remove_cv_t<T>)));
  }
  static const Type* Find(std::type_index cpp_type);
  // The declared type with exactly this name, or null.
  static const Type* FindByName(std::string_view name);

 private:
  static const Type& Publish(std::unique_ptr<Type> type);
  static std::unique_ptr<Type> NewType(std::string name, std::type_index cpp_type);
};

// Readable name of a C++ type for error messages ("brenvik::catalog::Location").
std::string CppTypeName(std::type_index cpp_type);

// ---------------------------------------------------------------------------------------------
// Template definitions.

template <class T, class DeclareFn>
const Type& Registry::Declare(std::string name, DeclareFn&& declare) {
  static_assert(std::is_class_v<T> && !std::is_const_v<T>, "declare a non-const class type");
  std::unique_ptr<Type> type = NewType(std::move(name), std::type_index(typeid(T)));
  TypeBuilder<T> builder(*type);
  std::forward<DeclareFn>(declare)(builder);
  return Publish(std::move(type));
}

template <class T>
template <class P>
TypeBuilder<T>& TypeBuilder<T>::Base() {
  static_assert(std::is_base_of_v<P, T> && !std::is_same_v<P, T>, "P must be a base of T");
  if (type_.base_.has_value()) {
    throw ReflectionError("type '" + type_.name_ + "' declares a second class base");
  }
  type_.base_ = Type::BaseLink{std::type_index(typeid(P)), +[](void* object) -> void* {
                                 return static_cast<P*>(static_cast<T*>(object));
                               }};
  return *this;
}

template <class T>
template <class I>
TypeBuilder<T>& TypeBuilder<T>::Implements() {
  static_assert(std::is_base_of_v<I, T> && !std::is_same_v<I, T>, "I must be a base of T");
  type_.interfaces_.push_back(Type::BaseLink{
      std::type_index(typeid(I)),
      +[](void* object) -> void* { return static_cast<I*>(static_cast<T*>(object)); }});
  return *this;
}

template <class T>
template <class F>
TypeBuilder<T>& TypeBuilder<T>::Field(std::string name, F T::*field, Access access) {
  using Plain = std::remove_cv_t<F>;
  using Traits = ValueTraits<Plain>;
  Member::Getter getter = [field](void* object) { return Traits::Box(Self(object).*field); };
  Member::Setter setter;
  if constexpr (!std::is_const_v<F>) {
    setter = [field](void* object, const Value& value) {
      std::optional<Plain> unboxed = Traits::Unbox(value);
      if (!unboxed.has_value()) return false;
      Self(object).*field = std::move(*unboxed);
      return true;
    };
  }
  type_.AddMember(Member(std::move(name), MemberKind::kInstanceField, access, Traits::kKind,
                         std::move(getter), std::move(setter)));
  return *this;
}

template <class T>
template <class F>
TypeBuilder<T>& TypeBuilder<T>::StaticField(std::string name, F* field, Access access) {
  using Plain = std::remove_cv_t<F>;
  using Traits = ValueTraits<Plain>;
  Member::Getter getter = [field](void*) { return Traits::Box(*field); };
  Member::Setter setter;
  if constexpr (!std::is_const_v<F>) {
    setter = [field](void*, const Value& value) {
      std::optional<Plain> unboxed = Traits::Unbox(value);
      if (!unboxed.has_value()) return false;
      *field = std::move(*unboxed);
      return true;
    };
  }
  type_.AddMember(Member(std::move(name), MemberKind::kStaticField, access, Traits::kKind,
                         std::move(getter), std::move(setter)));
  return *this;
}

template <class T>
template <class G>
TypeBuilder<T>& TypeBuilder<T>::Property(std::string name, G getter, Access access) {
  static_assert(std::is_invocable_v<G&, T&>, "a getter is called with T&");
  using Result = std::remove_cvref_t<std::invoke_result_t<G&, T&>>;
  using Traits = ValueTraits<Result>;
  Member::Getter boxed_getter = [getter = std::move(getter)](void* object) mutable {
    return Traits::Box(std::invoke(getter, Self(object)));
  };
  type_.AddMember(Member(std::move(name), MemberKind::kInstanceProperty, access, Traits::kKind,
                         std::move(boxed_getter), Member::Setter()));
  return *this;
}

template <class T>
template <class R>
TypeBuilder<T>& TypeBuilder<T>::PropertyWithoutGetter(std::string name, Access access) {
  type_.AddMember(Member(std::move(name), MemberKind::kInstanceProperty, access,
                         ValueTraits<R>::kKind, Member::Getter(), Member::Setter()));
  return *this;
}

}  // namespace brenvik::reflection
