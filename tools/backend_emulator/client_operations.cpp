// Copyright 2026 The Brenvik Authors.
// The Client group: login, custom-id link, player and publisher data, title data, server
// functions, profile, time, display name, contact e-mail and player events.

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "api_error.h"
#include "operations.h"
#include "platform/backend_client/wire_names.h"
#include "secrets.h"

namespace brenvik::tools::emulator {
namespace {

namespace f = backend_client::wire::field;
namespace wv = backend_client::wire::value;

// Carries out the Client operations on a CallContext, which brings the parsed fields, the
// database, the title, the caller's session and the clock values. Operations check their request
// fields before they change player data, and failures leave as ApiError. LoginWithCustomId finds
// or creates the account and issues the session that later calls reach through Caller. User data
// and publisher data share one reader and one writer, which differ only in scope: the title id or
// the title's publisher id. CheckDataKey, ReadDataChanges, DataToJson and CheckAndSetDisplayName
// sit outside the anonymous namespace so that other sources can use the same rules.
constexpr std::size_t kMaxCustomIdLength = 100;
constexpr std::size_t kMaxDataKeyLength = 100;
constexpr std::size_t kMaxEmailLength = 254;

// Dereferences the session without a check, so it may be used only in operations that run with
// one; login must not call it.
const SessionRow& Caller(const CallContext& call) { return *call.session; }

TitleRow CallerTitle(CallContext& call) {
  // A session exists only for a title that a login created.
  return EnsureTitle(call.db, call.config, call.title_id);
}

// Shared by login and linking, so both accept the same ids. An absent, null or empty id already
// fails in RequiredString.
std::string CheckCustomId(const Fields& fields) {
  std::string custom_id = fields.RequiredString(f::kCustomId);
  if (custom_id.size() > kMaxCustomIdLength) {
    FailField(f::kCustomId,
              fmt::format("CustomId must be at most {} characters", kMaxCustomIdLength));
  }
  return custom_id;
}

bool HasControlOrSpace(std::string_view text) {
  // Taking unsigned char keeps UTF-8 bytes from 0x80 up from turning negative and passing for
  // control characters.
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f || c == ' '; });
}

// Characters of UTF-8 text (the body parser has checked the encoding).
std::size_t CodePoints(std::string_view text) {
  // Counts the bytes that do not have the form 10xxxxxx, which continue a character. "é" is C3 A9:
  // C3 counts, A9 does not, giving 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xc0) != 0x80; }));
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter is needed because tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// No key list selects every record, while an empty list selects none. Unknown keys, and private
// ones when public_only is set, are left out without an error, so a missing key does not tell the
// client why.
Json FilteredData(const std::map<std::string, DataRecord>& records,
                  const std::optional<std::vector<std::string>>& keys, bool public_only) {
  std::map<std::string, DataRecord> chosen;
  for (const auto& [key, record] : records) {
    if (public_only && record.permission != wv::kPublic) continue;
    if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) continue;
    chosen.emplace(key, record);
  }
  return DataToJson(chosen);
}

// GetUserData and GetUserPublisherData: the caller's or another member's data, only the public
// entries of another.
Json ReadPlayerData(CallContext& call, DataStore store) {
  const auto& fields = call.fields;
  const std::string target = fields.OptionalString(f::kPlayFabId).value_or(Caller(call).account_id);
  const auto keys = fields.OptionalStringList(f::kKeys);
  const auto if_changed = fields.OptionalInteger(f::kIfChangedFromDataVersion);
  // The target must be a player of this title even when publisher data is read, so an account
  // known only on another title is not found here.
  if (!FindTitlePlayer(call.db, call.title_id, target)) {
    throw ApiError(ErrorCode::kAccountNotFound, "User not found");
  }
  const TitleRow title = CallerTitle(call);
  // Must stay the same choice as in WritePlayerData, or reads would look under a different scope
  // than writes.
  const std::string scope = store == DataStore::kUser ? call.title_id : title.publisher_id;
  // The version belongs to the player's whole store, not to single keys. With version 7, a client
  // that sends 7 gets only the version back; one that sends 6 gets the data too.
  const std::int64_t version = DataVersion(call.db, store, scope, target);
  Json answer = {{f::kDataVersion, version}};
  // Nothing new since the version the caller holds: the answer carries no data.
  if (if_changed && version <= *if_changed) return answer;
  // Compares ids rather than testing whether PlayFabId was sent, so callers who name themselves
  // still see their private entries.
  answer[f::kData] = FilteredData(ReadData(call.db, store, scope, target), keys,
                                  target != Caller(call).account_id);
  return answer;
}

Json WritePlayerData(CallContext& call, DataStore store) {
  // Reads and checks the full change set before anything is applied, so a bad entry late in the
  // request cannot leave earlier ones written.
  const DataChanges changes = ReadDataChanges(call.fields);
  call.fields.CheckCustomTags();
  const TitleRow title = CallerTitle(call);
  const std::string scope = store == DataStore::kUser ? call.title_id : title.publisher_id;
  // Writes go to the caller's own account; no target id is read from the request.
  const auto version = ApplyData(call.db, store, scope, Caller(call).account_id, changes, call.now);
  return {{f::kDataVersion, version}};
}

}  // namespace

// Returns the trimmed key, and callers must store that rather than their input. The checks run
// after trimming, so "  !x" is refused like "!x", while spaces inside a key stay.
std::string CheckDataKey(std::string_view key, std::string_view field) {
  // The range from tab to carriage return covers the five ASCII control characters that count as
  // white space.
  const auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!key.empty() && is_space(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
  while (!key.empty() && is_space(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
  // Must come before the next check, since front() on an empty view is undefined.
  if (key.empty()) FailField(field, "keys must not be empty");
  if (key.front() == '!') FailField(field, "keys must not start with \"!\"");
  if (key.size() > kMaxDataKeyLength) {
    FailField(field, fmt::format("keys must be at most {} characters", kMaxDataKeyLength));
  }
  return std::string(key);
}

// Collects the changes without touching the database. Data {"a": null, "b": "x"} with KeysToRemove
// ["c"] gives the writes (a, nullopt) and (b, "x") and the removal c. Keys that become equal by
// trimming, such as "a" and " a", both stay in the list.
DataChanges ReadDataChanges(const Fields& fields) {
  DataChanges changes;
  if (const auto permission = fields.OptionalString(f::kPermission)) {
    // The match is exact, so "public" in lower case is refused. Without the field,
    // changes.permission keeps its default.
    if (*permission != wv::kPrivate && *permission != wv::kPublic) {
      FailField(f::kPermission, "Permission must be \"Private\" or \"Public\"");
    }
    changes.permission = *permission;
  }
  if (const Json* data = fields.OptionalObject(f::kData)) {
    for (const auto& [key, value] : data->items()) {
      std::string checked = CheckDataKey(key, f::kData);
      if (value.is_null()) {
        // A null value stays among the writes as nullopt instead of moving to the removals, so
        // ApplyData can tell the two apart.
        changes.writes.emplace_back(std::move(checked), std::nullopt);
      } else if (value.is_string()) {
        changes.writes.emplace_back(std::move(checked), value.get<std::string>());
      } else {
        FailField(f::kData, "every value must be a string or null");
      }
    }
  }
  if (const auto removals = fields.OptionalStringList(f::kKeysToRemove)) {
    for (const auto& key : *removals)
      changes.removals.push_back(CheckDataKey(key, f::kKeysToRemove));
  }
  return changes;
}

Json DataToJson(const std::map<std::string, DataRecord>& records) {
  // Starts as an object so that no records give {}; a default Json would be written as null.
  Json data = Json::object();
  for (const auto& [key, record] : records) {
    data[key] = {{f::kValue, record.value},
                 {f::kLastUpdated, FormatTime(record.last_updated)},
                 {f::kPermission, record.permission}};
  }
  return data;
}

Json LoginWithCustomId(CallContext& call) {
  const auto& fields = call.fields;
  const std::string title_id = fields.RequiredString(f::kTitleId);
  // Checked before EnsureTitle, so a mismatched request does not create a title.
  if (title_id != call.title_id) {
    throw ApiError(ErrorCode::kInvalidTitleId, "TitleId does not match the title of the address");
  }
  const std::string custom_id = CheckCustomId(fields);
  const bool create = fields.OptionalBool(f::kCreateAccount).value_or(false);
  fields.CheckCustomTags();

  const TitleRow title = EnsureTitle(call.db, call.config, title_id);
  // Custom ids are looked up per publisher, so titles of one publisher lead the same id to the
  // same account.
  auto account = FindAccountByCustomId(call.db, title.publisher_id, custom_id);
  bool newly_created = false;
  if (!account) {
    // CreateAccount defaults to false, so an unknown id is an error unless the client asks for a
    // new account.
    if (!create) throw ApiError(ErrorCode::kAccountNotFound, "User not found");
    account = CreateAccount(call.db, title.publisher_id, call.now);
    SetCustomId(call.db, title.publisher_id, custom_id, *account);
    newly_created = true;
  }
  // The previous login time must be read before the update below overwrites it; otherwise the
  // answer would report this login as the last one.
  auto last = call.db.Query("SELECT last_login FROM accounts WHERE account_id = ?", *account);
  std::optional<TimePoint> last_login;
  if (last.Step() && !last.IsNull(0)) last_login = FromMillis(last.Int(0));
  call.db.Execute("UPDATE accounts SET last_login = ? WHERE account_id = ?", ToMillis(call.now),
                  *account);

  const TitlePlayer player = EnsureTitlePlayer(call.db, title_id, *account, call.now);
  // The session is issued from real_now, while the login and player rows use now. Keep the two
  // apart when changing either.
  const IssuedSession session = IssueSession(call.db, player, call.real_now);
  Json answer = {
      {f::kPlayFabId, *account},
      {f::kSessionTicket, session.ticket},
      {f::kEntityToken,
       {{f::kEntityToken, session.entity_token},
        {f::kTokenExpiration, FormatTime(session.expires)},
        {f::kEntity, {{f::kId, player.entity.id}, {f::kType, player.entity.type}}}}},
      {f::kNewlyCreated, newly_created},
  };
  // Left out when no earlier login is recorded, so clients must treat the field as optional.
  if (last_login) answer[f::kLastLoginTime] = FormatTime(*last_login);
  return answer;
}

Json LinkCustomId(CallContext& call) {
  const std::string custom_id = CheckCustomId(call.fields);
  const bool force = call.fields.OptionalBool(f::kForceLink).value_or(false);
  call.fields.CheckCustomTags();
  const TitleRow title = CallerTitle(call);
  const auto holder = FindAccountByCustomId(call.db, title.publisher_id, custom_id);
  const std::string& caller = Caller(call).account_id;
  // Linking an id the caller already holds succeeds without a write, so a repeated request is
  // harmless.
  if (holder && *holder == caller) return Json::object();
  // If one account holds "dev1", another that links it gets this error without ForceLink; with
  // ForceLink it goes on to SetCustomId and takes the id.
  if (holder && !force) {
    throw ApiError(ErrorCode::kLinkedIdentifierAlreadyClaimed,
                   "The custom id is already linked to another account");
  }
  SetCustomId(call.db, title.publisher_id, custom_id, caller);
  return Json::object();
}

Json GetUserData(CallContext& call) { return ReadPlayerData(call, DataStore::kUser); }
Json UpdateUserData(CallContext& call) { return WritePlayerData(call, DataStore::kUser); }
Json GetUserPublisherData(CallContext& call) { return ReadPlayerData(call, DataStore::kPublisher); }
Json UpdateUserPublisherData(CallContext& call) {
  return WritePlayerData(call, DataStore::kPublisher);
}

Json GetTitleData(CallContext& call) {
  const auto keys = call.fields.OptionalStringList(f::kKeys);
  call.fields.OptionalString(f::kOverrideLabel);  // type-checked, then ignored for clients
  Json data = Json::object();
  for (const auto& [key, value] : ReadTitleData(call.db, call.title_id)) {
    // As in FilteredData, no list returns every key and an empty list returns none.
    if (keys && std::find(keys->begin(), keys->end(), key) == keys->end()) continue;
    data[key] = value;
  }
  return {{f::kData, data}};
}

Json ExecuteCloudScript(CallContext& call) {
  const auto& fields = call.fields;
  const std::string name = fields.RequiredString(f::kFunctionName);
  // Uses Find rather than a typed reader because the parameter may be any JSON type; null counts
  // as absent.
  const Json* parameter = fields.Find(f::kFunctionParameter);
  const auto generate_event = fields.OptionalBool(f::kGeneratePlayStreamEvent);
  if (const auto revision = fields.OptionalString(f::kRevisionSelection)) {
    if (*revision != wv::kLatest && *revision != wv::kLive && *revision != wv::kSpecific) {
      FailField(f::kRevisionSelection, "RevisionSelection must be Latest, Live or Specific");
    }
  }
  // Only the type is checked; the chosen revision does not affect the answer, which reports
  // revision 1.
  fields.OptionalInteger(f::kSpecificRevision);
  fields.CheckCustomTags();

  // Recorded before the function is looked up, so a call to an unknown function is logged too. The
  // flag column keeps three states: 1 for true, 0 for false and NULL when the client did not send
  // the field.
  call.db.Execute(
      "INSERT INTO events(kind, title_id, account_id, name, body, flag, time) "
      "VALUES('function', ?, ?, ?, ?, ?, ?)",
      call.title_id, Caller(call).account_id, name, parameter ? parameter->dump() : "null",
      generate_event ? std::optional<std::int64_t>(*generate_event ? 1 : 0) : std::nullopt,
      ToMillis(call.now));

  Json answer = {{f::kFunctionName, name},
                 {f::kRevision, 1},
                 {f::kLogs, Json::array()},
                 {f::kExecutionTimeSeconds, 0.0}};
  auto handler = call.db.Query(
      "SELECT result, error FROM functions WHERE title_id = ? AND name = ?", call.title_id, name);
  if (handler.Step()) {
    // A stored error wins over a stored result. With neither, the answer carries no result and no
    // error.
    if (const auto error = handler.OptionalText(1)) {
      answer[f::kError] = Json::parse(*error);
    } else if (const auto result = handler.OptionalText(0)) {
      Json value = Json::parse(*result);
      // A null result is left out, so a function that returns null looks the same as one without a
      // result.
      if (!value.is_null()) answer[f::kFunctionResult] = std::move(value);
    }
    return answer;
  }
  // Comes after the table lookup, so a handler registered under this name overrides the built-in
  // answer.
  if (name == kAddressableFunction && call.config.addressable_url) {
    answer[f::kFunctionResult] = {{f::kMessageValue, *call.config.addressable_url}};
    return answer;
  }
  // An unknown function is not an ApiError: the call itself succeeds and the failure travels in
  // the answer's Error field.
  answer[f::kError] = {
      {f::kError, "CloudScriptNotFound"},
      {f::kMessage, fmt::format("No function named {} was found to execute", name)},
      {f::kStackTrace, ""}};
  return answer;
}

Json GetPlayerProfile(CallContext& call) {
  const auto& fields = call.fields;
  const std::string target = fields.OptionalString(f::kPlayFabId).value_or(Caller(call).account_id);
  const TitleRow title = CallerTitle(call);
  std::set<std::string> parts;
  if (const Json* constraints = fields.OptionalObject(f::kProfileConstraints)) {
    std::vector<std::string> refused;
    for (const auto& [key, value] : constraints->items()) {
      // rfind with position 0 is a prefix test. Constraint keys without the prefix are ignored,
      // whatever their type.
      if (key.rfind(f::kShowPrefix, 0) != 0) continue;
      if (!value.is_null() && !value.is_boolean()) {
        FailField(f::kProfileConstraints, fmt::format("{} must be a boolean", key));
      }
      if (!value.is_boolean() || !value.get<bool>()) continue;
      const std::string part = key.substr(f::kShowPrefix.size());
      if (std::find(title.allowed_parts.begin(), title.allowed_parts.end(), part) ==
          title.allowed_parts.end()) {
        // Refusals are collected so that one error can list them all. A part set to false or null
        // is skipped earlier and cannot be refused.
        refused.push_back(key);
      } else {
        parts.insert(part);
      }
    }
    if (!refused.empty()) {
      Json details = Json::object();
      details[std::string(f::kProfileConstraints)] = Json::array();
      for (const auto& key : refused) {
        details[std::string(f::kProfileConstraints)].push_back(
            fmt::format("{} is not allowed for clients of this title", key));
      }
      throw ApiError(ErrorCode::kRequestViewConstraintParamsNotAllowed,
                     "Requested profile parts are not visible to clients", std::move(details));
    }
  }
  // The column order is used by index below: 0 created, 1 last_login, 2 contact_email, 3
  // locations.
  auto account = call.db.Query(
      "SELECT created, last_login, contact_email, locations FROM accounts WHERE account_id = ?",
      target);
  if (!account.Step()) throw ApiError(ErrorCode::kAccountNotFound, "User not found");
  // Separates two failures: an id without an account is "not found", while an account without a
  // player row on this title has no profile.
  const auto player = FindTitlePlayer(call.db, call.title_id, target);
  if (!player)
    throw ApiError(ErrorCode::kProfileDoesNotExist, "The player has no profile on this title");

  Json profile = {
      {f::kPlayerId, target}, {f::kTitleId, call.title_id}, {f::kPublisherId, title.publisher_id}};
  if (parts.count("Locations")) {
    // Parses without exceptions: malformed text gives a discarded value, which is not an array and
    // so becomes an empty list.
    Json locations = Json::parse(account.Text(3), nullptr, /*allow_exceptions=*/false);
    profile[f::kLocations] = locations.is_array() ? locations : Json::array();
  }
  // A permitted part without a stored value is left out, unlike Locations, which is always an
  // array when requested.
  if (parts.count("DisplayName") && player->display_name) {
    profile[f::kDisplayName] = *player->display_name;
  }
  if (parts.count("ContactEmailAddresses") && !account.IsNull(2)) {
    // Wrapped as a list with one object, although the account stores a single address.
    profile[f::kContactEmailAddresses] = Json::array({{{f::kEmailAddress, account.Text(2)}}});
  }
  if (parts.count("Created")) profile[f::kCreated] = FormatTime(FromMillis(account.Int(0)));
  if (parts.count("LastLogin") && !account.IsNull(1)) {
    profile[f::kLastLogin] = FormatTime(FromMillis(account.Int(1)));
  }
  return {{f::kPlayerProfile, profile}};
}

// Answers with the same now that stamps data writes and logins, so clients can compare the times.
Json GetTime(CallContext& call) { return {{f::kTime, FormatTime(call.now)}}; }

// Runs every check before the single UPDATE, so a refused name leaves the old one in place.
// Passing false for check_blocked skips only the blocked words; length, control characters and
// uniqueness still apply.
void CheckAndSetDisplayName(Database& db, const TitleRow& title, const std::string& account_id,
                            const std::string& name, bool check_blocked) {
  // Counts characters rather than bytes: "Zoë" takes 4 bytes but has length 3 and passes.
  const std::size_t length = CodePoints(name);
  if (length < 3 || length > 25) {
    FailField(f::kDisplayName, "DisplayName must be 3 to 25 characters");
  }
  if (std::any_of(name.begin(), name.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    FailField(f::kDisplayName, "DisplayName must not hold control characters");
  }
  if (check_blocked) {
    const std::string lower = AsciiLower(name);
    for (const auto& word : title.blocked_names) {
      // Matches anywhere in the name, so the blocked word "bad" also refuses "Sinbad7". Empty
      // words must be skipped, because an empty text is found in every name.
      if (!word.empty() && lower.find(AsciiLower(word)) != std::string::npos) {
        throw ApiError(ErrorCode::kProfaneDisplayName, "The display name is not allowed");
      }
    }
  }
  // Names are unique per title, and NOCASE ignores case for ASCII letters only, so "Ann" blocks
  // "ann". Excluding the player's own row lets them keep their name or change its case.
  auto taken = db.Query(
      "SELECT 1 FROM title_players WHERE title_id = ? AND display_name = ? COLLATE NOCASE "
      "AND account_id <> ?",
      title.title_id, name, account_id);
  if (taken.Step())
    throw ApiError(ErrorCode::kNameNotAvailable, "The display name is already in use");
  db.Execute("UPDATE title_players SET display_name = ? WHERE title_id = ? AND account_id = ?",
             name, title.title_id, account_id);
}

Json UpdateUserTitleDisplayName(CallContext& call) {
  // An empty name is let through here so that it fails the length check with the 3 to 25 message.
  const std::string name = call.fields.RequiredString(f::kDisplayName, /*allow_empty=*/true);
  call.fields.CheckCustomTags();
  CheckAndSetDisplayName(call.db, CallerTitle(call), Caller(call).account_id, name,
                         /*check_blocked=*/true);
  return {{f::kDisplayName, name}};
}

Json AddOrUpdateContactEmail(CallContext& call) {
  const std::string email = call.fields.RequiredString(f::kEmailAddress, /*allow_empty=*/true);
  call.fields.CheckCustomTags();
  const auto at = email.find('@');
  // Needs text on both sides of a single @: "a@b" passes, while "a@" fails because 1 + 1 is not
  // below 2. No dot is required in the domain. The npos test comes first because npos + 1 would
  // wrap to 0.
  const bool valid = at != std::string::npos && at > 0 && at + 1 < email.size() &&
                     email.find('@', at + 1) == std::string::npos &&
                     email.size() <= kMaxEmailLength && !HasControlOrSpace(email);
  if (!valid) FailField(f::kEmailAddress, "EmailAddress is not a valid e-mail address");
  // Stored on the account rather than the title player, so the address is the same on every title
  // the account plays.
  call.db.Execute("UPDATE accounts SET contact_email = ? WHERE account_id = ?", email,
                  Caller(call).account_id);
  return Json::object();
}

Json WritePlayerEvent(CallContext& call) {
  const auto& fields = call.fields;
  const std::string name = fields.RequiredString(f::kEventName);
  const Json* body = fields.OptionalObject(f::kBody);
  // A time sent by the client is stored as given; the server's time is only the fallback.
  const TimePoint time = fields.OptionalTime(f::kTimestamp).value_or(call.now);
  fields.CheckCustomTags();
  const std::string event_id = RandomHex(16);
  // Shares the events table with function calls and is told apart by kind. An absent body is
  // stored as {}, whereas an absent function parameter is stored as null.
  call.db.Execute(
      "INSERT INTO events(kind, title_id, account_id, name, body, time, event_id) "
      "VALUES('event', ?, ?, ?, ?, ?, ?)",
      call.title_id, Caller(call).account_id, name, body ? body->dump() : "{}", ToMillis(time),
      event_id);
  return {{f::kEventId, event_id}};
}

}  // namespace brenvik::tools::emulator
