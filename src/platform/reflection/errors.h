// Copyright 2026 The Brenvik Authors.
#pragma once

#include <stdexcept>
#include <string>

namespace brenvik::reflection {

// Base of every error the reflection registry raises. Thrown directly for mistakes in how
// types are declared or used: a type or member declared twice, a type that is used but was
// never declared, a member applied to an object that does not have it, a write to a read-only
// field.
class ReflectionError : public std::runtime_error {
 public:
  explicit ReflectionError(const std::string& message) : std::runtime_error(message) {}
};

// A required argument is null: no object for an instance member, no type, no member name.
class NullArgumentError : public ReflectionError {
 public:
  explicit NullArgumentError(const std::string& message) : ReflectionError(message) {}
};

// A property was read that was declared without a getter.
class MissingGetterError : public ReflectionError {
 public:
  explicit MissingGetterError(const std::string& message) : ReflectionError(message) {}
};

// A value was written to a field whose declared type cannot hold it (a text into an integer
// field, none into a field of non-nullable text, an object of an unrelated type).
class ValueTypeError : public ReflectionError {
 public:
  explicit ValueTypeError(const std::string& message) : ReflectionError(message) {}
};

}  // namespace brenvik::reflection
