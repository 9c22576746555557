// Copyright 2026 The Brenvik Authors.
#include "platform/catalog/bundle_cache_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/catalog/content_hash.h"
#include "platform/engine/log.h"
#include "platform/net/download_file.h"

namespace brenvik::catalog {

namespace fs = std::filesystem;

namespace {

// True when the cached bundle at `path` is whole: its bytes hash to `hash` and, when a loaded
// catalog names it, it has that catalog's size.
bool IsWhole(const fs::path& path, const std::string& name, const std::string& hash,
             const std::map<std::pair<std::string, std::string>, std::uint64_t>& sizes) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return false;
  if (auto known = sizes.find({name, hash}); known != sizes.end() && known->second != size) {
    return false;
  }
  FormatResult<std::string> digest = Sha256HexOfFile(path.string());
  return digest.ok() && digest.value() == hash;
}

}  // namespace

BundleCacheCheck CheckBundleCacheAfterRestart(
    const std::string& cache_folder, const std::string& boot_id_file,
    const std::map<std::pair<std::string, std::string>, std::uint64_t>& sizes) {
  BundleCacheCheck check;
  const fs::path root(cache_folder);
  const fs::path marker = root / kUnsyncedMarkerName;
  std::error_code error;
  if (!fs::exists(marker, error)) return check;
  const std::string marked = net::ReadBootId(marker.string());
  const std::string now = net::ReadBootId(boot_id_file);
  // The same boot: the files are whole in the page cache, and the marker stays until a barrier
  // has put them on storage.
  if (!marked.empty() && marked == now) return check;
  check.ran = true;

  std::vector<fs::path> doomed;
  for (auto bundle = fs::directory_iterator(root, error);
       !error && bundle != fs::directory_iterator(); bundle.increment(error)) {
    if (!bundle->is_directory(error)) continue;
    const std::string name = bundle->path().filename().string();
    std::error_code inner;
    for (auto version = fs::directory_iterator(bundle->path(), inner);
         !inner && version != fs::directory_iterator(); version.increment(inner)) {
      if (!version->is_directory(inner)) continue;
      const std::string hash = version->path().filename().string();
      std::error_code files_error;
      for (auto file = fs::directory_iterator(version->path(), files_error);
           !files_error && file != fs::directory_iterator(); file.increment(files_error)) {
        if (file->path().filename() == "__data") {
          ++check.checked;
          if (IsWhole(file->path(), name, hash, sizes)) continue;
        }
        doomed.push_back(file->path());  // a cut bundle, or a part file of unknown bytes
      }
    }
  }
  std::vector<std::string> folders;
  for (const fs::path& path : doomed) {
    std::error_code ignored;
    if (!fs::remove(path, ignored)) continue;
    ++check.removed;
    const std::string folder = path.parent_path().string();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  // The removals reach storage before the marker goes, so a second power loss cannot bring a
  // cut file back without the marker.
  bool synced = true;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    synced = fd >= 0 && ::fsync(fd) == 0 && synced;
    if (fd >= 0) ::close(fd);
  }
  if (synced) fs::remove(marker, error);
  engine::Log::Warning("[Catalog] the machine restarted before the last download was on storage: " +
                       std::to_string(check.checked) + " cached bundles checked, " +
                       std::to_string(check.removed) + " files removed");
  return check;
}

}  // namespace brenvik::catalog
