// Copyright 2026 The Brenvik Authors.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/reflection/value.h"

namespace brenvik::reflection {

// Who may see a member. kProtected stands for every non-public access that a derived type
// still sees (protected, internal); kPrivate is seen by the declaring type alone.
enum class Access { kPublic = 0, kProtected = 1, kPrivate = 2 };

enum class MemberKind { kInstanceField = 0, kStaticField = 1, kInstanceProperty = 2 };

// Which members a lookup considers; combine with |. A lookup needs at least one of kInstance
// and kStatic and at least one of kPublic and kNonPublic, or it finds nothing.
enum class Binding : unsigned {
  kInstance = 1u << 0,
  kStatic = 1u << 1,
  kPublic = 1u << 2,
  kNonPublic = 1u << 3,  // protected and private
};
constexpr Binding operator|(Binding a, Binding b) {
  return static_cast<Binding>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasFlag(Binding flags, Binding flag) {
  return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0;
}

// One declared member of a type: its name, kind, access and declared value kind, with the
// code that reads it (and, for fields, writes it). Made by TypeBuilder; owned by its Type and
// alive as long as the registry (the whole process).
class Member {
 public:
  using Getter = std::function<Value(void* object)>;  // object: the declaring type's part
  // Answers false, leaving the field as it was, when the field cannot hold `value`.
  using Setter = std::function<bool(void* object, const Value& value)>;

  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
  Member(Member&&) = default;

  const std::string& Name() const { return name_; }
  MemberKind Kind() const { return kind_; }
  Access GetAccess() const { return access_; }
  bool IsStatic() const { return kind_ == MemberKind::kStaticField; }
  bool IsField() const { return kind_ != MemberKind::kInstanceProperty; }
  // The declared value kind: what the member's C++ type boxes to (kAny for a Value field).
  ValueKind DeclaredKind() const { return declared_kind_; }
  const Type& DeclaringType() const { return *declaring_type_; }
  bool HasGetter() const { return static_cast<bool>(getter_); }
  // Fields that are not const can be written; properties cannot.
  bool CanWrite() const { return static_cast<bool>(setter_); }

  // Reads the member. For an instance member `target` must refer to an object whose run-time
  // type is, derives from or implements DeclaringType(); a static member ignores `target`.
  // Throws NullArgumentError for an instance member with a null `target`, ReflectionError when
  // the object has no such member, MissingGetterError for a property without a getter; an
  // exception thrown by a property's getter passes through unchanged.
  Value GetValue(const ObjectRef& target) const;

  // Writes a field, with the same rules for `target` as GetValue. Throws ValueTypeError when
  // the field's declared type cannot hold `value` (the field is left as it was), and
  // ReflectionError for a property or a read-only field.
  void SetValue(const ObjectRef& target, const Value& value) const;

 private:
  template <class>
  friend class TypeBuilder;
  friend class Type;

  Member(std::string name, MemberKind kind, Access access, ValueKind declared_kind, Getter getter,
         Setter setter)
      : name_(std::move(name)),
        kind_(kind),
        access_(access),
        declared_kind_(declared_kind),
        getter_(std::move(getter)),
        setter_(std::move(setter)) {}

  // The object's part that this member belongs to; throws as GetValue describes.
  void* Bind(const ObjectRef& target) const;

  std::string name_;
  MemberKind kind_;
  Access access_;
  ValueKind declared_kind_;
  Getter getter_;                         // empty for a property declared without a getter
  Setter setter_;                         // empty for properties and read-only fields
  const Type* declaring_type_ = nullptr;  // set when the member is added to its type
};

// A declared type: its name, its C++ type, its class base, the interfaces it implements and
// its own members. Made by Registry::Declare, immutable afterwards and alive as long as the
// process; share it by pointer. Thread-safe (lookups read the registry under its lock).
//
// Lookup rules, which follow the usual rules of managed-runtime reflection:
// - a type's own members match by kind (instance or static), by access (kPublic for a public
//   member, kNonPublic for a protected or private one) and by exact, case-sensitive name;
// - an instance lookup then walks up the class base chain, most derived first; there, public
//   and protected members match but private ones do not (a private member is not inherited);
// - static members are never inherited: a static lookup sees the type's own members only;
// - interfaces take part in conversions (IsAssignableTo, ObjectRef::As), never in lookups.
class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  const std::string& Name() const { return name_; }
  std::type_index CppType() const { return cpp_type_; }

  // The class base, or null when there is none. Throws ReflectionError when a base was
  // declared (TypeBuilder::Base) but its type was never registered.
  const Type* BaseType() const;
  // The interfaces this type declares directly (not those of its bases); throws like BaseType.
  std::vector<const Type*> Interfaces() const;
  // The members this type declares itself, in declaration order.
  const std::vector<Member>& DeclaredMembers() const { return members_; }

  // The field or property `name` under `flags`, by the rules above; null when none matches.
  // Throws ReflectionError when the walk meets an unregistered base.
  const Member* FindField(std::string_view name, Binding flags) const;
  const Member* FindProperty(std::string_view name, Binding flags) const;

  // True when this type is `target`, derives from it or implements it (directly or through a
  // base or another interface). Throws ReflectionError on an unregistered base.
  bool IsAssignableTo(const Type& target) const;

  // `object`, the address of an object of this type, as the address of its `target` part;
  // null when this type is not assignable to `target`. Throws like IsAssignableTo.
  void* Upcast(void* object, const Type& target) const;

 private:
  template <class>
  friend class TypeBuilder;
  friend class Registry;

  // A declared base: the C++ type (resolved through the registry when used, so that bases may
  // be registered in any order) and the conversion of a pointer to this type into a pointer
  // to that base.
  struct BaseLink {
    std::type_index cpp_type;
    void* (*upcast)(void*);
  };

  Type(std::string name, std::type_index cpp_type) : name_(std::move(name)), cpp_type_(cpp_type) {}

  const Member* Find(std::string_view name, Binding flags, bool want_property) const;
  static const Type* Resolve(const BaseLink& link, const Type& from);
  void AddMember(Member member);

  std::string name_;
  std::type_index cpp_type_;
  std::optional<BaseLink> base_;  // the class base
  std::vector<BaseLink> interfaces_;
  std::vector<Member> members_;
};

}  // namespace brenvik::reflection
