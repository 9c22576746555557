// Copyright 2026 The Brenvik Authors.
#include "platform/net/commit_pipeline.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/engine/log.h"
#include "platform/net/download_file.h"
#include "platform/net/http_result.h"

namespace brenvik::net::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long a checked download that needs its own flush may wait for others to be flushed with it.
constexpr std::chrono::milliseconds kCommitWindow{50};
// Write-back of a file being hashed starts every time this much more of it has been written.
constexpr std::uint64_t kWritebackStep = 1u << 20;
constexpr int kHashThreads = 3;

HttpResult FileErrorOf(const char* what, const std::string& path) {
  const int error = errno;
  return HttpResult::Error(HttpErrorCode::kFileError,
                           fmt::format("cannot {} '{}': {}", what, path, std::strerror(error)));
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : path.substr(0, slash);
}

bool FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

void StartWritebackOf(int fd, std::uint64_t from, std::uint64_t length) {
#ifdef __linux__
  // Starts writing the bytes out without waiting, so a later flush or barrier finds little to do.
  if (fd >= 0 && length > 0) {
    ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length),
                      SYNC_FILE_RANGE_WRITE);
  }
#else
  (void)fd, (void)from, (void)length;
#endif
}

}  // namespace

// One file's digest, fed in order with copies of its bytes.
struct HashStream {
  std::string path;
  std::uint64_t kept = 0;           // bytes already in the file, read once before the copies
  bool writeback = false;           // start the write-back of what is written
  std::atomic<bool> failed{false};  // `error` is set

  // The hash thread holding the stream (one at a time).
  int fd = -1;  // own descriptor: kept bytes, writes, write-back
  EVP_MD_CTX* digest = nullptr;
  std::string error;  // why the digest cannot be trusted
  std::uint64_t hashed = 0;
  std::uint64_t writeback_from = 0;
  bool started = false;

  // Transfer thread only: the copy being filled.
  std::unique_ptr<char[]> filling;
  std::size_t filled = 0;

  // Guarded by the pipeline's mutex.
  std::vector<std::unique_ptr<char[]>> pending;
  std::vector<std::size_t> pending_sizes;
  bool scheduled = false;  // in the ready queue or in a hash thread's hands
  bool working = false;    // a hash thread is writing or hashing its bytes
  bool dropped = false;
  std::optional<CommitPipeline::Commit> commit;  // set by Finish

  ~HashStream() {
    if (fd >= 0) ::close(fd);
    EVP_MD_CTX_free(digest);
  }
};

CommitPipeline::CommitPipeline(engine::Dispatcher& dispatcher, std::function<void()> wake_transfers,
                               std::string boot_id_file, std::chrono::milliseconds barrier_delay)
    : dispatcher_(dispatcher),
      wake_transfers_(std::move(wake_transfers)),
      boot_id_file_(std::move(boot_id_file)),
      barrier_delay_(barrier_delay) {
  for (int i = 0; i < kHashThreads; ++i) hash_threads_.emplace_back([this] { RunHashing(); });
  commit_thread_ = std::thread([this] { RunCommits(); });
}

CommitPipeline::~CommitPipeline() { Stop(); }

void CommitPipeline::Stop() {
  std::lock_guard stop_lock(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  hash_wake_.notify_all();
  for (std::thread& thread : hash_threads_) {
    if (thread.joinable()) thread.join();
  }
  commit_wake_.notify_all();
  if (commit_thread_.joinable()) commit_thread_.join();
}

// ---- Hashing --------------------------------------------------------------------------------

std::unique_ptr<char[]> CommitPipeline::TakeBuffer(std::unique_lock<std::mutex>& lock) {
  room_.wait(lock, [this] {
    return !free_buffers_.empty() || (buffers_out_ + 1) * kBufferBytes <= kMaxBufferedBytes;
  });
  ++buffers_out_;
  if (free_buffers_.empty()) return std::make_unique<char[]>(kBufferBytes);
  std::unique_ptr<char[]> buffer = std::move(free_buffers_.back());
  free_buffers_.pop_back();
  return buffer;
}

void CommitPipeline::Schedule(const std::shared_ptr<HashStream>& stream) {
  if (stream->scheduled) return;
  stream->scheduled = true;
  ready_.push_back(stream);
  hash_wake_.notify_one();
}

std::shared_ptr<HashStream> CommitPipeline::OpenStream(const std::string& path,
                                                       std::uint64_t kept_bytes, bool writeback) {
  auto stream = std::make_shared<HashStream>();
  stream->path = path;
  stream->kept = kept_bytes;
  stream->writeback = writeback;
  std::lock_guard lock(mutex_);
  transfer_idle_ = false;
  if (kept_bytes > 0) Schedule(stream);  // read the kept bytes while the rest arrives
  return stream;
}

void CommitPipeline::Feed(const std::shared_ptr<HashStream>& stream, const char* data,
                          std::size_t size) {
  HashStream& s = *stream;
  while (size > 0) {
    if (!s.filling) {
      std::unique_lock lock(mutex_);
      s.filling = TakeBuffer(lock);
      s.filled = 0;
    }
    const std::size_t n = std::min(size, kBufferBytes - s.filled);
    std::memcpy(s.filling.get() + s.filled, data, n);
    s.filled += n;
    data += n;
    size -= n;
    if (s.filled == kBufferBytes) {
      std::lock_guard lock(mutex_);
      s.pending.push_back(std::move(s.filling));
      s.pending_sizes.push_back(s.filled);
      s.filled = 0;
      Schedule(stream);
    }
  }
}

std::optional<std::string> CommitPipeline::WriteError(const HashStream& stream) {
  if (!stream.failed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex_);
  return stream.error;
}

void CommitPipeline::Drop(std::shared_ptr<HashStream>& stream, bool keep_bytes) {
  if (!stream) return;
  std::unique_lock lock(mutex_);
  if (keep_bytes) {
    if (stream->filling && stream->filled > 0) {
      stream->pending.push_back(std::move(stream->filling));
      stream->pending_sizes.push_back(stream->filled);
      stream->filled = 0;
    }
    if (!stream->pending.empty()) Schedule(stream);
    room_.wait(lock, [&] { return !stream->scheduled; });  // all of it written
  }
  stream->dropped = true;
  // A write under way ends first: nothing writes to the part file once this returns.
  room_.wait(lock, [&] { return !stream->working; });
  std::size_t returned = stream->pending.size() + (stream->filling ? 1 : 0);
  for (auto& buffer : stream->pending) free_buffers_.push_back(std::move(buffer));
  if (stream->filling) free_buffers_.push_back(std::move(stream->filling));
  stream->pending.clear();
  stream->pending_sizes.clear();
  buffers_out_ -= returned;
  if (returned > 0) room_.notify_all();
  stream.reset();
}

void CommitPipeline::Finish(std::shared_ptr<HashStream> stream, Commit commit) {
  std::lock_guard lock(mutex_);
  transfer_idle_ = false;
  committing_.insert(commit.destination);
  ++unhashed_;
  if (stream->filling) {
    stream->pending.push_back(std::move(stream->filling));
    stream->pending_sizes.push_back(stream->filled);
    stream->filled = 0;
  }
  stream->commit = std::move(commit);
  Schedule(stream);
}

void CommitPipeline::RunHashing() {
  std::unique_lock lock(mutex_);
  for (;;) {
    hash_wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) return;  // stopping, and nothing is left to hash
    std::shared_ptr<HashStream> stream = std::move(ready_.front());
    ready_.pop_front();
    std::vector<std::unique_ptr<char[]>> buffers = std::move(stream->pending);
    std::vector<std::size_t> sizes = std::move(stream->pending_sizes);
    stream->pending.clear();
    stream->pending_sizes.clear();
    const bool dropped = stream->dropped;
    stream->working = !dropped;
    lock.unlock();
    if (!dropped) HashSome(*stream, buffers, sizes);
    lock.lock();
    stream->working = false;
    for (auto& buffer : buffers) free_buffers_.push_back(std::move(buffer));
    buffers_out_ -= buffers.size();
    room_.notify_all();  // buffers came back, and Drop may wait for the stream
    if (!stream->pending.empty() && !stream->dropped) {
      ready_.push_back(std::move(stream));  // more came meanwhile; it stays scheduled
      continue;
    }
    stream->scheduled = false;
    if (stream->commit && !stream->dropped) {
      // The transfer is over: nothing else touches the stream now.
      lock.unlock();
      FinishDigest(*stream);
      lock.lock();
      hashed_.push_back(std::move(*stream->commit));
      stream->commit.reset();
      --unhashed_;
      commit_wake_.notify_one();
    }
  }
}

void CommitPipeline::HashSome(HashStream& stream, std::vector<std::unique_ptr<char[]>>& buffers,
                              std::vector<std::size_t>& sizes) {
  if (!stream.started) {
    stream.started = true;
    stream.digest = EVP_MD_CTX_new();
    if (!stream.digest || EVP_DigestInit_ex(stream.digest, EVP_sha256(), nullptr) != 1) {
      stream.error = "cannot start a SHA-256 digest";
      return;
    }
    // Never created here: a part file removed meanwhile stays removed.
    stream.fd = ::open(stream.path.c_str(), O_RDWR | O_CLOEXEC);
    if (stream.fd < 0) {
      Fail(stream, FileErrorOf("open", stream.path).Message());
      return;
    }
    // The bytes a resumed download kept are read once; the rest arrive as copies.
    std::vector<char> buffer(stream.kept > 0 ? kBufferBytes : 0);
    while (stream.hashed < stream.kept) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), stream.kept - stream.hashed));
      const ssize_t n = ::pread(stream.fd, buffer.data(), want, static_cast<off_t>(stream.hashed));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Fail(stream, n < 0 ? FileErrorOf("read", stream.path).Message()
                           : fmt::format("'{}' became shorter while it was read", stream.path));
        return;
      }
      EVP_DigestUpdate(stream.digest, buffer.data(), static_cast<std::size_t>(n));
      stream.hashed += static_cast<std::uint64_t>(n);
    }
    stream.writeback_from = stream.hashed;
  }
  if (stream.failed.load(std::memory_order_relaxed)) return;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const char* data = buffers[i].get();
    std::size_t done = 0;
    while (done < sizes[i]) {
      const ssize_t n = ::pwrite(stream.fd, data + done, sizes[i] - done,
                                 static_cast<off_t>(stream.hashed + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Fail(stream, FileErrorOf("write", stream.path).Message());
        return;
      }
      done += static_cast<std::size_t>(n);
    }
    EVP_DigestUpdate(stream.digest, data, sizes[i]);
    stream.hashed += sizes[i];
  }
  if (stream.writeback && stream.hashed - stream.writeback_from >= kWritebackStep) {
    StartWritebackOf(stream.fd, stream.writeback_from, stream.hashed - stream.writeback_from);
    stream.writeback_from = stream.hashed;
  }
}

void CommitPipeline::Fail(HashStream& stream, std::string error) {
  std::lock_guard lock(mutex_);
  stream.error = std::move(error);
  stream.failed.store(true, std::memory_order_release);
}

void CommitPipeline::FinishDigest(HashStream& stream) {
  // A hash thread has held the stream since Finish (RunHashing), so it has been started.
  HttpResponse& response = stream.commit->response;
  if (!stream.started) {
    response.result = HttpResult::Error(HttpErrorCode::kInternal, "the file was never digested");
    return;
  }
  if (stream.failed.load(std::memory_order_relaxed)) {
    response.result = HttpResult::Error(HttpErrorCode::kFileError, stream.error);
    return;
  }
  if (stream.writeback) {
    StartWritebackOf(stream.fd, stream.writeback_from, stream.hashed - stream.writeback_from);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(stream.digest, digest.data(), &length) != 1) {
    response.result =
        HttpResult::Error(HttpErrorCode::kInternal, "cannot finish the SHA-256 digest");
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  response.sha256.clear();
  for (unsigned int i = 0; i < length; ++i) {
    response.sha256 += kHex[digest[i] >> 4];
    response.sha256 += kHex[digest[i] & 15];
  }
  if (stream.hashed != response.file_size) {
    response.result = HttpResult::Error(
        HttpErrorCode::kFileError, fmt::format("'{}' holds {} bytes, {} were written", stream.path,
                                               stream.hashed, response.file_size));
  }
}

// ---- Transfer thread's questions ------------------------------------------------------------

bool CommitPipeline::IsCommitting(const std::string& destination) {
  std::lock_guard lock(mutex_);
  return committing_.contains(destination);
}

bool CommitPipeline::AskFolder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  // Asked again even when made before: the folder may have been removed since.
  if (!folders_pending_.insert(folder).second) return false;
  folders_asked_.push_back(folder);
  commit_wake_.notify_one();
  return true;
}

bool CommitPipeline::FolderPending(const std::string& folder) {
  std::lock_guard lock(mutex_);
  return !folders_pending_.empty() && folders_pending_.contains(folder);
}

std::optional<std::string> CommitPipeline::TakeFolderResult(const std::string& folder) {
  std::lock_guard lock(mutex_);
  auto found = folders_made_.find(folder);
  if (found == folders_made_.end()) return std::nullopt;
  std::string result = std::move(found->second);
  folders_made_.erase(found);
  return result;
}

void CommitPipeline::TransferBusy() {
  std::lock_guard lock(mutex_);
  transfer_idle_ = false;
}

void CommitPipeline::TransferIdle() {
  std::lock_guard lock(mutex_);
  if (transfer_idle_) return;
  transfer_idle_ = true;
  idle_news_ = true;
  idle_since_ = Clock::now();
  commit_wake_.notify_one();
}

// ---- The commit thread ----------------------------------------------------------------------

bool CommitPipeline::BarrierDue() const {
  return std::ranges::any_of(
      markers_, [](const auto& entry) { return entry.second.renamed > entry.second.synced; });
}

void CommitPipeline::RunCommits() {
  std::vector<Commit> to_flush;  // checked, write-back started, oldest first
  std::unique_lock lock(mutex_);
  for (;;) {
    auto woken = [&] {
      return stopping_ || idle_news_ || !hashed_.empty() || !folders_asked_.empty() ||
             (transfer_idle_ && !to_flush.empty());
    };
    std::optional<Clock::time_point> deadline;
    if (!to_flush.empty()) deadline = to_flush.front().since + kCommitWindow;
    if (transfer_idle_ && unhashed_ == 0 && BarrierDue()) {
      const Clock::time_point barrier_at = idle_since_ + barrier_delay_;
      deadline = deadline ? std::min(*deadline, barrier_at) : barrier_at;
    }
    if (deadline) {
      commit_wake_.wait_until(lock, *deadline, woken);
    } else {
      commit_wake_.wait(lock, woken);
    }
    idle_news_ = false;  // the barrier's due time is worked out again below and at the top
    std::vector<std::string> folders = std::move(folders_asked_);
    folders_asked_.clear();
    std::vector<Commit> arrived = std::move(hashed_);
    hashed_.clear();
    const bool idle = transfer_idle_;
    const bool stopping = stopping_;
    lock.unlock();

    if (!folders.empty() && !stopping) MakeFolders(std::move(folders));
    for (Commit& commit : arrived) CheckAndPlace(commit, to_flush);
    if (!to_flush.empty() &&
        (idle || stopping || Clock::now() >= to_flush.front().since + kCommitWindow)) {
      FlushAll(to_flush);
      to_flush.clear();
    }

    lock.lock();
    // The barrier waits until nothing is left to commit, and is not taken at shutdown: the
    // marker then stays for the next launch to judge.
    if (transfer_idle_ && !stopping_ && hashed_.empty() && unhashed_ == 0 &&
        Clock::now() >= idle_since_ + barrier_delay_ && BarrierDue()) {
      RunBarriers(lock);
    }
    if (stopping_ && hashed_.empty() && unhashed_ == 0 && to_flush.empty()) return;
  }
}

void CommitPipeline::MakeFolders(std::vector<std::string> folders) {
  for (const std::string& folder : folders) {
    std::error_code error;
    std::error_code ignored;  // no filesystem call here may throw (a name too long, ...)
    std::string result;
    if (!std::filesystem::create_directories(folder, error) && error &&
        !std::filesystem::is_directory(folder, ignored)) {
      result = fmt::format("cannot create folder '{}': {}", folder, error.message());
    }
    {
      std::lock_guard lock(mutex_);
      folders_pending_.erase(folder);
      folders_made_[folder] = std::move(result);
    }
    wake_transfers_();  // the downloads into it may start
  }
}

void CommitPipeline::CheckAndPlace(Commit& commit, std::vector<Commit>& to_flush) {
  HttpResponse& response = commit.response;
  if (response.result.IsOk() && response.sha256 != commit.expected_sha256) {
    // Wrong bytes: never used, and not worth resuming either.
    response.result = HttpResult::Error(HttpErrorCode::kBadResponse,
                                        fmt::format("the file's SHA-256 is {}, {} was expected",
                                                    response.sha256, commit.expected_sha256));
    commit.wrong_bytes = true;
    ::unlink(response.part_path.c_str());
  }
  if (!response.result.IsOk()) return Answer(commit);
  if (!commit.unsynced_marker.empty() && EnsureMarker(commit.unsynced_marker)) {
    // Checked bytes under the final name at once; the batch's barrier makes them durable.
    if (std::rename(response.part_path.c_str(), commit.destination.c_str()) != 0) {
      const int error = errno;
      response.result =
          HttpResult::Error(HttpErrorCode::kFileError,
                            fmt::format("cannot rename '{}' to '{}': {}", response.part_path,
                                        commit.destination, std::strerror(error)));
    } else {
      ++markers_[commit.unsynced_marker].renamed;
    }
    return Answer(commit);
  }
  StartWriteback(commit);
  commit.since = Clock::now();
  to_flush.push_back(std::move(commit));
}

bool CommitPipeline::EnsureMarker(const std::string& marker) {
  Marker& state = markers_[marker];
  if (state.written) return true;
  struct stat info {};
  if (::stat(marker.c_str(), &info) == 0) {
    // Left by an earlier run whose barrier did not finish: it keeps its boot id, so files from
    // another boot are still checked.
    state.written = true;
    return true;
  }
  const std::string boot_id = ReadBootId(boot_id_file_);
  if (boot_id.empty()) return false;  // nothing to tell a restart by: flush every file
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = boot_id + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !FlushFolder(FolderOf(marker))) {
    ::unlink(marker.c_str());
    return false;
  }
  state.written = true;
  return true;
}

void CommitPipeline::RunBarriers(std::unique_lock<std::mutex>& lock) {
  // Commit thread only: no rename happens while the barrier runs.
  for (auto& [marker, state] : markers_) {
    if (state.renamed <= state.synced) continue;
    lock.unlock();
    const int fd = ::open(FolderOf(marker).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = false;
#ifdef __linux__
    synced = fd >= 0 && ::syncfs(fd) == 0;
#else
    ::sync();
    synced = fd >= 0;
#endif
    if (fd >= 0) ::close(fd);
    if (synced) {
      // Only this boot's marker goes: one from another boot still asks for a check.
      const std::string boot_id = ReadBootId(boot_id_file_);
      if (!boot_id.empty() && ReadBootId(marker) == boot_id) {
        ::unlink(marker.c_str());
        state.written = false;
      }
    } else {
      engine::Log::Warning(fmt::format("HTTP: cannot flush the file system of '{}': {}", marker,
                                       std::strerror(errno)));
    }
    lock.lock();
    state.synced = state.renamed;
  }
}

void CommitPipeline::StartWriteback(Commit& commit) {
  commit.fd = ::open(commit.response.part_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (commit.fd < 0) {
    commit.response.result = FileErrorOf("open", commit.response.part_path);
    return;
  }
  StartWritebackOf(commit.fd, 0, commit.response.file_size);
}

void CommitPipeline::FlushAll(std::vector<Commit>& commits) {
  // Each file's bytes reach storage before its rename, so a crash never leaves a short file
  // under the final name; the folders are flushed once for the whole round, before any answer.
  std::vector<std::string> folders;
  for (Commit& commit : commits) {
    HttpResponse& response = commit.response;
    if (commit.fd >= 0) {
      if (response.result.IsOk() && ::fsync(commit.fd) != 0) {
        response.result = FileErrorOf("flush", response.part_path);
      }
      ::close(commit.fd);
      commit.fd = -1;
    }
    if (response.result.IsOk() &&
        std::rename(response.part_path.c_str(), commit.destination.c_str()) != 0) {
      const int error = errno;
      response.result =
          HttpResult::Error(HttpErrorCode::kFileError,
                            fmt::format("cannot rename '{}' to '{}': {}", response.part_path,
                                        commit.destination, std::strerror(error)));
    }
    if (!response.result.IsOk()) continue;
    std::string folder = FolderOf(commit.destination);
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  }
  for (const std::string& folder : folders) FlushFolder(folder);
  for (Commit& commit : commits) Answer(commit);
}

void CommitPipeline::Answer(Commit& commit) {
  HttpResponse& response = commit.response;
  if (commit.fd >= 0) {
    ::close(commit.fd);
    commit.fd = -1;
  }
  if (response.result.IsOk()) {
    response.committed = true;
  } else if (!commit.wrong_bytes) {  // wrong bytes keep the facts of what came
    response.file_size = 0;
    response.sha256.clear();
  }
  response.part_path.clear();
  {
    std::lock_guard lock(mutex_);
    committing_.erase(commit.destination);
  }
  PostCompletion(dispatcher_, std::move(commit.state), std::move(response));
  wake_transfers_();  // a download waiting for this destination may start now
}

}  // namespace brenvik::net::detail
