// Copyright 2026 The Brenvik Authors.
#include "platform/net/http_client.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include <fmt/format.h>

#include "platform/net/operation_state.h"
#include "platform/net/request_target.h"
#include "platform/net/transfer_worker.h"

namespace brenvik::net {
namespace {

// Turns the caller's requests into jobs for the transfer worker. Each public call fills a request
// or download and passes it to one common start routine, which creates the shared state and
// handle, checks the input and then submits the job. A request that fails a check, or comes after
// shutdown, is answered through the dispatcher instead, so its callback does not run inside the
// call. The worker pointer doubles as the shutdown flag: once it is null, nothing is submitted.
bool IsSafeHeaderText(std::string_view text) {
  // The length of 3 is given because the set starts with a NUL; taken as a plain C string it would
  // be empty and match nothing.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// A header the transfer library can send as given: a non-empty token name and a value
// without line breaks (which would let a caller's text start a new header).
HttpResult CheckHeaders(const std::vector<HttpHeader>& headers) {
  // Stops at the first bad header. An empty value passes, an empty name does not.
  for (const auto& header : headers) {
    if (header.name.empty() || header.name.find_first_of(" \t:") != std::string::npos ||
        !IsSafeHeaderText(header.name) || !IsSafeHeaderText(header.value)) {
      // The name is quoted only when it holds no NUL or line break, so the error text stays on one
      // line; otherwise "?" stands in.
      return HttpResult::Error(HttpErrorCode::kBadRequest,
                               fmt::format("the header name '{}' or its value is not allowed",
                                           IsSafeHeaderText(header.name) ? header.name : "?"));
    }
  }
  return HttpResult::Ok();
}

// Works on its own copy. Counts and the stall time-out are raised to their minimum (0 transfers
// becomes 1, a 0 s stall becomes 1 s), while a zero or negative connect time-out, deadline or rate
// window falls back to its default, read from a fresh HttpClientOptions so that the number lives
// in one place.
HttpClientOptions Sanitise(HttpClientOptions options) {
  options.max_concurrent_transfers = std::max(1, options.max_concurrent_transfers);
  options.max_transfers_per_host = std::max(1, options.max_transfers_per_host);
  options.stall_timeout = std::max(options.stall_timeout, std::chrono::seconds(1));
  if (options.connect_timeout <= std::chrono::milliseconds(0)) {
    options.connect_timeout = HttpClientOptions{}.connect_timeout;
  }
  if (options.request_deadline <= std::chrono::milliseconds(0)) {
    options.request_deadline = HttpClientOptions{}.request_deadline;
  }
  if (options.min_rate_window <= std::chrono::milliseconds(0)) {
    options.min_rate_window = HttpClientOptions{}.min_rate_window;
  }
  options.progress_interval = std::max(options.progress_interval, std::chrono::milliseconds(0));
  return options;
}

}  // namespace

// The worker is built from options_, not from the raw argument, so it sees the corrected values.
// This relies on options_ being declared before worker_, since members are initialised in
// declaration order.
HttpClient::HttpClient(engine::Dispatcher& dispatcher, HttpClientOptions options)
    : dispatcher_(dispatcher),
      options_(Sanitise(options)),
      worker_(std::make_shared<detail::TransferWorker>(dispatcher, options_)),
      owner_thread_(std::this_thread::get_id()) {}

HttpClient::~HttpClient() { Shutdown(); }

HttpHandle HttpClient::Send(HttpRequest request, HttpCompletion on_done, HttpProgress on_progress) {
  return Start(std::move(request), DownloadRequest{}, false, std::move(on_done),
               std::move(on_progress));
}

HttpHandle HttpClient::Get(std::string url, HttpCompletion on_done) {
  HttpRequest request;
  request.url = std::move(url);
  return Send(std::move(request), std::move(on_done));
}

HttpHandle HttpClient::Put(std::string url, std::string body, HttpCompletion on_done) {
  HttpRequest request;
  request.method = HttpMethod::kPut;
  request.url = std::move(url);
  request.body = std::move(body);
  return Send(std::move(request), std::move(on_done));
}

HttpHandle HttpClient::Post(std::string url, std::string body, std::string content_type,
                            std::vector<HttpHeader> headers, HttpCompletion on_done) {
  HttpRequest request;
  request.method = HttpMethod::kPost;
  request.url = std::move(url);
  request.body = std::move(body);
  request.content_type = std::move(content_type);
  request.headers = std::move(headers);
  return Send(std::move(request), std::move(on_done));
}

HttpHandle HttpClient::Download(DownloadRequest request, HttpCompletion on_done,
                                HttpProgress on_progress) {
  return Start(HttpRequest{}, std::move(request), true, std::move(on_done), std::move(on_progress));
}

// Exactly one of the two inputs is meaningful, chosen by is_download; the other arrives
// default-built.
HttpHandle HttpClient::Start(HttpRequest request, DownloadRequest download, bool is_download,
                             HttpCompletion on_done, HttpProgress on_progress) {
  assert(OnOwnerThread() && "HttpClient is used on the thread that built it");
  auto state = std::make_shared<detail::OperationState>();
  // Rejected requests use up an id too.
  state->id = next_id_++;
  state->worker = worker_;
  state->on_done = std::move(on_done);
  state->on_progress = std::move(on_progress);
  HttpHandle handle(state);

  auto job = std::make_unique<detail::Job>();
  job->state = state;
  job->is_download = is_download;
  // Reads the state's callback, because the parameter has been moved from by now.
  job->wants_progress = static_cast<bool>(state->on_progress);

  // Refers into one of the inputs, so it must not be used once they are moved into the job below.
  const std::string& url = is_download ? download.url : request.url;
  const bool is_get = is_download || request.method == HttpMethod::kGet;
  // The first problem found is kept: each later check runs only while the result is still ok.
  HttpResult problem = CheckHeaders(is_download ? download.headers : request.headers);
  if (problem.IsOk() && !is_download && !IsSafeHeaderText(request.content_type)) {
    problem = HttpResult::Error(HttpErrorCode::kBadRequest, "the content type is not allowed");
  }
  if (problem.IsOk() && is_download && download.destination.empty()) {
    problem = HttpResult::Error(HttpErrorCode::kBadRequest, "the download destination is empty");
  }
  // The commit happens without the caller looking at the file first, so both values must be known
  // up front.
  if (problem.IsOk() && is_download && download.commit &&
      (!download.expected_size || !download.expected_sha256)) {
    problem = HttpResult::Error(HttpErrorCode::kBadRequest,
                                "a download that commits needs its expected size and SHA-256");
  }
  if (problem.IsOk()) {
    job->target = detail::ResolveTarget(url, /*allow_file=*/is_get);
    problem = job->target.error;
  }
  if (!problem.IsOk()) {
    detail::PostCompletion(dispatcher_, state, detail::ResponseOf(problem));
    return handle;
  }
  job->request = std::move(request);
  job->download = std::move(download);

  // Comes after the checks, so a malformed request is still reported as such after a shutdown, and
  // only a valid one as cancelled.
  if (!worker_) {
    detail::PostCompletion(dispatcher_, state,
                           detail::ResponseOf(HttpResult::Error(HttpErrorCode::kCancelled,
                                                                "the HTTP client has shut down")));
    return handle;
  }
  worker_->Submit(std::move(job));
  return handle;
}

// The null check makes a second call harmless, such as the destructor's after an explicit
// shutdown. The worker is stopped before the client lets go of its pointer.
void HttpClient::Shutdown() {
  if (!worker_) return;
  worker_->Stop();
  worker_.reset();
}

}  // namespace brenvik::net
