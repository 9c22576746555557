// Copyright 2026 The Brenvik Authors.
#include "emulator_store.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace brenvik::tools::emulator {
namespace {

// Marks the file as an emulator database ("BrEm"); kStampSchema writes it.
constexpr int kApplicationId = 0x4272456d;
// The stamp script is a string literal and cannot take in the constant, so this check ties its
// decimal 1114785133 to 0x4272456d. A new id in one place alone would make the emulator refuse the
// files it has just created.
static_assert(kApplicationId == 1114785133);
static_assert(Database::kSchemaVersion == 1, "update kStampSchema and the schema together");

// Tables of schema version 1. Times are UTC milliseconds; JSON values are stored as their text.
constexpr const char* kSchema = R"sql(
CREATE TABLE titles(
  title_id TEXT PRIMARY KEY,
  publisher_id TEXT NOT NULL,
  allowed_parts TEXT NOT NULL,
  blocked_names TEXT NOT NULL);
CREATE TABLE accounts(
  account_id TEXT PRIMARY KEY,
  publisher_id TEXT NOT NULL,
  created INTEGER NOT NULL,
  last_login INTEGER,
  contact_email TEXT,
  locations TEXT NOT NULL DEFAULT '[]');
CREATE TABLE custom_ids(
  publisher_id TEXT NOT NULL,
  custom_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  PRIMARY KEY(publisher_id, custom_id));
CREATE INDEX custom_ids_by_account ON custom_ids(account_id);
CREATE TABLE title_players(
  title_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  entity_id TEXT NOT NULL UNIQUE,
  entity_type TEXT NOT NULL,
  display_name TEXT,
  data_version INTEGER NOT NULL DEFAULT 0,
  profile_version INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  PRIMARY KEY(title_id, account_id));
CREATE INDEX title_players_by_name ON title_players(title_id, display_name COLLATE NOCASE);
CREATE TABLE user_data(
  title_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  permission TEXT NOT NULL,
  last_updated INTEGER NOT NULL,
  PRIMARY KEY(title_id, account_id, key));
CREATE TABLE publisher_data(
  publisher_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  permission TEXT NOT NULL,
  last_updated INTEGER NOT NULL,
  PRIMARY KEY(publisher_id, account_id, key));
CREATE TABLE publisher_versions(
  publisher_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  data_version INTEGER NOT NULL,
  PRIMARY KEY(publisher_id, account_id));
CREATE TABLE title_data(
  title_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY(title_id, key));
CREATE TABLE sessions(
  secret_hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  title_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  expires INTEGER NOT NULL);
CREATE TABLE functions(
  title_id TEXT NOT NULL,
  name TEXT NOT NULL,
  result TEXT,
  error TEXT,
  PRIMARY KEY(title_id, name));
CREATE TABLE events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  title_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  flag INTEGER,
  time INTEGER NOT NULL,
  event_id TEXT);
CREATE TABLE objects(
  entity_id TEXT NOT NULL,
  name TEXT NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY(entity_id, name));
CREATE TABLE object_grants(
  title_id TEXT NOT NULL,
  writer_id TEXT NOT NULL,
  target_id TEXT NOT NULL,
  PRIMARY KEY(title_id, writer_id, target_id));
CREATE TABLE files(
  entity_id TEXT NOT NULL,
  name TEXT NOT NULL,
  bytes BLOB NOT NULL,
  checksum TEXT NOT NULL,
  modified INTEGER NOT NULL,
  download_hash TEXT NOT NULL UNIQUE,
  PRIMARY KEY(entity_id, name));
CREATE TABLE pending_files(
  entity_id TEXT NOT NULL,
  name TEXT NOT NULL,
  upload_hash TEXT NOT NULL UNIQUE,
  expires INTEGER NOT NULL,
  received INTEGER NOT NULL DEFAULT 0,
  bytes BLOB,
  PRIMARY KEY(entity_id, name));
)sql";

// Every table of the schema, emptied by Reset.
constexpr const char* kClearAll = R"sql(
DELETE FROM titles; DELETE FROM accounts; DELETE FROM custom_ids; DELETE FROM title_players;
DELETE FROM user_data; DELETE FROM publisher_data; DELETE FROM publisher_versions;
DELETE FROM title_data; DELETE FROM sessions; DELETE FROM functions; DELETE FROM events;
DELETE FROM objects; DELETE FROM object_grants; DELETE FROM files; DELETE FROM pending_files;
)sql";

// Stamps a new database with the application id and the schema version below.
constexpr const char* kStampSchema = "PRAGMA application_id=1114785133; PRAGMA user_version=1;";

}  // namespace

// The length is passed explicitly, so `sql` needs no terminating NUL. Only the first statement in
// `sql` is compiled, which is why multi-statement scripts go through ExecScript. A failed prepare
// leaves `stmt_` null, so nothing is leaked although the destructor does not run.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), stmt_(nullptr) {
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    throw StoreError(fmt::format("cannot prepare a statement: {}", sqlite3_errmsg(db_)));
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// Ownership moves by nulling the source: its destructor then finalises a null pointer, which
// SQLite ignores.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call. Query depends on this, since
// callers pass temporaries such as a fresh hash that are gone before the first Step. A view whose
// data pointer is null binds NULL, not an empty text.
void Statement::Bind(int index, std::string_view text) {
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::Bind(int index, std::int64_t number) { sqlite3_bind_int64(stmt_, index, number); }

void Statement::Bind(int index, std::nullptr_t) { sqlite3_bind_null(stmt_, index); }

void Statement::Bind(int index, Blob blob) {
  // A zero-length blob still binds as a blob (not NULL): an empty upload is a real file.
  static const std::uint8_t kEmpty = 0;
  const void* data = blob.bytes.empty() ? &kEmpty : blob.bytes.data();
  sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT);
}

// No value binds NULL, while an empty string binds a text of length zero; OptionalText keeps the
// same distinction when reading.
void Statement::Bind(int index, const std::optional<std::string>& text) {
  if (text) {
    Bind(index, std::string_view(*text));
  } else {
    Bind(index, nullptr);
  }
}

void Statement::Bind(int index, const std::optional<std::int64_t>& number) {
  if (number) {
    Bind(index, *number);
  } else {
    Bind(index, nullptr);
  }
}

// The column readers are valid only after a true result, and only until the next Step. Every other
// result code throws, including a lock still held by another process when the busy timeout runs
// out.
bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw StoreError(fmt::format("a statement failed: {}", sqlite3_errmsg(db_)));
}

void Statement::Run() {
  while (Step()) {
  }
}

// Ask this before reading the column as another type, because SQLite leaves the reported type
// undefined after a conversion.
bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
  // The text is fetched before its size: the first call may convert the value, and the second then
  // gives the byte length of the converted UTF-8. The explicit size also keeps embedded NUL
  // characters.
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

// A NULL column reads as 0, so a nullable number needs IsNull first.
std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::vector<std::uint8_t> Statement::Bytes(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back as
  // an empty vector. A caller that must tell them apart needs IsNull or another column, such as
  // `received` in pending_files.
  if (data == nullptr || size <= 0) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

Database::Database(const std::string& path) : path_(path) {
  const int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the reason. The text is copied out
    // first because closing the handle frees it.
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(fmt::format("cannot open the database {}: {}", path, reason));
  }
  try {
    // A second process on the same file waits a bounded time for its lock instead of failing.
    sqlite3_busy_timeout(db_, 5000);
    // These settings come before the schema transaction, since SQLite ignores a change of
    // foreign_keys inside one.
    ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    CreateOrCheckSchema();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle is closed here.
    // Unwinding has already finalised the statements of CreateOrCheckSchema, which would otherwise
    // make sqlite3_close refuse.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// Every Statement made from this database must be gone by now: sqlite3_close leaves the connection
// open while one is alive.
Database::~Database() { sqlite3_close(db_); }

void Database::ExecScript(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string reason = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw StoreError(fmt::format("database {}: {}", path_, reason));
  }
}

void Database::CreateOrCheckSchema() {
  auto version_query = Query("PRAGMA user_version");
  version_query.Step();
  const auto version = version_query.Int(0);
  auto app_query = Query("PRAGMA application_id");
  app_query.Step();
  const auto application_id = app_query.Int(0);
  // A new SQLite file has user_version 0, but so has any database that never set it. Only one
  // without tables or other schema entries is therefore taken as new.
  if (version == 0) {
    auto tables = Query("SELECT count(*) FROM sqlite_master");
    tables.Step();
    if (tables.Int(0) != 0) {
      throw StoreError(
          fmt::format("database {} holds tables but is not a backend emulator database", path_));
    }
    // Tables and stamp are committed together. After a failure halfway the file is again empty at
    // version 0, and the next open starts over.
    Begin();
    try {
      ExecScript(kSchema);
      ExecScript(kStampSchema);
      Commit();
    } catch (...) {
      Rollback();
      throw;
    }
    return;
  }
  // The id is checked before the version, because the version number of some other program's file
  // means nothing here.
  if (application_id != kApplicationId) {
    throw StoreError(fmt::format("database {} is not a backend emulator database", path_));
  }
  if (version > kSchemaVersion) {
    throw StoreError(fmt::format("database {} has schema version {}, newer than this emulator's {}",
                                 path_, version, kSchemaVersion));
  }
}

// SQLite keeps the count of the latest INSERT, UPDATE or DELETE, and other statements leave it
// unchanged. Read it straight after the statement, as Execute does.
int Database::Changes() const { return sqlite3_changes(db_); }

// IMMEDIATE takes the write lock at once, so any wait for another process happens here and not at
// the first write in the middle of a request.
void Database::Begin() { ExecScript("BEGIN IMMEDIATE"); }

void Database::Commit() { ExecScript("COMMIT"); }

void Database::Rollback() noexcept {
  // SQLite ends the transaction by itself after some errors, and a second ROLLBACK would then
  // fail; autocommit being off shows that one is still open.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The script opens no transaction, so the caller needs one to clear all tables as a unit.
// Numbering of `events.seq` continues: after a last row 7, the next event gets 8.
void Database::Clear() { ExecScript(kClearAll); }

}  // namespace brenvik::tools::emulator
