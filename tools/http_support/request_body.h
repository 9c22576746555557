// Copyright 2026 The Brenvik Authors.
#pragma once

// Request bodies read under a bound, and connections ended from inside a handler, for the
// servers in tools/ (cpp-httplib).
//
// cpp-httplib's own size cap only looks at a Content-Length header; a chunked body (or one
// without a length) is read whole into the request before a plain handler runs. Handlers that
// take a body therefore use the library's content-reader form and read through ReadBody, which
// keeps at most a bound in memory whatever the framing.
//
// The library offers no way to close a connection from a handler: an answer's
// "Connection: close" is written but the connection is kept, and bytes left unread would be
// taken as the next request. CloseAfterAnswer sends the answer's body through a content
// provider that, once the last byte is written, shuts the read side of the connection's socket
// (found among the process's descriptors by its two endpoints), so the server's next read
// sees the end of the stream and closes it.
//
// Everything here runs on the server's worker thread that serves the request.
//
//   server.Post(".*", [](const httplib::Request& request, httplib::Response& response,
//                        const httplib::ContentReader& reader) {
//     const http::BoundedBody body = http::ReadBody(request, reader, 1u << 20, 64u << 20);
//     if (body.outcome != http::BodyOutcome::kRead) Refuse(response); else Serve(body, response);
//     if (body.close_connection) http::CloseAfterAnswer(request, response);
//   });

#include <cstddef>
#include <string>

#include <httplib.h>

namespace brenvik::tools::http {

enum class BodyOutcome {
  kRead,        // the whole body, within the bound, is in `body`
  kTooLarge,    // the body is larger than the bound; `body` is empty
  kUnreadable,  // the body could not be read (bad chunk framing, the client went quiet)
};

struct BoundedBody {
  BodyOutcome outcome = BodyOutcome::kRead;
  std::string body;
  // The end of the body was not reached: the connection cannot carry another request, and
  // the handler must end it with CloseAfterAnswer once its answer is set.
  bool close_connection = false;
};

// Reads the body of `request` through `reader` (the content reader of the request's handler;
// call once), keeping at most `keep_limit` bytes. A larger body is read on and thrown away up
// to `drain_limit` bytes in all (at least `keep_limit`), so that its connection can carry the
// next request; past that (a Content-Length over it: before reading at all), and when the body
// cannot be read, reading stops and `close_connection` is set. Multipart bodies count against
// the bounds too; their parts are not kept. Memory use is bounded by `keep_limit`, never by
// the body.
BoundedBody ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
                     std::size_t keep_limit, std::size_t drain_limit);

// Makes `response`, the answer a handler has set for `request` (with a body), the last one of
// the connection: it carries "Connection: close", goes out whole, and then the connection is
// closed without reading further. Call at the end of the handler.
void CloseAfterAnswer(const httplib::Request& request, httplib::Response& response);

// Closes the connection of `request` at once in both directions: no answer reaches the client
// (the server's own write fails, and it closes the socket as usual afterwards).
void DropConnection(const httplib::Request& request);

}  // namespace brenvik::tools::http
