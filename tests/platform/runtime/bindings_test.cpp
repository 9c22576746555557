// Copyright 2026 The Brenvik Authors.
#include "platform/runtime/bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/log.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/runtime.h"

namespace brenvik::runtime {
namespace {

using ::testing::HasSubstr;

// Readable text of a value for failure messages.
std::string Describe(const Value& value) {
  // No default label, so a compiler that warns about unhandled enumerators points here when a kind
  // is added. A value outside the enumeration falls through to the "?" at the end.
  switch (value.GetKind()) {
    case Value::Kind::kNil:
      return "nil";
    case Value::Kind::kBoolean:
      return value.AsBoolean() ? "true" : "false";
    case Value::Kind::kInteger:
      return std::to_string(value.AsInteger());
    case Value::Kind::kNumber:
      // The suffix separates a float from an integer: 3 prints as "3", 3.0 as "3.000000 (number)".
      return std::to_string(value.AsNumber()) + " (number)";
    case Value::Kind::kString:
      return "\"" + value.AsString() + "\"";
    case Value::Kind::kList: {
      // Each item brings its own separator, so a list of 1 and 2 reads "[1, 2, ]". Nested lists
      // and maps are handled by the recursive call.
      std::string text = "[";
      for (const Value& item : value.AsList()) text += Describe(item) + ", ";
      return text + "]";
    }
    case Value::Kind::kStringMap: {
      std::string text = "{";
      for (const auto& [k, v] : value.AsStringMap()) text += k + "=" + v + ", ";
      return text + "}";
    }
    case Value::Kind::kCallback:
      return "callback";
  }
  return "?";
}

// A runtime whose modules can hand values to C++ (`Echo.Capture(...)`, every argument is kept),
// get one back (`Echo.Give()` returns `give_`), keep a callback (`Echo.Keep(f)`) and report
// (`Probe.Set(key, value)`).
class BindingsTest : public ::testing::Test {
 protected:
  // Registration happens in the constructor because a module sees the bindings that exist when it
  // is loaded, and tests load modules only afterwards. The functions capture `this` and so work on
  // the fixture of the running test.
  BindingsTest() {
    Bindings& b = runtime_.GetBindings();
    b.Register("Echo", "Capture", [this](const Arguments& args) -> Value {
      // One call adds one entry, so captured_.size() counts calls and captured_[0].size() counts
      // the arguments of the first.
      captured_.push_back(args.Values());
      return Value();
    });
    // give_ is read at the time of the call, so a test may change it between runs without
    // registering again.
    b.Register("Echo", "Give", [this](const Arguments&) -> Value { return give_; });
    b.Register("Echo", "Keep", [this](const Arguments& args) -> Value {
      kept_.push_back(args[0].AsCallback());
      return Value();
    });
    b.Register("Probe", "Set", [this](const Arguments& args) -> Value {
      // A later report under the same key replaces the earlier one. Tests that run several cases
      // clear probes_ in between, so that a stale value cannot satisfy a check.
      probes_[args[0].AsString()] = args[1];
      return Value();
    });
  }

  // The chunk name "test.lua" turns up in the error positions that tests match. Loading again
  // under the name "Test" leaves an earlier module usable, which ModuleSeesTheBindingsOfItsLoad
  // relies on.
  Module& Load(std::string_view source) {
    return runtime_.LoadModule(CompileModuleSource(source, "test.lua"), "Test");
  }

  // Loads a module whose HotFix.App.Main is `body`, and runs it.
  void Run(std::string_view body) {
    Module& module = Load(std::string("return {['HotFix.App'] = {Main = function()\n") +
                          std::string(body) + "\nend}}");
    // An error that the body does not catch leaves Invoke as a ScriptError, so bodies that expect
    // a failure wrap it in pcall.
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }

  // Declared first and therefore destroyed last: the callbacks in kept_, give_ and captured_ are
  // dropped while the runtime still exists.
  Runtime runtime_;
  std::vector<std::vector<Value>> captured_;
  Value give_;
  std::vector<Callback> kept_;
  std::map<std::string, Value> probes_;
};

// Table and function name must each be a plain ASCII identifier and no Lua keyword. The table must
// also not be the name of a standard global, even one the sandbox leaves out.
TEST(BindingsRegisterTest, RefusesNamesAModuleCouldNotUse) {
  const struct {
    const char* table;
    const char* name;
    bool accepted;
  } cases[] = {
      {"Log", "Info", true},        {"PlayFabManager", "GetTitleData", true},
      {"_Private", "do_it2", true}, {"", "Info", false},
      {"Log", "", false},           {"1Log", "Info", false},
      {"Log", "2Info", false},      {"Log.Sub", "Info", false},
      {"Log", "In fo", false},      {"Lög", "Info", false},
      {"end", "Info", false},                                    // keyword
      {"Log", "end", false},        {"string", "Extra", false},  // standard library of the sandbox
      {"print", "X", false},        {"_G", "X", false},
      {"io", "open", false},  // kept out of the sandbox, and stays out
      {"require", "X", false},      {"debug", "X", false},
  };
  // Opened before the loop, because the refusal is logged while Register runs.
  engine::ScopedLogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.name);
    // A fresh set for each row, so no result depends on a name registered by an earlier row.
    Bindings bindings;
    EXPECT_EQ(bindings.Register(c.table, c.name, [](const Arguments&) { return Value(); }),
              c.accepted);
    // The return value and the stored state must agree: a refused name leaves no entry behind.
    EXPECT_EQ(bindings.Contains(c.table, c.name), c.accepted);
  }
  EXPECT_TRUE(log->Contains(engine::LogLevel::kError,
                            "Binding 'string.Extra' refused: the table name is reserved"));
  Bindings bindings;
  // The names are fine here; the missing function alone causes the refusal.
  EXPECT_FALSE(bindings.Register("Log", "Info", nullptr));
}

// Each expression is evaluated by Lua and handed to Echo.Capture. An empty table could be a list
// or a map and arrives as a list. The string with an embedded NUL is built with an explicit length
// of 3, since a plain C string would end after "a".
TEST_F(BindingsTest, ValuesFromLuaArriveAsTheirKind) {
  const struct {
    const char* lua;
    Value expected;
  } cases[] = {
      {"nil", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {"42", Value(42)},
      {"math.mininteger", Value(std::numeric_limits<std::int64_t>::min())},
      {"1.5", Value(1.5)},
      {"3.0", Value(3.0)},  // a float stays a number
      {"'text'", Value("text")},
      {"'a\\0b'", Value(std::string("a\0b", 3))},
      {"'中文'", Value("中文")},
      {"{}", Value(Value::List{})},
      {"{1, 'a', true, 2.5}", Value(Value::List{1, "a", true, 2.5})},
      {"{{1}, {}, {'x'}}", Value(Value::List{Value::List{1}, Value::List{}, Value::List{"x"}})},
      {"{a = 'x', b = 'y'}", Value(Value::StringMap{{"a", "x"}, {"b", "y"}})},
      {"{'x', {k = 'v'}}", Value(Value::List{"x", Value::StringMap{{"k", "v"}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lua);
    // The fixture lives through the whole loop, so without clearing, the second row would find two
    // captured calls.
    captured_.clear();
    Run(std::string("Echo.Capture(") + c.lua + ")");
    ASSERT_EQ(captured_.size(), 1u);
    // A trailing nil is still an argument Lua passed.
    ASSERT_EQ(captured_[0].size(), 1u);
    EXPECT_EQ(captured_[0][0], c.expected)
        << Describe(captured_[0][0]) << " vs " << Describe(c.expected);
  }
}

// A table passes as a list only with the integer keys 1 to n and no gap, and as a map only when
// all keys and values are strings. `{a = 1}` fails on its value, keys 1 and 3 on the gap, and `{1,
// a = 'x'}` by mixing both forms. A table that contains itself has no end, so the depth limit has
// to stop it.
TEST_F(BindingsTest, ValuesThatAreNeitherListNorStringMapAreRefused) {
  const struct {
    const char* lua;
    const char* message;
  } cases[] = {
      {"{a = 1}", "neither a list nor a string-to-string map"},
      {"{[1] = 'x', [3] = 'z'}", "neither a list nor a string-to-string map"},
      {"{[0] = 'x'}", "neither a list nor a string-to-string map"},
      {"{1, a = 'x'}", "neither a list nor a string-to-string map"},
      {"{[1.5] = 'x'}", "neither a list nor a string-to-string map"},
      {"{[true] = 'x'}", "neither a list nor a string-to-string map"},
      {"{a = {}}", "neither a list nor a string-to-string map"},
      {"coroutine.create(print)", "cannot pass a thread value"},
      {"'ok', coroutine.create(print)", "bad argument #2: cannot pass a thread value"},
      {"(function() local t = {} t[1] = t return t end)()", "nested too deeply"},
      {"(function() local t = {} for i = 1, 40 do t = {t} end return t end)()",
       "nested too deeply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lua);
    probes_.clear();
    // pcall takes the function and its arguments separately, so a row may hold several arguments:
    // `'ok', coroutine.create(print)` makes a call with two, and the message has to name the
    // second.
    Run(std::string("local ok, err = pcall(Echo.Capture, ") + c.lua +
        ") Probe.Set('ok', ok) Probe.Set('err', err)");
    EXPECT_EQ(probes_["ok"], Value(false));
    ASSERT_TRUE(probes_["err"].IsString());
    EXPECT_THAT(probes_["err"].AsString(), HasSubstr("Echo.Capture: "));
    EXPECT_THAT(probes_["err"].AsString(), HasSubstr(c.message));
  }
  // captured_ is never cleared in this test, so this covers all rows, including the one whose
  // first argument was valid.
  EXPECT_TRUE(captured_.empty()) << "a refused call must not reach the function";
}

TEST_F(BindingsTest, SharedSubTablesCannotBlowUpTheCopy) {
  // 2^30 leaves by reference, a few hundred bytes in Lua: the copy to C++ must stop early.
  runtime_.SetMemoryLimit(std::size_t{16} << 20);
  // The loop wraps the table 30 times, each time with two references to the previous one, so the
  // leaves double per round. The resulting 31 levels have to pass the depth check, since the
  // expected message is about size.
  Run(R"(
    local t = {"x"}
    for i = 1, 30 do t = {t, t} end
    local ok, err = pcall(Echo.Capture, t)
    Probe.Set("ok", ok) Probe.Set("err", err)
  )");
  EXPECT_EQ(probes_["ok"], Value(false));
  EXPECT_THAT(probes_["err"].AsString(), HasSubstr("too large"));
}

TEST_F(BindingsTest, ValuesFromCppArriveAsTheirLuaCounterparts) {
  // Each value goes to Lua, is checked there, and comes back through Echo.Capture.
  const struct {
    Value value;
    const char* check;  // Lua expression on v
  } cases[] = {
      {Value(), "v == nil"},
      {Value(true), "v == true"},
      {Value(-7), "math.type(v) == 'integer' and v == -7"},
      {Value(std::numeric_limits<std::int64_t>::max()), "v == math.maxinteger"},
      {Value(2.0), "math.type(v) == 'float' and v == 2.0"},
      {Value(std::string("nul\0in", 6)), "#v == 6 and v:sub(4, 4) == '\\0'"},
      {Value(Value::List{}), "type(v) == 'table' and next(v) == nil"},
      {Value(Value::List{"a", 2, Value::List{3}}),
       "#v == 3 and v[1] == 'a' and v[2] == 2 and v[3][1] == 3"},
      {Value(Value::StringMap{{"k", "v"}, {"中", "文"}}), "v.k == 'v' and v['中'] == '文'"},
      {Value(Callback()), "v == nil"},  // an empty callback is nil
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    // Must be set before Run, because Echo.Give reads it while Main executes.
    give_ = c.value;
    captured_.clear();
    probes_.clear();
    // Checking inside Lua as well as after the return trip exposes two conversion errors that
    // would cancel each other out.
    Run(std::string("local v = Echo.Give() Probe.Set('check', ") + c.check + ") Echo.Capture(v)");
    EXPECT_EQ(probes_["check"], Value(true));
    ASSERT_EQ(captured_.size(), 1u);
    // An empty callback turns into nil on the way to Lua, so it returns as an empty Value and not
    // as a callback.
    const Value expected = c.value.IsCallback() ? Value() : c.value;
    EXPECT_EQ(captured_[0][0], expected) << Describe(captured_[0][0]);
  }
}

// Whatever a bound function throws becomes a Lua error that pcall can catch, prefixed with table
// and function name; even a thrown int is covered. Fail.Typed shows that an accessor's own type
// error takes the same path, and that an argument the caller left out reads as nil.
TEST_F(BindingsTest, FunctionErrorsBecomeLuaErrorsNamingTheBinding) {
  Bindings& b = runtime_.GetBindings();
  b.Register("Fail", "Binding", [](const Arguments&) -> Value { throw BindingError("nope"); });
  b.Register("Fail", "Std", [](const Arguments&) -> Value { throw std::out_of_range("range"); });
  b.Register("Fail", "Other", [](const Arguments&) -> Value { throw 7; });
  b.Register("Fail", "Typed", [](const Arguments& args) -> Value { return args[0].AsString(); });
  const struct {
    const char* call;
    const char* message;
  } cases[] = {
      {"Fail.Binding()", "test.lua:3: Fail.Binding: nope"},
      {"Fail.Std()", "Fail.Std: range"},
      {"Fail.Other()", "Fail.Other: unknown C++ exception"},
      {"Fail.Typed(5)", "Fail.Typed: expected a string, got integer"},
      {"Fail.Typed()", "Fail.Typed: expected a string, got nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    probes_.clear();
    Run(std::string("local ok, err = pcall(function()\n") + c.call +
        " end) Probe.Set('ok', ok) Probe.Set('err', err)");
    EXPECT_EQ(probes_["ok"], Value(false));
    EXPECT_THAT(probes_["err"].AsString(), HasSubstr(c.message));
  }
  // Not caught in Lua: the caller of Main gets it.
  Module& module = Load("return {['HotFix.App'] = {Main = function() Fail.Binding() end}}");
  // This module is a single line, hence "test.lua:1" in the traceback. Message and traceback are
  // separate parts of the ScriptError.
  try {
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
    ADD_FAILURE() << "Main did not raise";
  } catch (const ScriptError& e) {
    EXPECT_THAT(e.LuaMessage(), HasSubstr("Fail.Binding: nope"));
    EXPECT_THAT(e.Traceback(), HasSubstr("test.lua:1: in"));
  }
}

TEST_F(BindingsTest, StoredCallbackIsCalledLaterWithArguments) {
  Run(R"(
    Echo.Keep(function(status, count, data)
      Probe.Set("status", status)
      Probe.Set("count", count)
      Probe.Set("data", data)
    end)
  )");
  ASSERT_EQ(kept_.size(), 1u);
  EXPECT_TRUE(probes_.empty()) << "keeping a callback must not call it";
  EXPECT_TRUE(kept_[0].IsAlive());
  // The braces are the argument list, so text, integer and map arrive as three Lua parameters.
  EXPECT_TRUE(kept_[0].Call({"ok", 3, Value::StringMap{{"k", "v"}}}));
  EXPECT_EQ(probes_["status"], Value("ok"));
  EXPECT_EQ(probes_["count"], Value(3));
  EXPECT_EQ(probes_["data"], Value(Value::StringMap{{"k", "v"}}));
  // Called again: callbacks are not one-shot at this level.
  EXPECT_TRUE(kept_[0].Call({"again"}));
  EXPECT_EQ(probes_["status"], Value("again"));
  // This call passed one argument only, so `count` is nil in Lua and that nil replaces the 3 of
  // the first call.
  EXPECT_EQ(probes_["count"], Value());
}

// A raising callback throws out of Call. The return value false is kept for callbacks that have
// nothing left to run, as in CallbackOutlivingTheRuntimeIsInert.
TEST_F(BindingsTest, CallbackErrorIsAScriptError) {
  Run("Echo.Keep(function(x) error('handler failed: ' .. x) end)");
  try {
    // at() throws if Echo.Keep stored nothing, where operator[] would read past the end.
    kept_.at(0).Call({"code 5"});
    ADD_FAILURE() << "the callback did not raise";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.LuaMessage(), "test.lua:2: handler failed: code 5");
    EXPECT_THAT(e.Traceback(), HasSubstr("test.lua:2: in"));
  }
  // The callback stays usable.
  EXPECT_THROW(kept_.at(0).Call({"again"}), ScriptError);
}

TEST_F(BindingsTest, CallbackOutlivingTheRuntimeIsInert) {
  // A runtime of its own, because the test has to destroy it while callbacks into it are still
  // held.
  auto runtime = std::make_unique<Runtime>();
  Callback kept;
  runtime->GetBindings().Register("Echo", "Keep", [&kept](const Arguments& args) -> Value {
    kept = args[0].AsCallback();
    return Value();
  });
  // Loading runs the top level of the chunk, so Echo.Keep is called before LoadModule returns.
  Module& module = runtime->LoadModule(
      CompileModuleSource("Echo.Keep(function() error('must not run') end) return {}", "t.lua"));
  (void)module;
  ASSERT_TRUE(kept.IsAlive());
  Callback copy = kept;
  runtime.reset();
  // Dead and empty are different states: this callback still refers to a function, but its runtime
  // is gone. Call answers false for both and does not throw.
  EXPECT_FALSE(kept.IsAlive());
  EXPECT_FALSE(kept.IsEmpty());
  EXPECT_FALSE(kept.Call({"late"}));
  EXPECT_FALSE(copy.Call());
  // Dropping both after the state is gone must not touch it (ASan would see it).
  kept = Callback();
  copy = Callback();
  EXPECT_FALSE(Callback().Call());
}

TEST_F(BindingsTest, DroppingACopyKeepsTheFunctionReachable) {
  // A reference released per copy would free the first function's slot, hand it to the second
  // callback, and make the first call the second function.
  Run(R"(
    Echo.Keep(function() Probe.Set("called", "first") end)
  )");
  Callback first = kept_.at(0);
  {
    Callback copy = first;
    // After this line and the end of the block, `first` is the only remaining copy, and it alone
    // must keep the Lua function reachable.
    kept_.clear();
  }
  Run(R"(
    Echo.Keep(function() Probe.Set("called", "second") end)
    Echo.Keep(function() Probe.Set("called", "third") end)
  )");
  ASSERT_TRUE(first.Call());
  EXPECT_EQ(probes_["called"], Value("first"));
  // kept_ was cleared above, so index 0 is the first of the two callbacks added since.
  ASSERT_TRUE(kept_.at(0).Call());
  EXPECT_EQ(probes_["called"], Value("second"));
}

TEST_F(BindingsTest, DroppedCallbacksAreReleasedInTheModule) {
  // Kept-then-dropped callbacks must not pile up in the module's memory.
  Module& module = Load(R"(
    return {["HotFix.App"] = {
      Keep = function() for i = 1, 200 do Echo.Keep(function() return i end) end end,
      Collect = function() collectgarbage() collectgarbage() end,
    }}
  )");
  const Type* app = module.FindType("HotFix.App");
  // The order matters: the C++ copies go first, then Lua collects. Collecting while kept_ still
  // holds the callbacks could free none of them. Each closure captures its own `i`, so a round
  // creates 200 distinct functions.
  auto round = [&] {
    app->FindMethod("Keep")->Invoke();
    kept_.clear();
    app->FindMethod("Collect")->Invoke();  // releases the dropped references first
  };
  // One round ahead of the measurement lets the module's memory reach its working size, so later
  // growth points to callbacks that were not released.
  round();
  const std::size_t settled = module.MemoryInUse();
  for (int i = 0; i < 50; ++i) round();
  // Without the release: 10,000 closures and registry slots, far above this margin.
  EXPECT_LT(module.MemoryInUse(), settled + (std::size_t{16} << 10));
}

TEST_F(BindingsTest, CallbackGoesBackToLuaAsTheSameFunctionInItsModuleOnly) {
  Module& own = Load(R"(
    local f = function() end
    Echo.Keep(f)
    return {["HotFix.App"] = {Main = function() Probe.Set("same", Echo.Give() == f) end}}
  )");
  // The callback was kept while the module was loading. Lua compares functions by identity, so
  // `Echo.Give() == f` holds only if the original function comes back and not a wrapper around it.
  give_ = kept_.at(0);
  own.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  EXPECT_EQ(probes_["same"], Value(true));

  // Run loads a second module while give_ still holds a function of the first. The refusal is an
  // ordinary Lua error there.
  Run("local ok, err = pcall(Echo.Give) Probe.Set('ok', ok) Probe.Set('err', err)");
  EXPECT_EQ(probes_["ok"], Value(false));
  EXPECT_THAT(probes_["err"].AsString(), HasSubstr("callback of another module"));
}

TEST_F(BindingsTest, CallbackMayRunWhileTheModuleIsRunning) {
  // A binding that answers at once, as a backend stub might: also from inside a coroutine.
  runtime_.GetBindings().Register("Now", "Call", [](const Arguments& args) -> Value {
    // Enters Lua again while the Lua code that called this function is still waiting for its
    // result.
    args[0].AsCallback().Call({args[1]});
    return Value("after");
  });
  // Besides delivering both values, the nested call must leave the coroutine able to yield and
  // resume: the first resume yields "after", the second returns "done".
  Run(R"(
    local got = {}
    local answer = Now.Call(function(x) got[#got + 1] = x end, "direct")
    local co = coroutine.create(function()
      local a = Now.Call(function(x) got[#got + 1] = x end, "in coroutine")
      coroutine.yield(a)
      return "done"
    end)
    local ok1, first = coroutine.resume(co)
    local ok2, second = coroutine.resume(co)
    Probe.Set("answer", answer)
    Probe.Set("got", got)
    Probe.Set("co", {ok1, first, ok2, second})
  )");
  EXPECT_EQ(probes_["answer"], Value("after"));
  EXPECT_EQ(probes_["got"], Value(Value::List{"direct", "in coroutine"}));
  EXPECT_EQ(probes_["co"], Value(Value::List{true, "after", true, "done"}));
}

// Registering an existing name again replaces it for modules loaded later, while a loaded module
// keeps the functions and the set of tables it started with.
TEST_F(BindingsTest, ModuleSeesTheBindingsOfItsLoad) {
  Bindings& b = runtime_.GetBindings();
  b.Register("Ver", "Get", [](const Arguments&) -> Value { return 1; });
  Module& old_module = Load(R"(
    return {["HotFix.App"] = {Main = function()
      Probe.Set("old", Ver.Get())
      Probe.Set("old_late", Late ~= nil)
    end}}
  )");
  b.Register("Ver", "Get", [](const Arguments&) -> Value { return 2; });
  b.Register("Late", "Get", [](const Arguments&) -> Value { return 0; });
  Run("Probe.Set('new', Ver.Get()) Probe.Set('new_late', Late ~= nil)");
  // The old module's Main runs for the first time here, after the replacement, so the 1 it reports
  // cannot be left over from an earlier call.
  old_module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  EXPECT_EQ(probes_["old"], Value(1));
  EXPECT_EQ(probes_["old_late"], Value(false));
  EXPECT_EQ(probes_["new"], Value(2));
  EXPECT_EQ(probes_["new_late"], Value(true));

  b.Clear();
  EXPECT_FALSE(b.Contains("Ver", "Get"));
  old_module.FindType("HotFix.App")->FindMethod("Main")->Invoke();  // still has its copy
  EXPECT_EQ(probes_["old"], Value(1));
}

}  // namespace
}  // namespace brenvik::runtime
