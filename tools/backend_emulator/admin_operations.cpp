// Copyright 2026 The Brenvik Authors.
// The admin operations that live in the database: title configuration, title data, seeded
// accounts, server functions, object-write grants, and the read-back of events and accounts.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "api_error.h"
#include "operations.h"
#include "platform/backend_client/wire_names.h"
#include "secrets.h"

namespace brenvik::tools::emulator {
namespace {

namespace f = backend_client::wire::field;
namespace wv = backend_client::wire::value;

constexpr std::string_view kContinents[] = {"AF", "AN", "AS", "EU", "NA", "OC", "SA"};

// Checks only the form of the id, not whether the title exists. Callers then use EnsureTitle, look
// the title up, or rely on a player being found in it.
std::string RequiredTitle(const Fields& fields) {
  const std::string title_id = fields.RequiredString(f::kTitleId);
  if (!IsValidTitleId(title_id)) {
    FailField(f::kTitleId, "TitleId must be 1 to 64 letters, digits, '-' or '_'");
  }
  return title_id;
}

// Turns an empty lookup into an error, so callers can use the returned player without a check of
// their own.
TitlePlayer RequiredMember(Database& db, const std::string& title_id, const Fields& fields) {
  const std::string account_id = fields.RequiredString(f::kPlayFabId);
  auto player = FindTitlePlayer(db, title_id, account_id);
  if (!player) throw ApiError(ErrorCode::kAccountNotFound, "User not found");
  return *player;
}

// "ShowLocations" and "Locations" both name the part "Locations".
std::vector<std::string> PartNames(const std::vector<std::string>& names) {
  std::vector<std::string> parts;
  for (const auto& name : names) {
    // rfind with position 0 is a starts-with test. One prefix is removed at most, and a name that
    // is nothing but the prefix becomes empty and is refused below.
    std::string part =
        name.rfind(f::kShowPrefix, 0) == 0 ? name.substr(f::kShowPrefix.size()) : name;
    if (part.empty()) FailField("AllowedProfileParts", "part names must not be empty");
    parts.push_back(std::move(part));
  }
  return parts;
}

// Builds a new list from the fields it knows instead of storing the input, so unknown keys are
// dropped. Absent fields stay absent, and an empty object is a valid location. The first bad item
// refuses the whole list.
Json ReadLocations(const Json& list) {
  if (!list.is_array()) FailField(f::kLocations, "Locations must be a list");
  Json locations = Json::array();
  for (const Json& item : list) {
    if (!item.is_object()) FailField(f::kLocations, "every location must be an object");
    const Fields fields(item);
    Json location = Json::object();
    if (const auto continent = fields.OptionalString(f::kContinentCode)) {
      if (std::find(std::begin(kContinents), std::end(kContinents), *continent) ==
          std::end(kContinents)) {
        FailField(f::kLocations, "ContinentCode must be one of AF AN AS EU NA OC SA");
      }
      location[f::kContinentCode] = *continent;
    }
    if (const auto country = fields.OptionalString(f::kCountryCode)) {
      const bool ok =
          country->size() == 2 && std::all_of(country->begin(), country->end(),
                                              [](char c) { return c >= 'A' && c <= 'Z'; });
      if (!ok) FailField(f::kLocations, "CountryCode must be two capital letters");
      location[f::kCountryCode] = *country;
    }
    if (const auto city = fields.OptionalString(f::kCity)) location[f::kCity] = *city;
    for (const auto name : {f::kLatitude, f::kLongitude}) {
      if (const Json* number = fields.Find(name)) {
        // The type test must come first, because get<double> throws the library's own exception on
        // a text value, which would not name the field.
        if (!number->is_number() || !std::isfinite(number->get<double>())) {
          FailField(f::kLocations, fmt::format("{} must be a number", name));
        }
        // Stored as a floating-point number even when the request had an integer, so 5 becomes
        // 5.0.
        location[std::string(name)] = number->get<double>();
      }
    }
    locations.push_back(std::move(location));
  }
  return locations;
}

// SeedAccount's UserData / PublisherData: key -> {Value, Permission} (or a plain text value,
// private), written in one change set per permission.
void SeedData(Database& db, DataStore store, const std::string& scope,
              const std::string& account_id, const Json* data, std::string_view field,
              TimePoint now) {
  if (data == nullptr) return;
  // Slot 0 collects private writes and slot 1 public ones. The index chosen further down must
  // match this order, because each slot's permission is fixed here.
  DataChanges by_permission[2];
  by_permission[0].permission = wv::kPrivate;
  by_permission[1].permission = wv::kPublic;
  for (const auto& [key, entry] : data->items()) {
    std::string checked = CheckDataKey(key, field);
    std::string value;
    // Private is the default both for a plain text entry and for an object that names no
    // permission.
    std::string permission(wv::kPrivate);
    if (entry.is_string()) {
      value = entry.get<std::string>();
    } else if (entry.is_object()) {
      const Fields fields(entry);
      // An object entry must have a Value, though the value may be an empty text.
      value = fields.RequiredString(f::kValue, /*allow_empty=*/true);
      permission = fields.OptionalString(f::kPermission).value_or(permission);
      if (permission != wv::kPrivate && permission != wv::kPublic) {
        FailField(field, "Permission must be \"Private\" or \"Public\"");
      }
    } else {
      FailField(field, "every entry must be a text or {Value, Permission}");
    }
    // For {"a": "1", "b": {"Value": "2", "Permission": "Public"}}, "a" goes to slot 0 and "b" to
    // slot 1, so ApplyData runs twice. With "a" alone it runs once.
    by_permission[permission == wv::kPublic ? 1 : 0].writes.emplace_back(std::move(checked),
                                                                         std::move(value));
  }
  // Writing starts only after every entry has passed its checks. A slot without writes is skipped,
  // so no empty change set is applied.
  for (const auto& changes : by_permission) {
    if (!changes.writes.empty()) ApplyData(db, store, scope, account_id, changes, now);
  }
}

// The nested braces become a JSON object because every inner pair starts with a text; otherwise
// the library would build an array.
Json EntityJson(const EntityKey& entity) { return {{f::kId, entity.id}, {f::kType, entity.type}}; }

}  // namespace

Json AdminConfigureTitle(CallContext& call) {
  const auto& fields = call.fields;
  // A working copy of the title. Only the settings present in the request are replaced below, and
  // nothing is saved until all of them have been checked.
  TitleRow title = EnsureTitle(call.db, call.config, RequiredTitle(fields));
  if (const auto publisher = fields.OptionalString(f::kPublisherId)) {
    if (publisher->empty()) FailField(f::kPublisherId, "PublisherId must not be empty");
    title.publisher_id = *publisher;
  }
  if (const auto parts = fields.OptionalStringList("AllowedProfileParts")) {
    // A list replaces the old one as a whole, so an empty list clears it.
    title.allowed_parts = PartNames(*parts);
  }
  if (const auto blocked = fields.OptionalStringList("BlockedNames"))
    title.blocked_names = *blocked;
  SaveTitle(call.db, title);
  // Answers with the title's full settings, including those the request left alone, with part
  // names in their short form.
  return {{f::kTitleId, title.title_id},
          {f::kPublisherId, title.publisher_id},
          {"AllowedProfileParts", title.allowed_parts},
          {"BlockedNames", title.blocked_names}};
}

Json AdminSetTitleData(CallContext& call) {
  const auto& fields = call.fields;
  const TitleRow title = EnsureTitle(call.db, call.config, RequiredTitle(fields));
  const Json& data = fields.RequiredObject(f::kData);
  // Entries are written as they are checked, so a bad value can turn up after earlier ones were
  // stored. The thrown ApiError makes the dispatch roll the transaction back, which keeps the call
  // all-or-nothing.
  for (const auto& [key, value] : data.items()) {
    if (key.empty()) FailField(f::kData, "keys must not be empty");
    if (value.is_null()) {
      // A JSON null is passed on as "no value", which stays distinct from an empty text.
      SetTitleDataEntry(call.db, title.title_id, key, std::nullopt);
    } else if (value.is_string()) {
      SetTitleDataEntry(call.db, title.title_id, key, value.get<std::string>());
    } else {
      FailField(f::kData, "every value must be a text or null");
    }
  }
  // Reads the data back from the database, so the answer also has keys this request did not
  // mention.
  return {{f::kData, ReadTitleData(call.db, title.title_id)}};
}

Json AdminSeedAccount(CallContext& call) {
  const auto& fields = call.fields;
  const TitleRow title = EnsureTitle(call.db, call.config, RequiredTitle(fields));
  const auto custom_ids = fields.OptionalStringList("CustomIds");
  const Json* user_data = fields.OptionalObject("UserData");
  const Json* publisher_data = fields.OptionalObject("PublisherData");
  const auto display_name = fields.OptionalString(f::kDisplayName);
  const Json* locations = fields.Find(f::kLocations);

  // The account belongs to the title's publisher, not to the title. Failures from here on leave no
  // half-made account, because the request's transaction is rolled back.
  const std::string account_id = CreateAccount(call.db, title.publisher_id, call.now);
  for (const auto& custom_id : custom_ids.value_or(std::vector<std::string>{})) {
    if (custom_id.empty()) FailField("CustomIds", "custom ids must not be empty");
    // Each id is looked up just before it is set, so an id repeated within the list meets its own
    // first entry and is refused like one held by another account. Ids are looked up per
    // publisher.
    if (FindAccountByCustomId(call.db, title.publisher_id, custom_id)) {
      throw ApiError(ErrorCode::kLinkedIdentifierAlreadyClaimed,
                     "A custom id is already linked to another account");
    }
    SetCustomId(call.db, title.publisher_id, custom_id, account_id);
  }
  const TitlePlayer player = EnsureTitlePlayer(call.db, title.title_id, account_id, call.now);
  // User data is stored under the title id, publisher data under the publisher id. Titles with the
  // same publisher therefore share the latter.
  SeedData(call.db, DataStore::kUser, title.title_id, account_id, user_data, "UserData", call.now);
  SeedData(call.db, DataStore::kPublisher, title.publisher_id, account_id, publisher_data,
           "PublisherData", call.now);
  if (display_name) {
    // Seeding passes false for the blocked-names check, so a test account can be given a name the
    // title would otherwise refuse.
    CheckAndSetDisplayName(call.db, title, account_id, *display_name, /*check_blocked=*/false);
  }
  if (locations != nullptr) {
    // Find returns the value whatever its type, so ReadLocations is what refuses anything but a
    // list. Without Locations in the request the column keeps its initial value.
    call.db.Execute("UPDATE accounts SET locations = ? WHERE account_id = ?",
                    ReadLocations(*locations).dump(), account_id);
  }
  return {{f::kPlayFabId, account_id}, {f::kEntity, EntityJson(player.entity)}};
}

Json AdminSetLocations(CallContext& call) {
  const auto& fields = call.fields;
  const std::string title_id = RequiredTitle(fields);
  const TitlePlayer player = RequiredMember(call.db, title_id, fields);
  const Json locations = ReadLocations(fields.RequiredArray(f::kLocations));
  // Replaces the whole list. The row is found by account alone, so the new locations hold in every
  // title the account plays.
  call.db.Execute("UPDATE accounts SET locations = ? WHERE account_id = ?", locations.dump(),
                  player.account_id);
  return {{f::kPlayFabId, player.account_id}, {f::kLocations, locations}};
}

Json AdminRegisterFunction(CallContext& call) {
  const auto& fields = call.fields;
  const TitleRow title = EnsureTitle(call.db, call.config, RequiredTitle(fields));
  const std::string name = fields.RequiredString(f::kFunctionName);
  const Json* error = fields.OptionalObject(f::kError);
  // Taken from the raw body because a function may answer with any JSON type, from a number to a
  // list.
  const auto result = call.body.find("Result");
  // A null Result next to an Error counts as not given, so that combination is accepted.
  if (error != nullptr && result != call.body.end() && !result->is_null()) {
    FailField("Result", "a function answers with Result or Error, not both");
  }
  std::optional<std::string> result_text;
  std::optional<std::string> error_text;
  if (error != nullptr) {
    error_text = error->dump();
  } else {
    // A missing Result and a null one are both stored as the text "null". Exactly one of the two
    // texts is set, which tells a result apart from an error later.
    result_text = result != call.body.end() ? result->dump() : "null";
  }
  // Registering a name again overwrites both columns, so a function that used to fail and now has
  // a Result keeps no trace of the old error.
  call.db.Execute(
      "INSERT INTO functions(title_id, name, result, error) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(title_id, name) DO UPDATE SET result = excluded.result, error = excluded.error",
      title.title_id, name, result_text, error_text);
  return Json::object();
}

Json AdminGrantObjectWrite(CallContext& call) {
  const auto& fields = call.fields;
  const std::string title_id = RequiredTitle(fields);
  const EntityKey writer = fields.RequiredEntity("Writer");
  const EntityKey target = fields.RequiredEntity("Target");
  // Both entities must be players of this title. The grant goes one way, from writer to target;
  // the reverse needs a call of its own.
  if (!FindTitlePlayerByEntity(call.db, title_id, writer) ||
      !FindTitlePlayerByEntity(call.db, title_id, target)) {
    throw ApiError(ErrorCode::kProfileDoesNotExist, "No such entity on this title");
  }
  // Repeating a grant changes nothing and still succeeds.
  call.db.Execute(
      "INSERT INTO object_grants(title_id, writer_id, target_id) VALUES(?, ?, ?) "
      "ON CONFLICT DO NOTHING",
      title_id, writer.id, target.id);
  return Json::object();
}

Json AdminGetEvents(CallContext& call) {
  const auto& fields = call.fields;
  const std::string title_id = RequiredTitle(fields);
  const auto account_id = fields.OptionalString(f::kPlayFabId);
  // The numbers used with rows below are positions in this list, from 0 for seq to 7 for event_id.
  // A column added anywhere but at the end shifts them.
  constexpr const char* kColumns =
      "SELECT seq, kind, account_id, name, body, flag, time, event_id FROM events ";
  auto rows =
      account_id
          ? call.db.Query(
                std::string(kColumns) + "WHERE title_id = ? AND account_id = ? ORDER BY seq",
                title_id, *account_id)
          : call.db.Query(std::string(kColumns) + "WHERE title_id = ? ORDER BY seq", title_id);
  Json events = Json::array();
  // Rows come in seq order. A title or account without events gives an empty list, not an error.
  while (rows.Step()) {
    const bool function = rows.Text(1) == "function";
    Json event = {{"Seq", rows.Int(0)},
                  {"Kind", function ? "FunctionCall" : "PlayerEvent"},
                  {f::kPlayFabId, rows.Text(2)},
                  {f::kTimestamp, FormatTime(FromMillis(rows.Int(6)))}};
    // With exceptions off, text that does not parse gives a discarded value, so one bad row does
    // not fail the whole call.
    const Json body = Json::parse(rows.Text(4), nullptr, /*allow_exceptions=*/false);
    if (function) {
      event[f::kFunctionName] = rows.Text(3);
      event[f::kFunctionParameter] = body;
      // Three states are kept apart: an unset flag is reported as null, a stored 0 as false,
      // anything else as true.
      event[f::kGeneratePlayStreamEvent] = rows.IsNull(5) ? Json() : Json(rows.Int(5) != 0);
    } else {
      event[f::kEventName] = rows.Text(3);
      event[f::kBody] = body;
      event[f::kEventId] = rows.Text(7);
    }
    events.push_back(std::move(event));
  }
  return {{"Events", events}};
}

Json AdminGetAccount(CallContext& call) {
  const auto& fields = call.fields;
  const std::string title_id = RequiredTitle(fields);
  // Uses a plain lookup where the configuring calls use EnsureTitle, so reading an unknown title
  // is refused. The error is the same as for an unknown player.
  const auto title = FindTitle(call.db, title_id);
  if (!title) throw ApiError(ErrorCode::kAccountNotFound, "User not found");
  const TitlePlayer player = RequiredMember(call.db, title_id, fields);
  auto account = call.db.Query(
      "SELECT publisher_id, created, last_login, contact_email, locations FROM accounts "
      "WHERE account_id = ?",
      player.account_id);
  // Moves to the account's row. The cursor has to stay there, because its columns are read again
  // for the ids query and for the answer at the end.
  account.Step();
  Json custom_ids = Json::array();
  // Only ids under the account's own publisher are listed, sorted so the answer is stable.
  auto ids = call.db.Query(
      "SELECT custom_id FROM custom_ids WHERE account_id = ? AND publisher_id = ? "
      "ORDER BY custom_id",
      player.account_id, account.Text(0));
  while (ids.Step()) custom_ids.push_back(ids.Text(0));
  Json objects = Json::object();
  // Objects, files and pending uploads belong to the player's entity in this title, so these
  // queries use the entity id and not the account id.
  auto object_rows =
      call.db.Query("SELECT name, data FROM objects WHERE entity_id = ?", player.entity.id);
  while (object_rows.Step()) {
    objects[object_rows.Text(0)] =
        Json::parse(object_rows.Text(1), nullptr, /*allow_exceptions=*/false);
  }
  Json files = Json::object();
  auto file_rows = call.db.Query(
      "SELECT name, bytes, checksum, modified FROM files WHERE entity_id = ?", player.entity.id);
  while (file_rows.Step()) {
    const auto bytes = file_rows.Bytes(1);
    // Size is the number of raw bytes, not the length of the Base64 text beside it: 3 bytes report
    // a size of 3 and take 4 characters.
    files[file_rows.Text(0)] = {{f::kSize, bytes.size()},
                                {f::kChecksum, file_rows.Text(2)},
                                {f::kLastModified, FormatTime(FromMillis(file_rows.Int(3)))},
                                {"Bytes", Base64(bytes)}};
  }
  Json pending = Json::object();
  auto pending_rows =
      call.db.Query("SELECT name, received, bytes, expires FROM pending_files WHERE entity_id = ?",
                    player.entity.id);
  while (pending_rows.Step()) {
    // Uploads not yet turned into files are listed apart, with a flag for whether content has
    // arrived and the time they expire.
    pending[pending_rows.Text(0)] = {{"Received", pending_rows.Int(1) != 0},
                                     {"Bytes", Base64(pending_rows.Bytes(2))},
                                     {"Expires", FormatTime(FromMillis(pending_rows.Int(3)))}};
  }
  Json answer = {
      {f::kPlayFabId, player.account_id},
      {f::kTitleId, title_id},
      {f::kPublisherId, account.Text(0)},
      {f::kEntity, EntityJson(player.entity)},
      {f::kProfileVersion, player.profile_version},
      {"CustomIds", custom_ids},
      {f::kDisplayName, player.display_name ? Json(*player.display_name) : Json()},
      {"ContactEmail", account.IsNull(3) ? Json() : Json(account.Text(3))},
      {f::kLocations, Json::parse(account.Text(4), nullptr, /*allow_exceptions=*/false)},
      {f::kCreated, FormatTime(FromMillis(account.Int(1)))},
      {"UserData", DataToJson(ReadData(call.db, DataStore::kUser, title_id, player.account_id))},
      {"UserDataVersion", player.data_version},
      {"PublisherData", DataToJson(ReadData(call.db, DataStore::kPublisher, title->publisher_id,
                                            player.account_id))},
      {"PublisherDataVersion",
       DataVersion(call.db, DataStore::kPublisher, title->publisher_id, player.account_id)},
      {"Objects", objects},
      {"Files", files},
      {"PendingFiles", pending},
  };
  // An account that has never logged in has no last-login key at all, unlike display name and
  // contact email, which appear as null when unset.
  if (!account.IsNull(2)) answer[f::kLastLogin] = FormatTime(FromMillis(account.Int(2)));
  return answer;
}

}  // namespace brenvik::tools::emulator
