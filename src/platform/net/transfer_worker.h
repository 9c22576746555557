// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: the transfer thread behind HttpClient. It owns the curl multi
// handle and every easy handle, queues requests up to the concurrency limits, runs them, and
// posts each answer (and progress) to the dispatcher; a committing download's bytes and its
// move into place go through the CommitPipeline beside it. See http_client.h for the contract.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/engine/dispatcher.h"
#include "platform/net/commit_pipeline.h"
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
  bool folder_asked = false;  // the pipeline makes the destination's folder ahead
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
  void Run();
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

  // Set by Wake (any thread) and when a transfer ends: the queue may start something now.
  std::atomic<bool> queue_changed_{true};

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

  // Hashing, checks, renames and durability of committing downloads, and the folders of
  // queued ones.
  CommitPipeline pipeline_;

  std::mutex join_mutex_;  // serialises Stop
  std::thread thread_;
};

}  // namespace brenvik::net::detail
