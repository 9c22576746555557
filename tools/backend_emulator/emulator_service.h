// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records.h"
#include "wire_time.h"

namespace brenvik::tools::emulator {

class Database;

// Whether the HTTP layer could read the body of a request (it stops reading past its bound).
enum class BodyState {
  kWhole,       // `body` is the whole body
  kTooLarge,    // the body was over the bound and is not there
  kUnreadable,  // the body could not be read (bad framing, the client went quiet)
};

// One HTTP request as the service sees it: no sockets, so tests and the fuzz target can call
// the dispatch directly.
struct ServiceRequest {
  std::string method;        // "POST", "PUT", ...
  std::string path;          // decoded path without the query, e.g. "/B7E11/Client/GetTime"
  std::string host;          // the Host header ("" when absent)
  std::string local_host;    // "127.0.0.1:port" of the listening socket, used when Host is unusable
  std::string content_type;  // the Content-Type header ("" when absent)
  std::optional<std::string> authorization;  // X-Authorization
  std::optional<std::string> entity_token;   // X-EntityToken
  std::string body;
  BodyState body_state = BodyState::kWhole;  // anything else: answered 400 InvalidParams
};

// What the HTTP layer does with the answer.
enum class ResponseAction {
  kAnswer,          // write status, content type and body
  kHold,            // write nothing until the server stops or the hold bound passes, then drop
  kDropConnection,  // close the connection without writing anything
};

struct ServiceResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  ResponseAction action = ResponseAction::kAnswer;
  // The path as it may be logged: upload and download addresses are capabilities, so their
  // secret part is replaced by "*".
  std::string log_path;
};

// The emulator's request dispatch: routing (path form "/{titleId}/{Group}/{Method}" and host
// form "{titleId}.<host>" + "/{Group}/{Method}"), injected faults, the content-type, size and
// session checks, one database transaction per call, and the envelopes. Also the upload PUT,
// the download GET and, when enabled, the admin operations under "/_emu/".
//
// Thread-safe: the HTTP server calls Handle from its worker threads; database work is
// serialised behind one lock, and a held (NoAnswer) request holds no lock.
class EmulatorService {
 public:
  // Opens (or creates) the database at `db_path` and writes the default title data into the
  // titles it already holds. Throws StoreError when the database cannot be used.
  EmulatorService(const std::string& db_path, ServiceConfig config);
  ~EmulatorService();
  EmulatorService(const EmulatorService&) = delete;
  EmulatorService& operator=(const EmulatorService&) = delete;

  // Answers one request. Never throws: every failure becomes an error envelope.
  ServiceResponse Handle(const ServiceRequest& request);

  const ServiceConfig& config() const { return config_; }

 private:
  struct Fault;
  struct RecordedRequest;
  struct ApiRoute;

  ServiceResponse HandleApi(const ServiceRequest& request, const std::string& title_id,
                            const std::string& operation);
  ServiceResponse HandleAdmin(const ServiceRequest& request, const std::string& operation);
  ServiceResponse HandleUpload(const ServiceRequest& request, const std::string& opaque);
  ServiceResponse HandleDownload(const std::string& opaque);

  // Server time: the time fixed by SetClock, else the real clock.
  TimePoint Now();
  // The real clock (the options' clock). Expiries follow it, so a fixed server time far from
  // now neither expires nor revives sessions and upload addresses.
  TimePoint RealNow() const;
  // The next fault queued for `operation`, consuming one of its calls.
  std::optional<Fault> TakeFault(const std::string& operation);
  void Record(const std::string& operation, const std::string& title_id,
              const ServiceRequest& request);
  std::string BaseUrl(const ServiceRequest& request) const;

  ServiceConfig config_;
  std::mutex db_mutex_;
  std::unique_ptr<Database> db_;  // guarded by db_mutex_

  std::mutex state_mutex_;  // guards the members below
  std::deque<Fault> faults_;
  std::deque<RecordedRequest> requests_;
  std::size_t request_bytes_ = 0;
  std::int64_t next_request_seq_ = 1;
  std::optional<TimePoint> fixed_time_;
};

}  // namespace brenvik::tools::emulator
