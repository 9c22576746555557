// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/backend_models.h"

#include <array>

#include "platform/backend_client/wire_names.h"

namespace brenvik::backend_client {
namespace {

// Translates enum values to the backend's names and continent names back; the table is indexed by
// the enumerator's number, so its order must match ContinentCode: kEU is 3 and entry 3 is "EU".
constexpr std::array<std::string_view, 7> kContinentNames = {"AF", "AN", "AS", "EU",
                                                             "NA", "OC", "SA"};

}  // namespace

std::string_view UserDataPermissionName(UserDataPermission permission) {
  return permission == UserDataPermission::kPublic ? wire::value::kPublic : wire::value::kPrivate;
}

std::string_view ContinentCodeName(ContinentCode code) {
  // A negative value becomes huge as std::size_t, so this one bound check also turns it into an
  // empty name.
  const auto index = static_cast<std::size_t>(code);
  return index < kContinentNames.size() ? kContinentNames[index] : std::string_view();
}

std::optional<ContinentCode> ParseContinentCode(std::string_view name) {
  for (std::size_t i = 0; i < kContinentNames.size(); ++i) {
    if (kContinentNames[i] == name) return static_cast<ContinentCode>(i);
  }
  return std::nullopt;
}

}  // namespace brenvik::backend_client
