// Copyright 2026 The Brenvik Authors.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace brenvik::tools {

// Outcome codes of the content build. The numbers are stable: the command prints them and
// scripts may test them, so add new codes at the end of their group and never renumber one.
enum class ContentBuildCode : int {
  kOk = 0,
  // What the caller asked for.
  kBadOptions = 10,   // a folder missing or overlapping another, a bad override
  kBadSettings = 11,  // the settings file cannot be read or lacks the packer's key and IV
  // The content source.
  kBadManifest = 20,    // manifest missing, not JSON, wrong shape, unknown kind, duplicate or
                        // unsafe name
  kMissingFile = 21,    // a file the manifest names is missing or cannot be read
  kCompileFailed = 22,  // the game module's source does not compile
  kBadContent = 23,     // a file or value the content formats refuse (a prefab that is not a
                        // JSON object, a library name the metadata image cannot hold)
  // Producing the output.
  kPackFailed = 30,   // the packer refused its key settings or failed
  kWriteFailed = 31,  // an output file or folder cannot be written
};

// Name of a code as the command prints it ("bad manifest", ...).
std::string_view ContentBuildCodeName(ContentBuildCode code);

// A code and a message naming the input and what is wrong with it
// ("manifest.json: groups[1] (\"ui\"): entries[0]: unknown kind \"image\"").
class ContentBuildStatus {
 public:
  ContentBuildStatus() = default;  // ok
  ContentBuildStatus(ContentBuildCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  bool ok() const { return code_ == ContentBuildCode::kOk; }
  ContentBuildCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // "<code name>: <message>", or "ok".
  std::string ToString() const;

 private:
  ContentBuildCode code_ = ContentBuildCode::kOk;
  std::string message_;
};

}  // namespace brenvik::tools
