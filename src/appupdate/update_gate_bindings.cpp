// Copyright 2026 The Brenvik Authors.
#include "appupdate/update_gate_bindings.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "appupdate/update_package_manager.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/value.h"

namespace {

using brenvik::runtime::Arguments;
using brenvik::runtime::BindingError;
using brenvik::runtime::Value;

// Each binding below is registered under this one table name. A call from Lua has its arguments
// converted first, then goes to the static gate method of the same name, and any result is wrapped
// as a Value. No state is kept here: the parsed rules live in the gate, the rules copy and day
// marker in its preferences.
constexpr const char* kTable = "UpdatePackageManager";

// Nil becomes a null pointer, which differs from an empty table: CheckAppVersion answers false for
// both, but logs the absent key only for the table.
UpdatePackageManager::RemoteData ToRemoteData(const Value& value) {
  if (value.IsNil()) return nullptr;
  return std::make_shared<const std::map<std::string, std::string>>(value.AsStringMap());
}

// A Lua function as the gate's callback. The gate answers through one helper that logs what a
// callback raises, so a Lua error stops there.
UpdatePackageManager::CheckCallback ToCheckCallback(const Value& value) {
  if (value.IsNil()) return nullptr;
  brenvik::runtime::Callback callback = value.AsCallback();
  // Captured by value because an optional prompt holds the callback until the later control is
  // pressed, long after the binding has returned.
  return [callback](bool flag) { callback.Call({Value(flag)}); };
}

std::int32_t ToInt32(const Value& value, const char* what) {
  const std::int64_t number = value.AsInteger();
  // Checked before narrowing, since 4294967297 would otherwise wrap to 1 and pass as a forced
  // update.
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    throw BindingError(std::string(what) + " is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(number);
}

}  // namespace

void RegisterUpdateGateBindings(brenvik::runtime::Bindings& bindings) {
  bindings.Register(kTable, "CheckAppVersion", [](const Arguments& args) -> Value {
    const bool use_local = args[2].IsNil() ? false : args[2].AsBoolean();
    UpdatePackageManager::CheckAppVersion(ToRemoteData(args[0]), ToCheckCallback(args[1]),
                                          use_local);
    return Value();
  });
  bindings.Register(kTable, "CheckResVersion", [](const Arguments& args) -> Value {
    UpdatePackageManager::CheckResVersion(ToRemoteData(args[0]), ToCheckCallback(args[1]));
    return Value();
  });
  // CheckAppVersion writes this marker but does not read it, so skipping a repeated check is up to
  // the Lua caller.
  bindings.Register(kTable, "IsUpdateCheckedToday", [](const Arguments&) -> Value {
    return Value(UpdatePackageManager::IsUpdateCheckedToday());
  });
  bindings.Register(kTable, "SetUpdateCheckedToday", [](const Arguments&) -> Value {
    UpdatePackageManager::SetUpdateCheckedToday();
    return Value();
  });
  bindings.Register(kTable, "GetForceUpdateData", [](const Arguments&) -> Value {
    return Value(UpdatePackageManager::GetForceUpdateData());
  });
  // The text is stored unparsed; a bad one shows up only when CheckAppVersion next falls back to
  // the stored copy.
  bindings.Register(kTable, "SetForceUpdateData", [](const Arguments& args) -> Value {
    UpdatePackageManager::SetForceUpdateData(args[0].AsString());
    return Value();
  });
  bindings.Register(kTable, "GetUpdateType", [](const Arguments&) -> Value {
    return Value(static_cast<std::int32_t>(UpdatePackageManager::GetUpdateType()));
  });
  bindings.Register(kTable, "UpdatePackageRemoteData", [](const Arguments&) -> Value {
    const auto rules = UpdatePackageManager::UpdatePackageRemoteData();
    if (!rules) return Value();
    return Value(rules->ToJson());
  });
  bindings.Register(kTable, "ShowUpdateUI", [](const Arguments& args) -> Value {
    // Both enums have a 32-bit underlying type, so unlisted numbers convert safely and reach the
    // default branches of ShowUpdateUI.
    const auto type = static_cast<EUpdateType>(ToInt32(args[0], "type"));
    const auto sub_type = static_cast<EUpdatePackageType>(ToInt32(args[1], "subType"));
    UpdatePackageManager::ShowUpdateUI(type, sub_type, ToCheckCallback(args[2]));
    return Value();
  });
}
