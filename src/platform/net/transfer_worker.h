// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: the transfer thread behind HttpClient. It owns the curl multi
// handle and every easy handle, queues requests up to the concurrency limits, runs them, and
// posts each answer (and progress) to the dispatcher. See http_client.h for the contract.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/engine/dispatcher.h"
#include "platform/net/http_client.h"
#include "platform/net/operation_state.h"
#include "platform/net/request_target.h"

namespace brenvik::net::detail {

// One request as the worker receives it.
struct Job {
  std::shared_ptr<OperationState> state;
  bool is_download = false;
  bool wants_progress = false;
  HttpRequest request;        // in-memory requests; method, headers, body and limits
  DownloadRequest download;   // downloads
  RequestTarget target;       // checked address
  bool folder_asked = false;  // the commit thread makes the destination's folder ahead
};

class TransferWorker {
 public:
  // Starts the thread. `dispatcher` must outlive the worker.
  TransferWorker(engine::Dispatcher& dispatcher, const HttpClientOptions& options);
  // Stops (see Stop).
  ~TransferWorker();
  TransferWorker(const TransferWorker&) = delete;
  TransferWorker& operator=(const TransferWorker&) = delete;

  // Any thread. Queues the job; after Stop it is answered with kCancelled at once (posted).
  void Submit(std::unique_ptr<Job> job);
  // Any thread. Stops the request with this id if it has not been answered yet.
  void Cancel(std::uint64_t id);
  // Answers every job not yet answered with kCancelled and joins the thread. Idempotent.
  void Stop();

  // A running transfer (defined in the .cpp, where curl's callbacks reach it).
  struct Transfer;

 private:
  // A checked download waiting to be moved into place, with its answer.
  struct Commit {
    std::shared_ptr<OperationState> state;
    HttpResponse response;
    std::string destination;
    std::string expected_sha256;  // lower case; checked here, off the transfer thread
    int fd = -1;                  // the part file, open while its bytes are written back
    bool wrong_bytes = false;     // failed its size or digest check; the part file is gone
    std::chrono::steady_clock::time_point since{};
  };

  void Run();
  // The commit thread: flushes, renames and answers the checked downloads handed to it.
  void RunCommits();
  void StartWriteback(Commit& commit);
  void CommitAll(std::vector<Commit>& commits);
  void MakeFolders(std::vector<std::string> folders);
  bool HasRoom(const Job& job, int max_per_host);
  void Hold(const Job& job);
  void StartQueued();
  void Start(std::unique_ptr<Job> job);
  void CancelNow(std::uint64_t id, const char* why);
  bool DrainFinished();
  void Finish(std::unique_ptr<Transfer> transfer, int curl_code);
  void Answer(Transfer& transfer, HttpResponse response);
  void AnswerJob(Job& job, HttpResponse response);
  bool StopStalled();
  void PostDueProgress(bool* pending);
  void Release(Transfer& transfer);
  void Wake();

  engine::Dispatcher& dispatcher_;  // not owned
  const HttpClientOptions options_;
  void* multi_ = nullptr;  // CURLM*, owned; used on the worker thread only (and for wakeup)

  std::mutex mutex_;              // guards the three fields below
  std::condition_variable wake_;  // only used when there is no multi handle to wait on
  std::vector<std::unique_ptr<Job>> incoming_;
  std::vector<std::uint64_t> cancels_;
  bool stopping_ = false;

  // Worker thread only.
  std::deque<std::unique_ptr<Job>> queued_;
  std::unordered_map<void*, std::unique_ptr<Transfer>> active_;  // by easy handle
  std::map<std::string, int> active_per_host_;
  std::map<std::uint64_t, int> active_per_batch_;  // downloads with a batch only

  std::mutex commit_mutex_;  // guards the seven fields below
  std::condition_variable commit_wake_;
  std::vector<Commit> commits_;
  // Destinations handed to the commit thread and not yet answered: no download to one of them
  // starts meanwhile, so nothing writes a part file that is being checked or renamed.
  std::set<std::string> committing_;
  // Folders of queued downloads (DownloadRequest::create_folder), made on the commit thread so
  // the transfer thread never waits for the file system: asked, being made, and made (with
  // the error, empty when it worked) until the download starts.
  std::vector<std::string> folders_asked_;
  std::set<std::string> folders_pending_;
  std::map<std::string, std::string> folders_made_;
  bool commits_due_ = false;       // the transfer thread went idle: commit what is waiting
  bool commits_stopping_ = false;  // set once the transfer thread has ended
  std::thread commit_thread_;

  std::mutex join_mutex_;  // serialises Stop
  std::thread thread_;
};

}  // namespace brenvik::net::detail
