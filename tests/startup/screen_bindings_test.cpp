// Copyright 2026 The Brenvik Authors.
#include "startup/screen_bindings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/game_object.h"
#include "platform/engine/ui.h"
#include "platform/engine/view.h"
#include "platform/runtime/compiler.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"

namespace {

// Checks the script function Screen.Show against a live engine and runtime: a test runs a line of
// Lua, then compares the labels that the UI capture reports. SetUp registers the bindings before a
// module is loaded, and Run wraps the line in a module, loads it and invokes its Main. Engine and
// runtime belong to the fixture, so what one Run shows is still there for the next Run in the same
// test.
class ScreenBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override { brenvik::startup::RegisterScreenBindings(runtime_.GetBindings()); }

  // Runs `body` as the Main of a fresh module.
  void Run(const std::string& body) {
    // The newline before `end` keeps a trailing `--` comment in the body from swallowing it.
    const std::string source =
        "local M = {}\nfunction M.Main()\n" + body + "\nend\nreturn { ['HotFix.App'] = M }\n";
    auto& module = runtime_.LoadModule(brenvik::runtime::CompileModuleSource(source, "s.lua"));
    module.FindType("HotFix.App")->FindMethod("Main")->Invoke();
  }

  brenvik::engine::Engine engine_;
  brenvik::runtime::Runtime runtime_;
};

TEST_F(ScreenBindingsTest, ShowPutsOneLineUnderTheFirstCanvasAndReplacesIt) {
  auto* canvas = brenvik::engine::GameObject::Create("Canvas");
  canvas->AddComponent<brenvik::engine::Canvas>();
  Run("Screen.Show('first')");
  Run("Screen.Show('second line')");
  const auto ui = brenvik::engine::CaptureUi(engine_);
  // Comparing the whole list also catches a leftover label from the first call.
  EXPECT_EQ(ui.labels, std::vector<std::string>{"second line"});
  auto* label = canvas->GetComponentInChildren<brenvik::engine::Text>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->gameObject()->name(), "ScreenText");
}

TEST_F(ScreenBindingsTest, ShowMakesTheLabelAgainOnceItWasDestroyed) {
  Run("Screen.Show('one')");
  auto* label = engine_.FindFirstObjectByType<brenvik::engine::Text>();
  ASSERT_NE(label, nullptr);
  brenvik::engine::Destroy(label->gameObject());
  engine_.StepFrame(0.016);
  Run("Screen.Show('two')");
  EXPECT_EQ(brenvik::engine::CaptureUi(engine_).labels, std::vector<std::string>{"two"});
}

TEST_F(ScreenBindingsTest, ShowRefusesWhatIsNotAString) {
  try {
    Run("Screen.Show(42)");
    // FAIL returns from the test, so the label check at the end runs only after the expected
    // error.
    FAIL() << "expected a ScriptError";
  } catch (const brenvik::runtime::ScriptError& e) {
    EXPECT_NE(e.LuaMessage().find("Screen.Show: expected a string, got integer"), std::string::npos)
        << e.LuaMessage();
  }
  EXPECT_TRUE(brenvik::engine::CaptureUi(engine_).labels.empty());
}

}  // namespace
