// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string>
#include <string_view>

#include "platform/net/http_result.h"

namespace brenvik::net {

// The file a download of `destination` writes to: `destination` + ".part".
std::string PartPath(std::string_view destination);

// Moves a finished, checked download into place: renames "<destination>.part" over
// `destination` (replacing it atomically) and flushes the folder, so after a crash either the
// old file or the whole new one is there. The part file was flushed when the download
// finished. Returns ok, or kFileError naming the paths and the system's reason (the part file
// is then left where it was). Call it on the main thread, after checking the size and the
// SHA-256 the download handed back.
HttpResult CommitDownload(const std::string& destination);

// Where the kernel tells the id of the current boot: it changes at every start of the machine.
inline constexpr const char* kBootIdFile = "/proc/sys/kernel/random/boot_id";

// The first line of `path` without surrounding blanks (a boot id, or the text of a marker that
// holds one); empty when the file cannot be read. Reads at most 256 bytes.
std::string ReadBootId(const std::string& path);

}  // namespace brenvik::net
