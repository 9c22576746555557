// Copyright 2026 The Brenvik Authors.
// Update rules in the backend's title data, met by a whole start-up: a forced rule stops the
// start-up at the forced prompt; an optional rule shows the prompt, and "later" hands over.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "e2e/support/startup_world.h"

namespace {

using brenvik::e2e::CountOf;
using brenvik::e2e::Launch;
using brenvik::e2e::StartupWorld;

constexpr const char* kModuleLine = "[info] Kestrel: the game module is running";
constexpr const char* kDialog = "[ui] dialog: ";
constexpr const char* kCheckStart = "[AppUpdate] CheckAppVersion Start";

// Rules giving `word` to the sample app's version (1.0.0) by its major and minor numbers.
std::string Rules(const std::string& word) {
  return R"({"UpdateData": {"AppStore": {"1.0": ")" + word + R"("}, "GooglePlay": {"1.0": ")" +
         word + R"("}, "Amazon": {"1.0": ")" + word + R"("}}})";
}

// The text of the first dialog line in `output`, or "".
std::string DialogLine(const std::string& output) {
  const auto at = output.find(kDialog);
  if (at == std::string::npos) return "";
  return output.substr(at, output.find('\n', at) - at);
}

class UpdateRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<StartupWorld>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    world_->StartContentServer(world_->BuildApp());
    world_->StartEmulator();
    // The first launch evaluates no rules; the rules meet the second.
    const Launch first = world_->RunLaunch("launch1");
    ASSERT_TRUE(first.exit.ok()) << first.exit.Describe() << "\n" << first.output;
    ASSERT_EQ(first.output.find(kCheckStart), std::string::npos) << first.output;
  }
  std::unique_ptr<StartupWorld> world_;
};

TEST_F(UpdateRulesTest, ForcedRuleStopsAtTheForcedPrompt) {
  world_->StartEmulator({{"KEY_FORCE_UPDATE_CONFIG", Rules("force")}});
  auto launch = world_->StartLaunch("forced");
  ASSERT_TRUE(launch.WaitForOutput(kDialog, StartupWorld::kLaunchBound)) << launch.Output();
  const std::string dialog = DialogLine(launch.Output());
  EXPECT_NE(dialog.find("Update"), std::string::npos) << dialog;
  EXPECT_EQ(dialog.find("Later"), std::string::npos) << dialog;
  // The start-up has stopped: the process stays on the prompt, the game module never starts.
  // (Two seconds is far more than a hand-over takes on loopback.)
  EXPECT_FALSE(launch.WaitForOutput(kModuleLine, std::chrono::seconds(2))) << launch.Output();
  EXPECT_TRUE(launch.running());
  launch.Signal(SIGTERM);
  launch.Wait(std::chrono::seconds(10));
  EXPECT_EQ(launch.Output().find("[AAS] 不需要更新"), std::string::npos) << launch.Output();
  EXPECT_EQ(world_->content_server().RequestCount("/Kestrel/catalog_Kestrel.hash"), 0);
}

// The rules a launch received are kept: an offline launch later decides by the stored copy
// and shows the forced prompt again, without a backend.
TEST_F(UpdateRulesTest, OfflineLaunchDecidesByTheStoredRules) {
  world_->StartEmulator({{"KEY_FORCE_UPDATE_CONFIG", Rules("force")}});
  {
    auto online = world_->StartLaunch("forced");
    ASSERT_TRUE(online.WaitForOutput(kDialog, StartupWorld::kLaunchBound)) << online.Output();
    online.Signal(SIGTERM);
    online.Wait(std::chrono::seconds(10));
  }
  world_->StopEmulator();
  auto offline = world_->StartLaunch("offline", {"--offline"});
  ASSERT_TRUE(offline.WaitForOutput(kDialog, StartupWorld::kLaunchBound)) << offline.Output();
  const std::string output = offline.Output();
  EXPECT_NE(output.find("[AAS] Network Not Reachable"), std::string::npos) << output;
  EXPECT_EQ(DialogLine(output).find("Later"), std::string::npos) << output;
  EXPECT_EQ(output.find(kModuleLine), std::string::npos) << output;
  offline.Signal(SIGTERM);
  offline.Wait(std::chrono::seconds(10));
}

TEST_F(UpdateRulesTest, OptionalRuleAnsweredLaterHandsOver) {
  world_->StartEmulator({{"KEY_FORCE_UPDATE_CONFIG", Rules("choice")}});
  const Launch launch = world_->RunLaunch("choice", {"--press", "later"});
  EXPECT_TRUE(launch.exit.ok()) << launch.exit.Describe() << "\n" << launch.output;
  const std::string dialog = DialogLine(launch.output);
  EXPECT_NE(dialog.find("Later"), std::string::npos) << launch.output;
  EXPECT_NE(launch.output.find("[ui] dialog closed"), std::string::npos) << launch.output;
  EXPECT_EQ(CountOf(launch.output, kModuleLine), 1) << launch.output;
  EXPECT_LT(launch.output.find(kDialog), launch.output.find(kModuleLine));
}

}  // namespace
