// Copyright 2026 The Brenvik Authors.
// The start-up's backend road as a whole process: the login and the start-up steps recorded in
// the emulator's database, and a backend that accepts connections but never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "e2e/support/startup_world.h"

namespace {

using brenvik::e2e::ChildProcess;
using brenvik::e2e::CountOf;
using brenvik::e2e::Launch;
using brenvik::e2e::StartupWorld;
using Json = nlohmann::json;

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

  // An admin operation of the emulator; its "data", or a test failure.
  Json Admin(const std::string& operation, const Json& body) {
    httplib::Client admin("127.0.0.1", world_->emulator().port());
    const auto answer = admin.Post(("/_emu/" + operation).c_str(), body.dump(), "application/json");
    if (!answer || answer->status != 200) {
      ADD_FAILURE() << operation << ": " << (answer ? answer->body : std::string("no answer"));
      return Json::object();
    }
    return Json::parse(answer->body)["data"];
  }

  // The emulator holds every player login without an answer (until it stops).
  void HoldLogins() {
    Admin("InjectFault",
          {{"Path", "Client/LoginWithCustomID"}, {"Count", 100}, {"Mode", "NoAnswer"}});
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

// The advertising-identifier re-binding across starts, each a whole process. The routine and
// the title-data mirror store their values without a save of their own; the engine saves them
// when the run ends in order, on Ctrl-C as well, so the start after a re-binding deletes the
// table entry and signs the device in on the plain road (device login, profile, server time).
TEST_F(BackendLoginTest, RebindingFlagAndMirrorReachDiskAndTheNextStartTakesThePlainRoad) {
  constexpr const char* kAdId = "38400000-8cf0-11bd-b23e-10b96e40000d";
  constexpr const char* kOldCustomId = "old-account-custom-identifier-0001";
  constexpr const char* kSystemUserId = "5f0c2a4e-8d3b-4c71-9e26-7a1b3c9d0e4f";  // settings.json
  const std::map<std::string, std::string> with_ad_id = {{"BRENVIK_ADVERTISING_ID", kAdId}};
  world_->StartEmulator({{"mirror_probe", "42"}});
  const std::string old_account =
      Admin("SeedAccount", {{"TitleId", "B7E11"}, {"CustomIds", {kOldCustomId}}})["PlayFabId"];
  Admin("SeedAccount", {{"TitleId", "B7E11"},
                        {"CustomIds", {kSystemUserId}},
                        {"UserData", {{kAdId, kOldCustomId}}}});

  // A first launch saves its own marker at the hand-over; it has no advertising identifier.
  const Launch first = world_->RunLaunch("first");
  ASSERT_TRUE(first.exit.ok()) << first.exit.Describe() << "\n" << first.output;

  // The re-binding launch is stopped with Ctrl-C while it waits for the title data: nothing of
  // the start-up has saved the stored preferences by then.
  Admin("InjectFault", {{"Path", "Client/GetTitleData"}, {"Count", 1}, {"Mode", "NoAnswer"}});
  {
    ChildProcess rebinding = world_->StartLaunch("rebinding", {}, with_ad_id);
    ASSERT_TRUE(
        rebinding.WaitForOutput("[AppUpdate] GetRemoteConfig start", std::chrono::seconds(60)))
        << rebinding.Output();
    rebinding.Signal(SIGINT);
    const auto exit = rebinding.Wait(std::chrono::seconds(30));
    EXPECT_TRUE(exit.exited && exit.exit_code == 130) << exit.Describe();
    EXPECT_EQ(CountOf(rebinding.Output(), "Old Playfab Login completed PlayFabId : " + old_account),
              1)
        << rebinding.Output();
  }
  EXPECT_EQ(world_->StoredInt("adid_account_bind_succ"), 1);

  // The next start deletes the entry and clears the flag; the run's end saves both that and
  // the title-data mirror.
  const auto launch = [&](const std::string& name) {
    ChildProcess process = world_->StartLaunch(name, {}, with_ad_id);
    Launch done{process.Wait(StartupWorld::kLaunchBound), ""};
    done.output = process.Output();
    EXPECT_TRUE(done.exit.ok()) << done.exit.Describe() << "\n" << done.output;
    return done;
  };
  const Launch second = launch("second");
  EXPECT_EQ(CountOf(second.output, std::string("Delete Suc! AdId to DeviceId Data:") + kAdId), 1)
      << second.output;
  EXPECT_EQ(world_->StoredInt("mirror_probe"), 42);
  // The lookup travels beside the deletion; answered first, it still finds the entry and the
  // re-binding runs once more (flag 1 again, deleted at the start after).
  const bool rebound_again = CountOf(second.output, "Old Playfab Login completed") > 0;
  EXPECT_EQ(world_->StoredInt("adid_account_bind_succ"), rebound_again ? 1 : 0);
  const Launch plain = rebound_again ? launch("third") : second;
  EXPECT_EQ(CountOf(plain.output, "Old Playfab Login completed"), 0) << plain.output;
  EXPECT_EQ(CountOf(plain.output, " Playfab No Ad Id"), 1) << plain.output;
  EXPECT_EQ(CountOf(plain.output, "Playfab Login completed PlayFabId : " + old_account), 1)
      << plain.output;
  EXPECT_EQ(CountOf(plain.output, "Playfab Server time: "), 1) << plain.output;
  EXPECT_EQ(world_->StoredInt("adid_account_bind_succ"), 0);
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
      HoldLogins();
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

// BRENVIK_STALL_TIMEOUT_SECONDS is the stall bound of every HTTP client of the run, the
// backend's too: a held login fails after it, before the login's own 5 seconds are up, and the
// start-up goes on by the failed login's road.
TEST_F(BackendLoginTest, LoweredStallBoundEndsAHeldBackendCall) {
  world_->StartEmulator();
  HoldLogins();
  auto child = world_->StartLaunch("held", {}, {{"BRENVIK_STALL_TIMEOUT_SECONDS", "1"}});
  const auto exit = child.Wait(std::chrono::seconds(60));
  const std::string output = child.Output();
  ASSERT_TRUE(exit.ok()) << exit.Describe() << "\n" << output;
  const std::size_t failed =
      output.find("Client/LoginWithCustomID: no answer from the backend (timed_out)");
  EXPECT_NE(failed, std::string::npos) << output;
  EXPECT_EQ(CountOf(output, "Manual Timeout"), 0) << output;
  EXPECT_EQ(CountOf(output, kModuleLine), 1) << output;
  world_->StopEmulator();
}

}  // namespace
