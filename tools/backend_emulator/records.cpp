// Copyright 2026 The Brenvik Authors.
#include "records.h"

#include "platform/backend_client/wire_names.h"
#include "secrets.h"

namespace brenvik::tools::emulator {
namespace {

namespace wv = backend_client::wire::value;

// Turns emulator records into rows and back through short SQL statements on the `db` passed in,
// with no state outside the tables. A login-style flow runs EnsureTitle, then an account lookup or
// CreateAccount, then EnsureTitlePlayer, whose result IssueSession needs for its ids. Key-value
// data goes through ReadData, DataVersion and ApplyData, which choose between two sets of tables
// by DataStore. User data keeps its version in the title player's row, so that row has to exist
// before ApplyData can count a change to it.
std::vector<std::string> ListFromJsonText(const std::string& text) {
  std::vector<std::string> list;
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, broken text parses to a discarded value, which is not an array, so it
  // reads as an empty list just as `[]` does.
  if (!value.is_array()) return list;
  for (const Json& item : value) {
    // Items of other types are skipped rather than failing the list: `["a", 1, "b"]` gives "a" and
    // "b".
    if (item.is_string()) list.push_back(item.get<std::string>());
  }
  return list;
}

// The inverse of ListFromJsonText. An empty list becomes `[]`, and a string that is not valid
// UTF-8 makes dump throw.
std::string ListToJsonText(const std::vector<std::string>& list) { return Json(list).dump(); }

// Reads columns by position, so the indexes must follow the column order of kSelectTitlePlayer; a
// column added there in the middle shifts every index after it.
TitlePlayer ReadTitlePlayer(const Statement& row) {
  TitlePlayer player;
  player.title_id = row.Text(0);
  player.account_id = row.Text(1);
  player.entity = EntityKey{row.Text(2), row.Text(3)};
  // May be absent: EnsureTitlePlayer inserts a player without naming this column.
  player.display_name = row.OptionalText(4);
  player.data_version = row.Int(5);
  player.profile_version = row.Int(6);
  return player;
}

// Ends in a space because the finders append their own WHERE clause directly to it.
constexpr const char* kSelectTitlePlayer =
    "SELECT title_id, account_id, entity_id, entity_type, display_name, data_version, "
    "profile_version FROM title_players ";

// The text stored in the `kind` column. IssueSession writes it and FindSession compares with it,
// so changing a word would make the sessions already stored impossible to find.
const char* SessionKindName(SessionKind kind) {
  return kind == SessionKind::kTicket ? "ticket" : "entity";
}

}  // namespace

// Compares ASCII ranges directly, so the result does not depend on the locale and the bytes of a
// multi-byte UTF-8 character fail. "my-title_1" passes and "my title" fails at the space.
bool IsValidTitleId(std::string_view title_id) {
  if (title_id.empty() || title_id.size() > 64) return false;
  for (const char c : title_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<TitleRow> FindTitle(Database& db, const std::string& title_id) {
  auto row = db.Query(
      "SELECT publisher_id, allowed_parts, blocked_names FROM titles WHERE title_id = ?", title_id);
  if (!row.Step()) return std::nullopt;
  return TitleRow{title_id, row.Text(0), ListFromJsonText(row.Text(1)),
                  ListFromJsonText(row.Text(2))};
}

// An existing title is returned as it is, so default entries that were changed or deleted since
// its creation are not put back here; ApplyDefaultTitleData is what rewrites them.
TitleRow EnsureTitle(Database& db, const ServiceConfig& config, const std::string& title_id) {
  if (auto title = FindTitle(db, title_id)) return *title;
  // Titles created this way share one publisher id, and with it the custom ids and publisher data
  // that are keyed by publisher.
  TitleRow title{title_id, std::string(kDefaultPublisherId), {"Locations", "DisplayName"}, {}};
  SaveTitle(db, title);
  for (const auto& [key, value] : config.default_title_data) {
    SetTitleDataEntry(db, title_id, key, value);
  }
  return title;
}

// Inserts or overwrites by title id. All three other columns are replaced, so to change one of
// them pass a row from FindTitle with that field edited, or the rest is lost.
void SaveTitle(Database& db, const TitleRow& title) {
  db.Execute(
      "INSERT INTO titles(title_id, publisher_id, allowed_parts, blocked_names) VALUES(?, ?, ?, ?) "
      "ON CONFLICT(title_id) DO UPDATE SET publisher_id = excluded.publisher_id, "
      "allowed_parts = excluded.allowed_parts, blocked_names = excluded.blocked_names",
      title.title_id, title.publisher_id, ListToJsonText(title.allowed_parts),
      ListToJsonText(title.blocked_names));
}

// Overwrites the value of each default key in each title, even one set by hand, and leaves keys
// outside the defaults alone.
void ApplyDefaultTitleData(Database& db, const ServiceConfig& config) {
  if (config.default_title_data.empty()) return;
  // The ids are gathered before the first write, so no write runs between the steps of the open
  // query.
  std::vector<std::string> titles;
  auto rows = db.Query("SELECT title_id FROM titles");
  while (rows.Step()) titles.push_back(rows.Text(0));
  for (const auto& title_id : titles) {
    for (const auto& [key, value] : config.default_title_data) {
      SetTitleDataEntry(db, title_id, key, value);
    }
  }
}

// The lookup needs both parts of the key: the same custom id under two publishers can lead to two
// different accounts.
std::optional<std::string> FindAccountByCustomId(Database& db, const std::string& publisher_id,
                                                 const std::string& custom_id) {
  auto row = db.Query("SELECT account_id FROM custom_ids WHERE publisher_id = ? AND custom_id = ?",
                      publisher_id, custom_id);
  if (!row.Step()) return std::nullopt;
  return row.Text(0);
}

bool AccountExists(Database& db, const std::string& account_id) {
  auto row = db.Query("SELECT 1 FROM accounts WHERE account_id = ?", account_id);
  return row.Step();
}

// Inserts the account alone. It can be found by custom id once SetCustomId has run, and has an
// entity once EnsureTitlePlayer has run for a title.
std::string CreateAccount(Database& db, const std::string& publisher_id, TimePoint now) {
  for (;;) {
    const std::string account_id = RandomId();
    if (AccountExists(db, account_id)) continue;  // 64 random bits: practically never
    db.Execute("INSERT INTO accounts(account_id, publisher_id, created) VALUES(?, ?, ?)",
               account_id, publisher_id, ToMillis(now));
    return account_id;
  }
}

// If "abc" points at account A and this is called with B, the one row is updated and A can no
// longer be found by "abc". Other custom ids of A and B are not touched.
void SetCustomId(Database& db, const std::string& publisher_id, const std::string& custom_id,
                 const std::string& account_id) {
  db.Execute(
      "INSERT INTO custom_ids(publisher_id, custom_id, account_id) VALUES(?, ?, ?) "
      "ON CONFLICT(publisher_id, custom_id) DO UPDATE SET account_id = excluded.account_id",
      publisher_id, custom_id, account_id);
}

std::optional<TitlePlayer> FindTitlePlayer(Database& db, const std::string& title_id,
                                           const std::string& account_id) {
  auto row = db.Query(std::string(kSelectTitlePlayer) + "WHERE title_id = ? AND account_id = ?",
                      title_id, account_id);
  if (!row.Step()) return std::nullopt;
  return ReadTitlePlayer(row);
}

// Id and type must both match, so a known entity id given with a different type finds nothing.
std::optional<TitlePlayer> FindTitlePlayerByEntity(Database& db, const std::string& title_id,
                                                   const EntityKey& entity) {
  auto row = db.Query(
      std::string(kSelectTitlePlayer) + "WHERE title_id = ? AND entity_id = ? AND entity_type = ?",
      title_id, entity.id, entity.type);
  if (!row.Step()) return std::nullopt;
  return ReadTitlePlayer(row);
}

// Repeated calls return the same player, and `now` is used just for the creation time of a new
// row.
TitlePlayer EnsureTitlePlayer(Database& db, const std::string& title_id,
                              const std::string& account_id, TimePoint now) {
  if (auto player = FindTitlePlayer(db, title_id, account_id)) return *player;
  for (;;) {
    const std::string entity_id = RandomId();
    // The check leaves out the title on purpose of uniqueness: an entity id already used in
    // another title is also refused and a new one is drawn.
    auto taken = db.Query("SELECT 1 FROM title_players WHERE entity_id = ?", entity_id);
    if (taken.Step()) continue;
    db.Execute(
        "INSERT INTO title_players(title_id, account_id, entity_id, entity_type, created) "
        "VALUES(?, ?, ?, ?, ?)",
        title_id, account_id, entity_id, wv::kTitlePlayerAccount, ToMillis(now));
    // Reads the new row back instead of filling a struct by hand, so that the columns the insert
    // did not name carry the values the table gives them.
    return *FindTitlePlayer(db, title_id, account_id);
  }
}

// The addition happens in SQL on the stored value, so an outdated `player` does no harm to the
// count. The passed struct keeps its old version; use the returned one.
std::int64_t RaiseProfileVersion(Database& db, const TitlePlayer& player) {
  db.Execute(
      "UPDATE title_players SET profile_version = profile_version + 1 "
      "WHERE title_id = ? AND account_id = ?",
      player.title_id, player.account_id);
  // The result is dereferenced without a check, so the player's row must exist.
  return FindTitlePlayer(db, player.title_id, player.account_id)->profile_version;
}

// Stores two rows, one per secret, with the same expiry. The clean-up compares with `<`, so a
// session expiring exactly at `now` is kept. Pass the same clock that expiry is later checked
// against.
IssuedSession IssueSession(Database& db, const TitlePlayer& player, TimePoint now) {
  // Earlier sessions stay valid until they expire; expired ones go, so the table stays small.
  db.Execute("DELETE FROM sessions WHERE expires < ?", ToMillis(now));
  // Each secret is 32 random bytes, so 64 hex characters. The returned struct is the one place the
  // plain text exists, since the rows take its hash.
  IssuedSession session{RandomHex(32), RandomHex(32), now + kSessionLifetime};
  const std::pair<SessionKind, const std::string*> secrets[] = {
      {SessionKind::kTicket, &session.ticket}, {SessionKind::kEntityToken, &session.entity_token}};
  for (const auto& [kind, secret] : secrets) {
    db.Execute(
        "INSERT INTO sessions(secret_hash, kind, title_id, account_id, entity_id, expires) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        Sha256Hex(*secret), SessionKindName(kind), player.title_id, player.account_id,
        player.entity.id, ToMillis(session.expires));
  }
  return session;
}

// Hashes the presented secret and looks for that hash. The kind is part of the match, so a ticket
// is not accepted where an entity token is wanted. Expiry is not tested here: the caller must
// compare `expires` with its clock.
std::optional<SessionRow> FindSession(Database& db, SessionKind kind, const std::string& secret) {
  auto row = db.Query(
      "SELECT title_id, account_id, entity_id, expires FROM sessions "
      "WHERE secret_hash = ? AND kind = ?",
      Sha256Hex(secret), SessionKindName(kind));
  if (!row.Step()) return std::nullopt;
  return SessionRow{row.Text(0), row.Text(1), row.Text(2), FromMillis(row.Int(3))};
}

std::map<std::string, DataRecord> ReadData(Database& db, DataStore store, const std::string& scope,
                                           const std::string& account_id) {
  std::map<std::string, DataRecord> data;
  // Both queries select the same four columns in the same order, which lets one loop read either
  // store.
  auto rows = store == DataStore::kUser
                  ? db.Query(
                        "SELECT key, value, permission, last_updated FROM user_data "
                        "WHERE title_id = ? AND account_id = ?",
                        scope, account_id)
                  : db.Query(
                        "SELECT key, value, permission, last_updated FROM publisher_data "
                        "WHERE publisher_id = ? AND account_id = ?",
                        scope, account_id);
  while (rows.Step()) {
    data.emplace(rows.Text(0), DataRecord{rows.Text(1), rows.Text(2), FromMillis(rows.Int(3))});
  }
  return data;
}

// Gives 0 when there is no row. For publisher data that is the normal state before the first
// change, as ApplyData creates the version row.
std::int64_t DataVersion(Database& db, DataStore store, const std::string& scope,
                         const std::string& account_id) {
  auto row = store == DataStore::kUser ? db.Query(
                                             "SELECT data_version FROM title_players "
                                             "WHERE title_id = ? AND account_id = ?",
                                             scope, account_id)
                                       : db.Query(
                                             "SELECT data_version FROM publisher_versions "
                                             "WHERE publisher_id = ? AND account_id = ?",
                                             scope, account_id);
  return row.Step() ? row.Int(0) : 0;
}

// Example: at version 4, writes of a = "1" and b = nullopt plus a removal of c store a, delete b
// and c, and return 5. The written keys share one permission and one time stamp.
std::int64_t ApplyData(Database& db, DataStore store, const std::string& scope,
                       const std::string& account_id, const DataChanges& changes, TimePoint now) {
  const bool user = store == DataStore::kUser;
  auto remove = [&](const std::string& key) {
    if (user) {
      db.Execute("DELETE FROM user_data WHERE title_id = ? AND account_id = ? AND key = ?", scope,
                 account_id, key);
    } else {
      db.Execute("DELETE FROM publisher_data WHERE publisher_id = ? AND account_id = ? AND key = ?",
                 scope, account_id, key);
    }
  };
  for (const auto& [key, value] : changes.writes) {
    if (!value) {
      remove(key);
    } else if (user) {
      db.Execute(
          "INSERT INTO user_data(title_id, account_id, key, value, permission, last_updated) "
          "VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(title_id, account_id, key) DO UPDATE SET "
          "value = excluded.value, permission = excluded.permission, "
          "last_updated = excluded.last_updated",
          scope, account_id, key, *value, changes.permission, ToMillis(now));
    } else {
      db.Execute(
          "INSERT INTO publisher_data(publisher_id, account_id, key, value, permission, "
          "last_updated) VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(publisher_id, account_id, key) "
          "DO UPDATE SET value = excluded.value, permission = excluded.permission, "
          "last_updated = excluded.last_updated",
          scope, account_id, key, *value, changes.permission, ToMillis(now));
    }
  }
  // Removals run after the writes, so a key named in both ends up deleted.
  for (const auto& key : changes.removals) remove(key);
  // A call without changes must not raise the version. A removal of a key that does not exist
  // still counts as a change and does raise it.
  if (changes.writes.empty() && changes.removals.empty()) {
    return DataVersion(db, store, scope, account_id);
  }
  if (user) {
    // An UPDATE creates nothing: without a title player row the version is not counted and
    // DataVersion returns 0.
    db.Execute(
        "UPDATE title_players SET data_version = data_version + 1 "
        "WHERE title_id = ? AND account_id = ?",
        scope, account_id);
  } else {
    // The first change inserts version 1; later ones add 1 to the stored version, so 1 becomes 2.
    db.Execute(
        "INSERT INTO publisher_versions(publisher_id, account_id, data_version) VALUES(?, ?, 1) "
        "ON CONFLICT(publisher_id, account_id) DO UPDATE SET data_version = data_version + 1",
        scope, account_id);
  }
  return DataVersion(db, store, scope, account_id);
}

std::map<std::string, std::string> ReadTitleData(Database& db, const std::string& title_id) {
  std::map<std::string, std::string> data;
  auto rows = db.Query("SELECT key, value FROM title_data WHERE title_id = ?", title_id);
  while (rows.Step()) data.emplace(rows.Text(0), rows.Text(1));
  return data;
}

// No value means delete, and deleting a missing key does nothing. A value that is present but
// empty is stored as an entry.
void SetTitleDataEntry(Database& db, const std::string& title_id, const std::string& key,
                       const std::optional<std::string>& value) {
  if (!value) {
    db.Execute("DELETE FROM title_data WHERE title_id = ? AND key = ?", title_id, key);
    return;
  }
  db.Execute(
      "INSERT INTO title_data(title_id, key, value) VALUES(?, ?, ?) "
      "ON CONFLICT(title_id, key) DO UPDATE SET value = excluded.value",
      title_id, key, *value);
}

}  // namespace brenvik::tools::emulator
