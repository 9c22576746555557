// Copyright 2026 The Brenvik Authors.
#pragma once

// The local backend emulator: an HTTP server on loopback that speaks the hosted game backend's
// wire format (envelopes, error codes, the Client, Object and File operations the start-up
// layer uses, and the upload PUT), backed by a SQLite database, plus an emulator-only admin
// surface under "/_emu/" that tests and the demo use to seed and inspect it.
//
// Main flow of one call:
//   1. cpp-httplib accepts the request on one of its worker threads;
//   2. the service routes it: "/{titleId}/{Group}/{Method}", or "/{Group}/{Method}" with a
//      Host header "{titleId}.<anything>" (the hosted address template through a proxy);
//   3. an injected fault for that operation answers instead, if one is queued;
//   4. content type (1144), size, session (1074 / 1335) and body shape (1000) are checked;
//   5. the operation runs in one database transaction (committed, or rolled back on error);
//   6. the answer goes back in the success or error envelope, and one info line is logged
//      (method, path, status, duration; never tickets, tokens or custom identifiers).
//
// Threads: Start() returns once the server listens; requests run on the server's worker
// threads, serialised at the database. Start and Stop are called from one thread (the owner).
//
//   BackendEmulatorOptions options;
//   options.db_path = dir + "/backend.db";
//   options.admin = true;
//   BackendEmulator emulator(options);
//   auto started = emulator.Start("127.0.0.1", 0);   // port 0: any free port
//   // ... requests to emulator.BaseUrl() + "/B7E11/Client/LoginWithCustomID" ...
//   emulator.Stop();
//
// Notes for maintainers:
// - Secrets: session tickets, entity tokens and upload/download addresses are random 32-byte
//   hex texts; the database keeps only their SHA-256. Logged paths hide the address part.
// - Durability: WAL with synchronous=FULL, one transaction per request, so an answered write
//   survives a killed process; see emulator_store.h.
// - Faults "NoAnswer" hold the request (no lock held) until Stop() or the hold bound, then
//   drop the connection without a byte; "CloseConnection" drops it at once.
// - emulator_service.h is the socket-free dispatch (the fuzz target drives it directly);
//   operations.h lists the operations, records.h the shared database records.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace brenvik::tools {

// Outcome of starting the emulator or reading its inputs. Codes keep their numbers.
class EmulatorStatus {
 public:
  enum class Code {
    kOk = 0,
    kInvalidOptions = 1,  // a missing database path, a listen address that is not loopback
    kDatabaseError = 2,   // the database cannot be opened, or is not an emulator database
    kBindError = 3,       // the address or port cannot be bound
    kAlreadyRunning = 4,
    kInputError = 5,  // a title-data file that cannot be read or is not of the right shape
  };

  EmulatorStatus() = default;
  static EmulatorStatus Ok() { return EmulatorStatus(); }
  static EmulatorStatus Error(Code code, std::string message) {
    return EmulatorStatus(code, std::move(message));
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  bool IsInvalidOptions() const { return code_ == Code::kInvalidOptions; }
  bool IsDatabaseError() const { return code_ == Code::kDatabaseError; }
  bool IsBindError() const { return code_ == Code::kBindError; }

 private:
  EmulatorStatus(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_ = Code::kOk;
  std::string message_;
};

struct BackendEmulatorOptions {
  // The SQLite database file, created with its schema on first start. Required.
  std::string db_path;
  // Serve the admin operations under "/_emu/" (off by default).
  bool admin = false;
  // Title data every title starts with: written when a title is first used (and after a
  // Reset), and at Start into the titles the database already holds.
  std::map<std::string, std::string> title_data;
  // The base address "get_addressable_url" answers with as {"messageValue": ...} on titles
  // without a registered handler of that name; unset: the function is unknown there.
  std::optional<std::string> addressable_url;
  // Largest JSON body accepted (bigger: InvalidParams), and largest upload PUT body.
  std::size_t body_limit = 1u << 20;
  std::size_t upload_limit = 64u << 20;
  // The server's real clock (SetClock can fix it); defaults to the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  // How long a "NoAnswer" fault holds a request at most, when Stop() does not come first.
  std::chrono::milliseconds hold_bound = std::chrono::minutes(10);
};

class BackendEmulator {
 public:
  struct StartResult {
    EmulatorStatus status;
    int port = 0;  // the bound port when status.ok()
  };

  explicit BackendEmulator(BackendEmulatorOptions options);
  // Stops the server if it runs.
  ~BackendEmulator();
  BackendEmulator(const BackendEmulator&) = delete;
  BackendEmulator& operator=(const BackendEmulator&) = delete;

  // Opens the database and starts serving on `address` (a loopback address: "127.0.0.1",
  // "::1" or "localhost") and `port` (0 = any free port). Returns once the server accepts
  // connections, with the bound port; on failure nothing runs and the status says why.
  StartResult Start(const std::string& address = "127.0.0.1", int port = 0);

  // Stops serving: releases held requests, waits for the requests in flight to finish and
  // closes the database. Safe to call when not running. Start may be called again afterwards.
  void Stop();

  bool IsRunning() const;
  int port() const;  // 0 when not running
  // "http://127.0.0.1:{port}" (the address as given to Start).
  std::string BaseUrl() const;

  // Reads a title-data file: a JSON object of key -> text. Fills `data` on success.
  static EmulatorStatus ReadTitleDataFile(const std::string& path,
                                          std::map<std::string, std::string>& data);

 private:
  struct Impl;
  BackendEmulatorOptions options_;
  std::unique_ptr<Impl> impl_;  // set while running
};

}  // namespace brenvik::tools
