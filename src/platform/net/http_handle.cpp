// Copyright 2026 The Brenvik Authors.
#include "platform/net/http_handle.h"

#include <utility>

#include "platform/net/operation_state.h"
#include "platform/net/transfer_worker.h"

namespace brenvik::net {

// Lets the starter of a request watch and cancel it through the shared OperationState. The handle
// keeps no data of its own, so copies agree with each other, and an empty handle gets a fixed
// answer from each method.
HttpHandle::HttpHandle(std::shared_ptr<detail::OperationState> state) : state_(std::move(state)) {}

bool HttpHandle::IsDone() const { return state_ != nullptr && state_->done; }

const HttpResponse& HttpHandle::Response() const {
  // Built once and never deleted, so a reference to it stays valid even during program exit.
  static const HttpResponse* const kNotDone = [] {
    auto* response = new HttpResponse;
    response->result =
        HttpResult::Error(HttpErrorCode::kInternal, "the request has not finished yet");
    return response;
  }();
  if (!IsDone()) return *kNotDone;
  return state_->response;
}

std::uint64_t HttpHandle::BytesReceived() const {
  return state_ ? state_->bytes_received.load(std::memory_order_relaxed) : 0;
}

std::int64_t HttpHandle::BytesTotal() const {
  return state_ ? state_->bytes_total.load(std::memory_order_relaxed) : -1;
}

double HttpHandle::Progress() const {
  if (!state_) return 0.0;
  // A failed request falls through and keeps the fraction it had reached, for example 50 of 200
  // bytes as 0.25.
  if (state_->done) {
    if (state_->response.IsOk()) return 1.0;
  }
  const std::int64_t total = BytesTotal();
  if (total <= 0) return 0.0;
  const double fraction = static_cast<double>(BytesReceived()) / static_cast<double>(total);
  return fraction > 1.0 ? 1.0 : fraction;
}

void HttpHandle::Cancel() const {
  if (!state_) return;
  // If the worker is already gone, lock() gives null and nothing happens; otherwise it keeps the
  // worker alive during the call.
  if (auto worker = state_->worker.lock()) worker->Cancel(state_->id);
}

}  // namespace brenvik::net
