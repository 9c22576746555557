// Copyright 2026 The Brenvik Authors.
#include "body_fields.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "api_error.h"

namespace brenvik::tools::emulator {
namespace {

// Turns request text into JSON and reads typed fields from it, with each mismatch reported as an
// ApiError. ParseJson runs first and bounds nesting; TooDeep only carries the depth failure out of
// the parser callback to its catch there. A Fields reader then wraps the parsed value, and its
// lookups go through Find, which makes an absent field and a null one look alike. The code relies
// on FailField not returning: lines after it dereference pointers it has just found null. Pointers
// and references handed out point into the wrapped body and live only as long as it does.
struct TooDeep {};

}  // namespace

Json ParseJson(std::string_view text, bool require_object) {
  // Nesting is bounded while parsing: a deep value would otherwise overflow the stack later,
  // when it is written out again.
  const Json::parser_callback_t depth_guard = [](int depth, Json::parse_event_t event, Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      if (depth >= kMaxJsonDepth) throw TooDeep{};
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), depth_guard);
  } catch (const TooDeep&) {
    throw ApiError(ErrorCode::kInvalidParams,
                   fmt::format("The request body nests deeper than {} levels", kMaxJsonDepth));
  } catch (const Json::exception&) {
    // A syntax error, and also a number that is well formed but out of range ("1e400").
    throw ApiError(ErrorCode::kInvalidParams, "The request body is not valid JSON");
  }
  if (require_object && !value.is_object()) {
    throw ApiError(ErrorCode::kInvalidParams, "The request body must be a JSON object");
  }
  return value;
}

std::string_view JsonTypeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

const Json* Fields::Find(std::string_view name) const {
  // On a body that is not an object, find yields end(), so every field of it reads as absent.
  const auto it = body_.find(name);
  if (it == body_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Fields::Has(std::string_view name) const { return Find(name) != nullptr; }

std::string Fields::RequiredString(std::string_view name, bool allow_empty) const {
  const Json* value = Find(name);
  if (value == nullptr) FailField(name, fmt::format("{} is required", name));
  if (!value->is_string()) {
    FailField(name, fmt::format("{} must be a string, not {}", name, JsonTypeName(*value)));
  }
  std::string text = value->get<std::string>();
  // Callers with their own length or format check pass allow_empty, so that an empty text fails
  // with their message instead of this one.
  if (!allow_empty && text.empty()) FailField(name, fmt::format("{} must not be empty", name));
  return text;
}

std::optional<std::string> Fields::OptionalString(std::string_view name) const {
  const Json* value = Find(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    FailField(name, fmt::format("{} must be a string, not {}", name, JsonTypeName(*value)));
  }
  return value->get<std::string>();
}

std::optional<bool> Fields::OptionalBool(std::string_view name) const {
  const Json* value = Find(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    FailField(name, fmt::format("{} must be a boolean, not {}", name, JsonTypeName(*value)));
  }
  return value->get<bool>();
}

std::optional<std::int64_t> Fields::OptionalInteger(std::string_view name) const {
  const Json* value = Find(name);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(number);
    }
  } else if (value->is_number_float()) {
    const double number = value->get<double>();
    // Accepts a float only when it is whole: 1e3 reads as 1000, 2.5 is refused. The bound stays
    // below 2^53, where a double still holds each integer exactly, so the cast loses nothing; 1e16
    // is refused.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  // Ends the function without a return value, which is valid only because FailField throws.
  FailField(name, fmt::format("{} must be a whole number", name));
}

std::optional<std::vector<std::string>> Fields::OptionalStringList(std::string_view name) const {
  const Json* value = Find(name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_array()) {
    FailField(name,
              fmt::format("{} must be a list of strings, not {}", name, JsonTypeName(*value)));
  }
  std::vector<std::string> list;
  list.reserve(value->size());
  // One entry of the wrong type rejects the whole list; no shortened list is returned.
  for (const Json& item : *value) {
    if (!item.is_string()) {
      FailField(name, fmt::format("every entry of {} must be a string", name));
    }
    list.push_back(item.get<std::string>());
  }
  return list;
}

// Tells two failures apart: an absent or null list is "required", while [] passes
// OptionalStringList as an empty list and is refused here.
std::vector<std::string> Fields::RequiredStringList(std::string_view name) const {
  auto list = OptionalStringList(name);
  if (!list) FailField(name, fmt::format("{} is required", name));
  if (list->empty()) FailField(name, fmt::format("{} must not be empty", name));
  return *std::move(list);
}

// Returns a pointer into the body rather than a copy, and nullptr for an absent or null field.
const Json* Fields::OptionalObject(std::string_view name) const {
  const Json* value = Find(name);
  if (value != nullptr && !value->is_object()) {
    FailField(name, fmt::format("{} must be an object, not {}", name, JsonTypeName(*value)));
  }
  return value;
}

const Json& Fields::RequiredObject(std::string_view name) const {
  const Json* value = OptionalObject(name);
  if (value == nullptr) FailField(name, fmt::format("{} is required", name));
  return *value;
}

const Json& Fields::RequiredArray(std::string_view name) const {
  const Json* value = Find(name);
  if (value == nullptr) FailField(name, fmt::format("{} is required", name));
  if (!value->is_array()) {
    FailField(name, fmt::format("{} must be a list, not {}", name, JsonTypeName(*value)));
  }
  return *value;
}

std::optional<TimePoint> Fields::OptionalTime(std::string_view name) const {
  const auto text = OptionalString(name);
  if (!text) return std::nullopt;
  // Text that does not parse as a time is an error, not an absent field, so a caller's default
  // never hides a malformed time.
  const auto time = ParseTime(*text);
  if (!time) FailField(name, fmt::format("{} must be a UTC ISO-8601 time", name));
  return time;
}

EntityKey Fields::RequiredEntity(std::string_view name) const {
  const Json* value = Find(name);
  if (value == nullptr) FailField(name, fmt::format("{} is required", name));
  // Passes the outer field name on, so errors about Id or Type name the field that holds them.
  return ReadEntityKey(*value, name);
}

// Only the type is checked; the result is dropped and the tags themselves are not used.
void Fields::CheckCustomTags() const { OptionalObject(backend_client::wire::field::kCustomTags); }

EntityKey ReadEntityKey(const Json& value, std::string_view field) {
  namespace f = backend_client::wire::field;
  if (!value.is_object()) FailField(field, fmt::format("{} must be an object {{Id, Type}}", field));
  const auto id = value.find(f::kId);
  const auto type = value.find(f::kType);
  // The order of the tests matters: end() must not be dereferenced, and get_ref throws a JSON type
  // error on a value that is not a string.
  if (id == value.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    FailField(field, fmt::format("{}.Id must be a non-empty string", field));
  }
  if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>().empty()) {
    FailField(field, fmt::format("{}.Type must be a non-empty string", field));
  }
  return EntityKey{id->get<std::string>(), type->get<std::string>()};
}

}  // namespace brenvik::tools::emulator
