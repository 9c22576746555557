// Copyright 2026 The Brenvik Authors.
#include "platform/reflection/value.h"

#include <ostream>
#include <sstream>

#include "platform/reflection/errors.h"
#include "platform/reflection/registry.h"
#include "platform/reflection/type.h"

namespace brenvik::reflection {

// Finds an object's declared type, casts its address, tells a value's kind and prints values for
// logs. The registry maps a C++ type to its Type, which then does the casting through Upcast. A
// value's kind is worked out from the variant's active alternative, and the printer switches on it
// before dereferencing the matching accessor.
std::string_view ValueKindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNone:
      return "none";
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kInt32:
      return "int32";
    case ValueKind::kInt64:
      return "int64";
    case ValueKind::kDouble:
      return "double";
    case ValueKind::kText:
      return "text";
    case ValueKind::kList:
      return "list";
    case ValueKind::kObject:
      return "object";
    case ValueKind::kAny:
      return "any";
  }
  return "unknown";
}

// The ObjectRef constructor calls this before it sets the address and owner, so a reference with
// an address has a type too, and later code need only check IsNull().
const Type* ObjectRef::RequireType(std::type_index cpp_type) {
  const Type* type = Registry::Find(cpp_type);
  if (type == nullptr) {
    throw ReflectionError("type '" + CppTypeName(cpp_type) +
                          "' is not declared with the reflection registry");
  }
  return type;
}

void* ObjectRef::AddressAs(const Type& target) const {
  if (IsNull()) return nullptr;
  return type_->Upcast(address_, target);
}

void* ObjectRef::AddressAsCppType(std::type_index target) const {
  const Type* target_type = Registry::Find(target);
  if (target_type == nullptr) return nullptr;  // no declared object can be of that type
  return AddressAs(*target_type);
}

// Constructing a std::string from a null pointer is undefined, so null leaves data_ as none; an
// empty text still becomes kText.
Value::Value(const char* text) {
  if (text != nullptr) data_ = std::string(text);
}

// A null reference leaves data_ as none, which is why WriteDebug can dereference RuntimeType() for
// kObject without a check.
Value::Value(ObjectRef object) {
  if (!object.IsNull()) data_ = std::move(object);
}

ValueKind Value::Kind() const {
  // The order of the alternatives in data_.
  static constexpr ValueKind kKinds[] = {ValueKind::kNone,  ValueKind::kBool,   ValueKind::kInt32,
                                         ValueKind::kInt64, ValueKind::kDouble, ValueKind::kText,
                                         ValueKind::kList,  ValueKind::kObject};
  // An int64 is the fourth alternative, so index 3 gives kInt64; a change to the variant's order
  // needs the same change in kKinds.
  return kKinds[data_.index()];
}

const Type* Value::RuntimeType() const {
  const ObjectRef* object = AsObject();
  return object == nullptr ? nullptr : object->GetType();
}

namespace {

void WriteDebug(std::ostream& out, const Value& value) {
  switch (value.Kind()) {
    case ValueKind::kNone:
      out << "none";
      break;
    case ValueKind::kBool:
      out << (*value.AsBool() ? "true" : "false");
      break;
    case ValueKind::kInt32:
      out << *value.AsInt32();
      break;
    case ValueKind::kInt64:
      out << *value.AsInt64() << 'L';
      break;
    case ValueKind::kDouble:
      out << *value.AsDouble();
      break;
    case ValueKind::kText:
      out << '"' << *value.AsText() << '"';
      break;
    case ValueKind::kList: {
      out << '[';
      bool first = true;
      for (const Value& element : *value.AsList()) {
        if (!first) out << ", ";
        first = false;
        WriteDebug(out, element);
      }
      out << ']';
      break;
    }
    case ValueKind::kObject:
      out << '<' << value.RuntimeType()->Name() << '@' << value.AsObject()->Address() << '>';
      break;
    case ValueKind::kAny:
      break;  // never held
  }
}

}  // namespace

std::string DebugString(const Value& value) {
  std::ostringstream out;
  WriteDebug(out, value);
  return out.str();
}

// Numbers follow the caller's stream settings here, such as precision, whereas DebugString starts
// from a fresh stream with the defaults.
std::ostream& operator<<(std::ostream& out, const Value& value) {
  WriteDebug(out, value);
  return out;
}

}  // namespace brenvik::reflection
