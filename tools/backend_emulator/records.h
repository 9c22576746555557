// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "body_fields.h"
#include "emulator_store.h"
#include "wire_time.h"

// Records of the emulator's database shared by the operations: titles, accounts, title players
// (an account's membership of a title, which is also its entity), sessions and key-value data.
// Every function runs inside the caller's transaction and only through bound parameters.

namespace brenvik::tools::emulator {

// Settings fixed when the service opens.
struct ServiceConfig {
  bool admin = false;
  // Entries every title's data starts with (written when a title is created, and at start into
  // the titles the database already holds).
  std::map<std::string, std::string> default_title_data;
  // When set, "get_addressable_url" answers {"messageValue": this} on titles that registered no
  // handler of that name.
  std::optional<std::string> addressable_url;
  std::size_t body_limit = 1 << 20;
  std::size_t upload_limit = 64u << 20;
  std::function<std::chrono::system_clock::time_point()> clock;
};

inline constexpr std::string_view kDefaultPublisherId = "DEFAULT";
inline constexpr std::string_view kAddressableFunction = "get_addressable_url";
// Lifetime of session tickets and entity tokens, and of upload addresses.
inline constexpr std::chrono::hours kSessionLifetime{24};
inline constexpr std::chrono::minutes kUploadLifetime{5};

struct TitleRow {
  std::string title_id;
  std::string publisher_id;
  std::vector<std::string> allowed_parts;  // profile parts clients may ask for ("Locations")
  std::vector<std::string> blocked_names;  // words a display name may not contain
};

struct TitlePlayer {
  std::string title_id;
  std::string account_id;
  EntityKey entity;
  std::optional<std::string> display_name;
  std::int64_t data_version = 0;
  std::int64_t profile_version = 0;
};

enum class SessionKind { kTicket, kEntityToken };

struct SessionRow {
  std::string title_id;
  std::string account_id;
  std::string entity_id;
  TimePoint expires;
};

struct IssuedSession {
  std::string ticket;        // secret; only its SHA-256 is stored
  std::string entity_token;  // secret; only its SHA-256 is stored
  TimePoint expires;
};

// Titles.
std::optional<TitleRow> FindTitle(Database& db, const std::string& title_id);
// The title, created with the default configuration and the default title data when missing.
TitleRow EnsureTitle(Database& db, const ServiceConfig& config, const std::string& title_id);
void SaveTitle(Database& db, const TitleRow& title);
// Writes the default title data into every title of the database.
void ApplyDefaultTitleData(Database& db, const ServiceConfig& config);
// Title ids: 1 to 64 letters, digits, '-' or '_'.
bool IsValidTitleId(std::string_view title_id);

// Accounts and custom identifiers (unique per publisher).
std::optional<std::string> FindAccountByCustomId(Database& db, const std::string& publisher_id,
                                                 const std::string& custom_id);
bool AccountExists(Database& db, const std::string& account_id);
std::string CreateAccount(Database& db, const std::string& publisher_id, TimePoint now);
// Points `custom_id` at `account_id` (moving it from any other account).
void SetCustomId(Database& db, const std::string& publisher_id, const std::string& custom_id,
                 const std::string& account_id);

// Title players.
std::optional<TitlePlayer> FindTitlePlayer(Database& db, const std::string& title_id,
                                           const std::string& account_id);
std::optional<TitlePlayer> FindTitlePlayerByEntity(Database& db, const std::string& title_id,
                                                   const EntityKey& entity);
TitlePlayer EnsureTitlePlayer(Database& db, const std::string& title_id,
                              const std::string& account_id, TimePoint now);
// Raises the entity's profile version by one and returns the new version.
std::int64_t RaiseProfileVersion(Database& db, const TitlePlayer& player);

// Sessions. Issuing one also deletes the sessions that expired before `now`.
IssuedSession IssueSession(Database& db, const TitlePlayer& player, TimePoint now);
std::optional<SessionRow> FindSession(Database& db, SessionKind kind, const std::string& secret);

// Key-value data of a player: title data of the player ("user data") or publisher data.
enum class DataStore { kUser, kPublisher };

struct DataRecord {
  std::string value;
  std::string permission;
  TimePoint last_updated;
};

// The scope of a store: the title for user data, the publisher for publisher data.
std::map<std::string, DataRecord> ReadData(Database& db, DataStore store, const std::string& scope,
                                           const std::string& account_id);
std::int64_t DataVersion(Database& db, DataStore store, const std::string& scope,
                         const std::string& account_id);

// One call's changes: writes (value nullopt = delete) and removals, applied together.
struct DataChanges {
  std::vector<std::pair<std::string, std::optional<std::string>>> writes;
  std::vector<std::string> removals;
  std::string permission = "Private";
};
// Applies `changes`, stamps the written keys, raises the data version once (when anything was
// asked for) and returns the version now in effect.
std::int64_t ApplyData(Database& db, DataStore store, const std::string& scope,
                       const std::string& account_id, const DataChanges& changes, TimePoint now);

// Title data.
std::map<std::string, std::string> ReadTitleData(Database& db, const std::string& title_id);
void SetTitleDataEntry(Database& db, const std::string& title_id, const std::string& key,
                       const std::optional<std::string>& value);

}  // namespace brenvik::tools::emulator
