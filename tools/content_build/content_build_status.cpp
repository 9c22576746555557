// Copyright 2026 The Brenvik Authors.
#include "tools/content_build/content_build_status.h"

namespace brenvik::tools {

// Turns outcome codes into the fixed lower-case names that messages carry, and joins such a name
// to a status's message, so a kMissingFile status with message "a.txt" reads "missing file:
// a.txt".
std::string_view ContentBuildCodeName(ContentBuildCode code) {
  switch (code) {
    case ContentBuildCode::kOk:
      return "ok";
    case ContentBuildCode::kBadOptions:
      return "bad options";
    case ContentBuildCode::kBadSettings:
      return "bad settings";
    case ContentBuildCode::kBadManifest:
      return "bad manifest";
    case ContentBuildCode::kMissingFile:
      return "missing file";
    case ContentBuildCode::kCompileFailed:
      return "compile failed";
    case ContentBuildCode::kBadContent:
      return "bad content";
    case ContentBuildCode::kPackFailed:
      return "pack failed";
    case ContentBuildCode::kWriteFailed:
      return "write failed";
  }
  // Reached by a number cast to the code type that matches no enumerator. With no default in the
  // switch, compilers can warn when a new code lacks a name.
  return "unknown";
}

std::string ContentBuildStatus::ToString() const {
  if (ok()) return "ok";
  return std::string(ContentBuildCodeName(code_)) + ": " + message_;
}

}  // namespace brenvik::tools
