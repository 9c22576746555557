// Copyright 2026 The Brenvik Authors.
// The start-up's backend road as a whole process: the login and the start-up steps recorded in
// the emulator's database, and a backend that accepts connections but never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "e2e/support/startup_world.h"

namespace {

using brenvik::e2e::CountOf;
using brenvik::e2e::Launch;
using brenvik::e2e::StartupWorld;

constexpr const char* kModuleLine = "[info] Kestrel: the game module is running";

// A loopback port that accepts connections (the kernel completes them up to the backlog) and
// never reads or answers: a backend that hangs.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1:0";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class BackendLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_ = std::make_unique<StartupWorld>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    world_->StartContentServer(world_->BuildApp());
  }
  std::unique_ptr<StartupWorld> world_;
};

// Every start-up step of an online launch is recorded once while the player is logged in.
// Each step is its own request and several can be in flight at once, so the database holds
// them in the order they arrived, which need not be the order they were sent.
TEST_F(BackendLoginTest, StepsAreRecordedInTheEmulatorsDatabase) {
  const auto sorted = [](std::vector<std::string> steps) {
    std::sort(steps.begin(), steps.end());
    return steps;
  };
  world_->StartEmulator();
  const Launch first = world_->RunLaunch("launch1");
  ASSERT_TRUE(first.exit.ok()) << first.exit.Describe() << "\n" << first.output;
  EXPECT_EQ(first.output.find("Manual Timeout"), std::string::npos) << first.output;
  const std::vector<std::string> expected =
      sorted({"LoginPlayfab", "DeCompress", "ClearCache", "InitAddressables", "LoadGameDll"});
  EXPECT_EQ(sorted(world_->RecordedSteps()), expected);

  // A second launch logs into the same account and records its own steps after the first's.
  const Launch second = world_->RunLaunch("launch2");
  ASSERT_TRUE(second.exit.ok()) << second.exit.Describe() << "\n" << second.output;
  const auto steps = world_->RecordedSteps();
  ASSERT_EQ(steps.size(), 2 * expected.size());
  EXPECT_EQ(sorted({steps.begin() + expected.size(), steps.end()}), expected);
}

// The login's 5 seconds are the only time-out of the start-up: a backend that never answers
// gives "Manual Timeout" once, and the start-up still hands over. Two such backends: a port
// that accepts connections and never reads, and the emulator holding every login request.
TEST_F(BackendLoginTest, NeverAnsweringBackendTimesOutAndHandsOver) {
  for (const bool emulator_holds : {false, true}) {
    SCOPED_TRACE(emulator_holds ? "the emulator holds the logins" : "a port that never reads");
    std::filesystem::remove_all(world_->data_dir());
    SilentListener silent;
    if (emulator_holds) {
      world_->StartEmulator();
      world_->SetBackendUrl("");
      httplib::Client admin("127.0.0.1", world_->emulator().port());
      const auto injected = admin.Post(
          "/_emu/InjectFault",
          R"({"Path": "Client/LoginWithCustomID", "Count": 100, "Mode": "NoAnswer"})",
          "application/json");
      ASSERT_TRUE(injected && injected->status == 200)
          << (injected ? injected->body : std::string("no answer"));
    } else {
      world_->SetBackendUrl("http://127.0.0.1:" + std::to_string(silent.port()) + "/{titleId}");
    }
    const Launch launch = world_->RunLaunch(emulator_holds ? "held" : "silent");
    EXPECT_TRUE(launch.exit.ok()) << launch.exit.Describe() << "\n" << launch.output;
    EXPECT_EQ(CountOf(launch.output, "Manual Timeout"), 1) << launch.output;
    EXPECT_EQ(CountOf(launch.output, kModuleLine), 1) << launch.output;
    EXPECT_LT(launch.output.find("Manual Timeout"), launch.output.find(kModuleLine));
    if (emulator_holds) {
      EXPECT_TRUE(world_->RecordedSteps().empty());
      world_->StopEmulator();  // lets the held requests go
    }
  }
}

}  // namespace
