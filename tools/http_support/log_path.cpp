// Copyright 2026 The Brenvik Authors.
#include "tools/http_support/log_path.h"

namespace brenvik::tools::http {

std::string LogPath(std::string_view path) {
  std::string text(path.substr(0, kMaxLoggedPathLength));
  for (char& c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and so masked
    // as control bytes.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (path.size() > kMaxLoggedPathLength) text += "...";
  return text;
}

}  // namespace brenvik::tools::http
