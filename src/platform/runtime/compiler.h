// Copyright 2026 The Brenvik Authors.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace brenvik::runtime {

// Compiles Lua 5.4 source text into the bytecode Runtime::LoadModule takes, for the tools that
// build the game module. Nothing of the source runs.
//
// `chunk_name` is what messages and tracebacks call the source ("hotfix/app.lua" gives
// "hotfix/app.lua:3: boom"). With `strip_debug_info` false the bytecode keeps the source name
// and line numbers, so tracebacks stay readable; true makes it smaller and tracebacks show "?".
//
// Returns the bytecode. Throws CompileError with the compiler's message when the source does
// not compile (or does not fit in the compiler's memory limit, 256 MB).
std::vector<std::uint8_t> CompileModuleSource(std::string_view source, std::string_view chunk_name,
                                              bool strip_debug_info = false);

}  // namespace brenvik::runtime
