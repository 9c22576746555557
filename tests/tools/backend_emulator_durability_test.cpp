// Copyright 2026 The Brenvik Authors.
// The emulator's database across a killed process and across versions.
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/engine/file_system.h"
#include "tools/backend_emulator/backend_emulator.h"

namespace brenvik::tools {
namespace {

using Json = nlohmann::json;

// Checks that what the emulator has acknowledged is on disk, and that it refuses database files it
// cannot work with. Each test gets a fresh folder, runs an emulator on a database inside it, and
// talks to it over real HTTP with PostJson; RunSql and CountRows open the same database with plain
// SQLite to change or inspect it directly. The first test serves from a second process, since only
// a process that is killed outright shows that no acknowledged write was still waiting in memory.
// The fixture removes the folder afterwards, so no database passes from one test to the next.
std::string MakeTempDir() {
  std::string pattern = ::testing::TempDir() + "backend_durability_XXXXXX";
  // mkdtemp overwrites the six X characters in place, so `pattern` has to be a writable string.
  // The returned pointer points into it and is copied into the result before `pattern` goes.
  const char* dir = mkdtemp(pattern.data());
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  return dir;
}

// Opens a new connection for each call, so nothing is carried over from the killed server to the
// restarted one. Without an HTTP answer the result is null, and a body that is not JSON gives a
// discarded value; reading ["code"] from either const value throws, which ends the test as failed.
Json PostJson(int port, const std::string& path, const Json& body, const std::string& ticket = "") {
  httplib::Client client("127.0.0.1", port);
  httplib::Headers headers;
  if (!ticket.empty()) headers.emplace("X-Authorization", ticket);
  auto result = client.Post(path.c_str(), headers, body.dump(), "application/json");
  if (!result) return Json();
  return Json::parse(result->body, nullptr, false);
}

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override { engine::file::RemoveAll(dir_); }
  std::string dir_;
};

// A child process serves; every write it answered must survive kill -9.
TEST_F(DurabilityTest, AcknowledgedWritesSurviveSigkill) {
  const std::string db = dir_ + "/backend.db";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The pipe has to exist before the fork, so that both processes hold it: the child listens on a
  // port the system picks, and the pipe tells the parent which. The fork also comes before this
  // process makes an emulator, because only the calling thread is copied into a child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    BackendEmulatorOptions options;
    options.db_path = db;
    BackendEmulator emulator(options);
    const auto started = emulator.Start("127.0.0.1", 0);
    const int port = started.status.ok() ? started.port : -1;
    // A failed start still sends -1, then leaves through _exit, so the child neither runs the exit
    // handlers it inherited nor returns into gtest.
    if (write(pipe_fds[1], &port, sizeof(port)) != sizeof(port) || port < 0) _exit(1);
    // pause() returns after a handled signal, hence the loop.
    for (;;) pause();
  }
  // With the parent's copy closed, a child that dies early closes the last write end. poll then
  // wakes at once and read returns 0 bytes, so the size check fails without waiting out the 20
  // seconds.
  close(pipe_fds[1]);
  int port = -1;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 20000), 1) << "the child did not start";
  ASSERT_EQ(read(pipe_fds[0], &port, sizeof(port)), static_cast<ssize_t>(sizeof(port)));
  close(pipe_fds[0]);
  ASSERT_GT(port, 0);

  const Json login =
      PostJson(port, "/B7E11/Client/LoginWithCustomID",
               {{"TitleId", "B7E11"}, {"CustomId", "device"}, {"CreateAccount", true}});
  ASSERT_EQ(login["code"], 200) << login.dump();
  const std::string ticket = login["data"]["SessionTicket"];
  constexpr int kWrites = 40;
  for (int i = 0; i < kWrites; ++i) {
    const Json answer =
        PostJson(port, "/B7E11/Client/UpdateUserData",
                 {{"Data", {{"key" + std::to_string(i), std::to_string(i)}}}}, ticket);
    ASSERT_EQ(answer["code"], 200) << i << ": " << answer.dump();
    // Each call raises the version by one: i = 0 answers 1 and i = 39 answers 40. An answered
    // write that was skipped would show here already.
    ASSERT_EQ(answer["data"]["DataVersion"], i + 1);
  }
  // SIGKILL cannot be caught, so no destructor and no orderly close of the database runs in the
  // child. The wait below makes sure the process is gone before its database is opened again, and
  // WIFSIGNALED that it had not simply exited earlier.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  BackendEmulatorOptions options;
  options.db_path = db;
  BackendEmulator restarted(options);
  const auto started = restarted.Start("127.0.0.1", 0);
  ASSERT_TRUE(started.status.ok()) << started.status.message();
  // The old ticket is still good: sessions are stored too.
  const Json data = PostJson(started.port, "/B7E11/Client/GetUserData", Json::object(), ticket);
  ASSERT_EQ(data["code"], 200) << data.dump();
  ASSERT_EQ(data["data"]["Data"].size(), static_cast<std::size_t>(kWrites));
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(data["data"]["Data"]["key" + std::to_string(i)]["Value"], std::to_string(i));
  }
  EXPECT_EQ(data["data"]["DataVersion"], kWrites);
}

// Changes the file behind the emulator's back. sqlite3_open creates a missing file, which is how
// foreign.db comes to exist. A failed ASSERT leaves only this function, not the calling test.
void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(DurabilityTest, RefusesDatabasesThatAreNotItsOwn) {
  BackendEmulatorOptions options;
  options.db_path = dir_ + "/newer.db";
  {
    // The block ends this emulator before its file is altered and opened by another.
    BackendEmulator first(options);
    ASSERT_TRUE(first.Start().status.ok());
  }
  RunSql(options.db_path, "PRAGMA user_version = 99");
  const auto newer = BackendEmulator(options).Start();
  EXPECT_TRUE(newer.status.IsDatabaseError());
  // Other faults give a database error too; the text shows that the version number was the reason.
  EXPECT_NE(newer.status.message().find("newer"), std::string::npos) << newer.status.message();

  options.db_path = dir_ + "/foreign.db";
  RunSql(options.db_path, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')");
  const auto foreign = BackendEmulator(options).Start();
  EXPECT_TRUE(foreign.status.IsDatabaseError()) << foreign.status.message();

  // SQLite creates a missing file but not a missing folder, so this open has to fail.
  options.db_path = dir_ + "/missing-folder/backend.db";
  EXPECT_TRUE(BackendEmulator(options).Start().status.IsDatabaseError());
}

// Stays at -1 when the file does not open or the statement fails, so a broken query cannot pass
// for a count of 0. The callback reads the first column as text, which count(*) always fills.
int CountRows(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql,
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          return 0;
        },
        &count, nullptr);
  }
  sqlite3_close(db);
  return count;
}

// Only hashes of the secrets are stored, and expired sessions are dropped at the next login.
TEST_F(DurabilityTest, SessionsTableHoldsHashesAndForgetsExpiredSessions) {
  // Declared before the emulator, whose clock holds a reference to it, and therefore destroyed
  // after it.
  std::atomic<std::chrono::system_clock::time_point> now{std::chrono::system_clock::now()};
  BackendEmulatorOptions options;
  options.db_path = dir_ + "/backend.db";
  options.clock = [&now] { return now.load(); };
  BackendEmulator emulator(options);
  const auto started = emulator.Start();
  ASSERT_TRUE(started.status.ok());
  const Json body = {{"TitleId", "B7E11"}, {"CustomId", "device"}, {"CreateAccount", true}};
  const Json first = PostJson(started.port, "/B7E11/Client/LoginWithCustomID", body);
  ASSERT_EQ(first["code"], 200);
  const std::string ticket = first["data"]["SessionTicket"];
  const std::string token = first["data"]["EntityToken"]["EntityToken"];
  // One login stores two secrets, the session ticket and the entity token, each in a row of its
  // own.
  EXPECT_EQ(CountRows(options.db_path, "SELECT count(*) FROM sessions"), 2);
  for (const std::string& secret : {ticket, token}) {
    const std::string sql = "SELECT count(*) FROM sessions WHERE secret_hash = '" + secret + "'";
    EXPECT_EQ(CountRows(options.db_path, sql.c_str()), 0);
  }
  EXPECT_EQ(
      CountRows(options.db_path, "SELECT count(*) FROM sessions WHERE length(secret_hash) = 64"),
      2);

  // 25 hours is past the one-day life of both secrets. The second login drops the two old rows and
  // adds two, so the count is 2 again and not 4.
  now.store(now.load() + std::chrono::hours(25));
  ASSERT_EQ(PostJson(started.port, "/B7E11/Client/LoginWithCustomID", body)["code"], 200);
  EXPECT_EQ(CountRows(options.db_path, "SELECT count(*) FROM sessions"), 2);
  EXPECT_EQ(PostJson(started.port, "/B7E11/Client/GetTime", Json::object(), ticket)["errorCode"],
            1074);
}

}  // namespace
}  // namespace brenvik::tools
