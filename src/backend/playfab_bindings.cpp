// Copyright 2026 The Brenvik Authors.
#include "backend/playfab_bindings.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/playfab_manager.h"
#include "platform/backend_client/backend_error.h"
#include "platform/backend_client/backend_models.h"
#include "platform/engine/log.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/value.h"

namespace {

namespace bc = brenvik::backend_client;
using brenvik::runtime::Arguments;
using brenvik::runtime::Callback;
using brenvik::runtime::Value;

// Registers the functions through which Lua reaches the backend facade. Each one converts its
// arguments, calls a static operation or reads a static member of PlayFabManager, and converts the
// result. Lua callbacks are wrapped in C++ closures that go through CallLua, so an answer can
// arrive long after the registered function has returned. A nil argument becomes an empty function
// or nullopt, which leaves the decision about missing values to the facade. The bindings hold no
// state of their own.
constexpr const char* kTable = "PlayFabManager";

// Calls a Lua callback; what it raises is logged and goes no further, so the facade's own
// steps after a callback still run.
void CallLua(const Callback& callback, const std::vector<Value>& args) {
  try {
    callback.Call(args);
  } catch (const std::exception& e) {
    brenvik::engine::Log::Error(std::string("PlayFabManager: a Lua callback raised: ") + e.what());
  }
}

// Nil means no callback; a value of another kind goes to AsCallback, which is where a wrong kind
// is refused.
std::optional<Callback> OptionalCallback(const Value& value) {
  if (value.IsNil()) return std::nullopt;
  return value.AsCallback();
}

// Nil must give an empty Action, not a closure around nothing, because the facade tests its
// callbacks for emptiness before calling them. The closure holds a copy of the callback, since it
// may run after the arguments are gone.
PlayFabManager::Action ToAction(const Value& value) {
  const auto callback = OptionalCallback(value);
  if (!callback) return nullptr;
  return [callback = *callback] { CallLua(callback, {}); };
}

// Works as ToAction does, for callbacks that take one boolean.
PlayFabManager::FlagAction ToFlagAction(const Value& value) {
  const auto callback = OptionalCallback(value);
  if (!callback) return nullptr;
  return [callback = *callback](bool flag) { CallLua(callback, {Value(flag)}); };
}

// The code travels as decimal text because the map holds text only: 1350 arrives in Lua as "1350".
Value ErrorValue(const bc::BackendError& error) {
  return Value(Value::StringMap{{"Error", error.Error},
                                {"ErrorCode", std::to_string(error.ErrorCode)},
                                {"ErrorMessage", error.ErrorMessage},
                                {"Report", error.Report()}});
}

// Nil and an empty table stay distinct. SetUserData refuses both, but ClientSetUserPublisherData
// leaves its data field unset for nil and sends an empty map for an empty table.
std::optional<PlayFabManager::StringMap> ToOptionalMap(const Value& value) {
  if (value.IsNil()) return std::nullopt;
  return value.AsStringMap();
}

// Converts item by item and keeps the order. An empty list gives a present but empty result, which
// DeleteUserData answers with false, as it does nil.
std::optional<PlayFabManager::KeyList> ToOptionalList(const Value& value) {
  if (value.IsNil()) return std::nullopt;
  PlayFabManager::KeyList keys;
  for (const Value& item : value.AsList()) keys.push_back(item.AsString());
  return keys;
}

// "2026-03-05T14:07:09Z": the UTC time to the second.
std::string UtcText(PlayFabManager::UtcTime time) {
  using namespace std::chrono;
  // Rounding down instead of toward zero keeps times before 1970 right: half a second before the
  // epoch becomes second -1, day -1 and 23:59:59, so the text is 1969-12-31T23:59:59Z.
  const auto seconds_since = floor<seconds>(time);
  const auto day = floor<days>(seconds_since);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds_since - day};
  // The text takes 20 characters and a terminator for a four-digit year; snprintf cuts anything
  // longer to the buffer.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// Writes only the fields that are present, so Lua sees a missing member instead of null. Unset
// locations leave out "Locations", while an empty list is written as [].
Value ProfileJson(const PlayFabManager::PlayerProfileModel& profile) {
  nlohmann::json json = nlohmann::json::object();
  auto put = [&json](const char* name, const std::optional<std::string>& text) {
    if (text) json[name] = *text;
  };
  put("PlayerId", profile.PlayerId);
  put("TitleId", profile.TitleId);
  put("PublisherId", profile.PublisherId);
  put("DisplayName", profile.DisplayName);
  if (profile.Locations) {
    nlohmann::json locations = nlohmann::json::array();
    for (const bc::LocationModel& location : *profile.Locations) {
      nlohmann::json item = nlohmann::json::object();
      if (location.ContinentCode) {
        item["ContinentCode"] = std::string(bc::ContinentCodeName(*location.ContinentCode));
      }
      if (location.CountryCode) item["CountryCode"] = *location.CountryCode;
      if (location.City) item["City"] = *location.City;
      if (location.Latitude) item["Latitude"] = *location.Latitude;
      if (location.Longitude) item["Longitude"] = *location.Longitude;
      // The order is kept because GetCountryCode and GetContinentCode read the first location; Lua
      // finds the same one at the front of the array.
      locations.push_back(std::move(item));
    }
    json["Locations"] = std::move(locations);
  }
  return Value(json.dump());
}

}  // namespace

// The registered functions capture nothing and read the facade's static members at each call, so
// Lua sees current values, not those from registration. `bindings` is used only while this
// function runs.
void RegisterPlayFabBindings(brenvik::runtime::Bindings& bindings) {
  auto reg = [&bindings](const char* name, brenvik::runtime::Bindings::Function fn) {
    bindings.Register(kTable, name, std::move(fn));
  };

  // --- State ---
  reg("IsLoggedIn", [](const Arguments&) -> Value { return Value(PlayFabManager::IsLoggedIn); });
  reg("IsFirstOpen", [](const Arguments&) -> Value { return Value(PlayFabManager::IsFirstOpen); });
  reg("SetIsFirstOpen", [](const Arguments& args) -> Value {
    PlayFabManager::IsFirstOpen = args[0].AsBoolean();
    return Value();
  });
  reg("ServerTimeVeryfied",
      [](const Arguments&) -> Value { return Value(PlayFabManager::ServerTimeVeryfied); });
  // Holds the device clock until the server has answered, and again after a failed time request.
  reg("ServerTime",
      [](const Arguments&) -> Value { return Value(UtcText(PlayFabManager::ServerTime)); });
  // Nil until GetRemoteConfig has stored an answer. Lua gets a copy of the map, so the facade's
  // own map stays as it is.
  reg("TitleData", [](const Arguments&) -> Value {
    if (!PlayFabManager::TitleData) return Value();
    return Value(Value::StringMap(*PlayFabManager::TitleData));
  });
  reg("ActiveUploadFileName",
      [](const Arguments&) -> Value { return Value(PlayFabManager::ActiveUploadFileName); });
  reg("SrcUploadFileName",
      [](const Arguments&) -> Value { return Value(PlayFabManager::SrcUploadFileName); });

  // --- Login and re-binding ---
  reg("Login", [](const Arguments& args) -> Value {
    PlayFabManager::ErrorAction on_failed;
    if (const auto callback = OptionalCallback(args[1])) {
      on_failed = [callback = *callback](const bc::BackendError& error) {
        CallLua(callback, {ErrorValue(error)});
      };
    }
    PlayFabManager::Login(ToAction(args[0]), std::move(on_failed));
    return Value();
  });
  // The two callbacks come at different moments: callBack runs inside the routine just before it
  // returns, onResult after it has returned. onResult is converted first, so a wrong kind raises
  // before the routine starts.
  reg("CheckAndBindThisDeviceAdId", [](const Arguments& args) -> Value {
    const PlayFabManager::FlagAction on_result = ToFlagAction(args[1]);
    brenvik::engine::Task<bool> task =
        PlayFabManager::CheckAndBindThisDeviceAdId(ToAction(args[0]));
    // The waiting coroutine takes the task and the callback as parameters because parameters move
    // into its frame. Captures would belong to the temporary lambda, which is gone once this
    // statement ends, while the coroutine may still be suspended.
    if (on_result) {
      // Hands the flag over when the routine ends normally; a failed routine answers nothing.
      (void)[](brenvik::engine::Task<bool> routine, PlayFabManager::FlagAction answer)
          ->brenvik::engine::Task<void> {
        const bool flag = co_await routine;
        answer(flag);
      }
      (std::move(task), on_result);
    }
    return Value();
  });
  reg("GetAndroidAdvertiserId",
      [](const Arguments&) -> Value { return Value(PlayFabManager::GetAndroidAdvertiserId()); });

  // --- Start-up events and title data ---
  reg("TrackLoadEvent", [](const Arguments& args) -> Value {
    PlayFabManager::TrackLoadEvent(args[0].AsString());
    return Value();
  });
  // Lua gets nil when the player is not logged in, when the request fails and when the answer
  // holds no data; it cannot tell these apart.
  reg("GetRemoteConfig", [](const Arguments& args) -> Value {
    PlayFabManager::RemoteConfigAction answer;
    if (const auto callback = OptionalCallback(args[0])) {
      answer = [callback = *callback](std::shared_ptr<PlayFabManager::StringMap> data) {
        CallLua(callback, {data ? Value(Value::StringMap(*data)) : Value()});
      };
    }
    PlayFabManager::GetRemoteConfig(std::move(answer));
    return Value();
  });

  // --- Server time and profile ---
  reg("GetServerTimeUtc", [](const Arguments&) -> Value {
    PlayFabManager::GetServerTimeUtc();
    return Value();
  });
  // Reads the stored profile and sends no request; nil until a profile request has been answered.
  reg("GetPlayerProfile", [](const Arguments&) -> Value {
    const auto profile = PlayFabManager::GetPlayerProfile();
    return profile ? ProfileJson(*profile) : Value();
  });
  reg("GetCountryCode", [](const Arguments&) -> Value {
    const auto code = PlayFabManager::GetCountryCode();
    return code ? Value(*code) : Value();
  });
  reg("GetContinentCode", [](const Arguments&) -> Value {
    const auto code = PlayFabManager::GetContinentCode();
    return code ? Value(std::string(bc::ContinentCodeName(*code))) : Value();
  });

  // --- Record on the second title ---
  reg("RecordGoogleAdId2PlayFab", [](const Arguments& args) -> Value {
    const PlayFabManager::FlagAction on_result = ToFlagAction(args[0]);
    brenvik::engine::Task<bool> task = PlayFabManager::RecordGoogleAdId2PlayFab();
    if (on_result) {
      (void)[](brenvik::engine::Task<bool> routine, PlayFabManager::FlagAction answer)
          ->brenvik::engine::Task<void> {
        const bool flag = co_await routine;
        answer(flag);
      }
      (std::move(task), on_result);
    }
    return Value();
  });
  reg("RecordGoogleAdId2PlayFabLoop", [](const Arguments&) -> Value {
    PlayFabManager::RecordGoogleAdId2PlayFabLoop();
    return Value();
  });

  // --- Player data, publisher data, display name, contact e-mail ---
  reg("BindNakamaFriendTag", [](const Arguments& args) -> Value {
    PlayFabManager::BindNakamaFriendTag(args[0].AsString(), ToFlagAction(args[1]));
    return Value();
  });
  reg("SetUserData", [](const Arguments& args) -> Value {
    PlayFabManager::SetUserData(ToOptionalMap(args[0]), ToFlagAction(args[1]));
    return Value();
  });
  // Only the value of each record is passed on; the rest of the record is dropped. Nil stands for
  // a failed request as well as for an answer without data.
  reg("GetUserData", [](const Arguments& args) -> Value {
    PlayFabManager::UserDataAction answer;
    if (const auto callback = OptionalCallback(args[0])) {
      answer = [callback = *callback](const std::optional<PlayFabManager::UserDataMap>& data) {
        if (!data) {
          CallLua(callback, {Value()});
          return;
        }
        Value::StringMap values;
        for (const auto& [key, record] : *data) values.emplace(key, record.Value);
        CallLua(callback, {Value(std::move(values))});
      };
    }
    PlayFabManager::GetUserData(std::move(answer));
    return Value();
  });
  reg("DeleteUserData", [](const Arguments& args) -> Value {
    PlayFabManager::DeleteUserData(ToOptionalList(args[0]), ToFlagAction(args[1]));
    return Value();
  });
  reg("LinkEmail", [](const Arguments& args) -> Value {
    PlayFabManager::LinkEmail(args[0].AsString(), ToAction(args[1]), ToAction(args[2]));
    return Value();
  });
  reg("ClientGetUserPublisherData", [](const Arguments& args) -> Value {
    PlayFabManager::PublisherDataAction on_success;
    if (const auto callback = OptionalCallback(args[0])) {
      on_success = [callback = *callback](const std::optional<PlayFabManager::StringMap>& data) {
        CallLua(callback, {data ? Value(*data) : Value()});
      };
    }
    PlayFabManager::ClientGetUserPublisherData(std::move(on_success), ToAction(args[1]));
    return Value();
  });
  reg("ClientSetUserPublisherData", [](const Arguments& args) -> Value {
    PlayFabManager::ClientSetUserPublisherData(ToOptionalMap(args[0]), ToOptionalList(args[1]));
    return Value();
  });

  // --- Entity file upload ---
  reg("UploadFile", [](const Arguments& args) -> Value {
    PlayFabManager::UploadFile(args[0].AsString(), args[1].AsString());
    return Value();
  });
  // The Lua string serves as a byte buffer. Its size is passed along, so zero bytes inside it do
  // not end the input, and the result is built from a range for the same reason.
  reg("CompressBytes", [](const Arguments& args) -> Value {
    const std::string& text = args[0].AsString();
    const std::vector<std::uint8_t> gz = PlayFabManager::CompressBytes(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return Value(std::string(gz.begin(), gz.end()));
  });
}
