// Copyright 2026 The Brenvik Authors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/reflection/errors.h"
#include "platform/reflection/member_name.h"
#include "platform/reflection/registry.h"
#include "platform/reflection/type.h"
#include "platform/reflection/value.h"

// Reads members of objects by name, non-public ones included, through the platform's
// reflection registry (platform/reflection/registry.h); writes a text into a non-public field.
// The content updater uses the readers to find the remote content location in the content
// catalog system's own state: the untyped static read for the system's running instance, the
// field read for its list of loaded catalogs and for the texts of a location, and the property
// read for a catalog's hash location.
//
// Each read takes the type to search (the run-time type of `subject`, or `type` itself), looks
// the member up by its exact name under one filter, reads it and converts the value to TReturn:
//
//   GetPrivateFieldValue    non-public instance field   (own, and protected ones of bases)
//   GetPublicPropertyValue  public instance property    (own and of bases)
//   GetStaticValue          non-public static field     (own only)
//
// A missing member, a member holding none and a value of another type all read as none.
// TReturn, and what a read answers:
//
//   std::string                      std::optional<std::string>
//   brenvik::reflection::List        std::optional<brenvik::reflection::List>
//   brenvik::reflection::Value       the Value itself, unconverted (the untyped read)
//   a declared class or interface U  std::shared_ptr<U> (a U, a type derived from U or one
//                                    implementing it), else null
//
// Errors are thrown, never caught here: NullArgumentError for a null subject, type or name
// (nullptr, std::nullopt or a null const char* as the name), MissingGetterError for a property
// without a getter, ValueTypeError when the written field cannot hold a text, ReflectionError
// for a misdeclared type; an exception from a property's getter passes through as it is.
//
// No state; calls may come from any thread, as far as the object being read allows. In the
// start-up they come from the main thread.
//
//   auto instance = ReflectionUtils::GetStaticValue(Registry::FindByName("Catalogs"), "s_running");
//   auto catalogs = ReflectionUtils::GetPrivateFieldValue<List>(instance, "loaded_");
//   for (const Value& entry : catalogs.value_or(List())) {
//     auto location = ReflectionUtils::GetPublicPropertyValue<Location>(entry, "HashLocation");
//     auto name = ReflectionUtils::GetPrivateFieldValue<std::string>(location, "name_");
//   }
class ReflectionUtils {
 public:
  // What a read with this TReturn answers (see the table above).
  template <class TReturn>
  using Result =
      std::conditional_t<std::is_same_v<TReturn, brenvik::reflection::Value>,
                         brenvik::reflection::Value,
                         std::conditional_t<std::is_same_v<TReturn, std::string> ||
                                                std::is_same_v<TReturn, brenvik::reflection::List>,
                                            std::optional<TReturn>, std::shared_ptr<TReturn>>>;

  ReflectionUtils() = delete;

  // The non-public instance field `name` of `subject` as TReturn, or none. A subject that is
  // not an object (a text, a number) has no such field. Throws as the class comment says.
  template <class TReturn>
  static Result<TReturn> GetPrivateFieldValue(const brenvik::reflection::Value& subject,
                                              brenvik::reflection::MemberName name) {
    return Convert<TReturn>(ReadPrivateField(subject, name));
  }

  // The public instance property `name` of `subject`, read through its getter, as TReturn,
  // or none. Throws as the class comment says.
  template <class TReturn>
  static Result<TReturn> GetPublicPropertyValue(const brenvik::reflection::Value& subject,
                                                brenvik::reflection::MemberName name) {
    return Convert<TReturn>(ReadPublicProperty(subject, name));
  }

  // The non-public static field `name` declared by `type` itself, as TReturn, or none. Throws
  // NullArgumentError when `type` or `name` is null.
  template <class TReturn>
  static Result<TReturn> GetStaticValue(const brenvik::reflection::Type* type,
                                        brenvik::reflection::MemberName name) {
    return Convert<TReturn>(ReadStaticField(type, name));
  }

  // The same read, unconverted: any value comes back boxed as it is (a number as a number);
  // none when the field is missing or holds none.
  static brenvik::reflection::Value GetStaticValue(const brenvik::reflection::Type* type,
                                                   brenvik::reflection::MemberName name) {
    return ReadStaticField(type, name);
  }

  // Sets the non-public instance field `name` of `subject` to `value` (std::nullopt writes
  // none) when such a field exists; otherwise does nothing and reports nothing. Throws
  // NullArgumentError for a null subject or name, ValueTypeError when the field cannot hold
  // the text (a number field, or none into a plain std::string; the field keeps its value),
  // ReflectionError when the field is read-only.
  static void SetPrivateFieldValue(const brenvik::reflection::Value& subject,
                                   brenvik::reflection::MemberName name,
                                   std::optional<std::string> value);

 private:
  static brenvik::reflection::Value ReadPrivateField(const brenvik::reflection::Value& subject,
                                                     brenvik::reflection::MemberName name);
  static brenvik::reflection::Value ReadPublicProperty(const brenvik::reflection::Value& subject,
                                                       brenvik::reflection::MemberName name);
  static brenvik::reflection::Value ReadStaticField(const brenvik::reflection::Type* type,
                                                    brenvik::reflection::MemberName name);

  template <class TReturn>
  static Result<TReturn> Convert(brenvik::reflection::Value value);
};

template <class TReturn>
ReflectionUtils::Result<TReturn> ReflectionUtils::Convert(brenvik::reflection::Value value) {
  static_assert(std::is_class_v<TReturn> && !std::is_const_v<TReturn>,
                "TReturn is a reference type: std::string, List, Value or a declared class");
  if constexpr (std::is_same_v<TReturn, brenvik::reflection::Value>) {
    return value;
  } else if constexpr (std::is_same_v<TReturn, std::string>) {
    const std::string* text = value.AsText();
    return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
  } else if constexpr (std::is_same_v<TReturn, brenvik::reflection::List>) {
    const brenvik::reflection::List* list = value.AsList();
    return list == nullptr ? std::nullopt : std::optional<brenvik::reflection::List>(*list);
  } else {
    const brenvik::reflection::ObjectRef* object = value.AsObject();
    return object == nullptr ? nullptr : object->As<TReturn>();
  }
}
