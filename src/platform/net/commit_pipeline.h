// Copyright 2026 The Brenvik Authors.
#pragma once

// Internal to brenvik_net: what happens to a committing download (DownloadRequest::commit)
// beside the transfer thread, so that the transfers never wait for a digest or the disk.
//
//   - Hash threads write each file and digest it while its bytes arrive: the transfer thread
//     hands a copy of every chunk to a HashStream, and a hash thread appends it to the part
//     file and feeds it to the digest, so the transfer thread never waits for a write and a
//     finished file is never read again.
//   - The commit thread makes the folders of queued downloads ahead of time, and moves each
//     hashed file into place: it checks size and SHA-256 (wrong bytes never get the final
//     name), renames the part file over its destination and posts the answer.
//
// Durability. A download with an `unsynced_marker` is renamed without a flush of its own:
// before the first such rename the marker file is written (holding the boot id) and flushed
// with its folder; once no committing download is left, one barrier (syncfs on the marker's
// file system) puts every renamed file on storage, and then the marker goes. The barrier
// waits until the transfer thread has been idle for a while (a second by default), so that it
// does not slow down what the caller stores right after its download. A marker found
// with another boot id therefore means: a power loss may have cut files renamed in that boot;
// check them before use. A download without a marker is flushed before its rename, and its
// folder after it, in rounds covering the files checked within 50 ms of each other.
//
//   transfer thread: OpenStream -> Feed... -> Finish(stream, commit) | Drop(stream)
//   hash thread:     digest, write-back -> hands the commit over
//   commit thread:   check -> (marker) rename, answer ... barrier, marker removed
//                             (no marker) flush, rename, flush folder, answer

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/dispatcher.h"
#include "platform/net/http_types.h"
#include "platform/net/operation_state.h"

namespace brenvik::net::detail {

struct HashStream;

class CommitPipeline {
 public:
  // A download that passed its transfer, on its way into place.
  struct Commit {
    std::shared_ptr<OperationState> state;
    HttpResponse response;  // part_path and file_size set; sha256 set by the hash thread
    std::string destination;
    std::string expected_sha256;  // lower case
    std::string unsynced_marker;  // empty: flush before the rename
    // Commit thread only.
    int fd = -1;               // the part file, while its write-back runs before a flush
    bool wrong_bytes = false;  // failed its check; the part file is gone
    std::chrono::steady_clock::time_point since{};
  };

  // Starts the threads. `wake_transfers` is called (on the commit thread) when a destination
  // or a folder the transfer thread may wait for is done. `boot_id_file` names where the boot
  // id is read (ReadBootId, download_file.h); the barrier waits until the transfer thread has
  // been idle for `barrier_delay`. `dispatcher` must outlive the pipeline.
  CommitPipeline(engine::Dispatcher& dispatcher, std::function<void()> wake_transfers,
                 std::string boot_id_file, std::chrono::milliseconds barrier_delay);
  // Stops (see Stop).
  ~CommitPipeline();
  CommitPipeline(const CommitPipeline&) = delete;
  CommitPipeline& operator=(const CommitPipeline&) = delete;

  // ---- Transfer thread ----

  // The writer and digest of the part file at `path`, which exists and holds `kept_bytes`
  // (a resumed download; they are read once by the hash thread, first). With `writeback`,
  // the write-back of the bytes written starts as they are written.
  std::shared_ptr<HashStream> OpenStream(const std::string& path, std::uint64_t kept_bytes,
                                         bool writeback);
  // Hands over bytes to append to the part file, copied. Blocks while the hash threads hold
  // kMaxBufferedBytes already (they keep going, so the wait is short).
  void Feed(const std::shared_ptr<HashStream>& stream, const char* data, std::size_t size);
  // Why the stream's bytes could not be written, or nullopt while they could.
  std::optional<std::string> WriteError(const HashStream& stream);
  // The download ends without a commit (failed or cancelled). With `keep_bytes` (the part file
  // stays for a resume) the bytes handed over are written first; without, those not written
  // yet are dropped. Either way the call returns once no hash thread writes to the file any
  // more, so the part file is a prefix of what came and stays still. Null is fine.
  void Drop(std::shared_ptr<HashStream>& stream, bool keep_bytes = true);
  // The transfer ended with every byte: once the digest is done, the commit thread moves the
  // file into place and posts the answer. The destination counts as committing from now on.
  void Finish(std::shared_ptr<HashStream> stream, Commit commit);

  // True while a commit of `destination` is pending: no download to it may start.
  bool IsCommitting(const std::string& destination);
  // Asks the commit thread to make `folder` (and its parents). False when it is asked already.
  bool AskFolder(const std::string& folder);
  // True while `folder` is being made.
  bool FolderPending(const std::string& folder);
  // The commit thread's result for `folder` (empty text: made), or nullopt when it has none;
  // the result is handed out once.
  std::optional<std::string> TakeFolderResult(const std::string& folder);
  // The transfer thread has nothing running or queued: commit what waits, and run a due
  // barrier.
  void TransferIdle();
  // A transfer starts: a due barrier waits until the transfer thread is idle again.
  void TransferBusy();

  // Call once the transfer thread has ended: every stream handed over is hashed and
  // committed, a due barrier runs, and the threads are joined. Idempotent.
  void Stop();

  // Bytes of copies the hash threads may hold at once.
  static constexpr std::size_t kMaxBufferedBytes = 16u << 20;
  static constexpr std::size_t kBufferBytes = 256u << 10;

 private:
  struct Marker {
    bool written = false;       // on storage, or found there
    std::uint64_t renamed = 0;  // renames relying on it so far
    std::uint64_t synced = 0;   // renames covered by a finished barrier
  };

  void RunHashing();
  void HashSome(HashStream& stream, std::vector<std::unique_ptr<char[]>>& buffers,
                std::vector<std::size_t>& sizes);
  void FinishDigest(HashStream& stream);
  void Fail(HashStream& stream, std::string error);  // a hash thread, without the lock
  std::unique_ptr<char[]> TakeBuffer(std::unique_lock<std::mutex>& lock);
  void Schedule(const std::shared_ptr<HashStream>& stream);

  void RunCommits();
  void MakeFolders(std::vector<std::string> folders);
  void CheckAndPlace(Commit& commit, std::vector<Commit>& to_flush);
  bool EnsureMarker(const std::string& marker);
  void StartWriteback(Commit& commit);
  void FlushAll(std::vector<Commit>& commits);
  void Answer(Commit& commit);
  void RunBarriers(std::unique_lock<std::mutex>& lock);
  bool BarrierDue() const;

  engine::Dispatcher& dispatcher_;  // not owned
  const std::function<void()> wake_transfers_;
  const std::string boot_id_file_;
  const std::chrono::milliseconds barrier_delay_;

  std::mutex mutex_;  // guards everything below but the threads
  std::condition_variable hash_wake_;
  std::condition_variable room_;  // a buffer came back
  std::condition_variable commit_wake_;

  // Hashing.
  std::deque<std::shared_ptr<HashStream>> ready_;  // streams with work, each at most once
  std::vector<std::unique_ptr<char[]>> free_buffers_;
  std::size_t buffers_out_ = 0;  // taken from the pool and not back yet

  // Committing.
  std::vector<Commit> hashed_;  // digest done, waiting for the commit thread
  std::size_t unhashed_ = 0;    // handed over by Finish, digest not done yet
  // Destinations handed over and not answered yet.
  std::set<std::string> committing_;
  // Folders of queued downloads: asked, being made, and made (with the error, empty when it
  // worked) until the download starts.
  std::vector<std::string> folders_asked_;
  std::set<std::string> folders_pending_;
  std::map<std::string, std::string> folders_made_;
  std::map<std::string, Marker> markers_;
  bool transfer_idle_ = false;
  // Set when the transfer thread goes idle, taken by the commit thread: a barrier may be due
  // although nothing else woke it.
  bool idle_news_ = false;
  std::chrono::steady_clock::time_point idle_since_{};
  bool stopping_ = false;

  std::mutex stop_mutex_;  // serialises Stop
  std::vector<std::thread> hash_threads_;
  std::thread commit_thread_;
};

}  // namespace brenvik::net::detail
