// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/log.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/runtime.h"

namespace brenvik::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Bytes = std::vector<std::uint8_t>;

// A runtime with a `Probe.Set(key, value)` binding that records what the module reports.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() {
    // The callback writes through `this`, so it may run only while the fixture is alive. A key
    // reported twice keeps its last value. Reading args[1] gives nil when the script passes one
    // argument, so the key still gets an entry.
    runtime_.GetBindings().Register("Probe", "Set", [this](const Arguments& args) -> Value {
      probes_[args[0].AsString()] = args[1];
      return Value();
    });
  }

  // Compiles and loads in one step. The chunk itself runs inside LoadModule, so what it reports at
  // top level is in probes_ when this returns. Two names are in play: chunk_name is what Lua puts
  // in error positions, while "GameDataFile" names the module.
  Module& Load(std::string_view source, std::string_view chunk_name = "hotfix/app.lua") {
    return runtime_.LoadModule(CompileModuleSource(source, chunk_name), "GameDataFile");
  }

  // Invokes `type`.`method`, which must exist.
  static void Invoke(const Module& module, std::string_view method,
                     std::string_view type = "HotFix.App") {
    // An ASSERT leaves only this helper, not the test that called it. InvokeError therefore
    // reports a missing method twice: once here, and once because nothing was thrown.
    const Type* found = module.FindType(type);
    ASSERT_NE(found, nullptr) << type;
    const Method* m = found->FindMethod(method);
    ASSERT_NE(m, nullptr) << method;
    m->Invoke();
  }

  // The ScriptError that invoking HotFix.App.`method` throws.
  static ScriptError InvokeError(const Module& module, std::string_view method) {
    try {
      Invoke(module, method);
    } catch (const ScriptError& e) {
      return e;
    }
    ADD_FAILURE() << method << " did not raise";
    return ScriptError("", "");
  }

  ModuleLoadError LoadError(const Bytes& bytes) {
    try {
      runtime_.LoadModule(bytes, "GameDataFile");
    } catch (const ModuleLoadError& e) {
      return e;
    }
    ADD_FAILURE() << "the load did not fail";
    return ModuleLoadError(ModuleLoadError::Reason::kNotBytecode, "", "");
  }

  Runtime runtime_;
  std::map<std::string, Value> probes_;
};

TEST_F(ModuleTest, ChunkRunsOnceAndMainRunsWhenInvoked) {
  Module& module = Load(R"(
    local loads = 0
    loads = loads + 1
    Probe.Set("chunk", loads)
    return {
      ["HotFix.App"] = {
        Main = function() Probe.Set("main", "ran") end,
      },
    }
  )");
  EXPECT_EQ(probes_["chunk"], Value(1));
  // count() is used because probes_["main"] would insert a nil entry just by looking.
  EXPECT_EQ(probes_.count("main"), 0u);
  Invoke(module, "Main");
  EXPECT_EQ(probes_["main"], Value("ran"));
  EXPECT_EQ(probes_["chunk"], Value(1));
}

TEST_F(ModuleTest, LookupsAnswerNoneForWhatIsNoTypeOrMethod) {
  // The returned table mixes real entries with ones the lookup has to pass over: a type that is a
  // number, a type whose Main is reachable only through __index, and keys that are not strings.
  // None of them makes the load fail.
  Module& module = Load(R"(
    local with_index = setmetatable({}, {__index = {Main = function() end}})
    return {
      ["HotFix.App"] = {Main = function() end, Version = 3, Name = "app", Table = {}},
      ["HotFix.NotAType"] = 5,
      ["HotFix.Inherited"] = with_index,
      [1] = {Main = function() end},
      [print] = {Main = function() end},
    }
  )");
  // The row for "1" pairs with the integer key 1 in the chunk: such a key is not turned into a
  // type name. Where type_found is false the loop skips the method check.
  const struct {
    const char* type;
    const char* method;
    bool type_found;
    bool method_found;
  } cases[] = {
      {"HotFix.App", "Main", true, true},
      {"HotFix.App", "main", true, false},  // names are case-sensitive
      {"HotFix.App", "Missing", true, false},
      {"HotFix.App", "Version", true, false},  // a number is no method
      {"HotFix.App", "Name", true, false},
      {"HotFix.App", "Table", true, false},
      {"HotFix.Inherited", "Main", true, false},  // only the type's own functions count
      {"HotFix.NotAType", "Main", false, false},
      {"hotfix.app", "Main", false, false},
      {"App", "Main", false, false},
      {"1", "Main", false, false},
      {"", "Main", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + c.method);
    const Type* type = module.FindType(c.type);
    EXPECT_EQ(type != nullptr, c.type_found);
    if (type != nullptr) {
      EXPECT_EQ(type->FullName(), c.type);
      const Method* method = type->FindMethod(c.method);
      EXPECT_EQ(method != nullptr, c.method_found);
      if (method != nullptr) {
        EXPECT_EQ(method->Name(), c.method);
        EXPECT_EQ(method->TypeName(), c.type);
      }
    }
  }
}

TEST_F(ModuleTest, TypesAreTheOnesTheChunkReturned) {
  // Main rewrites the type table; what the runtime found at load time stays what it calls.
  Module& module = Load(R"(
    local App = {}
    App.Main = function()
      Probe.Set("main", 1)
      App.Main = function() Probe.Set("main", 2) end
      App.Extra = function() end
    end
    return {["HotFix.App"] = App}
  )");
  // The first call records 1 and then replaces App.Main; the second records 1 again. If Invoke
  // read the live table instead of the function found at load, the second call would leave 2 in
  // probes_.
  Invoke(module, "Main");
  Invoke(module, "Main");
  EXPECT_EQ(probes_["main"], Value(1));
  EXPECT_EQ(module.FindType("HotFix.App")->FindMethod("Extra"), nullptr);
}

TEST_F(ModuleTest, LoadFailuresThrowWithTheirReason) {
  using Reason = ModuleLoadError::Reason;
  const Bytes good = CompileModuleSource("return {}", "m.lua");
  // The first four bytes are the Lua signature, so the version sits at index 4 and the format
  // number right after it, where Lua's own chunks have 0.
  Bytes other_version = good;
  other_version[4] = 0x53;  // the version byte: a Lua 5.3 chunk
  Bytes other_format = good;
  other_format[5] = 1;
  const std::string text = "return {['HotFix.App'] = {Main = function() end}}";
  const struct {
    const char* what;
    Bytes bytes;
    Reason reason;
    const char* message;
  } cases[] = {
      {"source text", Bytes(text.begin(), text.end()), Reason::kNotBytecode, "text chunks"},
      {"no bytes", Bytes{}, Reason::kNotBytecode, "not Lua bytecode"},
      {"signature only", Bytes{0x1B}, Reason::kBadBytecode, "truncated"},
      {"half a chunk", Bytes(good.begin(), good.begin() + good.size() / 2), Reason::kBadBytecode,
       "truncated"},
      {"header only", Bytes(good.begin(), good.begin() + 12), Reason::kBadBytecode, ""},
      {"other Lua version", other_version, Reason::kBadBytecode, "version mismatch"},
      {"other format", other_format, Reason::kBadBytecode, "format mismatch"},
      {"chunk returns nothing", CompileModuleSource("local x = 1", "m.lua"), Reason::kNotATable,
       "returned a nil value"},
      {"chunk returns a string", CompileModuleSource("return 'types'", "m.lua"), Reason::kNotATable,
       "returned a string value"},
      {"chunk returns a function", CompileModuleSource("return print", "m.lua"), Reason::kNotATable,
       "returned a function value"},
      {"chunk raises", CompileModuleSource("\nerror('cannot start')", "m.lua"),
       Reason::kChunkFailed, "m.lua:2: cannot start"},
      {"chunk calls what the sandbox removed",
       CompileModuleSource("return io.open('/etc/passwd')", "m.lua"), Reason::kChunkFailed,
       "global 'io'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleLoadError error = LoadError(c.bytes);
    EXPECT_EQ(error.GetReason(), c.reason) << error.what();
    EXPECT_THAT(error.LuaMessage(), HasSubstr(c.message));
    EXPECT_THAT(error.what(), HasSubstr("GameDataFile"));
  }
}

TEST_F(ModuleTest, ChunkErrorCarriesATraceback) {
  ModuleLoadError error = LoadError(CompileModuleSource(R"(
    local function setup()
      error("bad config")
    end
    setup()
  )",
                                                        "hotfix/boot.lua"));
  EXPECT_EQ(error.GetReason(), ModuleLoadError::Reason::kChunkFailed);
  EXPECT_EQ(error.LuaMessage(), "hotfix/boot.lua:3: bad config");
  EXPECT_THAT(error.Traceback(), StartsWith("stack traceback:"));
  // Both frames are named, which is possible only if the traceback is taken before the stack
  // unwinds.
  EXPECT_THAT(error.Traceback(), HasSubstr("hotfix/boot.lua:3: in"));
  EXPECT_THAT(error.Traceback(), HasSubstr("hotfix/boot.lua:5: in"));
}

TEST_F(ModuleTest, ErrorInAMethodIsAScriptErrorWithTraceback) {
  Module& module = Load(R"(
    local function inner()
      error("boom")
    end
    return {["HotFix.App"] = {
      Main = function() inner() end,
      Fine = function() Probe.Set("fine", true) end,
    }}
  )");
  ScriptError error = InvokeError(module, "Main");
  EXPECT_EQ(error.LuaMessage(), "hotfix/app.lua:3: boom");
  EXPECT_FALSE(error.IsOutOfMemory());
  EXPECT_THAT(error.Traceback(), StartsWith("stack traceback:"));
  EXPECT_THAT(error.Traceback(), HasSubstr("hotfix/app.lua:3: in"));  // inner
  EXPECT_THAT(error.Traceback(), HasSubstr("hotfix/app.lua:6: in"));  // Main
  EXPECT_THAT(error.what(), StartsWith("hotfix/app.lua:3: boom\nstack traceback:"));
  // The module carries on after an error.
  Invoke(module, "Fine");
  EXPECT_EQ(probes_["fine"], Value(true));
}

TEST_F(ModuleTest, ErrorObjectsThatAreNotTextBecomeText) {
  // error() adds a position only to string messages, and only when the level is above 0. So 42
  // comes out as "42" and "plain" stays bare. A table or nil has no text of its own and is
  // described by its type, unless it has __tostring.
  Module& module = Load(R"(
    return {["HotFix.App"] = {
      Table = function() error({code = 1}) end,
      ToString = function() error(setmetatable({}, {__tostring = function() return "custom" end})) end,
      Number = function() error(42) end,
      Nil = function() error() end,
      Level0 = function() error("plain", 0) end,
    }}
  )");
  const struct {
    const char* method;
    const char* message;
  } cases[] = {
      {"Table", "(error object is a table value)"}, {"ToString", "custom"}, {"Number", "42"},
      {"Nil", "(error object is a nil value)"},     {"Level0", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptError error = InvokeError(module, c.method);
    EXPECT_EQ(error.LuaMessage(), c.message);
    EXPECT_THAT(error.Traceback(), StartsWith("stack traceback:"));
  }
}

TEST_F(ModuleTest, StrippedBytecodeStillLoadsAndRuns) {
  const std::string source = R"(
    return {["HotFix.App"] = {Main = function() Probe.Set("main", 1) error("boom") end}}
  )";
  const Bytes full = CompileModuleSource(source, "hotfix/app.lua", false);
  const Bytes stripped = CompileModuleSource(source, "hotfix/app.lua", true);
  EXPECT_LT(stripped.size(), full.size());
  Module& module = runtime_.LoadModule(stripped, "GameDataFile");
  ScriptError error = InvokeError(module, "Main");
  EXPECT_EQ(probes_["main"], Value(1));
  EXPECT_THAT(error.LuaMessage(), HasSubstr("boom"));
  // Without debug information Lua has no chunk name to put in the position, so the message is
  // matched by parts instead of as a whole.
  EXPECT_THAT(error.LuaMessage(), ::testing::Not(HasSubstr("hotfix/app.lua")));
}

TEST_F(ModuleTest, SandboxKeepsOutFilesProcessesAndLoaders) {
  // Where a whole library is gone, some of its members are listed too, as with "io" and "io.open";
  // the lookup below answers nil for a member of a missing table instead of raising.
  const struct {
    const char* path;
    bool present;
  } cases[] = {
      {"os.execute", false},
      {"os.exit", false},
      {"os.getenv", false},
      {"os.remove", false},
      {"os.rename", false},
      {"os.tmpname", false},
      {"os.setlocale", false},
      {"io", false},
      {"io.open", false},
      {"require", false},
      {"package", false},
      {"dofile", false},
      {"loadfile", false},
      {"load", false},
      {"loadstring", false},
      {"debug", false},
      {"debug.getregistry", false},
      {"collectgarbage", true},
      {"os.time", true},
      {"os.clock", true},
      {"os.date", true},
      {"string.format", true},
      {"string.rep", true},
      {"table.concat", true},
      {"table.sort", true},
      {"math.floor", true},
      {"math.random", true},
      {"utf8.char", true},
      {"coroutine.wrap", true},
      {"pcall", true},
      {"error", true},
      {"setmetatable", true},
      {"tostring", true},
      {"print", true},
  };
  Value::List paths;
  for (const auto& c : cases) paths.push_back(Value(c.path));
  runtime_.GetBindings().Register("Paths", "Get",
                                  [paths](const Arguments&) -> Value { return Value(paths); });
  // lookup walks one name at a time: "os.execute" goes from _G to os to execute. Comparing with
  // nil turns a function or table into a plain boolean, so each path reports true or false.
  Module& module = Load(R"(
    local function lookup(path)
      local v = _G
      for part in path:gmatch("[^.]+") do
        if type(v) ~= "table" then return nil end
        v = v[part]
      end
      return v
    end
    return {["HotFix.App"] = {Main = function()
      for _, path in ipairs(Paths.Get()) do Probe.Set(path, lookup(path) ~= nil) end
    end}}
  )");
  Invoke(module, "Main");
  for (const auto& c : cases) {
    EXPECT_EQ(probes_[c.path], Value(c.present)) << c.path;
  }
}

TEST_F(ModuleTest, SandboxGlobalsAreTheReservedNames) {
  // A library added to (or removed from) the sandbox must be reflected in the names that
  // binding tables may not take.
  Module& module = Load(R"(
    return {["HotFix.App"] = {Main = function()
      for name in pairs(_G) do Probe.Set(name, true) end
    end}}
  )");
  Invoke(module, "Main");
  for (const auto& [name, value] : probes_) {
    if (name == "Probe") continue;  // the fixture's binding table
    EXPECT_TRUE(IsReservedGlobalName(name)) << name << " is a global but not reserved";
  }
  // The loop above would also pass with nothing reported, so this shows that the globals really
  // arrived.
  EXPECT_EQ(probes_.count("string"), 1u);
  EXPECT_EQ(probes_.count("io"), 0u);
}

TEST_F(ModuleTest, ModulesDoNotShareState) {
  // `shared` has no `local`, so it is a global of the first module. The second module reads its
  // own globals, finds nothing there and reports nil.
  Module& first = Load("shared = 1 return {['HotFix.App'] = {Main = function() end}}");
  Module& second = Load(R"(
    return {["HotFix.App"] = {Main = function() Probe.Set("shared", shared) end}}
  )");
  (void)first;
  Invoke(second, "Main");
  EXPECT_EQ(probes_["shared"], Value());
}

TEST_F(ModuleTest, HostileMethodsRaiseInsteadOfHurtingTheProcess) {
  // 8 << 20 is 8388608 bytes. The limit is set before Load because a module takes the limit in
  // force when it is loaded.
  runtime_.SetMemoryLimit(std::size_t{8} << 20);
  // Hoard keeps its strings alive, and Doubling needs 2^23 = 8388608 bytes for its 23rd result,
  // which is the whole limit. HugeString asks for 2^40 bytes, which string.rep refuses before it
  // allocates. Recurse uses `1 + f()` so that the call is no tail call and the frames pile up.
  // RecurseThroughC goes through tostring at each level and meets Lua's limit on nested C calls
  // first.
  Module& module = Load(R"(
    return {["HotFix.App"] = {
      Hoard = function()
        local t = {}
        for i = 1, 1e9 do t[i] = "item" .. i end
      end,
      HugeString = function() return ("x"):rep(1 << 40) end,
      Doubling = function()
        local s = "x"
        while true do s = s .. s end
      end,
      Recurse = function()
        local function f() return 1 + f() end
        return f()
      end,
      RecurseThroughC = function()
        local function f() return tostring(setmetatable({}, {__tostring = f})) end
        return f()
      end,
      Fine = function() Probe.Set("fine", collectgarbage("count") > 0) end,
    }}
  )");
  const struct {
    const char* method;
    bool out_of_memory;
    const char* message;
  } cases[] = {
      {"Hoard", true, "not enough memory"},
      {"HugeString", false, "resulting string too large"},
      {"Doubling", true, "not enough memory"},
      {"Recurse", true, "not enough memory"},  // the stack outgrows the 8 MB first
      {"RecurseThroughC", false, "stack overflow"},
  };
  // The same module serves all rows, so each error has to unwind to a state that can run the next
  // method.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    ScriptError error = InvokeError(module, c.method);
    EXPECT_EQ(error.IsOutOfMemory(), c.out_of_memory);
    EXPECT_THAT(error.LuaMessage(), HasSubstr(c.message));
    EXPECT_LE(module.MemoryInUse(), module.MemoryLimit());
  }
  // Garbage from the failed calls is collectable and the module still runs.
  Invoke(module, "Fine");
  EXPECT_EQ(probes_["fine"], Value(true));
}

TEST_F(ModuleTest, MemoryLimitDuringTheChunkFailsTheLoad) {
  runtime_.SetMemoryLimit(std::size_t{2} << 20);
  ModuleLoadError error =
      LoadError(CompileModuleSource("local t = {} for i = 1, 1e8 do t[i] = i end", "m.lua"));
  // Running out of memory while the chunk runs has a reason of its own, apart from kChunkFailed.
  // The message carries no position, unlike that of an ordinary Lua error.
  EXPECT_EQ(error.GetReason(), ModuleLoadError::Reason::kOutOfMemory);
  EXPECT_EQ(error.LuaMessage(), "not enough memory");
}

TEST_F(ModuleTest, LimitTooSmallForAStateFailsTheLoad) {
  // None of these sizes, up to 8192 bytes, is enough to create a Lua state, so the load fails
  // before the chunk can run.
  for (std::size_t limit : {std::size_t{0}, std::size_t{512}, std::size_t{8} << 10}) {
    SCOPED_TRACE(limit);
    runtime_.SetMemoryLimit(limit);
    ModuleLoadError error = LoadError(CompileModuleSource("return {}", "m.lua"));
    EXPECT_EQ(error.GetReason(), ModuleLoadError::Reason::kOutOfMemory);
  }
}

// ---- Call time limit ----

constexpr std::chrono::milliseconds kTestCallLimit{200};
constexpr const char* kStopped = "stopped: the call did not return within 200 ms";

// Modules that never return, in every place a call can be held: each is stopped at the limit
// with the same error, whatever the module does to catch it.
TEST_F(ModuleTest, LoopingChunksAreStoppedAtTheCallTimeLimit) {
  runtime_.SetCallTimeLimit(kTestCallLimit);
  const struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"plain loop", "while true do end"},
      {"loop that catches the error", "while true do pcall(function() while true do end end) end"},
      {"loop in coroutines", R"(
        while true do coroutine.resume(coroutine.create(function() while true do end end)) end
      )"},
      {"loop in the error handler",
       "xpcall(function() while true do end end, function() while true do end end)"},
      {"loop in a finaliser during the chunk", R"(
        setmetatable({}, {__gc = function() while true do end end})
        collectgarbage()
        return {}
      )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleLoadError error = LoadError(CompileModuleSource(c.source, "hotfix/app.lua"));
    EXPECT_EQ(error.GetReason(), ModuleLoadError::Reason::kChunkFailed);
    EXPECT_THAT(error.LuaMessage(), HasSubstr(kStopped));
    EXPECT_THAT(error.LuaMessage(), StartsWith("hotfix/app.lua:"));
  }
}

TEST_F(ModuleTest, LoopingMethodsAreStoppedAndTheModuleStillRuns) {
  runtime_.SetCallTimeLimit(kTestCallLimit);
  Module& module = Load(R"(
    local Looper = setmetatable({}, {__tostring = function() while true do end end})
    return {["HotFix.App"] = {
      Main = function() while true do end end,
      RaiseLoopingObject = function() error(Looper) end,
      PrintLoopingObject = function() return tostring(Looper) end,
      FinaliserLoops = function()
        setmetatable({}, {__gc = function() while true do end end})
        collectgarbage()
        Probe.Set("after collect", true)
      end,
      Fine = function() Probe.Set("fine", true) end,
    }}
  )");
  for (const char* method :
       {"Main", "RaiseLoopingObject", "PrintLoopingObject", "FinaliserLoops"}) {
    SCOPED_TRACE(method);
    ScriptError error = InvokeError(module, method);
    EXPECT_THAT(error.LuaMessage(), HasSubstr(kStopped));
    EXPECT_FALSE(error.IsOutOfMemory());
    Invoke(module, "Fine");
    EXPECT_EQ(probes_["fine"], Value(true));
  }
  EXPECT_EQ(probes_.count("after collect"), 0u);
}

// Closing a module runs its finalisers under the same bound: a runtime whose module keeps an
// object with a looping finaliser still goes, and says what it stopped.
TEST_F(ModuleTest, LoopingFinalisersAtCloseAreStopped) {
  const struct {
    const char* name;
    const char* source;
  } cases[] = {
      {"looping finaliser", R"(
        keep = setmetatable({}, {__gc = function() while true do end end})
        return {}
      )"},
      {"finaliser replaced by a loop after setmetatable", R"(
        local mt = {__gc = function() end}
        keep = setmetatable({}, mt)
        mt.__gc = function() while true do end end
        return {}
      )"},
      {"many looping finalisers", R"(
        keep = {}
        for i = 1, 50 do keep[i] = setmetatable({}, {__gc = function() while true do end end}) end
        return {}
      )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine::ScopedLogCapture log;
    {
      Runtime runtime;
      runtime.SetCallTimeLimit(kTestCallLimit);
      runtime.LoadModule(CompileModuleSource(c.source, "m.lua"), "GameDataFile");
    }
    EXPECT_EQ(log->Texts(engine::LogLevel::kError),
              std::vector<std::string>{
                  "Lua: the module's finalisers were stopped: they did not finish within 200 ms"});
  }
}

// Finalisers run through the sandbox's setmetatable as Lua runs them: once, with the object,
// when it is collected or the module closes, with the metatable the module set.
TEST_F(ModuleTest, FinalisersRunAsInLua) {
  engine::ScopedLogCapture log;
  {
    Runtime runtime;
    runtime.GetBindings().Register("Probe", "Set", [this](const Arguments& args) -> Value {
      probes_[args[0].AsString()] = args[1];
      return Value();
    });
    const Module& module = runtime.LoadModule(CompileModuleSource(R"(
      local count = 0
      local mt = {__gc = function(o) count = count + 1 Probe.Set("collected " .. o.name, count) end}
      local o = setmetatable({name = "a"}, mt)
      Probe.Set("same metatable", getmetatable(o) == mt and rawget(mt, "__gc") ~= nil)
      o = nil
      collectgarbage()
      collectgarbage()
      -- A metatable without __gc at setmetatable time marks nothing, as in Lua.
      local late = {}
      local unmarked = setmetatable({name = "late"}, late)
      late.__gc = mt.__gc
      unmarked = nil
      collectgarbage()
      -- A protected metatable stays protected.
      local locked = setmetatable({}, {__metatable = "locked"})
      Probe.Set("protected", not pcall(setmetatable, locked, {}))
      Probe.Set("type check", not pcall(setmetatable, 1, {}))
      keep = setmetatable({name = "at close"}, mt)
      return {}
    )",
                                                                  "m.lua"),
                                              "GameDataFile");
    (void)module;
    EXPECT_EQ(probes_["same metatable"], Value(true));
    EXPECT_EQ(probes_["collected a"], Value(std::int64_t{1}));
    EXPECT_EQ(probes_.count("collected late"), 0u);
    EXPECT_EQ(probes_["protected"], Value(true));
    EXPECT_EQ(probes_["type check"], Value(true));
    EXPECT_EQ(probes_.count("collected at close"), 0u);
  }
  EXPECT_EQ(probes_["collected at close"], Value(std::int64_t{2}));
  EXPECT_TRUE(log->Texts(engine::LogLevel::kError).empty());
}

// The sandbox's xpcall is the base library's for errors before the deadline: the handler
// runs, and a coroutine may yield through it.
TEST_F(ModuleTest, XpcallCallsItsHandlerAndLetsCoroutinesYield) {
  Load(R"(
    local ok, message = xpcall(function() error("boom", 0) end, function(m) return "handled " .. m end)
    Probe.Set("xpcall", tostring(ok) .. " " .. message)
    Probe.Set("results", select("#", xpcall(function(...) return ... end, print, 1, 2, 3)))
    local co = coroutine.wrap(function()
      return xpcall(function() return coroutine.yield("paused") + 1 end, print)
    end)
    Probe.Set("yielded", co())
    local ok2, value = co(41)
    Probe.Set("resumed", value)
    Probe.Set("bad handler", not pcall(xpcall, print, 3))
    return {}
  )");
  EXPECT_EQ(probes_["xpcall"], Value("false handled boom"));
  EXPECT_EQ(probes_["results"], Value(std::int64_t{4}));
  EXPECT_EQ(probes_["yielded"], Value("paused"));
  EXPECT_EQ(probes_["resumed"], Value(std::int64_t{42}));
  EXPECT_EQ(probes_["bad handler"], Value(true));
}

// Each call from C++ gets the whole limit; a callback run by a binding is part of the call
// that ran the binding. On a clock the module moves by hand, so nothing here is timed.
TEST_F(ModuleTest, EachCallGetsItsOwnDeadline) {
  std::chrono::steady_clock::time_point now{};
  runtime_.SetClockForTesting([&now] { return now; });
  runtime_.SetCallTimeLimit(kTestCallLimit);
  runtime_.GetBindings().Register("Clock", "Advance", [&now](const Arguments& args) -> Value {
    now += std::chrono::milliseconds(args[0].AsInteger());
    return Value();
  });
  runtime_.GetBindings().Register("Probe", "Run", [](const Arguments& args) -> Value {
    args[0].AsCallback().Call();
    return Value();
  });
  Module& module = Load(R"(
    -- Enough instructions for the clock to be read a few times.
    local function Work() local n = 0 for i = 1, 100000 do n = n + i end return n end
    Clock.Advance(150) Work()
    return {["HotFix.App"] = {
      Main = function() Clock.Advance(150) Work() end,
      Long = function() Clock.Advance(250) Work() Probe.Set("long finished", true) end,
      Nested = function()
        Clock.Advance(150)
        Probe.Run(function() Clock.Advance(100) Work() Probe.Set("nested finished", true) end)
      end,
    }}
  )");
  for (int i = 0; i < 3; ++i) Invoke(module, "Main");
  EXPECT_THAT(InvokeError(module, "Long").LuaMessage(), HasSubstr(kStopped));
  EXPECT_THAT(InvokeError(module, "Nested").LuaMessage(), HasSubstr(kStopped));
  EXPECT_EQ(probes_.count("long finished"), 0u);
  EXPECT_EQ(probes_.count("nested finished"), 0u);
  Invoke(module, "Main");
}

}  // namespace
}  // namespace brenvik::runtime
