// Copyright 2026 The Brenvik Authors.
#include "appupdate/update_gate_bindings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "appupdate/ui_em_update.h"
#include "appupdate/update_package_manager.h"
#include "gate_test_world.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/engine_log_bindings.h"
#include "platform/runtime/runtime.h"

namespace {

using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using gate_test::GateWorld;

// This asset loads, but its root carries no UI_EM_Update component, so the gate has nothing to
// fill in. That makes it a different case from an asset that does not load: ShowUpdateUI raises a
// Lua error here, while CheckResVersion answers false when nothing loads.
constexpr const char* kNoComponentPrompt = R"({"name": "UI_EM_Update", "children": [
    {"name": "Message", "components": [{"type": "Text", "fields": {"text": "{0}"}}]}]})";

// A game module that reaches the gate from Lua; each test runs Lua lines as its Main.
class GateBindingsTest : public ::testing::Test {
 protected:
  GateBindingsTest() {
    // Both sets of bindings are in place before a test body runs, so the Lua lines can name
    // UpdatePackageManager and Log directly, with no require of their own.
    RegisterUpdateGateBindings(runtime_.GetBindings());
    brenvik::runtime::RegisterEngineLogBindings(runtime_.GetBindings());
  }

  // Loads `body` as the Main of a new module and runs it; a Lua error reaches the test.
  void RunLua(const std::string& body) {
    // The module is a chunk that returns a table keyed by type name, and FindType and FindMethod
    // below look up the same two names, so the three spellings must stay in step. The line breaks
    // around the body keep its first and last statements apart from the function header and the
    // closing end.
    const std::string source = "return {[\"HotFix.App\"] = {Main = function()\n" + body + "\nend}}";
    auto& module =
        runtime_.LoadModule(brenvik::runtime::CompileModuleSource(source, "gate.lua"), "gate.lua");
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }

  // Declared before runtime_, so it is built first and destroyed last. The engine and the log
  // therefore still exist while the Lua runtime is taken down.
  GateWorld world_;
  brenvik::runtime::Runtime runtime_;
};

// A Lua callback that logs the flag it gets.
constexpr const char* kLogAnswer = "function(flag) Log.Info('answer ' .. tostring(flag)) end";

TEST_F(GateBindingsTest, PublicSurfaceFromLua) {
  struct Row {
    const char* name;
    std::string lua;
    const char* asset;  // the prompt asset: nullptr the sample one, "" none (does not load)
    std::vector<LogEntry> log;
    // What must be in the scene after the call. The two shown states differ in the late control
    // alone: it is active on the optional prompt and inactive on the forced one.
    enum { kNone, kForced, kOptional } prompt;
  };
  const std::string res_key = "KEY_FORCE_RES_UPDATE_CONFIG";
  // Builds a Lua table constructor with the rules under the resource key. The JSON sits in long
  // brackets, so its double quotes need no escaping inside Lua. For "ignore" the result is
  // {KEY_FORCE_RES_UPDATE_CONFIG = [[{"UpdateData": {"GooglePlay": {"1.0": "ignore"}}}]]}.
  auto res_rules = [&](const std::string& word) {
    return "{" + res_key + " = [[{\"UpdateData\": {\"GooglePlay\": {\"1.0\": \"" + word +
           "\"}}}]]}";
  };
  const std::string check = "UpdatePackageManager.CheckResVersion(";
  // Rows where no answer is due log 'returned' after the call. Since the complete log is compared,
  // a lone 'returned' shows both that the call came back and that the callback did not run. In the
  // last row, 1 << 40 is a valid 64-bit Lua integer, so it passes the kind test and fails on the
  // 32-bit range instead.
  const Row rows[] = {
      {"nothing checked today, no rules yet",
       "Log.Info(tostring(UpdatePackageManager.IsUpdateCheckedToday()))\n"
       "Log.Info(tostring(UpdatePackageManager.UpdatePackageRemoteData()))",
       nullptr,
       {{LogLevel::kInfo, "false"}, {LogLevel::kInfo, "nil"}},
       Row::kNone},
      {"ignore answers false and the rules read back as JSON",
       check + res_rules("ignore") + ", " + kLogAnswer + ")\n" +
           "Log.Info(UpdatePackageManager.UpdatePackageRemoteData())",
       nullptr,
       {{LogLevel::kInfo, "answer false"},
        {LogLevel::kInfo, R"({"UpdateData":{"GooglePlay":{"1.0":"ignore"}}})"}},
       Row::kNone},
      {"choice shows the forced prompt and gives no answer",
       check + res_rules("choice") + ", " + kLogAnswer + ")\nLog.Info('returned')",
       nullptr,
       {{LogLevel::kInfo, "returned"}},
       Row::kForced},
      {"the asset does not load: false",
       check + res_rules("force") + ", " + kLogAnswer + ")",
       "",
       {{LogLevel::kInfo, "answer false"}},
       Row::kNone},
      {"no key, no answer",
       check + "{OTHER = 'x'}, " + kLogAnswer + ")\nLog.Info('returned')",
       nullptr,
       {{LogLevel::kInfo, "returned"}},
       Row::kNone},
      {"nil title data and nil callback",
       check + "nil, nil)\n" + check + res_rules("ignore") + ", nil)\nLog.Info('returned')",
       nullptr,
       {{LogLevel::kInfo, "returned"}},
       Row::kNone},
      {"rules of another shape: the message, then false",
       check + "{" + res_key + " = '{\"UpdateData\": []}'}, " + kLogAnswer + ")",
       nullptr,
       {{LogLevel::kInfo, "update rules: \"UpdateData\" is not an object (got array)"},
        {LogLevel::kInfo, "answer false"}},
       Row::kNone},
      {"ShowUpdateUI Res force answers true at once",
       std::string("UpdatePackageManager.ShowUpdateUI(1, 1, ") + kLogAnswer + ")",
       nullptr,
       {{LogLevel::kInfo, "answer true"}},
       Row::kForced},
      {"ShowUpdateUI App choice waits for the player",
       std::string("UpdatePackageManager.ShowUpdateUI(0, 2, ") + kLogAnswer + ")\n" +
           "Log.Info('returned')",
       nullptr,
       {{LogLevel::kInfo, "returned"}},
       Row::kOptional},
      {"ShowUpdateUI without a prompt component raises a Lua error",
       "local ok, err = pcall(UpdatePackageManager.ShowUpdateUI, 0, 1, nil)\n"
       "Log.Info(tostring(ok) .. ' ' .. err)",
       kNoComponentPrompt,
       {{LogLevel::kInfo,
         "false UpdatePackageManager.ShowUpdateUI: the prompt asset \"UI_EM_Update\" holds no "
         "UI_EM_Update component"}},
       Row::kNone},
      {"arguments of the wrong kind raise a Lua error naming the function",
       "local ok, err = pcall(UpdatePackageManager.ShowUpdateUI, 'App', 1)\n"
       "Log.Info(tostring(ok) .. ' ' .. err)\n"
       "ok, err = pcall(UpdatePackageManager.ShowUpdateUI, 1 << 40, 1)\n"
       "Log.Info(tostring(ok) .. ' ' .. err)\n"
       "ok, err = pcall(UpdatePackageManager.CheckResVersion, 'rules', nil)\n"
       "Log.Info(tostring(ok) .. ' ' .. err)\n"
       "ok, err = pcall(UpdatePackageManager.CheckResVersion, nil, 'callback')\n"
       "Log.Info(tostring(ok) .. ' ' .. err)",
       nullptr,
       {{LogLevel::kInfo,
         "false UpdatePackageManager.ShowUpdateUI: expected an integer, got string"},
        {LogLevel::kInfo,
         "false UpdatePackageManager.ShowUpdateUI: type is out of the 32-bit range"},
        {LogLevel::kInfo,
         "false UpdatePackageManager.CheckResVersion: expected a string map, got string"},
        {LogLevel::kInfo,
         "false UpdatePackageManager.CheckResVersion: expected a callback, got string"}},
       Row::kNone},
  };
  const std::string sample = gate_test::SamplePromptText();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Destroy takes effect when the frame ends, so StepFrame has to follow it. Without that step
    // the prompt of the previous row would still be found below and a kNone row would fail.
    if (UI_EM_Update* prompt = GateWorld::Prompt()) brenvik::engine::Destroy(prompt->gameObject());
    world_.engine.StepFrame(0.1);
    world_.ResetGate();
    // The null test has to come first, because the second condition reads the first character of
    // the asset text. An empty text turns into nullopt, which is how the world is told that no
    // prompt loads.
    world_.prompt_asset = row.asset == nullptr ? std::optional<std::string>(sample)
                          : *row.asset == '\0' ? std::nullopt
                                               : std::optional<std::string>(row.asset);
    // Cleared after the resets and right before the Lua run, so that the comparison below sees the
    // lines of this row and nothing from its preparation.
    world_.log->Clear();

    RunLua(row.lua);

    // Compares levels, texts and order together, so an extra line or an answer given twice fails
    // the row too.
    EXPECT_EQ(world_.log->Entries(), row.log);
    UI_EM_Update* prompt = GateWorld::Prompt();
    switch (row.prompt) {
      case Row::kNone:
        EXPECT_EQ(prompt, nullptr);
        break;
      case Row::kForced:
      case Row::kOptional:
        // A fatal check, because the next line reads through the pointer. A failure here ends the
        // whole test, and the remaining rows do not run.
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->obj_Late->activeSelf(), row.prompt == Row::kOptional);
        break;
    }
  }
}

// The app check and the stored state reached from Lua: the stored copy set from Lua decides an
// offline check (the title data given beside useLocal is not read), and an online check stores
// its rules and leaves the optional prompt waiting.
TEST_F(GateBindingsTest, AppCheckAndStoredStateFromLua) {
  // The two texts use both key forms: "1.0" matches on major and minor, "1.0.0" on the whole
  // version text.
  const std::string forced = R"({"UpdateData": {"GooglePlay": {"1.0": "force"}}})";
  const std::string optional = R"({"UpdateData": {"GooglePlay": {"1.0.0": "choice"}}})";
  // The value 'not read' is not JSON, so reading it would add a parse message to the log and break
  // the comparison. A forced answer is given inside the call, which is why 'answer true' comes
  // before 'type 1', and the day already counts as checked when the call returns.
  RunLua("UpdatePackageManager.SetForceUpdateData('" + forced + "')\n" +
         "Log.Info(UpdatePackageManager.GetForceUpdateData())\n" +
         "UpdatePackageManager.CheckAppVersion({KEY_FORCE_UPDATE_CONFIG = 'not read'}, " +
         kLogAnswer + ", true)\n" +
         "Log.Info('type ' .. UpdatePackageManager.GetUpdateType())\n" +
         "Log.Info(tostring(UpdatePackageManager.IsUpdateCheckedToday()))");
  EXPECT_EQ(world_.log->Texts(), (std::vector<std::string>{forced,
                                                           "[AppUpdate] CheckAppVersion Start",
                                                           "answer true", "type 1", "true"}));
  ASSERT_NE(GateWorld::Prompt(), nullptr);
  EXPECT_FALSE(GateWorld::Prompt()->obj_Late->activeSelf());

  brenvik::engine::Destroy(GateWorld::Prompt()->gameObject());
  world_.engine.StepFrame(0.1);
  world_.ResetGate();
  world_.log->Clear();
  // With the third argument left out the check is an online one, and GetForceUpdateData then
  // returns the text that was just passed in. The choice rules leave the callback waiting, so no
  // 'answer' line is expected.
  RunLua("UpdatePackageManager.CheckAppVersion({KEY_FORCE_UPDATE_CONFIG = '" + optional +
         "'}, " + kLogAnswer + ")\n" +
         "Log.Info(UpdatePackageManager.GetForceUpdateData())\n" +
         "Log.Info('type ' .. UpdatePackageManager.GetUpdateType())\n" +
         "local ok, err = pcall(UpdatePackageManager.CheckAppVersion, nil, nil, 'yes')\n" +
         "Log.Info(tostring(ok) .. ' ' .. err)\n" +
         "ok, err = pcall(UpdatePackageManager.SetForceUpdateData, nil)\n" +
         "Log.Info(tostring(ok) .. ' ' .. err)");
  // The start line appears once although CheckAppVersion is called twice. The second call fails
  // while its arguments are converted, before the check itself begins.
  EXPECT_EQ(world_.log->Texts(),
            (std::vector<std::string>{
                "[AppUpdate] CheckAppVersion Start", optional, "type 2",
                "false UpdatePackageManager.CheckAppVersion: expected a boolean, got string",
                "false UpdatePackageManager.SetForceUpdateData: expected a string, got nil"}));
  ASSERT_NE(GateWorld::Prompt(), nullptr);
  EXPECT_TRUE(GateWorld::Prompt()->obj_Late->activeSelf());
}

TEST_F(GateBindingsTest, DayMarkerWrittenFromLua) {
  // The first read shows that a fresh world holds no marker for today, so the 'true' afterwards
  // can come only from the write between them.
  RunLua(
      "Log.Info(tostring(UpdatePackageManager.IsUpdateCheckedToday()))\n"
      "UpdatePackageManager.SetUpdateCheckedToday()\n"
      "Log.Info(tostring(UpdatePackageManager.IsUpdateCheckedToday()))");
  EXPECT_EQ(world_.log->Texts(), (std::vector<std::string>{"false", "true"}));
}

TEST_F(GateBindingsTest, CheckedTodayAfterTheDayMarkerIsWritten) {
  // Written from C++ and read from Lua, which shows that the binding works on the same stored
  // marker and keeps no state of its own.
  UpdatePackageManager::SetUpdateCheckedToday();
  RunLua("Log.Info(tostring(UpdatePackageManager.IsUpdateCheckedToday()))");
  EXPECT_EQ(world_.log->Texts(), std::vector<std::string>{"true"});
}

TEST_F(GateBindingsTest, LuaCallbackOfTheLaterControlRunsOnce) {
  RunLua(std::string("UpdatePackageManager.ShowUpdateUI(0, 2, ") + kLogAnswer + ")");
  UI_EM_Update* prompt = GateWorld::Prompt();
  ASSERT_NE(prompt, nullptr);
  auto* later = prompt->obj_Late->GetComponent<brenvik::engine::Button>();
  auto* update = prompt->obj_Update->GetComponent<brenvik::engine::Button>();
  // The update control opens the store link and leaves the callback unanswered. The later control
  // answers false and closes the prompt, but the object lives until the frame ends, so the second
  // click still reaches a live button and must not answer again.
  update->Click();
  later->Click();
  later->Click();
  EXPECT_EQ(world_.log->Texts(LogLevel::kInfo).back(), "answer false");
  EXPECT_EQ(GateWorld::OpenedLinks(), std::vector<std::string>{gate_test::kGooglePlayLink});
  int answers = 0;
  // The comparison adds 1 for a match and 0 otherwise, so this counts the 'answer false' lines.
  // The check on the last entry alone would not notice a repeated answer.
  for (const std::string& text : world_.log->Texts()) answers += text == "answer false";
  EXPECT_EQ(answers, 1);
  world_.engine.StepFrame(0.1);
  EXPECT_EQ(GateWorld::Prompt(), nullptr);
}

TEST_F(GateBindingsTest, RaisingLuaCallbackIsLoggedAndCalledOnce) {
  // This call is answered at once, so 'called 1' precedes 'returned'. The callback counts and logs
  // before it raises, so a second call would show up as 'called 2'. The error does not travel back
  // into the calling Lua code, or 'returned' would not be logged.
  RunLua(
      "count = 0\n"
      "UpdatePackageManager.ShowUpdateUI(0, 0, function(flag)\n"
      "  count = count + 1\n"
      "  Log.Info('called ' .. count)\n"
      "  error('boom')\n"
      "end)\n"
      "Log.Info('returned')");
  const auto info = world_.log->Texts(LogLevel::kInfo);
  EXPECT_EQ(info, (std::vector<std::string>{"called 1", "returned"}));
  const auto errors = world_.log->Texts(LogLevel::kError);
  ASSERT_EQ(errors.size(), 1u);
  // Tested by its start and by a search, not as a whole, because Lua's error function puts the
  // chunk name and line in front of the text 'boom'.
  EXPECT_TRUE(errors[0].starts_with("[AppUpdate] answer handler raised: ")) << errors[0];
  EXPECT_NE(errors[0].find("boom"), std::string::npos) << errors[0];
}

}  // namespace
