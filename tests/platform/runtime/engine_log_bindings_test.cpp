// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/engine_log_bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/engine/log.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/runtime.h"

namespace brenvik::runtime {
namespace {

using engine::LogEntry;
using engine::LogLevel;

TEST(EngineLogBindingsTest, WritesEachLevelAndRefusesNonText) {
  Runtime runtime;
  // Has to precede LoadModule, since a module sees the bindings that exist when it is loaded.
  RegisterEngineLogBindings(runtime.GetBindings());
  engine::ScopedLogCapture log;
  Module& module = runtime.LoadModule(CompileModuleSource(R"(
    return {["HotFix.App"] = {Main = function()
      Log.Info("dll加载成功")
      Log.Warning("two\nlines")
      Log.Error("")
      local ok, err = pcall(Log.Info, 42)
      Log.Info(tostring(ok) .. " " .. err)
    end}}
  )",
                                                          "log.lua"));
  module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  // The whole list is compared, in order. The refused `pcall(Log.Info, 42)` must therefore leave
  // no entry of its own; its error text appears only because the next Log.Info writes it. The
  // number is not converted to text, although Lua itself often does so. An empty message and one
  // with a line break each stay a single entry.
  EXPECT_EQ(log->Entries(), (std::vector<LogEntry>{
                                {LogLevel::kInfo, "dll加载成功"},
                                {LogLevel::kWarning, "two\nlines"},
                                {LogLevel::kError, ""},
                                {LogLevel::kInfo, "false Log.Info: expected a string, got integer"},
                            }));
}

}  // namespace
}  // namespace brenvik::runtime
