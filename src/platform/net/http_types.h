// Copyright 2026 The Brenvik Authors.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http_result.h"

namespace brenvik::net {

enum class HttpMethod { kGet, kPut, kPost };

// "GET", "PUT", "POST".
std::string_view HttpMethodName(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// A request whose answer body is kept in memory.
//
// `url` is an http:// or https:// address, or, for GET only, a file:// URL or a plain local
// path (absolute, or relative to the current folder at the time of the call) that is read from
// the local file system. Every other scheme is refused with kBadUrl.
struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  // Sent as given. A name or value holding a line break or NUL is refused (kBadRequest).
  std::vector<HttpHeader> headers;
  std::string body;          // PUT and POST: the bytes sent (may be empty)
  std::string content_type;  // POST and PUT: the Content-Type header; none when empty

  // Per-request settings; unset ones take the client's.
  std::optional<std::chrono::seconds> stall_timeout;  // no byte for this long: kTimedOut
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Whole request, besides the client's request_deadline (the shorter wins); 0 = only that.
  std::chrono::milliseconds overall_timeout{0};
  std::optional<std::uint64_t> max_body_bytes;  // bigger answers fail with kTooLarge
  // Bulk content (a catalog of tens of MB) may rightly take longer than the request deadline on
  // a slow link: such a request is bounded by the client's minimum download rate instead, as a
  // download is.
  bool bounded_by_rate = false;
};

// A GET whose body goes to a file. The bytes are written to "<destination>.part"; the file is
// never renamed by the client: the caller checks the size and digest the answer carries and
// then calls CommitDownload (download_file.h), or removes the part file.
struct DownloadRequest {
  std::string url;          // as for HttpRequest (GET rules)
  std::string destination;  // the final path; its folder must exist (or see create_folder)
  std::vector<HttpHeader> headers;
  // Continue an existing part file with a Range request. A server that answers 200 instead of
  // 206 sends the whole file, which then replaces the part file's bytes.
  bool resume = true;
  // When set, a body that runs past it stops the transfer early, and a complete file of
  // another size fails; both give kSizeMismatch and remove the part file.
  std::optional<std::uint64_t> expected_size;
  // When set (lower-case hex), a complete file with another SHA-256 fails with kBadResponse
  // and removes the part file; that answer still carries the file_size and sha256 that came.
  std::optional<std::string> expected_sha256;
  // Moves the file into place once it passed its checks, before the answer: the part file is
  // flushed, renamed over `destination` and the folder flushed (as CommitDownload does), off
  // the transfer thread, so the next transfers never wait for the disk. Needs expected_size
  // and expected_sha256 (kBadRequest otherwise). The answer then has `committed` set and no
  // part_path; a failed move is kFileError with the part file left where it was. The digest
  // is computed off the transfer thread while the bytes arrive.
  bool commit = false;
  // With `commit`: the path of a marker file that lets the file be renamed without a flush of
  // its own. Before the first such rename the client writes the marker (holding the boot id,
  // ReadBootId in download_file.h) and flushes it; once none of its committing downloads is
  // left, one barrier puts every file renamed under it on storage and removes the marker. A
  // marker that is still there after a restart (another boot id) means: files committed under
  // it may be cut or missing; check them before use. An existing marker is left as it is. When
  // the marker cannot be written (or no boot id can be read), the file is flushed as without
  // one. Its folder must exist by the time the file is committed.
  std::string unsynced_marker;
  // Creates the destination's folder (and its parents) on the transfer thread before the
  // transfer starts, so the caller need not touch the disk; kFileError when that fails.
  bool create_folder = false;
  // Downloads sharing a non-zero `batch` (HttpClient::NewBatch) run at most `batch_limit` at a
  // time, on top of the client's limits; the rest wait in order on the transfer thread, which
  // starts the next the moment one ends. Values below 1 count as 1.
  std::uint64_t batch = 0;
  int batch_limit = 1;

  std::optional<std::chrono::seconds> stall_timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds overall_timeout{0};  // 0 = none (the default)
  std::optional<std::uint64_t> max_bytes;        // cap on the whole file; kTooLarge past it
};

// The answer to a request, handed to the completion callback and kept by the handle.
struct HttpResponse {
  HttpResult result;
  // HTTP status of the final answer; 0 when there was none (connection failure, local file).
  int status_code = 0;
  // Headers of the final answer, in order, names in lower case.
  std::vector<HttpHeader> headers;
  // The body of an in-memory request. For a download, the body of a non-2xx answer (the first
  // 64 KiB), so callers can show a server's error page; otherwise empty.
  std::string body;
  std::string effective_url;  // after redirects

  // Downloads only, filled when the result is ok.
  std::string part_path;        // "<destination>.part", holding the whole file
  std::uint64_t file_size = 0;  // bytes in the part file
  std::string sha256;           // lower-case hex SHA-256 of the part file's bytes
  bool resumed = false;         // the server answered the range request with 206
  bool committed = false;       // moved to the destination (DownloadRequest::commit)

  bool IsOk() const { return result.IsOk(); }
  // First header of that name (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  std::span<const std::uint8_t> BodyBytes() const {
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
  }
};

}  // namespace brenvik::net
