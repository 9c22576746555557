// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire_time.h"

namespace brenvik::tools::emulator {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects accepted in a body (or in an escaped data object).
inline constexpr int kMaxJsonDepth = 64;

// Parses `text` as JSON with at most kMaxJsonDepth levels of nesting. Throws ApiError
// InvalidParams naming the problem when it is not JSON, too deep, or (with `require_object`)
// not a JSON object.
Json ParseJson(std::string_view text, bool require_object);

// An entity key {Id, Type}.
struct EntityKey {
  std::string id;
  std::string type;
  bool operator==(const EntityKey&) const = default;
};

// Readers of request fields. Each one throws ApiError InvalidParams (1000) with errorDetails
// naming the field when the field is of the wrong type, or missing when required. An optional
// field may be absent or null; both read as nullopt.
class Fields {
 public:
  // `body` must outlive the reader.
  explicit Fields(const Json& body) : body_(body) {}

  // Present and not null.
  bool Has(std::string_view name) const;
  const Json* Find(std::string_view name) const;  // nullptr when absent or null

  std::string RequiredString(std::string_view name, bool allow_empty = false) const;
  std::optional<std::string> OptionalString(std::string_view name) const;
  std::optional<bool> OptionalBool(std::string_view name) const;
  // A JSON integer (or a number with no fraction) within int64.
  std::optional<std::int64_t> OptionalInteger(std::string_view name) const;
  std::optional<std::vector<std::string>> OptionalStringList(std::string_view name) const;
  std::vector<std::string> RequiredStringList(std::string_view name) const;
  const Json* OptionalObject(std::string_view name) const;
  const Json& RequiredObject(std::string_view name) const;
  const Json& RequiredArray(std::string_view name) const;
  std::optional<TimePoint> OptionalTime(std::string_view name) const;
  EntityKey RequiredEntity(std::string_view name) const;
  // CustomTags: an object or absent.
  void CheckCustomTags() const;

 private:
  const Json& body_;
};

// Reads an entity key object; `field` names it in the error.
EntityKey ReadEntityKey(const Json& value, std::string_view field);

// The type name of a JSON value for error texts ("string", "number", ...).
std::string_view JsonTypeName(const Json& value);

}  // namespace brenvik::tools::emulator
