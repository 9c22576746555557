// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/net/http_types.h"

namespace brenvik::net {

// Runs once, on the main thread, with the request's answer.
using HttpCompletion = std::function<void(const HttpResponse& response)>;
// May run many times, on the main thread, before the completion: bytes received so far and the
// expected total (-1 when unknown). For a download the counts cover the whole file, the resumed
// part included; they can drop back when a server restarts a resumed file from byte 0.
using HttpProgress = std::function<void(std::uint64_t received, std::int64_t total)>;

namespace detail {
struct OperationState;
}

// A request in flight, as its starter sees it: a small shared handle that can be copied,
// polled each frame and awaited (`co_await Until(handle)` works with anything that has
// `bool IsDone() const`).
//
// IsDone() turns true on the main thread, in the frame that runs the completion, just before
// the completion callback runs; from then on Response() holds the answer. BytesReceived() and
// BytesTotal() are atomic counters the transfer thread updates as bytes arrive, so they can be
// read at any time, on any thread, without callbacks. Everything else is main-thread only.
//
// A handle may outlive its client; it then simply stays as it was left.
class HttpHandle {
 public:
  HttpHandle() = default;  // an empty handle: not valid, never done
  // Used by HttpClient; callers get handles from it.
  explicit HttpHandle(std::shared_ptr<detail::OperationState> state);

  bool IsValid() const { return state_ != nullptr; }
  bool IsDone() const;
  // The answer once IsDone(); before that, a placeholder whose result is kInternal.
  const HttpResponse& Response() const;

  std::uint64_t BytesReceived() const;
  std::int64_t BytesTotal() const;  // -1 while unknown
  // 0..1: received / total while the total is known, 0 otherwise; 1 once done with success.
  double Progress() const;

  // Asks the transfer thread to stop the request. If it has not been answered yet it is
  // answered with kCancelled (in a later frame, never inside this call); otherwise nothing
  // happens. A cancelled download keeps its part file for a later resume. Safe to call more
  // than once, on an empty handle, and after the client has gone.
  void Cancel() const;

 private:
  std::shared_ptr<detail::OperationState> state_;
};

}  // namespace brenvik::net
