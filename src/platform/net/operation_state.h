// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: the state one request shares between its handles, the transfer
// thread and the completions posted to the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/engine/dispatcher.h"
#include "platform/net/http_handle.h"

namespace brenvik::net::detail {

class TransferWorker;

struct OperationState {
  std::uint64_t id = 0;
  std::weak_ptr<TransferWorker> worker;  // where Cancel goes; expired once the client is gone

  // Written by the transfer thread, read anywhere.
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::int64_t> bytes_total{-1};

  // Main thread only. The transfer thread never touches these, so the callbacks (and what they
  // hold) are always called and destroyed on the main thread.
  bool done = false;
  HttpResponse response;
  HttpCompletion on_done;
  HttpProgress on_progress;
};

// A response holding only a result: the answer of a request that got no further.
inline HttpResponse ResponseOf(HttpResult result) {
  HttpResponse response;
  response.result = std::move(result);
  return response;
}

// Posts the one answer of a request to the main thread. There it stores the response, marks
// the state done, then runs and drops the callbacks. A second answer for the same state is
// ignored there (the worker never sends one; this is a guard).
void PostCompletion(engine::Dispatcher& dispatcher, std::shared_ptr<OperationState> state,
                    HttpResponse response);

// Posts a progress report; it is dropped on the main thread once the request is done.
void PostProgress(engine::Dispatcher& dispatcher, std::shared_ptr<OperationState> state,
                  std::uint64_t received, std::int64_t total);

}  // namespace brenvik::net::detail
