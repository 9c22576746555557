// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/bindings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/engine/log.h"

namespace brenvik::runtime {
namespace {

// Checks and stores the C++ functions offered to Lua modules. Register tests both names and the
// function first, and touches the table map only when all of them pass. The map holds each
// function by shared pointer, so a copy of the snapshot shares the functions but keeps its own set
// of entries.
constexpr std::array<std::string_view, 22> kKeywords = {
    "and",      "break",  "do",   "else", "elseif", "end",  "false", "for",
    "function", "goto",   "if",   "in",   "local",  "nil",  "not",   "or",
    "repeat",   "return", "then", "true", "until",  "while"};

// The module environment's globals (kept in step with the sandbox; a test compares them) and
// the libraries and loaders left out of it, so that "io is absent" stays true whatever the
// system registers.
constexpr std::array<std::string_view, 36> kReservedGlobals = {
    "_G",       "_VERSION",     "_ENV",         "assert",   "collectgarbage", "coroutine",
    "error",    "getmetatable", "ipairs",       "math",     "next",           "os",
    "pairs",    "pcall",        "print",        "rawequal", "rawget",         "rawlen",
    "rawset",   "select",       "setmetatable", "string",   "table",          "tonumber",
    "tostring", "type",         "utf8",         "warn",     "xpcall",         "debug",
    "dofile",   "io",           "load",         "loadfile", "package",        "require"};

// Compares ASCII ranges directly, so the answer does not depend on the locale and UTF-8 letters
// are refused. "_2d" passes, "2d" fails on its first character, and "end" passes the character
// tests but fails as a keyword.
bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  auto is_alpha = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!is_alpha(name.front())) return false;
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return is_alpha(c) || is_digit(c); })) {
    return false;
  }
  return std::find(kKeywords.begin(), kKeywords.end(), name) == kKeywords.end();
}

}  // namespace

bool IsReservedGlobalName(std::string_view name) {
  return std::find(kReservedGlobals.begin(), kReservedGlobals.end(), name) !=
         kReservedGlobals.end();
}

bool Bindings::Register(std::string_view table, std::string_view name, Function fn) {
  // The first failing test gives the reason, so table "io" with function "2x" is reported as
  // reserved. Only the table name is held against the reserved list: "print" is accepted as a
  // function name.
  const char* reason = nullptr;
  if (!IsIdentifier(table)) {
    reason = "the table name is not a Lua identifier";
  } else if (IsReservedGlobalName(table)) {
    reason = "the table name is reserved";
  } else if (!IsIdentifier(name)) {
    reason = "the function name is not a Lua identifier";
  } else if (!fn) {
    reason = "the function is empty";
  }
  if (reason != nullptr) {
    engine::Log::Error(fmt::format("Binding '{}.{}' refused: {}", table, name, reason));
    return false;
  }
  auto it = tables_.find(table);
  if (it == tables_.end()) it = tables_.emplace(std::string(table), Snapshot::mapped_type{}).first;
  // Replacing swaps the pointer and leaves the old function untouched, so a snapshot copied
  // earlier still calls the old one.
  it->second[std::string(name)] = std::make_shared<const Function>(std::move(fn));
  return true;
}

bool Bindings::Contains(std::string_view table, std::string_view name) const {
  auto it = tables_.find(table);
  // The inner map has no transparent comparator, unlike the outer one, so its lookup needs a
  // std::string.
  return it != tables_.end() && it->second.find(std::string(name)) != it->second.end();
}

}  // namespace brenvik::runtime
