// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/compiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/errors.h"

namespace brenvik::runtime {
namespace {

using ::testing::HasSubstr;

// A precompiled Lua chunk starts with ESC and "Lua", followed by a version byte with the major
// number in the high half: 0x54 is 5.4. The size is asserted first because five bytes are read
// below.
TEST(CompilerTest, WritesLua54Bytecode) {
  const std::vector<std::uint8_t> bytecode = CompileModuleSource("return {}", "app.lua");
  ASSERT_GE(bytecode.size(), 5u);
  EXPECT_EQ(bytecode[0], 0x1B);
  EXPECT_EQ(std::string(bytecode.begin() + 1, bytecode.begin() + 4), "Lua");
  EXPECT_EQ(bytecode[4], 0x54);
}

TEST(CompilerTest, RefusesWhatDoesNotCompile) {
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"return {", "hotfix/app.lua:1: unexpected symbol near <eof>"},
      {"\n\nlocal = 3", "hotfix/app.lua:3:"},
      {"\x1bLua\x54", "attempt to load a binary chunk"},  // bytecode is no source
      {"goto nowhere", "no visible label 'nowhere'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    try {
      CompileModuleSource(c.source, "hotfix/app.lua");
      // Reached only if nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << "compiled";
    } catch (const CompileError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(CompilerTest, NothingOfTheSourceRuns) {
  // Compiling is not running: an error at the top level is no compile error.
  EXPECT_NO_THROW(CompileModuleSource("error('ran')", "app.lua"));
}

}  // namespace
}  // namespace brenvik::runtime
