// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvik::tools::http {

// Request paths longer than this are cut in log lines.
inline constexpr std::size_t kMaxLoggedPathLength = 200;

// A request path as the servers log it: control bytes masked as "?", at most
// kMaxLoggedPathLength bytes, "..." after a path that was cut. A client's path never puts a
// line break or a terminal sequence into a log.
std::string LogPath(std::string_view path);

}  // namespace brenvik::tools::http
