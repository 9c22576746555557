// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace brenvik::tools::emulator {

// A failure of the database: it cannot be opened, its schema is not ours, or a statement
// failed. The message names the database file and SQLite's reason.
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes bound as a BLOB.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

// One prepared statement. Values are only ever bound as parameters (`?`), never written into
// the SQL text. Not thread-safe; owned by the caller for one use.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  // Binds parameter `index` (1-based).
  void Bind(int index, std::string_view text);
  void Bind(int index, const std::string& text) { Bind(index, std::string_view(text)); }
  void Bind(int index, const char* text) { Bind(index, std::string_view(text)); }
  void Bind(int index, std::int64_t number);
  void Bind(int index, int number) { Bind(index, static_cast<std::int64_t>(number)); }
  void Bind(int index, bool flag) { Bind(index, static_cast<std::int64_t>(flag ? 1 : 0)); }
  void Bind(int index, std::nullptr_t);
  void Bind(int index, Blob blob);
  void Bind(int index, const std::optional<std::string>& text);
  void Bind(int index, const std::optional<std::int64_t>& number);

  // Steps once: true when a row is ready to read, false when done. Throws StoreError.
  bool Step();
  // Steps to the end (statements without rows).
  void Run();

  bool IsNull(int column) const;
  std::string Text(int column) const;
  std::optional<std::string> OptionalText(int column) const;
  std::int64_t Int(int column) const;
  std::vector<std::uint8_t> Bytes(int column) const;

 private:
  sqlite3* db_;         // not owned
  sqlite3_stmt* stmt_;  // owned
};

// The emulator's SQLite database: WAL journal, synchronous=FULL (an acknowledged commit
// survives a killed process and, as far as SQLite promises, a power loss), foreign keys on.
// The schema is created on first open and carries a version; a database of a newer version,
// or one that is not an emulator database, is refused.
//
// Not thread-safe: the service serialises every use behind its own lock.
class Database {
 public:
  static constexpr int kSchemaVersion = 1;

  // Opens or creates the database at `path` (":memory:" for a private in-memory one). Throws
  // StoreError on failure.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Prepares `sql` and binds `args` to its parameters in order.
  template <typename... Args>
  Statement Query(std::string_view sql, const Args&... args) {
    Statement statement(db_, sql);
    int index = 1;
    (statement.Bind(index++, args), ...);
    return statement;
  }
  // Runs a statement without rows; returns the number of rows changed.
  template <typename... Args>
  int Execute(std::string_view sql, const Args&... args) {
    Query(sql, args...).Run();
    return Changes();
  }

  // Rows changed by the last statement.
  int Changes() const;

  // Transactions: the service runs each request in one (BEGIN IMMEDIATE ... COMMIT).
  void Begin();
  void Commit();
  void Rollback() noexcept;

  // Deletes every row of every table (the schema stays).
  void Clear();

  const std::string& path() const { return path_; }

 private:
  void ExecScript(const char* sql);
  void CreateOrCheckSchema();

  std::string path_;
  sqlite3* db_ = nullptr;
};

// Rolls back on destruction unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.Begin(); }
  ~Transaction() {
    if (!done_) db_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    db_.Commit();
    done_ = true;
  }

 private:
  Database& db_;
  bool done_ = false;
};

}  // namespace brenvik::tools::emulator
