// Copyright 2026 The Brenvik Authors.
#include "platform/net/transfer_worker.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/log.h"
#include "platform/net/content_range.h"
#include "platform/net/download_file.h"
#include "platform/net/part_file.h"

namespace brenvik::net::detail {
namespace {

using Clock = std::chrono::steady_clock;

// A download's non-2xx answer keeps this much of its body for the caller to show.
constexpr std::size_t kErrorBodyCap = 64 * 1024;
// curl's receive buffer per transfer.
constexpr long kReceiveBufferBytes = 256 * 1024;
// Headers kept per answer; a server sending more is cut off there.
constexpr std::size_t kMaxHeaders = 256;
// The worker's longest sleep; curl shortens it for its own timers, a wakeup ends it at once.
constexpr int kIdlePollMs = 1000;

// The function-local static runs curl's global setup once per process, thread-safely, however many
// workers are built. A failure is remembered rather than retried, so each later call logs it
// again.
void InitCurlOnce() {
  static const bool ready = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!ready) engine::Log::Error("HTTP: the transfer library failed to initialise");
}

CURLM* Multi(void* multi) { return static_cast<CURLM*>(multi); }

// Finish calls this only when no callback or watch recorded a reason of its own. The text curl
// left in the transfer's error buffer is preferred; when that buffer is empty, curl's generic text
// for the code is used.
HttpResult MapCurlError(CURLcode code, const char* detail) {
  std::string message = detail && detail[0] ? std::string(detail) : curl_easy_strerror(code);
  HttpErrorCode mapped;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      mapped = HttpErrorCode::kBadUrl;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      mapped = HttpErrorCode::kConnectionFailed;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // Covers the connect time-out, the low-speed limit and the overall time-out that Start sets
      // on the handle; only the message tells them apart.
      mapped = HttpErrorCode::kTimedOut;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      mapped = HttpErrorCode::kTlsError;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      mapped = HttpErrorCode::kTooManyRedirects;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      mapped = HttpErrorCode::kTooLarge;
      break;
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_READ_ERROR:
      // Start has already checked a local file with stat, but it can vanish or prove unreadable
      // before curl opens it. Both ways end in the same code.
      mapped = HttpErrorCode::kFileError;
      break;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_UNKNOWN_OPTION:
      mapped = HttpErrorCode::kInternal;
      break;
    default:  // partial file, send/receive errors, nothing received, protocol errors...
      mapped = HttpErrorCode::kTransferFailed;
      break;
  }
  return HttpResult::Error(mapped, std::move(message));
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char holding a byte above 127 may be.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only the end loses CR and LF, since a header line arrives from curl with its line ending. The
// result points into the caller's buffer and is valid only as long as that buffer.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// Everything the worker keeps about one running transfer. Callbacks from curl get a pointer to
// it; they run on the worker thread inside curl_multi_perform.
struct TransferWorker::Transfer {
  // Owned for the whole transfer: for a POST, curl reads the body straight from the job's string
  // and keeps no copy.
  std::unique_ptr<Job> job;
  CURL* easy = nullptr;
  // curl uses this list without copying it, so it has to live until the easy handle is cleaned up.
  curl_slist* header_list = nullptr;
  // curl holds raw pointers to this buffer and to the Transfer itself. A Transfer therefore stays
  // at one heap address, and only the unique_ptr to it is passed around.
  char error[CURL_ERROR_SIZE] = {};

  std::size_t upload_position = 0;  // PUT body bytes handed to curl so far

  // Stall watch: the transfer fails when nothing moves for `stall`.
  std::chrono::seconds stall{30};
  // Set by Start and refreshed whenever header, body or PUT bytes pass through a callback;
  // StopStalled compares it with the clock.
  Clock::time_point last_activity{};
  // Slow-server watch: an in-memory request fails at `deadline`; a download fails when fewer
  // than `window_bytes` moved within one `window` (0: not watched), counted from window_start.
  Clock::time_point deadline = Clock::time_point::max();
  std::chrono::milliseconds window{0};
  std::uint64_t window_bytes = 0;
  Clock::time_point window_start{};
  // Counts header bytes and PUT bytes as well as the body, and is not reset by a redirect or a
  // restart. It feeds the rate check, not the progress the caller sees.
  std::uint64_t moved = 0;            // bytes moved either way since the start
  std::uint64_t moved_at_window = 0;  // `moved` at window_start

  // The answer.
  std::vector<HttpHeader> headers;  // of the latest answer (a redirect's are replaced)
  std::string body;
  std::uint64_t body_cap = 0;  // in-memory body, or a download's error body
  std::uint64_t file_cap = 0;  // downloads: the whole file
  // Guards Decide: OnBody and Finish both test it, and the restart after a 416 clears it so that
  // the new answer is judged afresh.
  bool decided = false;        // the final answer's status has been looked at
  bool answer_ok = false;      // 2xx, or a local file
  // Stays 0 for a local file and when no answer came; Finish copies it into the response.
  long status = 0;
  // Finish looks at this before curl's own code, because a callback that stops a transfer shows up
  // in curl merely as a write error.
  std::optional<HttpResult> abort;  // set by a callback that stopped the transfer
  // Decides what Finish does with a failed download: delete the part file when true, keep it for a
  // later resume when false.
  bool remove_part = false;         // the part file's bytes are known to be wrong

  // Downloads.
  CommitPipeline* pipeline = nullptr;  // not owned
  // Also acts as a switch: when it is set, OnBody feeds the pipeline instead of appending through
  // `part`.
  std::shared_ptr<HashStream> hash;    // a committing download's digest, fed as bytes arrive
  // For a committing download this only opens the file and counts its size; the bytes and the
  // digest go through the pipeline.
  PartFile part;
  std::string part_path;
  std::uint64_t offset = 0;  // Range start asked for; 0 when not resuming
  std::string range;         // the Range value curl holds a pointer to
  bool resumed = false;
  // Limits the fresh start to one, so a server that keeps answering 416 cannot loop the download.
  bool restarted_after_416 = false;

  // Progress reports.
  std::uint64_t posted_bytes = 0;
  std::int64_t posted_total = -1;
  bool posted_once = false;
  Clock::time_point posted_at{};

  // The body of a destructor runs before the members are destroyed, so curl lets go while the
  // error buffer, the range and the job's body still exist. The handle goes before the header list
  // it refers to. A handle that was added to the multi handle must have been taken out by Release
  // before this point.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

namespace {

using Transfer = TransferWorker::Transfer;

// The first reason wins: a later call leaves `abort` as it is. The remove_part flag is sticky, so
// a later call can switch it on but not off.
void StopWith(Transfer& t, HttpErrorCode code, std::string message, bool remove_part = false) {
  if (!t.abort) t.abort = HttpResult::Error(code, std::move(message));
  if (remove_part) t.remove_part = true;
}

// Looks at the final answer once, at its first body byte or when it ended without one.
// Returns false when the transfer must stop (t.abort says why).
bool Decide(Transfer& t) {
  // Set before any check so that every way out counts as judged; a second run would reopen the
  // part file and, without keep, empty it.
  t.decided = true;
  Job& job = *t.job;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
  // Stays negative when the length is unknown, so each comparison below tests the sign first; cast
  // to unsigned, -1 would look larger than any cap.
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // A local file has no HTTP status, so it counts as a good answer by its kind alone.
  t.answer_ok = job.target.is_file || (t.status >= 200 && t.status < 300);

  if (!job.is_download) {
    if (!t.answer_ok) return true;  // the error body is kept, up to the same cap
    // An announced length past the cap stops the request before anything is buffered. With a cap
    // of 1000, a length of 1200 is refused and 1000 passes. An unknown length is left to the
    // running check in OnBody.
    if (length >= 0 && static_cast<std::uint64_t>(length) > t.body_cap) {
      StopWith(t, HttpErrorCode::kTooLarge,
               fmt::format("the answer has {} bytes, more than the cap of {}", length, t.body_cap));
      return false;
    }
    // The check above bounds this allocation by body_cap, whatever length the server claims.
    if (length > 0) t.body.reserve(static_cast<std::size_t>(length));
    job.state->bytes_total.store(length, std::memory_order_relaxed);
    return true;
  }

  if (!t.answer_ok) return true;  // the error body is kept, up to kErrorBodyCap
  std::int64_t total = -1;
  if (t.status == 206) {
    // With offset 0 no Range header was sent, so a partial answer contradicts the request.
    if (t.offset == 0) {
      StopWith(t, HttpErrorCode::kBadResponse,
               "partial answer (206) to a request for the whole file");
      return false;
    }
    // OnHeader stores names in lower case, so an exact comparison is enough. Should the header
    // appear more than once, the last one counts.
    std::optional<ContentRange> range;
    for (const auto& header : t.headers) {
      if (header.name == "content-range") range = ParseContentRange(header.value);
    }
    // The first byte must be exactly where the part file ends. With 500 bytes on disk, a range
    // starting at 500 fits; one starting at 400 would append 100 bytes a second time.
    if (!range || range->first != t.offset) {
      StopWith(
          t, HttpErrorCode::kBadResponse,
          range ? fmt::format("the server resumed at byte {} instead of {}", range->first, t.offset)
                : std::string("partial answer (206) without a valid Content-Range"),
          /*remove_part=*/true);
      return false;
    }
    // `last` is inclusive, hence the + 1: bytes 500-999 of 1000 reach the end, since 999 + 1 =
    // 1000. Bytes 500-799 of 1000 are refused, as the file would stay incomplete.
    if (range->total && range->last + 1 != *range->total) {
      StopWith(t, HttpErrorCode::kBadResponse,
               fmt::format("the server sent bytes {}-{} of {}, not the rest of the file",
                           range->first, range->last, *range->total),
               /*remove_part=*/true);
      return false;
    }
    // A download to commit is hashed on the pipeline's threads, as its bytes arrive.
    if (HttpResult opened = t.part.Open(t.part_path, /*keep=*/true, !job.download.commit);
        !opened.IsOk()) {
      StopWith(t, opened.Code(), opened.Message());
      return false;
    }
    // The offset was measured with stat in Start, before the request went out. If the file has
    // another size now, the arriving bytes would not join up with those on disk.
    if (t.part.Size() != t.offset) {
      StopWith(t, HttpErrorCode::kFileError,
               fmt::format("'{}' changed size during the download", t.part_path),
               /*remove_part=*/true);
      return false;
    }
    t.resumed = true;
    if (job.download.commit) {
      // Whatever stream the transfer holds is dropped before a new one replaces it. The new stream
      // starts at the resumed size, behind the bytes that were kept, and its last argument is true
      // only when the download names no marker.
      t.pipeline->Drop(t.hash);
      t.hash =
          t.pipeline->OpenStream(t.part_path, t.part.Size(), job.download.unsynced_marker.empty());
    }
    if (range->total) {
      total = static_cast<std::int64_t>(*range->total);
    } else if (length >= 0) {
      // The length of a partial answer covers just the remainder, so the resumed bytes are added:
      // offset 500 plus length 500 gives a total of 1000.
      total = static_cast<std::int64_t>(t.offset) + length;
    }
  } else {
    // The whole file from its first byte, also when a range was asked for and ignored.
    if (HttpResult opened = t.part.Open(t.part_path, /*keep=*/false, !job.download.commit);
        !opened.IsOk()) {
      StopWith(t, opened.Code(), opened.Message());
      return false;
    }
    // From here the download counts as fresh, even if a range was asked for. The received count
    // set below then falls back to the emptied file's size.
    t.offset = 0;
    t.resumed = false;
    total = length;
    if (job.download.commit) {
      t.pipeline->Drop(t.hash);
      t.hash = t.pipeline->OpenStream(t.part_path, 0, job.download.unsynced_marker.empty());
    }
  }
  const std::uint64_t cap = t.file_cap;
  // For a resumed file the total includes the bytes already on disk, so the cap applies to the
  // whole file and not to this transfer alone.
  if (total >= 0 && static_cast<std::uint64_t>(total) > cap) {
    StopWith(t, HttpErrorCode::kTooLarge,
             fmt::format("the file has {} bytes, more than the cap of {}", total, cap),
             /*remove_part=*/true);
    return false;
  }
  // A wrong announced size is caught here, before any body byte is stored. With no announced size,
  // OnBody catches a file that grows too long and Finish one that ends too short.
  if (total >= 0 && job.download.expected_size &&
      static_cast<std::uint64_t>(total) != *job.download.expected_size) {
    StopWith(
        t, HttpErrorCode::kSizeMismatch,
        fmt::format("the file has {} bytes, {} were expected", total, *job.download.expected_size),
        /*remove_part=*/true);
    return false;
  }
  job.state->bytes_total.store(total, std::memory_order_relaxed);
  // Starts the count at the size on disk: 500 after a resume at 500, 0 for a fresh file. Progress
  // then covers the whole file.
  job.state->bytes_received.store(t.part.Size(), std::memory_order_relaxed);
  return true;
}

// curl ends a transfer with a write error when this returns a count other than the one it passed
// in. Each refusal therefore records its reason through StopWith and returns 0. The first chunk
// triggers Decide, which settles whether the bytes go to memory or to the part file.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  t.moved += length;
  if (t.abort) return 0;
  if (!t.decided && !Decide(t)) return 0;
  Job& job = *t.job;

  if (!job.is_download || !t.answer_ok) {
    // Reaching the cap exactly is allowed. With a cap of 100 and 90 bytes held, a chunk of 10
    // fits, while a chunk of 20 ends the transfer.
    if (t.body.size() + length > t.body_cap) {
      if (job.is_download) {
        // A download's error page: keep its start, and stop reading the rest.
        t.body.append(data, t.body_cap - t.body.size());
        // Uses the same code and text that Finish gives a complete error page, so the caller sees
        // a status failure and not a size failure.
        StopWith(t, HttpErrorCode::kHttpStatus, fmt::format("HTTP status {}", t.status));
      } else {
        // This also applies to an in-memory request's error body: past the cap the result is
        // kTooLarge, while the status code is still reported.
        StopWith(t, HttpErrorCode::kTooLarge,
                 fmt::format("the answer is larger than the cap of {} bytes", t.body_cap));
      }
      return 0;
    }
    t.body.append(data, length);
    // Bytes of an error body are not counted, so progress speaks of the wanted content only.
    if (t.answer_ok) job.state->bytes_received.store(t.body.size(), std::memory_order_relaxed);
    return length;
  }

  // Both limits are tested on the size the file would have, before the chunk is written, so the
  // part file does not grow past either of them.
  const std::uint64_t new_size = t.part.Size() + length;
  const std::uint64_t cap = t.file_cap;
  if (new_size > cap) {
    StopWith(t, HttpErrorCode::kTooLarge,
             fmt::format("the file is larger than the cap of {} bytes", cap), true);
    return 0;
  }
  // Matters when the server announced no length: with 1000 expected and 990 stored, a chunk of 20
  // would make 1010 and stops the transfer.
  if (job.download.expected_size && new_size > *job.download.expected_size) {
    StopWith(
        t, HttpErrorCode::kSizeMismatch,
        fmt::format("the file is larger than the expected {} bytes", *job.download.expected_size),
        true);
    return 0;
  }
  // The pipeline writes on other threads, so a failed write cannot be seen in the call that fed
  // it. It is looked for when a later chunk arrives.
  if (t.hash) {
    // A committing download's bytes are written by the pipeline's hash threads.
    if (std::optional<std::string> failed = t.pipeline->WriteError(*t.hash)) {
      StopWith(t, HttpErrorCode::kFileError, *failed);
      return 0;
    }
    t.pipeline->Feed(t.hash, data, length);
    // PartFile did not write these bytes itself, yet the limits above, the next size and the check
    // in Finish all rely on Size() being current.
    t.part.Skip(length);
  } else if (HttpResult written = t.part.Append(data, length); !written.IsOk()) {
    StopWith(t, written.Code(), written.Message());
    return 0;
  }
  job.state->bytes_received.store(new_size, std::memory_order_relaxed);
  return length;
}

// curl calls this once per complete header line, status lines and the closing blank line included.
// It returns the full length on every path, so an odd header is skipped and does not fail the
// transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = Clock::now();
  t.moved += length;
  const std::string_view line = TrimSpace(std::string_view(data, length));
  if (line.starts_with("HTTP/")) {
    t.headers.clear();  // a new answer: a redirect's or a 100's headers are not kept
    return length;
  }
  // Splitting at the first colon keeps later ones in the value: "ETag: a:b" becomes the name
  // "etag" with the value "a:b".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || t.headers.size() >= kMaxHeaders) {
    return length;
  }
  t.headers.push_back({LowerAscii(TrimSpace(line.substr(0, colon))),
                       std::string(TrimSpace(line.substr(colon + 1)))});
  return length;
}

// Returning 0 tells curl that the body is complete. A body of 100 bytes read through a buffer of
// 64 goes out as 64, then 36, then 0.
size_t OnUpload(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string& body = t.job->request.body;
  const std::size_t n = std::min(size * count, body.size() - t.upload_position);
  // The closing empty read moves nothing, so it must not postpone the stall watch.
  if (n > 0) t.last_activity = Clock::now();
  t.moved += n;
  std::memcpy(buffer, body.data() + t.upload_position, n);
  t.upload_position += n;
  return n;
}

}  // namespace

TransferWorker::TransferWorker(engine::Dispatcher& dispatcher, const HttpClientOptions& options)
    : dispatcher_(dispatcher),
      options_(options),
      pipeline_(
          dispatcher, [this] { Wake(); }, options.boot_id_file, options.unsynced_barrier_delay) {
  // curl's global setup has to come before the first handle is made.
  InitCurlOnce();
  multi_ = curl_multi_init();
  if (multi_) {
    // Keeps at least 16 connections open for reuse, or twice the transfer limit if that is more: a
    // limit of 4 gives 16, a limit of 20 gives 40.
    const long connections = std::max(16, 2 * options_.max_concurrent_transfers);
    curl_multi_setopt(Multi(multi_), CURLMOPT_MAXCONNECTS, connections);
  } else {
    // The worker still starts without the handle, because Run then has to answer each request with
    // kInternal instead of leaving it unanswered.
    engine::Log::Error("HTTP: cannot create the transfer handle; every request will fail");
  }
  // Started last: Run uses multi_ and the other members without a lock, so they must be ready
  // before the thread exists.
  thread_ = std::thread([this] { Run(); });
}

// Stop ends the thread and the pipeline first. Both use the multi handle, the pipeline through its
// Wake callback, so cleaning it up earlier would pull it from under them.
TransferWorker::~TransferWorker() {
  Stop();
  if (multi_) curl_multi_cleanup(Multi(multi_));
}

void TransferWorker::Submit(std::unique_ptr<Job> job) {
  {
    // Run reads stopping_ and takes incoming_ under this same lock. A job is therefore either part
    // of a batch that Run will see or refused here, and it is answered in both cases.
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      incoming_.push_back(std::move(job));
      job = nullptr;
    }
  }
  // The pointer is still set only if the job was refused. The answer is posted after the lock is
  // released.
  if (job) {
    AnswerJob(*job, ResponseOf(HttpResult::Error(HttpErrorCode::kCancelled,
                                                 "the HTTP client has shut down")));
    return;
  }
  Wake();
}

// Only notes the id; the search and the answer happen on the worker thread in CancelNow, so the
// transfer lists need no lock. An id that is no longer known there is ignored.
void TransferWorker::Cancel(std::uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // Stop answers everything
    cancels_.push_back(id);
  }
  Wake();
}

void TransferWorker::Stop() {
  // Serialises concurrent calls: a second caller waits here until the first has joined, then finds
  // the thread no longer joinable. Calling Stop again, as the destructor does, is therefore
  // harmless.
  std::lock_guard join_lock(join_mutex_);
  {
    // Held just long enough to set the flag. Keeping it during the join would deadlock, since Run
    // needs it to see the flag.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  // Checked downloads already handed over are still moved into place and answered.
  pipeline_.Stop();
}

void TransferWorker::Wake() {
  // Raised before the wakeup, so a woken Run finds it set and looks at the queue. A wakeup sent
  // while the thread is not polling makes its next curl_multi_poll return at once, so it is not
  // lost.
  queue_changed_.store(true, std::memory_order_release);
  if (multi_) {
    curl_multi_wakeup(Multi(multi_));
  } else {
    wake_.notify_all();
  }
}

// One pass takes the new jobs and cancels, starts what fits, lets curl move bytes, settles ended
// and stalled transfers, posts progress and then sleeps. The queue, the active transfers and their
// counts are touched on this thread only, which is why they carry no lock.
void TransferWorker::Run() {
  for (;;) {
    std::vector<std::unique_ptr<Job>> incoming;
    std::vector<std::uint64_t> cancels;
    bool stopping;
    {
      // Swapping the lists out keeps the lock short; callers of Submit and Cancel do not wait for
      // the work below.
      std::lock_guard lock(mutex_);
      incoming.swap(incoming_);
      cancels.swap(cancels_);
      stopping = stopping_;
    }
    for (auto& job : incoming) {
      // The folder is asked for as soon as the job arrives, so that the disk work overlaps the
      // wait in the queue; HasRoom holds the job back while it is pending. A local source is not
      // asked for here, and Start makes its folder itself.
      if (job->is_download && job->download.create_folder && !job->target.is_file) {
        const std::string folder =
            std::filesystem::path(PartPath(job->download.destination)).parent_path().string();
        if (!folder.empty()) {
          pipeline_.AskFolder(folder);
          job->folder_asked = true;
        }
      }
      queued_.push_back(std::move(job));
    }
    if (stopping) {
      // Answer in the order the requests were made: queued ones wait behind running ones.
      std::vector<std::unique_ptr<Transfer>> running;
      for (auto& [easy, transfer] : active_) running.push_back(std::move(transfer));
      active_.clear();
      std::ranges::sort(running, {}, [](const auto& t) { return t->job->state->id; });
      for (auto& transfer : running) {
        // The transfer has already left active_, but it must also leave curl before it is answered
        // and destroyed.
        Release(*transfer);
        Answer(*transfer, ResponseOf(HttpResult::Error(HttpErrorCode::kCancelled,
                                                       "the HTTP client has shut down")));
      }
      for (auto& job : queued_) {
        AnswerJob(*job, ResponseOf(HttpResult::Error(HttpErrorCode::kCancelled,
                                                     "the HTTP client has shut down")));
      }
      queued_.clear();
      return;
    }
    // Runs after the new jobs have joined queued_, so a request submitted and cancelled before
    // this pass is still found.
    for (const std::uint64_t id : cancels) CancelNow(id, "cancelled by the caller");

    if (!multi_) {
      for (auto& job : queued_) {
        AnswerJob(*job, ResponseOf(HttpResult::Error(HttpErrorCode::kInternal,
                                                     "the transfer handle is missing")));
      }
      queued_.clear();
      std::unique_lock lock(mutex_);
      // The predicate is checked under the lock, so a job submitted just before the wait is
      // noticed. Cancels need no wakeup here, as every queued job has been answered already.
      wake_.wait(lock, [this] { return stopping_ || !incoming_.empty(); });
      continue;
    }

    // The queue is looked at only when something may have opened a slot: new or cancelled
    // jobs, an ended transfer, a folder made or a commit answered (each wakes the thread).
    if (queue_changed_.exchange(false, std::memory_order_acq_rel)) StartQueued();
    int running = 0;
    // Does not wait; it moves what can be moved now and runs the callbacks. The count it returns
    // is not used, because DrainFinished learns of ended transfers from curl's messages.
    curl_multi_perform(Multi(multi_), &running);
    bool finished = DrainFinished();
    // StopStalled stands on the left so that it runs even when something has already finished; the
    // other order would skip it.
    finished = StopStalled() || finished;
    bool progress_pending = false;
    PostDueProgress(&progress_pending);
    // Nothing else will finish soon: commit what is waiting now.
    if (active_.empty() && queued_.empty()) pipeline_.TransferIdle();
    if (finished) {
      // Makes the next pass call StartQueued without waiting for an outside wakeup.
      queue_changed_.store(true, std::memory_order_relaxed);
      continue;  // slots may have opened: start more before sleeping
    }

    // Sleep until curl has work, a wakeup, the next progress report or the next check of a
    // stall, deadline or rate window.
    long long wait_ms = kIdlePollMs;
    if (progress_pending)
      wait_ms = std::min<long long>(wait_ms, options_.progress_interval.count());
    const Clock::time_point now = Clock::now();
    auto wait_until = [&](Clock::time_point due) {
      // The cast drops fractions, so one millisecond is added to avoid waking too early: 4.7 ms
      // left becomes 4 + 1 = 5.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
      wait_ms = std::min<long long>(wait_ms, left.count() + 1);
    };
    for (const auto& [easy, transfer] : active_) {
      wait_until(transfer->last_activity + transfer->stall);
      if (transfer->deadline != Clock::time_point::max()) wait_until(transfer->deadline);
      if (transfer->window.count() > 0) wait_until(transfer->window_start + transfer->window);
    }
    // A moment already past gives a negative wait, which becomes 1 ms.
    wait_ms = std::clamp<long long>(wait_ms, 1, kIdlePollMs);
    curl_multi_poll(Multi(multi_), nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

// Answers whether a job may start now without reserving anything; Hold takes the slots once curl
// has accepted the transfer.
bool TransferWorker::HasRoom(const Job& job, int max_per_host) {
  auto host = active_per_host_.find(job.target.host_key);
  if (host != active_per_host_.end() && host->second >= max_per_host) return false;
  if (!job.is_download) return true;
  if (job.download.batch != 0) {
    auto batch = active_per_batch_.find(job.download.batch);
    if (batch != active_per_batch_.end() &&
        batch->second >= std::max(1, job.download.batch_limit)) {
      return false;
    }
  }
  // The earlier download's part file belongs to the pipeline until its commit ends. A new download
  // to the same destination would use the same part path, so it waits.
  if (pipeline_.IsCommitting(job.download.destination)) return false;
  if (job.folder_asked &&
      pipeline_.FolderPending(
          std::filesystem::path(PartPath(job.download.destination)).parent_path().string())) {
    return false;  // its folder is being made
  }
  return true;
}

// Must be matched by one Release. A missing match would leave the host or batch short of a slot
// for good.
void TransferWorker::Hold(const Job& job) {
  ++active_per_host_[job.target.host_key];
  if (job.is_download && job.download.batch != 0) ++active_per_batch_[job.download.batch];
}

void TransferWorker::StartQueued() {
  const auto max_total = static_cast<std::size_t>(std::max(1, options_.max_concurrent_transfers));
  const int max_per_host = std::max(1, options_.max_transfers_per_host);
  // Jobs without room are stepped over and keep their place, so a busy host does not block the
  // others. With 2 transfers allowed per host and jobs A1, A2, A3, B1 waiting, A1, A2 and B1
  // start, given enough total slots, and A3 is tried again later.
  for (auto it = queued_.begin(); it != queued_.end() && active_.size() < max_total;) {
    if (!HasRoom(**it, max_per_host)) {
      ++it;
      continue;
    }
    std::unique_ptr<Job> job = std::move(*it);
    it = queued_.erase(it);
    Start(std::move(job));
  }
}

// Builds and launches one transfer, or answers the job itself when a step fails. Every failure
// returns before Hold, so the slot counts need no undoing, and the Transfer frees its handle and
// headers as it goes out of scope.
void TransferWorker::Start(std::unique_ptr<Job> job) {
  pipeline_.TransferBusy();
  auto transfer = std::make_unique<Transfer>();
  Transfer& t = *transfer;
  t.job = std::move(job);
  Job& j = *t.job;

  auto fail = [&](HttpErrorCode code, std::string message) {
    Answer(t, ResponseOf(HttpResult::Error(code, std::move(message))));
  };

  if (j.target.is_file) {
    struct stat info {};
    if (::stat(j.target.local_path.c_str(), &info) != 0) {
      return fail(HttpErrorCode::kFileError,
                  fmt::format("cannot read local file '{}': {}", j.target.local_path,
                              std::strerror(errno)));
    }
    // Refuses folders and special files. Opening a FIFO, for instance, can block, and all other
    // transfers share this thread.
    if (!S_ISREG(info.st_mode)) {
      return fail(
          HttpErrorCode::kFileError,
          fmt::format("cannot read local file '{}': not a regular file", j.target.local_path));
    }
  }

  std::chrono::seconds stall = options_.stall_timeout;
  std::chrono::milliseconds connect = options_.connect_timeout;
  std::chrono::milliseconds overall{0};
  if (j.is_download) {
    stall = j.download.stall_timeout.value_or(stall);
    connect = j.download.connect_timeout.value_or(connect);
    overall = j.download.overall_timeout;
    t.body_cap = kErrorBodyCap;
    t.file_cap = j.download.max_bytes.value_or(options_.max_download_bytes);
    t.part_path = PartPath(j.download.destination);
    t.pipeline = &pipeline_;
    // Three cases follow: no value means the pipeline has nothing for this folder and it is
    // created below if asked for; an empty text means it was made; any other text is the failure
    // message.
    std::optional<std::string> made;  // the pipeline's result for this folder
    if (j.folder_asked) {
      made = pipeline_.TakeFolderResult(std::filesystem::path(t.part_path).parent_path().string());
    }
    if (made && !made->empty()) return fail(HttpErrorCode::kFileError, *made);
    if (j.download.create_folder && !made) {
      const std::filesystem::path folder = std::filesystem::path(t.part_path).parent_path();
      std::error_code error;
      std::error_code ignored;  // no filesystem call here may throw (a name too long, ...)
      // create_directories returns false without an error for a folder that already exists, so
      // false alone is no failure. If it does report an error, the folder's presence is checked
      // once more before giving up.
      if (!folder.empty() && !std::filesystem::create_directories(folder, error) && error &&
          !std::filesystem::is_directory(folder, ignored)) {
        return fail(HttpErrorCode::kFileError,
                    fmt::format("cannot create folder '{}': {}", folder.string(), error.message()));
      }
    }
    // Resuming depends on a 206 answer, which a local file cannot give, so such a copy starts from
    // byte 0.
    if (j.download.resume && !j.target.is_file) {
      struct stat info {};
      if (::stat(t.part_path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        // This size becomes the start of the Range request, and Decide later checks both the
        // server's answer and the reopened file against it.
        t.offset = static_cast<std::uint64_t>(info.st_size);
      }
      // A part file longer than the whole file cannot be a prefix of it: start over.
      if (j.download.expected_size && t.offset > *j.download.expected_size) t.offset = 0;
    }
  } else {
    stall = j.request.stall_timeout.value_or(stall);
    connect = j.request.connect_timeout.value_or(connect);
    overall = j.request.overall_timeout;
    t.body_cap = j.request.max_body_bytes.value_or(options_.max_body_bytes);
  }
  // With a limit of 0, StopStalled would fail the transfer at its first check, and curl would
  // treat 0 as no low-speed limit.
  if (stall < std::chrono::seconds(1)) stall = std::chrono::seconds(1);
  // curl reads 0 as a request for its own built-in time-out, so the default of HttpClientOptions
  // takes its place.
  if (connect <= std::chrono::milliseconds(0)) connect = HttpClientOptions{}.connect_timeout;
  t.stall = stall;
  t.last_activity = Clock::now();
  if (j.is_download || j.request.bounded_by_rate) {
    // With a rate of 0 or less the window stays 0, which switches the rate check off.
    if (options_.min_download_rate > 0) {
      t.window = options_.min_rate_window;
      // Turns the rate into bytes per window, keeping fractions of a second: 1024 bytes/s over
      // 2500 ms gives 2560 bytes.
      t.window_bytes = static_cast<std::uint64_t>(
          static_cast<double>(options_.min_download_rate) *
          std::chrono::duration<double>(options_.min_rate_window).count());
      t.window_start = t.last_activity;
    }
  } else {
    // Counted from the start of the transfer, so time spent waiting in the queue is not charged to
    // the request.
    t.deadline = t.last_activity + options_.request_deadline;
  }

  t.easy = curl_easy_init();
  if (!t.easy) return fail(HttpErrorCode::kInternal, "cannot create a transfer");
  CURL* e = t.easy;
  curl_easy_setopt(e, CURLOPT_URL, j.target.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  // Keeps curl from using signals for its time-outs, which are unsuitable in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // Narrower than the list above: a redirect may lead to another web address but not to a local
  // file.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  // Together with the next option this is curl's own stall watch: less than 1 byte/s for the stall
  // time ends the transfer as timed out. StopStalled watches for the same from outside.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count()));
  if (overall > std::chrono::milliseconds(0)) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(overall.count()));
  }
  // Larger reads mean fewer system calls and callbacks per megabyte on fast links.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);

  const HttpMethod method = j.is_download ? HttpMethod::kGet : j.request.method;
  const std::vector<HttpHeader>& headers = j.is_download ? j.download.headers : j.request.headers;
  auto add_header = [&](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact. Assigning that
    // null would lose the list and leak it.
    if (curl_slist* grown = curl_slist_append(t.header_list, line.c_str())) t.header_list = grown;
  };
  for (const auto& header : headers) {
    // "Name;" is how curl sends a header with an empty value ("Name:" would drop it).
    add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // Only GETs follow redirects. A 3xx answer to a PUT or POST is final and ends as kHttpStatus.
  if (method == HttpMethod::kGet) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(HttpClient::kMaxRedirects));
  } else {
    // No "Expect: 100-continue" round trip before the body.
    add_header("Expect:");
    // A name with nothing after the colon tells curl to leave the header out; otherwise a POST
    // would be labelled as form data by default.
    add_header(j.request.content_type.empty() ? std::string("Content-Type:")
                                              : "Content-Type: " + j.request.content_type);
    const auto size = static_cast<curl_off_t>(j.request.body.size());
    if (method == HttpMethod::kPut) {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &OnUpload);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      // Knowing the size, curl can announce a Content-Length, also for an empty body, instead of
      // sending chunks of unknown total.
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, size);
    } else {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // curl keeps this pointer and does not copy the bytes, which is why the job stays with the
      // transfer. The explicit size on the next line lets the body contain NUL bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, j.request.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, size);
    }
  }
  if (t.header_list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  // CURLOPT_RANGE rather than RESUME_FROM: the answer (206, a 200 ignoring the range, 416) is
  // judged here, not refused by curl.
  t.range = fmt::format("{}-", t.offset);
  // A part file of 500 bytes asks for "500-". At offset 0 no range is sent, since a 206 to it
  // would be refused by Decide.
  if (t.offset > 0) curl_easy_setopt(e, CURLOPT_RANGE, t.range.c_str());

  if (curl_multi_add_handle(Multi(multi_), e) != CURLM_OK) {
    return fail(HttpErrorCode::kInternal, "cannot start a transfer");
  }
  // Hold and the entry in active_ both follow curl's acceptance, so each running transfer has its
  // slot counted once. Moving the unique_ptr leaves the Transfer where it is, so curl's pointers
  // to it stay valid.
  Hold(j);
  active_.emplace(e, std::move(transfer));
}

// Undoes Hold and detaches the handle from curl without freeing it: Finish still reads facts from
// it and may add it again after a 416. Counts that reach 0 are erased so that the maps do not grow
// with each host and batch ever used.
void TransferWorker::Release(Transfer& t) {
  if (t.easy) curl_multi_remove_handle(Multi(multi_), t.easy);
  auto host = active_per_host_.find(t.job->target.host_key);
  if (host != active_per_host_.end() && --host->second <= 0) active_per_host_.erase(host);
  if (t.job->is_download && t.job->download.batch != 0) {
    auto batch = active_per_batch_.find(t.job->download.batch);
    if (batch != active_per_batch_.end() && --batch->second <= 0) active_per_batch_.erase(batch);
  }
}

void TransferWorker::CancelNow(std::uint64_t id, const char* why) {
  const HttpResult cancelled = HttpResult::Error(HttpErrorCode::kCancelled, why);
  for (auto it = queued_.begin(); it != queued_.end(); ++it) {
    if ((*it)->state->id == id) {
      AnswerJob(**it, ResponseOf(cancelled));
      // The job held no slot yet, so there is nothing to release. The erase invalidates the
      // iterator, hence the return.
      queued_.erase(it);
      return;
    }
  }
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->second->job->state->id == id) {
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      active_.erase(it);
      Release(*transfer);
      Answer(*transfer, ResponseOf(cancelled));
      return;
    }
  }
  // Already answered: nothing to do.
}

bool TransferWorker::DrainFinished() {
  bool any = false;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(Multi(multi_), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto it = active_.find(message->easy_handle);
    if (it == active_.end()) continue;
    // Copied out first because the message does not survive Release, which removes the handle from
    // the multi handle.
    const CURLcode code = message->data.result;
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active_.erase(it);
    Release(*transfer);
    Finish(std::move(transfer), code);
    any = true;
  }
  return any;
}

// Takes a transfer that has already left active_ and been released. It judges the outcome, then
// takes one of three ways out: back to curl after a 416, on to the commit pipeline, or straight to
// Answer.
void TransferWorker::Finish(std::unique_ptr<Transfer> owned, int curl_code) {
  Transfer& t = *owned;
  Job& j = *t.job;
  const auto code = static_cast<CURLcode>(curl_code);
  bool digest_differs = false;  // the answer keeps the facts of the file that came
  // An empty body never reaches OnBody, so the answer is judged here. For a download this also
  // creates the part file, which lets a file of 0 bytes succeed.
  if (!t.abort && code == CURLE_OK && !t.decided) Decide(t);  // an answer with no body
  if (t.status == 0) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);

  // A resume point past the end of the file (416): the part file is not a prefix of what the
  // server has now. Start again from byte 0, once.
  if (j.is_download && !t.abort && code == CURLE_OK && t.status == 416 && t.offset > 0 &&
      !t.restarted_after_416) {
    ::unlink(t.part_path.c_str());
    // A second 416 then falls through and is reported as an ordinary status failure.
    t.restarted_after_416 = true;
    t.offset = 0;
    // Without this reset, the new answer would be taken under the verdict on the old one and no
    // part file would be opened.
    t.decided = false;
    t.answer_ok = false;
    t.status = 0;
    t.body.clear();
    t.headers.clear();
    t.error[0] = '\0';
    t.last_activity = Clock::now();
    // Clears the earlier range so that the server is asked for the whole file.
    curl_easy_setopt(t.easy, CURLOPT_RANGE, nullptr);
    if (curl_multi_add_handle(Multi(multi_), t.easy) == CURLM_OK) {
      // The caller's Release gave the slot back, so it has to be counted again.
      Hold(j);
      active_.emplace(t.easy, std::move(owned));
      return;
    }
    // Recorded as an abort, so the code below answers the request like any other failure.
    StopWith(t, HttpErrorCode::kInternal, "cannot restart the transfer");
  }

  HttpResponse response;
  response.status_code = static_cast<int>(t.status);
  response.headers = std::move(t.headers);
  char* effective = nullptr;
  if (curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    response.effective_url = effective;
  }
  if (t.abort) {
    // Comes first because curl's code misleads here: it is a write error after a callback's stop,
    // and CURLE_OK when StopStalled ended the transfer.
    response.result = *t.abort;
  } else if (code != CURLE_OK) {
    response.result = MapCurlError(code, t.error);
  } else if (!t.answer_ok) {
    response.result =
        HttpResult::Error(HttpErrorCode::kHttpStatus, fmt::format("HTTP status {}", t.status));
  }

  if (j.is_download && response.result.IsOk()) {
    if (!t.part.IsOpen()) {
      response.result = HttpResult::Error(HttpErrorCode::kInternal, "the part file is not open");
    } else if (j.download.expected_size && t.part.Size() != *j.download.expected_size) {
      // Reached when the body ended early without an announced length, for example 900 bytes where
      // 1000 were expected.
      response.result = HttpResult::Error(HttpErrorCode::kSizeMismatch,
                                          fmt::format("the file has {} bytes, {} were expected",
                                                      t.part.Size(), *j.download.expected_size));
      t.remove_part = true;
    } else {
      response.file_size = t.part.Size();
      // A file to commit is flushed on the commit thread, not here.
      if (HttpResult finished = t.part.Finish(&response.sha256, /*flush=*/!j.download.commit);
          !finished.IsOk()) {
        response.result = finished;
      } else if (!j.download.commit && j.download.expected_sha256 &&
                 LowerAscii(*j.download.expected_sha256) != response.sha256) {
        // Applies only to downloads that are not committed. For the others no digest was kept
        // here, and the expected one is handed to the pipeline further down.
        response.result = HttpResult::Error(
            HttpErrorCode::kBadResponse, fmt::format("the file's SHA-256 is {}, {} was expected",
                                                     response.sha256, *j.download.expected_sha256));
        t.remove_part = true;
        digest_differs = true;
      } else {
        response.part_path = t.part_path;
        response.resumed = t.resumed;
        // The server may not have announced a length; now the true size is known, so the last
        // progress report can be complete.
        j.state->bytes_total.store(static_cast<std::int64_t>(response.file_size),
                                   std::memory_order_relaxed);
      }
    }
  }
  if (j.is_download && !response.result.IsOk()) {
    // Only a digest mismatch keeps the size and digest in a failed answer, so the caller can see
    // what arrived.
    if (!digest_differs) {
      response.file_size = 0;
      response.sha256.clear();
    }
    if (t.remove_part) {
      // The pipeline's stream is dropped before the file is deleted. The plain unlink after Remove
      // also covers a refused 206, where Decide stopped before opening the part file.
      pipeline_.Drop(t.hash, /*keep_bytes=*/false);
      t.part.Remove();
      ::unlink(t.part_path.c_str());
    } else {
      pipeline_.Drop(t.hash, /*keep_bytes=*/true);  // a resume starts after them
      t.part.Close();
    }
  }
  if (!j.is_download && response.result.IsOk() && j.target.is_file) {
    j.state->bytes_total.store(static_cast<std::int64_t>(t.body.size()), std::memory_order_relaxed);
  }
  response.body = std::move(t.body);
  if (j.is_download && j.download.commit && response.result.IsOk()) {
    // The final progress goes out now; the answer once the file is in place.
    if (j.wants_progress) {
      // This path does not pass through Answer, which otherwise sends the closing report.
      PostProgress(dispatcher_, j.state, j.state->bytes_received.load(std::memory_order_relaxed),
                   j.state->bytes_total.load(std::memory_order_relaxed));
    }
    CommitPipeline::Commit commit;
    commit.state = j.state;
    commit.response = std::move(response);
    commit.destination = j.download.destination;
    // The dereference relies on the rule that a download with `commit` must carry expected_sha256.
    // Lower case matches the form in which digests are written.
    commit.expected_sha256 = LowerAscii(*j.download.expected_sha256);
    commit.unsynced_marker = j.download.unsynced_marker;
    // From here the pipeline owes the request its answer, so this function must not post one as
    // well.
    pipeline_.Finish(std::move(t.hash), std::move(commit));
    return;
  }
  Answer(t, std::move(response));
}

void TransferWorker::Answer(Transfer& t, HttpResponse response) {
  pipeline_.Drop(t.hash);  // its bytes are of no more use
  // The final count goes out before the answer, so the last progress report is complete.
  if (t.job->wants_progress) {
    const std::uint64_t received = t.job->state->bytes_received.load(std::memory_order_relaxed);
    const std::int64_t total = t.job->state->bytes_total.load(std::memory_order_relaxed);
    // Skips the closing report when the last one posted already had the same numbers. A failed
    // request gets no closing report.
    if (!t.posted_once || received != t.posted_bytes || total != t.posted_total) {
      if (response.IsOk()) PostProgress(dispatcher_, t.job->state, received, total);
    }
  }
  AnswerJob(*t.job, std::move(response));
}

// Callers take the job out of the queue or the active list around this call, so that it is
// answered once.
void TransferWorker::AnswerJob(Job& job, HttpResponse response) {
  PostCompletion(dispatcher_, job.state, std::move(response));
}

bool TransferWorker::StopStalled() {
  const Clock::time_point now = Clock::now();
  // Stopped transfers are collected first and removed afterwards, because erasing from active_
  // inside the loop over it would break the iteration.
  std::vector<std::pair<void*, std::string>> stalled;
  for (const auto& [easy, transfer] : active_) {
    Transfer& t = *transfer;
    if (now - t.last_activity >= t.stall) {
      stalled.emplace_back(easy,
                           fmt::format("no data for {} s: the transfer stalled", t.stall.count()));
    } else if (now >= t.deadline) {
      stalled.emplace_back(easy, fmt::format("the request did not end within {} ms",
                                             options_.request_deadline.count()));
    } else if (t.window.count() > 0 && now - t.window_start >= t.window) {
      // With 10240 bytes required per window, 8000 moved ends the transfer, while 12000 opens a
      // new window that counts from the present total.
      if (t.moved - t.moved_at_window < t.window_bytes) {
        stalled.emplace_back(
            easy,
            fmt::format("{} bytes in {} ms, fewer than {} bytes/s: the transfer is too slow",
                        t.moved - t.moved_at_window, t.window.count(), options_.min_download_rate));
      } else {
        t.window_start = now;
        t.moved_at_window = t.moved;
      }
    }
  }
  for (auto& [easy, why] : stalled) {
    auto it = active_.find(easy);
    std::unique_ptr<Transfer> transfer = std::move(it->second);
    active_.erase(it);
    Release(*transfer);
    // The recorded abort keeps Finish from judging the answer or restarting it, so the CURLE_OK
    // passed next has no effect on the result. The part file is kept unless it was already marked
    // for removal.
    StopWith(*transfer, HttpErrorCode::kTimedOut, std::move(why));
    Finish(std::move(transfer), CURLE_OK);
  }
  return !stalled.empty();
}

// Reports each transfer whose numbers have changed, at most once per interval; the first report
// does not wait for one. `pending` tells Run that a change is being held back, so that it shortens
// its sleep.
void TransferWorker::PostDueProgress(bool* pending) {
  const Clock::time_point now = Clock::now();
  for (auto& [easy, transfer] : active_) {
    Transfer& t = *transfer;
    if (!t.job->wants_progress) continue;
    const std::uint64_t received = t.job->state->bytes_received.load(std::memory_order_relaxed);
    const std::int64_t total = t.job->state->bytes_total.load(std::memory_order_relaxed);
    if (t.posted_once && received == t.posted_bytes && total == t.posted_total) continue;
    if (!t.posted_once && received == 0 && total < 0) continue;  // nothing to tell yet
    if (t.posted_once && now - t.posted_at < options_.progress_interval) {
      *pending = true;
      continue;
    }
    PostProgress(dispatcher_, t.job->state, received, total);
    // Remembered for the next pass and for Answer, which uses it to avoid repeating the last
    // report.
    t.posted_once = true;
    t.posted_bytes = received;
    t.posted_total = total;
    t.posted_at = now;
  }
}

}  // namespace brenvik::net::detail
