// Copyright 2026 The Brenvik Authors.
#include "core/reflection_utils.h"

#include <string>

namespace {

using brenvik::reflection::Binding;
using brenvik::reflection::Member;
using brenvik::reflection::MemberName;
using brenvik::reflection::NullArgumentError;
using brenvik::reflection::ObjectRef;
using brenvik::reflection::Type;
using brenvik::reflection::Value;

// Finds one member by name on a reflected type and reads or writes it as an untyped Value, leaving
// conversion to the header's templates. Each operation keeps the same order: null checks that
// throw, a lookup that may find nothing, then the access itself. A failed lookup is not an error:
// reads answer an empty Value and the write returns silently.
constexpr Binding kNonPublicInstance = Binding::kInstance | Binding::kNonPublic;
constexpr Binding kPublicInstance = Binding::kInstance | Binding::kPublic;
constexpr Binding kNonPublicStatic = Binding::kStatic | Binding::kNonPublic;

// The subject is checked before the name, so a call with both null reports the subject.
void CheckArguments(const char* operation, const Value& subject, const MemberName& name) {
  if (subject.IsNone()) throw NullArgumentError(std::string(operation) + ": subject is null");
  if (name.IsNull()) throw NullArgumentError(std::string(operation) + ": name is null");
}

// The instance member `name` of the subject's run-time type under `flags`, or null. A subject
// that holds no object has no declared run-time type and so no members.
const Member* FindInstanceMember(const Value& subject, const MemberName& name, Binding flags,
                                 bool want_property) {
  const Type* type = subject.RuntimeType();
  if (type == nullptr) return nullptr;
  return want_property ? type->FindProperty(name.View(), flags)
                       : type->FindField(name.View(), flags);
}

}  // namespace

Value ReflectionUtils::ReadPrivateField(const Value& subject, MemberName name) {
  // The message carries the public template's name rather than this helper's, so a caller sees
  // "GetPrivateFieldValue: subject is null".
  CheckArguments("GetPrivateFieldValue", subject, name);
  const Member* field = FindInstanceMember(subject, name, kNonPublicInstance, false);
  // A found field implies that the subject holds an object, since the lookup answers null without
  // a run-time type; only then is AsObject() dereferenced.
  return field == nullptr ? Value() : field->GetValue(*subject.AsObject());
}

Value ReflectionUtils::ReadPublicProperty(const Value& subject, MemberName name) {
  CheckArguments("GetPublicPropertyValue", subject, name);
  const Member* property = FindInstanceMember(subject, name, kPublicInstance, true);
  return property == nullptr ? Value() : property->GetValue(*subject.AsObject());
}

Value ReflectionUtils::ReadStaticField(const Type* type, MemberName name) {
  if (type == nullptr) throw NullArgumentError("GetStaticValue: type is null");
  if (name.IsNull()) throw NullArgumentError("GetStaticValue: name is null");
  const Member* field = type->FindField(name.View(), kNonPublicStatic);
  // A static field belongs to no object, so an empty ObjectRef fills the parameter.
  return field == nullptr ? Value() : field->GetValue(ObjectRef());
}

void ReflectionUtils::SetPrivateFieldValue(const Value& subject, MemberName name,
                                           std::optional<std::string> value) {
  CheckArguments("SetPrivateFieldValue", subject, name);
  const Member* field = FindInstanceMember(subject, name, kNonPublicInstance, false);
  if (field == nullptr) return;
  // std::nullopt becomes an empty Value, so the field is overwritten with none rather than left as
  // it was.
  field->SetValue(*subject.AsObject(), value.has_value() ? Value(std::move(*value)) : Value());
}
