// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::engine {

// File and folder operations of the engine. Paths are UTF-8 text.
//
// Writes that replace a file are atomic: the bytes go to a temporary file in the same folder,
// which is flushed to storage and then renamed over the destination, and the folder is flushed
// too. A crash at any moment leaves either the old or the new content, never a mix, and a
// reader never sees a half-written file. ReplaceAllBytes alone skips the flushes.
//
// Failures throw FileError, whose message names the path and the system's reason.
namespace file {

bool Exists(const std::string& path);  // a regular file
bool DirectoryExists(const std::string& path);
void CreateDirectories(const std::string& path);  // with parents; no error when present

std::optional<std::string> ReadAllText(const std::string& path);  // nullopt when missing
std::optional<std::vector<std::uint8_t>> ReadAllBytes(const std::string& path);
// Like the two above, but a missing or unreadable file throws FileError.
std::string RequireAllText(const std::string& path);
std::vector<std::uint8_t> RequireAllBytes(const std::string& path);

void WriteAllText(const std::string& path, std::string_view text);                 // atomic
void WriteAllBytes(const std::string& path, std::span<const std::uint8_t> bytes);  // atomic
// Like WriteAllBytes (a temporary file renamed into place: no reader ever sees a half-written
// file under `path`), but without waiting for the disk: after a power loss the file may be
// old, empty or missing. For files that can be made again, such as a tool's output.
void ReplaceAllBytes(const std::string& path, std::span<const std::uint8_t> bytes);
// Copies `from` over `to`, replacing it atomically.
void Copy(const std::string& from, const std::string& to);
// Removes a file; no error when it is missing.
void Remove(const std::string& path);
// Removes a folder and everything in it; no error when it is missing.
void RemoveAll(const std::string& path);

// Joins path parts with "/", as the platform's separator.
std::string Join(std::string_view a, std::string_view b);
std::string Join(std::string_view a, std::string_view b, std::string_view c);

// The longest file or folder name the file systems here take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// True when `name` can stand for one path component: not empty, not "." or "..", no "/" or
// "\", no NUL, at most kMaxFileNameBytes bytes. Names taken from outside input (catalogs,
// bundles, requests) must pass this before they become part of a path.
bool IsSafeFileName(std::string_view name);

}  // namespace file

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace brenvik::engine
