// Copyright 2026 The Brenvik Authors.
#include "platform/reflection/type.h"

#include <string>

#include "platform/reflection/errors.h"
#include "platform/reflection/registry.h"

namespace brenvik::reflection {

namespace {

// Implements member access and lookup on declared types. Find walks from a type through its class
// bases to a Member, and GetValue or SetValue then uses Bind to turn the target object into the
// address that the member's accessor expects. Base links hold only a C++ type and a cast, so
// Resolve looks the base up in the registry at each use, and lookups and conversions throw when
// they reach a base that is not declared.
std::string Describe(const Member& member) {
  return std::string(member.IsField() ? "field '" : "property '") + member.Name() + "' of type '" +
         member.DeclaringType().Name() + "'";
}

}  // namespace

void* Member::Bind(const ObjectRef& target) const {
  if (target.IsNull()) {
    throw NullArgumentError(Describe(*this) + " needs an object, got null");
  }
  // The accessors cast this pointer straight to the declaring class, so it must be the address of
  // that class's part of the object, not of the whole object.
  void* object = target.AddressAs(*declaring_type_);
  if (object == nullptr) {
    throw ReflectionError(Describe(*this) + " is not a member of an object of type '" +
                          target.GetType()->Name() + "'");
  }
  return object;
}

Value Member::GetValue(const ObjectRef& target) const {
  if (!getter_) throw MissingGetterError(Describe(*this) + " has no getter");
  // Static members ignore the target, so a null object is accepted for them.
  if (IsStatic()) return getter_(nullptr);
  return getter_(Bind(target));
}

void Member::SetValue(const ObjectRef& target, const Value& value) const {
  if (!IsField()) throw ReflectionError(Describe(*this) + " cannot be written");
  if (!setter_) throw ReflectionError(Describe(*this) + " is read-only");
  void* object = IsStatic() ? nullptr : Bind(target);
  // The setter unboxes the value before it assigns, so a value of the wrong kind leaves the field
  // unchanged.
  if (!setter_(object, value)) {
    throw ValueTypeError(Describe(*this) + " (" + std::string(ValueKindName(declared_kind_)) +
                         ") cannot hold a value of kind " +
                         std::string(ValueKindName(value.Kind())));
  }
}

const Type* Type::Resolve(const BaseLink& link, const Type& from) {
  const Type* type = Registry::Find(link.cpp_type);
  if (type == nullptr) {
    throw ReflectionError("base '" + CppTypeName(link.cpp_type) + "' of type '" + from.name_ +
                          "' is not declared with the reflection registry");
  }
  return type;
}

const Type* Type::BaseType() const { return base_.has_value() ? Resolve(*base_, *this) : nullptr; }

std::vector<const Type*> Type::Interfaces() const {
  std::vector<const Type*> result;
  result.reserve(interfaces_.size());
  for (const BaseLink& link : interfaces_) result.push_back(Resolve(link, *this));
  return result;
}

const Member* Type::FindField(std::string_view name, Binding flags) const {
  return Find(name, flags, /*want_property=*/false);
}

const Member* Type::FindProperty(std::string_view name, Binding flags) const {
  return Find(name, flags, /*want_property=*/true);
}

// The nearest match wins, but a member that the flags filter out does not hide one of the same
// name further up. The flags must include kInstance or kStatic and also kPublic or kNonPublic, or
// nothing matches. Interfaces are not searched.
const Member* Type::Find(std::string_view name, Binding flags, bool want_property) const {
  const bool want_instance = HasFlag(flags, Binding::kInstance);
  const bool want_static = HasFlag(flags, Binding::kStatic);
  const bool want_public = HasFlag(flags, Binding::kPublic);
  const bool want_non_public = HasFlag(flags, Binding::kNonPublic);
  for (const Type* type = this; type != nullptr;) {
    const bool inherited = type != this;
    for (const Member& member : type->members_) {
      if (member.name_ != name || member.IsField() == want_property) continue;
      if (member.IsStatic() ? (!want_static || inherited) : !want_instance) continue;
      // Protected and private members both count as non-public; the next check then drops private
      // ones found on a base.
      if (member.access_ == Access::kPublic ? !want_public : !want_non_public) continue;
      if (inherited && member.access_ == Access::kPrivate) continue;
      return &member;
    }
    // Only instance members are inherited, so a static lookup stops at the type itself.
    type = want_instance ? type->BaseType() : nullptr;
  }
  return nullptr;
}

bool Type::IsAssignableTo(const Type& target) const {
  if (this == &target) return true;
  if (base_.has_value() && Resolve(*base_, *this)->IsAssignableTo(target)) return true;
  for (const BaseLink& link : interfaces_) {
    if (Resolve(link, *this)->IsAssignableTo(target)) return true;
  }
  return false;
}

// Expects the address of this type's own part of the object. Each link's cast adjusts it before
// the search goes on, as a base may lie at another offset. The search is depth first, class base
// before interfaces, and null means that the target was not reached.
void* Type::Upcast(void* object, const Type& target) const {
  if (this == &target) return object;
  if (base_.has_value()) {
    if (void* found = Resolve(*base_, *this)->Upcast(base_->upcast(object), target)) {
      return found;
    }
  }
  for (const BaseLink& link : interfaces_) {
    if (void* found = Resolve(link, *this)->Upcast(link.upcast(object), target)) return found;
  }
  return nullptr;
}

// Names are unique across fields and properties within one type, but a base may use the same name.
void Type::AddMember(Member member) {
  for (const Member& existing : members_) {
    if (existing.name_ == member.name_) {
      throw ReflectionError("type '" + name_ + "' declares member '" + member.name_ + "' twice");
    }
  }
  // Stays valid after publishing, because NewType puts the Type on the heap and only its owning
  // pointer moves.
  member.declaring_type_ = this;
  members_.push_back(std::move(member));
}

}  // namespace brenvik::reflection
