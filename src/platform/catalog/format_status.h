// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brenvik::catalog {

// Outcome codes of the content formats' readers and writers (catalog, bundle, content
// settings, hash files). The numbers are stable: they are logged and reported, so add new
// codes at the end of their group and never renumber or reuse one.
enum class FormatCode : int {
  kOk = 0,
  // Getting at the bytes.
  kIoError = 10,   // a file is missing, unreadable or cannot be written
  kTooLarge = 11,  // an input above the reader's size limit
  // Structure.
  kMalformed = 20,           // not JSON, wrong shape, wrong magic, a field of the wrong type
  kUnsupportedVersion = 21,  // a format version this build does not read
  kTruncated = 22,           // the input ends before what its header promises
  // Content rules.
  kInvalidValue = 30,  // a value breaks a rule: unsafe name, bad hash, duplicate, dangling key
  // Lookups.
  kNotFound = 40,  // no asset or location of that name
};

// Name of a code as logs print it ("ok", "io error", ...).
std::string_view FormatCodeName(FormatCode code);

// A text from an input, fit for a message: in double quotes, with control bytes, quotes and
// backslashes written as \xNN and texts of more than 80 bytes cut short with "...".
std::string QuoteText(std::string_view text);

// The status of one read or write: a code and a message that names the input and what is
// wrong with it ("catalog location 3 (\"ui\"): hash must be 64 lowercase hex digits").
class FormatStatus {
 public:
  FormatStatus() = default;  // ok
  FormatStatus(FormatCode code, std::string message) : code_(code), message_(std::move(message)) {}

  static FormatStatus Ok() { return FormatStatus(); }

  bool ok() const { return code_ == FormatCode::kOk; }
  FormatCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // "<code name>: <message>", or "ok".
  std::string ToString() const;

  bool IsIoError() const { return code_ == FormatCode::kIoError; }
  bool IsTooLarge() const { return code_ == FormatCode::kTooLarge; }
  bool IsMalformed() const { return code_ == FormatCode::kMalformed; }
  bool IsUnsupportedVersion() const { return code_ == FormatCode::kUnsupportedVersion; }
  bool IsTruncated() const { return code_ == FormatCode::kTruncated; }
  bool IsInvalidValue() const { return code_ == FormatCode::kInvalidValue; }
  bool IsNotFound() const { return code_ == FormatCode::kNotFound; }

 private:
  FormatCode code_ = FormatCode::kOk;
  std::string message_;
};

// A value or the status that explains why there is none.
//
//   FormatResult<Catalog> read = ReadCatalogFile(path);
//   if (!read.ok()) { Log::Error(read.status().ToString()); return; }
//   Catalog catalog = std::move(read).value();
template <typename T>
class FormatResult {
 public:
  FormatResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // `status` must not be ok.
  FormatResult(FormatStatus status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok());
    if (status_.ok()) status_ = FormatStatus(FormatCode::kMalformed, "no value");
  }

  bool ok() const { return value_.has_value(); }
  const FormatStatus& status() const { return status_; }

  // The value; only when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

 private:
  std::optional<T> value_;
  FormatStatus status_;
};

}  // namespace brenvik::catalog
