// Copyright 2026 The Brenvik Authors.
#include "platform/net/operation_state.h"

#include <utility>

namespace brenvik::net::detail {

// Carries a request's answer and progress reports to the main thread through the dispatcher. The
// posted lambdas share ownership of the state, and the done flag set by the answer turns later
// reports into no-ops.
void PostCompletion(engine::Dispatcher& dispatcher, std::shared_ptr<OperationState> state,
                    HttpResponse response) {
  dispatcher.Post([state = std::move(state), response = std::move(response)]() mutable {
    if (state->done) return;
    state->response = std::move(response);
    state->done = true;
    // Moved out first, so both callback slots are already empty while it runs.
    HttpCompletion on_done = std::move(state->on_done);
    state->on_done = nullptr;
    state->on_progress = nullptr;
    if (on_done) on_done(state->response);
  });
}

void PostProgress(engine::Dispatcher& dispatcher, std::shared_ptr<OperationState> state,
                  std::uint64_t received, std::int64_t total) {
  dispatcher.Post([state = std::move(state), received, total]() {
    if (state->done || !state->on_progress) return;
    state->on_progress(received, total);
  });
}

}  // namespace brenvik::net::detail
