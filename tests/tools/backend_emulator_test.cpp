// Copyright 2026 The Brenvik Authors.
#include "tools/backend_emulator/backend_emulator.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/backend_client/wire_names.h"
#include "platform/engine/file_system.h"
#include "platform/engine/log.h"
#include "support/raw_http_connection.h"

namespace brenvik::tools {
namespace {

using Json = nlohmann::json;
using backend_client::wire::ErrorCode;
namespace wire = backend_client::wire;

// Runs a real BackendEmulator on a loopback port, with its database in a fresh folder, and talks
// to it over HTTP. Tests first adjust options_; the first request then starts the server, so
// options set later come too late. Post, Call, EntityCall, LoginAnswer and Admin all go through
// Raw, which turns the reply into an Answer, and Login condenses one into a Session for later
// calls. Time comes from now_, which the tests move by hand, so dates and expiry can be checked
// exactly. Where framing or half-sent requests matter, the tests use RawConnection instead.
constexpr const char* kTitle = "B7E11";
// Unless a test configures it otherwise, this title shares its publisher with kTitle. One custom
// id therefore reaches the same account on both, but with another entity, other tickets and other
// player data.
constexpr const char* kOtherTitle = "B7E12";

// Error codes travel as plain numbers in "errorCode", and a scoped enum does not compare with an
// int, so expected codes pass through here.
int Code(ErrorCode code) { return static_cast<int>(code); }

// One reply as the tests read it. `body` is the whole envelope, or a JSON text holding the raw
// bytes when the reply was not JSON, or null when there was no reply.
struct Answer {
  int status = 0;  // 0: no answer at all
  Json body;
  // Gives a reference into `body`, or to a shared null when there is no "data", as in a refusal.
  // The reference lives as long as the Answer, so a test that keeps it must keep the Answer in a
  // variable too. Indexing the shared null by a name throws, so check the status before reading
  // fields.
  const Json& data() const {
    static const Json kNone;
    const auto it = body.find("data");
    return it == body.end() ? kNone : *it;
  }
  // A success envelope has no "errorCode" and reads as 0. The body must be an object: value()
  // throws on a null or text body, so a call that may get no answer is checked by `status`
  // instead.
  int error_code() const { return body.value("errorCode", 0); }
};

// What later calls need from a login. The ticket goes out as X-Authorization and the entity token
// as X-EntityToken; the entity is kept whole for use in request bodies. Some tests fill it by
// position, so the order of the fields matters.
struct Session {
  std::string playfab_id;
  std::string ticket;
  std::string entity_token;
  Json entity;
};

// mkdtemp replaces the X's in place, so the pattern must be a writable string of our own. The
// pointer it returns points into that string; the return copies the text before the string goes.
std::string MakeTempDir() {
  std::string pattern = ::testing::TempDir() + "backend_emulator_XXXXXX";
  const char* dir = mkdtemp(pattern.data());
  if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
  return dir;
}

// The shared fixture: a private folder, options, a hand-moved clock and one emulator that starts
// on demand.
class BackendEmulatorTest : public ::testing::Test {
 protected:
  // Prepares the options but starts nothing, so that a test can still set title data, limits or
  // the admin switch. The admin surface is on here because Admin() and the "/_emu/" calls depend
  // on it.
  void SetUp() override {
    dir_ = MakeTempDir();
    options_.db_path = dir_ + "/backend.db";
    options_.admin = true;
    // A steady clock of our own, so that times in answers are known.
    options_.clock = [this] { return now_.load(); };
  }
  // The emulator goes first: it works on the database file in dir_, and its clock callback reads
  // now_ through this fixture. Removing the folder or the fixture's members under a running server
  // would pull both away from it.
  void TearDown() override {
    emulator_.reset();
    engine::file::RemoveAll(dir_);
  }

  // Port 0 lets the system choose a free port, so that tests can run side by side; the port it
  // chose comes back in the result and every helper reads it from port_. A fatal failure here
  // leaves only this function, not the test that called it.
  void Start() {
    emulator_ = std::make_unique<BackendEmulator>(options_);
    const auto started = emulator_->Start("127.0.0.1", 0);
    ASSERT_TRUE(started.status.ok()) << started.status.message();
    port_ = started.port;
  }
  // Looks only at whether an emulator object exists, not whether it runs. After emulator_->Stop()
  // a test must start it again itself and store the new port.
  void EnsureStarted() {
    if (!emulator_) Start();
  }

  // The one way out for the helpers. A new client, and so a new connection, is made for each call,
  // which keeps calls independent of one another. Any method other than "PUT" and "GET" is sent as
  // a POST, and for GET the body and content type are ignored.
  Answer Raw(const std::string& method, const std::string& path, const std::string& body,
             const std::string& content_type, httplib::Headers headers = {}) {
    EnsureStarted();
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(10));
    httplib::Result result =
        method == "PUT"   ? client.Put(path.c_str(), headers, body, content_type.c_str())
        : method == "GET" ? client.Get(path.c_str(), headers)
                          : client.Post(path.c_str(), headers, body, content_type.c_str());
    Answer answer;
    // No reply at all, such as a closed connection or a timeout, leaves status 0 and a null body
    // instead of failing here; the fault tests rely on it.
    if (!result) return answer;
    answer.status = result->status;
    answer.body = Json::parse(result->body, nullptr, /*allow_exceptions=*/false);
    // A discarded value would print as nothing useful. Storing the reply as JSON text keeps it
    // readable in failure messages, while data() still gives null for it.
    if (answer.body.is_discarded()) answer.body = result->body;
    return answer;
  }

  // dump() throws on text that is not valid UTF-8, so tests that send broken bytes or broken JSON
  // must call Raw with a ready string.
  Answer Post(const std::string& path, const Json& body, httplib::Headers headers = {}) {
    return Raw("POST", path, body.dump(), "application/json", std::move(headers));
  }

  // A Client call with a session ticket (or none).
  Answer Call(const std::string& operation, const Json& body, const Session* session,
              const std::string& title = kTitle) {
    // A null session sends no header at all, which is how the tests make an unauthenticated call.
    // The title is a separate argument and is not tied to the session. "Client/GetTime" becomes
    // "/B7E11/Client/GetTime".
    httplib::Headers headers;
    if (session != nullptr) headers.emplace("X-Authorization", session->ticket);
    return Post("/" + title + "/" + operation, body, headers);
  }
  // An Object or File call with an entity token.
  Answer EntityCall(const std::string& operation, const Json& body, const Session& session,
                    const std::string& title = kTitle) {
    return Post("/" + title + "/" + operation, body, {{"X-EntityToken", session.entity_token}});
  }

  // Puts the same title in the path and in the body, since the server refuses a login whose two
  // titles differ. With `create` false an unknown id is refused, which tests use to ask whether an
  // account exists without making one.
  Answer LoginAnswer(const std::string& custom_id, bool create = true,
                     const std::string& title = kTitle) {
    return Post("/" + title + "/Client/LoginWithCustomID",
                {{"TitleId", title}, {"CustomId", custom_id}, {"CreateAccount", create}});
  }
  // Allows creation, so it returns the existing account when the id is known and a new one
  // otherwise. It returns a value, where a fatal assertion cannot be used; a failed login is
  // therefore recorded and an empty Session returned, and the fields are read only after status
  // 200.
  Session Login(const std::string& custom_id, const std::string& title = kTitle) {
    const Answer answer = LoginAnswer(custom_id, true, title);
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    Session session;
    if (answer.status != 200) return session;
    session.playfab_id = answer.data()["PlayFabId"];
    session.ticket = answer.data()["SessionTicket"];
    session.entity_token = answer.data()["EntityToken"]["EntityToken"];
    session.entity = answer.data()["EntityToken"]["Entity"];
    return session;
  }

  // Expects success and returns a copy of the data, which outlives the local Answer. Tests of
  // refused admin calls use Post on the "/_emu/" path instead, because a 400 counts as a failure
  // here.
  Json Admin(const std::string& operation, const Json& body) {
    const Answer answer = Post("/_emu/" + operation, body);
    EXPECT_EQ(answer.status, 200) << operation << ": " << answer.body.dump();
    return answer.data();
  }

  // Moves the emulator's real clock; its worker threads read it, hence the atomic.
  void Advance(std::chrono::system_clock::duration by) { now_.store(now_.load() + by); }

  std::string dir_;
  BackendEmulatorOptions options_;
  std::atomic<std::chrono::system_clock::time_point> now_{
      std::chrono::system_clock::from_time_t(1714557600)};  // 2024-05-01T10:00:00Z
  std::unique_ptr<BackendEmulator> emulator_;
  // The port of the last start. A test that restarts the emulator must store the new port here, or
  // the helpers go on calling the old one.
  int port_ = 0;
};

// ---- Login and custom ids ------------------------------------------------------------------

TEST_F(BackendEmulatorTest, LoginCreatesAccountOnceAndIssuesFreshSecrets) {
  // The clock stands still during this test, so exact times can be expected. The answer must stay
  // in a variable because `data` refers into it until the end of the test.
  const Answer first = LoginAnswer("device-1");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["code"], 200);
  EXPECT_EQ(first.body["status"], "OK");
  const Json& data = first.data();
  EXPECT_TRUE(data["NewlyCreated"].get<bool>());
  EXPECT_THAT(data["PlayFabId"].get<std::string>(), ::testing::MatchesRegex("[0-9A-F]{16}"));
  EXPECT_THAT(data["SessionTicket"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(data["EntityToken"]["Entity"]["Type"], "title_player_account");
  // One day after the fixed time of 2024-05-01T10:00:00Z.
  EXPECT_EQ(data["EntityToken"]["TokenExpiration"], "2024-05-02T10:00:00Z");
  // A first login has no earlier login to report; the second one below does.
  EXPECT_FALSE(data.contains("LastLoginTime"));

  // Creation is off, so success shows that the account was found. The account and its entity must
  // be the same as before, while the ticket must be new.
  const Answer second = LoginAnswer("device-1", /*create=*/false);
  ASSERT_EQ(second.status, 200);
  EXPECT_FALSE(second.data()["NewlyCreated"].get<bool>());
  EXPECT_EQ(second.data()["PlayFabId"], data["PlayFabId"]);
  EXPECT_EQ(second.data()["EntityToken"]["Entity"], data["EntityToken"]["Entity"]);
  EXPECT_NE(second.data()["SessionTicket"], data["SessionTicket"]);
  EXPECT_EQ(second.data()["LastLoginTime"], "2024-05-01T10:00:00Z");

  // Earlier secrets stay valid.
  Session old{data["PlayFabId"], data["SessionTicket"], data["EntityToken"]["EntityToken"], {}};
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &old).status, 200);
}

// Each case changes one thing in an otherwise usable login, and the refusal must agree in status,
// number, name and status text.
TEST_F(BackendEmulatorTest, LoginRefusals) {
  struct Case {
    const char* name;
    Json body;
    ErrorCode code;
  };
  // The path names kTitle throughout, so the case with kOtherTitle in the body is a mismatch even
  // though that title exists. An absent creation flag counts as false. A custom id of 101
  // characters is already too long.
  const std::vector<Case> cases = {
      {"unknown id without creation",
       {{"TitleId", kTitle}, {"CustomId", "nobody"}, {"CreateAccount", false}},
       ErrorCode::kAccountNotFound},
      {"creation flag absent",
       {{"TitleId", kTitle}, {"CustomId", "nobody"}},
       ErrorCode::kAccountNotFound},
      {"title of another address",
       {{"TitleId", kOtherTitle}, {"CustomId", "x"}, {"CreateAccount", true}},
       ErrorCode::kInvalidTitleId},
      {"no title", {{"CustomId", "x"}, {"CreateAccount", true}}, ErrorCode::kInvalidParams},
      {"empty custom id",
       {{"TitleId", kTitle}, {"CustomId", ""}, {"CreateAccount", true}},
       ErrorCode::kInvalidParams},
      {"custom id not text",
       {{"TitleId", kTitle}, {"CustomId", 12}, {"CreateAccount", true}},
       ErrorCode::kInvalidParams},
      {"flag not boolean",
       {{"TitleId", kTitle}, {"CustomId", "x"}, {"CreateAccount", "yes"}},
       ErrorCode::kInvalidParams},
      {"custom id too long",
       {{"TitleId", kTitle}, {"CustomId", std::string(101, 'a')}, {"CreateAccount", true}},
       ErrorCode::kInvalidParams},
  };
  for (const auto& c : cases) {
    const Answer answer = Post(std::string("/") + kTitle + "/Client/LoginWithCustomID", c.body);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.error_code(), Code(c.code)) << c.name << ": " << answer.body.dump();
    EXPECT_EQ(answer.body["error"], wire::ErrorName(c.code)) << c.name;
    EXPECT_EQ(answer.body["status"], "BadRequest") << c.name;
  }
  // Nothing was created by the refused logins.
  EXPECT_EQ(LoginAnswer("nobody", false).error_code(), Code(ErrorCode::kAccountNotFound));
  // Three of the refused cases carry the id "x", two of them with a valid request to create it. A
  // login without creation finds it only if one of them left an account behind.
  EXPECT_EQ(LoginAnswer("x", false).error_code(), Code(ErrorCode::kAccountNotFound));
}

// Two accounts each hold one id. The test tries to take the second id for the first account
// without force, then with it, and after each step logs in by custom id to see which account the
// id now reaches.
TEST_F(BackendEmulatorTest, LinkWithForceMovesTheIdAndLaterLoginsReachTheCaller) {
  const Session old_account = Login("old-device");
  const Session device = Login("new-device");
  ASSERT_NE(old_account.playfab_id, device.playfab_id);

  // Held by another account, no force.
  Answer refused = Call("Client/LinkCustomID", {{"CustomId", "new-device"}}, &old_account);
  EXPECT_EQ(refused.error_code(), Code(ErrorCode::kLinkedIdentifierAlreadyClaimed));
  refused =
      Call("Client/LinkCustomID", {{"CustomId", "new-device"}, {"ForceLink", false}}, &old_account);
  EXPECT_EQ(refused.error_code(), Code(ErrorCode::kLinkedIdentifierAlreadyClaimed));
  // A refused link must not move the id: it still leads to the account that made it.
  EXPECT_EQ(LoginAnswer("new-device").data()["PlayFabId"], device.playfab_id);

  const Answer linked =
      Call("Client/LinkCustomID", {{"CustomId", "new-device"}, {"ForceLink", true}}, &old_account);
  ASSERT_EQ(linked.status, 200) << linked.body.dump();
  EXPECT_EQ(linked.data(), Json::object());
  // Creation is off on purpose. Had the forced link merely dropped the id from its old owner, this
  // login would be refused rather than hide the loss behind a new account.
  EXPECT_EQ(LoginAnswer("new-device", false).data()["PlayFabId"], old_account.playfab_id);
  // The account keeps its first id as well.
  EXPECT_EQ(LoginAnswer("old-device", false).data()["PlayFabId"], old_account.playfab_id);

  // Linking an id the caller already holds, and a free one, both succeed.
  EXPECT_EQ(Call("Client/LinkCustomID", {{"CustomId", "new-device"}}, &old_account).status, 200);
  EXPECT_EQ(Call("Client/LinkCustomID", {{"CustomId", "third"}}, &old_account).status, 200);
  EXPECT_EQ(LoginAnswer("third", false).data()["PlayFabId"], old_account.playfab_id);
  EXPECT_EQ(Call("Client/LinkCustomID", {{"CustomId", ""}}, &old_account).error_code(),
            Code(ErrorCode::kInvalidParams));
}

// ---- Player data -------------------------------------------------------------------------

TEST_F(BackendEmulatorTest, UpdateUserDataAppliesWritesNullsAndRemovalsTogether) {
  const Session player = Login("device-1");
  Answer answer =
      Call("Client/UpdateUserData", {{"Data", {{"a", "1"}, {"b", "2"}, {"c", "3"}}}}, &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // The version counts the calls that wrote, not the keys: three keys in one call take it from 0
  // to 1.
  EXPECT_EQ(answer.data()["DataVersion"], 1);

  // The null must delete its key; untouched keys stay.
  answer =
      Call("Client/UpdateUserData",
           {{"Data", {{"a", "10"}, {"b", nullptr}, {"d", "4"}}}, {"KeysToRemove", {"c"}}}, &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data()["DataVersion"], 2);  // raised once for the whole call

  answer = Call("Client/GetUserData", {{"PlayFabId", player.playfab_id}}, &player);
  ASSERT_EQ(answer.status, 200);
  const Json& data = answer.data()["Data"];
  // From {a, b, c} the second call overwrites a, deletes b by its null, deletes c by KeysToRemove
  // and adds d. That leaves a and d, two entries.
  EXPECT_EQ(data.size(), 2u) << data.dump();
  EXPECT_EQ(data["a"]["Value"], "10");
  // Neither write named a permission, and an entry is private unless told otherwise.
  EXPECT_EQ(data["a"]["Permission"], "Private");
  EXPECT_EQ(data["a"]["LastUpdated"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(data["d"]["Value"], "4");
  EXPECT_EQ(answer.data()["DataVersion"], 2);

  // Without PlayFabId the caller's own data is read.
  EXPECT_EQ(Call("Client/GetUserData", Json::object(), &player).data()["Data"], data);
}

// Checks that a refused update is refused as a whole. Several cases put a valid key "good" beside
// the bad part, so an update that wrote as it went would leave "good" behind.
TEST_F(BackendEmulatorTest, UpdateUserDataRefusesBadKeysWithoutWritingAnything) {
  const Session player = Login("device-1");
  struct Case {
    const char* name;
    Json body;
    const char* field;
  };
  const std::vector<Case> cases = {
      {"leading !", {{"Data", {{"good", "x"}, {"!bad", "y"}}}}, "Data"},
      {"blank key", {{"Data", {{"good", "x"}, {"   ", "y"}}}}, "Data"},
      {"empty key", {{"Data", {{"", "y"}}}}, "Data"},
      {"removal with !", {{"Data", {{"good", "x"}}}, {"KeysToRemove", {"!x"}}}, "KeysToRemove"},
      {"value not text", {{"Data", {{"good", 5}}}}, "Data"},
      {"data not object", {{"Data", "good"}}, "Data"},
      {"removals not list", {{"KeysToRemove", "good"}}, "KeysToRemove"},
      {"bad permission", {{"Data", {{"good", "x"}}}, {"Permission", "Friends"}}, "Permission"},
      {"key too long", {{"Data", {{std::string(101, 'k'), "x"}}}}, "Data"},
  };
  for (const auto& c : cases) {
    const Answer answer = Call("Client/UpdateUserData", c.body, &player);
    EXPECT_EQ(answer.error_code(), Code(ErrorCode::kInvalidParams)) << c.name;
    // The details must name the field at fault: "!x" in the removal list is reported under
    // KeysToRemove, although the Data of that same call is valid.
    EXPECT_TRUE(answer.body["errorDetails"].contains(c.field))
        << c.name << ": " << answer.body.dump();
  }
  const Answer read = Call("Client/GetUserData", Json::object(), &player);
  EXPECT_EQ(read.data()["Data"], Json::object());
  // Version 0 means that no update was ever applied, so none of the refused calls raised the count
  // either.
  EXPECT_EQ(read.data()["DataVersion"], 0);

  // Keys are trimmed before they are stored.
  ASSERT_EQ(Call("Client/UpdateUserData", {{"Data", {{"  padded ", "v"}}}}, &player).status, 200);
  EXPECT_TRUE(
      Call("Client/GetUserData", Json::object(), &player).data()["Data"].contains("padded"));
}

// The permission belongs to the keys written in the same call, so the owner writes in two calls:
// "secret" with the default, then "shown" and "also" as public. Two writes also bring the data
// version to 2, which the checks further down depend on.
TEST_F(BackendEmulatorTest, GetUserDataFiltersKeysAndShowsOthersOnlyPublicEntries) {
  const Session owner = Login("owner");
  const Session other = Login("other");
  ASSERT_EQ(Call("Client/UpdateUserData", {{"Data", {{"secret", "s"}}}}, &owner).status, 200);
  ASSERT_EQ(Call("Client/UpdateUserData",
                 {{"Data", {{"shown", "p"}, {"also", "q"}}}, {"Permission", "Public"}}, &owner)
                .status,
            200);

  Answer answer = Call("Client/GetUserData", {{"PlayFabId", owner.playfab_id}}, &other);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.data()["Data"].size(), 2u);
  EXPECT_FALSE(answer.data()["Data"].contains("secret"));
  EXPECT_EQ(answer.data()["Data"]["shown"]["Permission"], "Public");

  answer =
      Call("Client/GetUserData",
           {{"PlayFabId", owner.playfab_id}, {"Keys", {"secret", "shown", "missing"}}}, &other);
  // Of the three keys asked for, one is hidden and one does not exist. Both are left out in the
  // same silent way, so the caller cannot tell a private key from an absent one.
  EXPECT_EQ(answer.data()["Data"].size(), 1u) << answer.body.dump();
  EXPECT_TRUE(answer.data()["Data"].contains("shown"));

  answer = Call("Client/GetUserData", {{"Keys", {"secret", "missing"}}}, &owner);
  EXPECT_EQ(answer.data()["Data"].size(), 1u);
  EXPECT_EQ(answer.data()["Data"]["secret"]["Value"], "s");

  // Nothing new since the version the caller holds: no data in the answer.
  answer = Call("Client/GetUserData", {{"IfChangedFromDataVersion", 2}}, &owner);
  // The caller already holds version 2, the current one, so the answer repeats the version and
  // leaves "Data" out entirely. With version 1 in the next call the entries are sent again.
  EXPECT_EQ(answer.data()["DataVersion"], 2);
  EXPECT_FALSE(answer.data().contains("Data"));
  EXPECT_TRUE(Call("Client/GetUserData", {{"IfChangedFromDataVersion", 1}}, &owner)
                  .data()
                  .contains("Data"));

  // Well-formed but held by nobody, so this is an unknown account and not a bad parameter.
  EXPECT_EQ(Call("Client/GetUserData", {{"PlayFabId", "0000000000000000"}}, &owner).error_code(),
            Code(ErrorCode::kAccountNotFound));
  EXPECT_EQ(Call("Client/GetUserData", {{"Keys", "secret"}}, &owner).error_code(),
            Code(ErrorCode::kInvalidParams));
}

// The same custom id logs in on two titles of one publisher and on a third title of another. The
// third must be configured before its login, because the publisher decides which account a custom
// id reaches.
TEST_F(BackendEmulatorTest, PublisherDataIsSharedByTheTitlesOfOnePublisher) {
  Admin("ConfigureTitle", {{"TitleId", "C0FFEE"}, {"PublisherId", "other-publisher"}});
  const Session on_first = Login("device-1", kTitle);
  const Session on_second = Login("device-1", kOtherTitle);
  const Session elsewhere = Login("device-1", "C0FFEE");
  // One publisher: one account across its titles, one entity per title.
  EXPECT_EQ(on_first.playfab_id, on_second.playfab_id);
  // The account is shared but the title player entity is not, so objects and files stay apart per
  // title.
  EXPECT_NE(on_first.entity, on_second.entity);
  EXPECT_NE(on_first.playfab_id, elsewhere.playfab_id);

  Answer answer = Call("Client/UpdateUserPublisherData",
                       {{"Data", {{"promo", "yes"}, {"gone", "x"}}}, {"Permission", "Public"}},
                       &on_first, kTitle);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  ASSERT_EQ(Call("Client/UpdateUserPublisherData",
                 {{"KeysToRemove", {"gone"}}, {"Permission", "Public"}}, &on_first, kTitle)
                .status,
            200);

  // Read through the second title what was written through the first. The removal was the second
  // write, hence one entry left and version 2.
  answer = Call("Client/GetUserPublisherData", {{"PlayFabId", on_second.playfab_id}}, &on_second,
                kOtherTitle);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data()["Data"].size(), 1u);
  EXPECT_EQ(answer.data()["Data"]["promo"]["Value"], "yes");
  EXPECT_EQ(answer.data()["Data"]["promo"]["Permission"], "Public");
  EXPECT_EQ(answer.data()["DataVersion"], 2);

  // Player data stays per title; another publisher sees nothing.
  ASSERT_EQ(Call("Client/UpdateUserData", {{"Data", {{"level", "3"}}}}, &on_first, kTitle).status,
            200);
  // UpdateUserData on the first title must not show on the second, although both logins reach the
  // same account.
  EXPECT_EQ(Call("Client/GetUserData", Json::object(), &on_second, kOtherTitle).data()["Data"],
            Json::object());
  EXPECT_EQ(
      Call("Client/GetUserPublisherData", Json::object(), &elsewhere, "C0FFEE").data()["Data"],
      Json::object());
}

// ---- Title data, server functions, time --------------------------------------------------

TEST_F(BackendEmulatorTest, TitleDataStartsFromTheDefaultAndFollowsSeeding) {
  // Must be set before Login, whose request starts the emulator with these options.
  options_.title_data = {{"KEY_FORCE_UPDATE_CONFIG", "{\"rules\":[]}"}, {"limit", "5"}};
  const Session player = Login("device-1");
  Answer answer = Call("Client/GetTitleData", Json::object(), &player);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.data()["Data"],
            Json({{"KEY_FORCE_UPDATE_CONFIG", "{\"rules\":[]}"}, {"limit", "5"}}));

  // A null deletes "limit" and "new" is added, while the key that is not named stays as it was.
  Admin("SetTitleData", {{"TitleId", kTitle}, {"Data", {{"limit", nullptr}, {"new", "v"}}}});
  answer = Call("Client/GetTitleData", Json::object(), &player);
  EXPECT_EQ(answer.data()["Data"],
            Json({{"KEY_FORCE_UPDATE_CONFIG", "{\"rules\":[]}"}, {"new", "v"}}));
  // Asks for one known and one unknown key; the unknown one is left out without an error. The
  // label is accepted and does not change the result here.
  answer = Call("Client/GetTitleData", {{"Keys", {"new", "nothing"}}, {"OverrideLabel", "beta"}},
                &player);
  EXPECT_EQ(answer.data()["Data"], Json({{"new", "v"}}));
  // Titles are apart.
  const Session second = Login("device-1", kOtherTitle);
  // Still the two entries from the options: the admin change above went to kTitle alone.
  EXPECT_EQ(Call("Client/GetTitleData", Json::object(), &second, kOtherTitle).data()["Data"].size(),
            2u);
}

// Follows one function name through its sources: the configured address, then a registration that
// overrides it. After that come a registered failure, an unknown name, and two requests refused
// outright. The recorded events at the end must match the calls that were accepted.
TEST_F(BackendEmulatorTest, ExecuteCloudScriptAnswersRegisteredHandlersAndRecordsCalls) {
  options_.addressable_url = "http://127.0.0.1:9/Kestrel";
  const Session player = Login("device-1");

  // The configured base address, without any registration.
  Answer answer =
      Call("Client/ExecuteCloudScript",
           {{"FunctionName", "get_addressable_url"}, {"GeneratePlayStreamEvent", false}}, &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data()["FunctionResult"],
            Json({{"messageValue", "http://127.0.0.1:9/Kestrel"}}));
  EXPECT_FALSE(answer.data().contains("Error"));

  // A registration takes precedence; any JSON value may be the result.
  Admin("RegisterFunction",
        {{"TitleId", kTitle}, {"FunctionName", "get_addressable_url"}, {"Result", 5}});
  // The registered 5 replaces the object built from addressable_url, which shows both the
  // precedence and that a result need not be an object.
  answer = Call("Client/ExecuteCloudScript", {{"FunctionName", "get_addressable_url"}}, &player);
  EXPECT_EQ(answer.data()["FunctionResult"], 5);

  // A canned failure inside the function: success envelope, Error, no result.
  Admin(
      "RegisterFunction",
      {{"TitleId", kTitle},
       {"FunctionName", "broken"},
       {"Error", {{"Error", "JavascriptException"}, {"Message", "boom"}, {"StackTrace", "at x"}}}});
  answer = Call("Client/ExecuteCloudScript",
                {{"FunctionName", "broken"}, {"FunctionParameter", {{"n", 1}}}}, &player);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.data()["Error"]["Message"], "boom");
  EXPECT_FALSE(answer.data().contains("FunctionResult"));

  answer = Call("Client/ExecuteCloudScript", {{"FunctionName", "nope"}}, &player);
  // An unknown function is not a refused request. The call succeeds with 200 and the error sits
  // inside the data, as it does for a function that fails while running.
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.data()["FunctionName"], "nope");
  EXPECT_EQ(answer.data()["Error"]["Error"], "CloudScriptNotFound");
  EXPECT_FALSE(answer.data().contains("FunctionResult"));

  // Another title has neither registration; the configured address still answers there.
  const Session second = Login("device-1", kOtherTitle);
  answer = Call("Client/ExecuteCloudScript", {{"FunctionName", "broken"}}, &second, kOtherTitle);
  EXPECT_EQ(answer.data()["Error"]["Error"], "CloudScriptNotFound");

  EXPECT_EQ(Call("Client/ExecuteCloudScript", Json::object(), &player).error_code(),
            Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(Call("Client/ExecuteCloudScript", {{"FunctionName", "x"}, {"RevisionSelection", "Old"}},
                 &player)
                .error_code(),
            Code(ErrorCode::kInvalidParams));

  const Json events = Admin("GetEvents", {{"TitleId", kTitle}})["Events"];
  // Four calls on this title are recorded, in order: the address twice, "broken" and "nope". The
  // second "broken" went to the other title, and the two calls with bad parameters were refused
  // before they were recorded.
  ASSERT_EQ(events.size(), 4u) << events.dump();
  EXPECT_EQ(events[0]["Kind"], "FunctionCall");
  EXPECT_EQ(events[0]["FunctionName"], "get_addressable_url");
  EXPECT_EQ(events[0]["GeneratePlayStreamEvent"], false);
  // An argument the caller left out is recorded as null, so a test can tell it from one that was
  // sent. The same holds for the flag checked last, while the false sent in the first call is kept
  // as false.
  EXPECT_EQ(events[0]["FunctionParameter"], nullptr);
  EXPECT_EQ(events[0]["PlayFabId"], player.playfab_id);
  EXPECT_EQ(events[2]["FunctionParameter"], Json({{"n", 1}}));
  EXPECT_EQ(events[1]["GeneratePlayStreamEvent"], nullptr);
}

TEST_F(BackendEmulatorTest, GetTimeFollowsTheClockAndSetClock) {
  const Session player = Login("device-1");
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).data()["Time"], "2024-05-01T10:00:00Z");
  Advance(std::chrono::milliseconds(1500));
  // The fraction appears only when there is one: the whole second above has none, and 1500 ms
  // later the time is written with three digits.
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).data()["Time"],
            "2024-05-01T10:00:01.500Z");

  // The offset is applied: 03:04:05 at one hour ahead of UTC is 02:04:05Z. From here the set time
  // is served in place of now_.
  EXPECT_EQ(Admin("SetClock", {{"Time", "2030-01-02T03:04:05+01:00"}})["Time"],
            "2030-01-02T02:04:05Z");
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).data()["Time"], "2030-01-02T02:04:05Z");
  // Null removes the override. The time goes back to now_, which still stands 1.5 s past its start
  // because setting the clock did not touch it.
  Admin("SetClock", {{"Time", nullptr}});
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).data()["Time"],
            "2024-05-01T10:00:01.500Z");
  // Sent with Post because Admin expects success.
  EXPECT_EQ(Post("/_emu/SetClock", {{"Time", "yesterday"}}).error_code(),
            Code(ErrorCode::kInvalidParams));
  // Well-formed but not a real day, so the calendar is checked as well as the pattern.
  EXPECT_EQ(Post("/_emu/SetClock", {{"Time", "2024-02-30T00:00:00Z"}}).error_code(),
            Code(ErrorCode::kInvalidParams));
}

// ---- Profile, display name, e-mail, events -----------------------------------------------

TEST_F(BackendEmulatorTest, PlayerProfileShowsSeededLocationsAndRefusesHiddenParts) {
  // Nested braces decide the JSON here: pairs of name and value in one pair of braces make an
  // object, and a further pair round such objects makes a list. "Locations" is thus a list of two
  // objects, the second with a country alone.
  const Json seeded =
      Admin("SeedAccount", {{"TitleId", kTitle},
                            {"CustomIds", {"device-1"}},
                            {"DisplayName", "Wanderer"},
                            {"Locations",
                             {{{"ContinentCode", "EU"}, {"CountryCode", "NO"}, {"City", "Bergen"}},
                              {{"CountryCode", "US"}}}}});
  // The seeded account holds this custom id, so the login reaches it instead of making a new one.
  const Session player = Login("device-1");
  ASSERT_EQ(player.playfab_id, seeded["PlayFabId"]);
  EXPECT_EQ(player.entity, seeded["Entity"]);

  Answer answer =
      Call("Client/GetPlayerProfile",
           {{"PlayFabId", player.playfab_id},
            {"ProfileConstraints", {{"ShowLocations", true}, {"ShowAvatarUrl", false}}}},
           &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  // Refers into `answer`, so the checks on it must all come before `answer` is assigned again
  // below.
  const Json& profile = answer.data()["PlayerProfile"];
  EXPECT_EQ(profile["PlayerId"], player.playfab_id);
  EXPECT_EQ(profile["TitleId"], kTitle);
  EXPECT_EQ(profile["PublisherId"], "DEFAULT");
  ASSERT_EQ(profile["Locations"].size(), 2u);
  EXPECT_EQ(profile["Locations"][0],
            Json({{"ContinentCode", "EU"}, {"CountryCode", "NO"}, {"City", "Bergen"}}));
  EXPECT_FALSE(profile.contains("DisplayName"));  // switched off

  answer = Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowDisplayName", true}}}},
                &player);
  // Without a PlayFabId the caller's own profile is shown. Only the parts asked for appear, so the
  // locations are absent this time.
  EXPECT_EQ(answer.data()["PlayerProfile"]["DisplayName"], "Wanderer");
  EXPECT_FALSE(answer.data()["PlayerProfile"].contains("Locations"));

  answer = Call("Client/GetPlayerProfile",
                {{"PlayFabId", player.playfab_id},
                 {"ProfileConstraints", {{"ShowLocations", true}, {"ShowStatistics", true}}}},
                &player);
  // One part that the title does not allow refuses the whole request, even though ShowLocations
  // beside it is allowed.
  EXPECT_EQ(answer.error_code(), Code(ErrorCode::kRequestViewConstraintParamsNotAllowed));
  EXPECT_TRUE(answer.body["errorDetails"].contains("ProfileConstraints"));

  // The list replaces the allowed parts and takes names with or without "Show". Statistics become
  // available, and the display name, which was allowed until now, is refused because it is not in
  // the list.
  Admin("ConfigureTitle",
        {{"TitleId", kTitle}, {"AllowedProfileParts", {"ShowLocations", "Statistics"}}});
  EXPECT_EQ(
      Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowStatistics", true}}}}, &player)
          .status,
      200);
  EXPECT_EQ(Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowDisplayName", true}}}},
                 &player)
                .error_code(),
            Code(ErrorCode::kRequestViewConstraintParamsNotAllowed));

  // An id nobody holds is an unknown account. The account from the other title further down does
  // exist, so there the answer is that it has no profile on this title.
  EXPECT_EQ(
      Call("Client/GetPlayerProfile", {{"PlayFabId", "0000000000000000"}}, &player).error_code(),
      Code(ErrorCode::kAccountNotFound));
  EXPECT_EQ(
      Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowLocations", "yes"}}}}, &player)
          .error_code(),
      Code(ErrorCode::kInvalidParams));
  // An account of the publisher that never used this title has no profile here.
  const Session other_title = Login("elsewhere", kOtherTitle);
  EXPECT_EQ(Call("Client/GetPlayerProfile", {{"PlayFabId", other_title.playfab_id}}, &player)
                .error_code(),
            Code(ErrorCode::kProfileDoesNotExist));

  // Seeding refuses bad locations.
  EXPECT_EQ(
      Post("/_emu/SeedAccount", {{"TitleId", kTitle}, {"Locations", {{{"ContinentCode", "XX"}}}}})
          .error_code(),
      Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(
      Post("/_emu/SeedAccount", {{"TitleId", kTitle}, {"Locations", {{{"CountryCode", "usa"}}}}})
          .error_code(),
      Code(ErrorCode::kInvalidParams));
}

// Sets a list, clears it, then sends refused changes, and reads the stored state back through the
// player's own profile request and not just from the admin answer.
TEST_F(BackendEmulatorTest, SetLocationsReplacesAnExistingPlayersLocations) {
  const Session player = Login("device-1");
  const Json set =
      Admin("SetLocations", {{"TitleId", kTitle},
                             {"PlayFabId", player.playfab_id},
                             {"Locations", {{{"ContinentCode", "AS"}, {"CountryCode", "JP"}}}}});
  EXPECT_EQ(set["Locations"], Json::array({{{"ContinentCode", "AS"}, {"CountryCode", "JP"}}}));
  const Answer answer =
      Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowLocations", true}}}}, &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data()["PlayerProfile"]["Locations"], set["Locations"]);

  Admin("SetLocations",
        {{"TitleId", kTitle}, {"PlayFabId", player.playfab_id}, {"Locations", Json::array()}});
  // A cleared list is still shown, as an empty list, when the caller asks for locations; it does
  // not vanish from the profile.
  EXPECT_EQ(
      Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowLocations", true}}}}, &player)
          .data()["PlayerProfile"]["Locations"],
      Json::array());

  struct Case {
    const char* name;
    Json body;
    ErrorCode expected;
  };
  // Leaving the list out is an error and not another way to clear it; clearing takes an explicit
  // empty list, as above.
  const std::vector<Case> cases = {
      {"unknown player",
       {{"TitleId", kTitle}, {"PlayFabId", "0000000000000000"}, {"Locations", Json::array()}},
       ErrorCode::kAccountNotFound},
      {"no list",
       {{"TitleId", kTitle}, {"PlayFabId", player.playfab_id}},
       ErrorCode::kInvalidParams},
      {"bad continent",
       {{"TitleId", kTitle},
        {"PlayFabId", player.playfab_id},
        {"Locations", {{{"ContinentCode", "XX"}}}}},
       ErrorCode::kInvalidParams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post("/_emu/SetLocations", c.body).error_code(), Code(c.expected));
  }
  // A refused change leaves the stored list as it was.
  EXPECT_EQ(
      Call("Client/GetPlayerProfile", {{"ProfileConstraints", {{"ShowLocations", true}}}}, &player)
          .data()["PlayerProfile"]["Locations"],
      Json::array());
}

// The first player takes "Taken", then the second tries names in turn. Each accepted name replaces
// the second player's earlier one, so the cases do not collide with each other.
TEST_F(BackendEmulatorTest, DisplayNameRules) {
  Admin("ConfigureTitle", {{"TitleId", kTitle}, {"BlockedNames", {"darn"}}});
  const Session first = Login("first");
  const Session second = Login("second");
  ASSERT_EQ(Call("Client/UpdateUserTitleDisplayName", {{"DisplayName", "Taken"}}, &first).status,
            200);

  struct Case {
    std::string name;
    int status;
    int code;
  };
  // The length limits are 3 to 25: "ab" and 26 letters fail, "abc" and 25 letters pass. Names are
  // compared without regard to case, so "tAKEN" is taken as well, and a blocked word counts
  // anywhere in a name, so "OhDarnIt" fails on "darn".
  const std::vector<Case> cases = {
      {"ab", 400, Code(ErrorCode::kInvalidParams)},
      {std::string(26, 'n'), 400, Code(ErrorCode::kInvalidParams)},
      {"", 400, Code(ErrorCode::kInvalidParams)},
      {"Taken", 400, Code(ErrorCode::kNameNotAvailable)},
      {"tAKEN", 400, Code(ErrorCode::kNameNotAvailable)},
      {"OhDarnIt", 400, Code(ErrorCode::kProfaneDisplayName)},
      {"abc", 200, 0},
      {std::string(25, 'n'), 200, 0},
      {"\xe5\x90\x8d\xe5\xad\x97\xe5\x95\x8a", 200, 0},  // three characters, nine bytes
      {"Tab\tName", 400, Code(ErrorCode::kInvalidParams)},
  };
  for (const auto& c : cases) {
    const Answer answer =
        Call("Client/UpdateUserTitleDisplayName", {{"DisplayName", c.name}}, &second);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.dump();
    if (c.status == 200) {
      // The name must come back exactly as sent, including the bytes of the non-ASCII one.
      EXPECT_EQ(answer.data()["DisplayName"], c.name);
    } else {
      EXPECT_EQ(answer.error_code(), c.code) << c.name;
    }
  }
  // The caller may set its own name again.
  EXPECT_EQ(Call("Client/UpdateUserTitleDisplayName", {{"DisplayName", "Taken"}}, &first).status,
            200);
  EXPECT_EQ(Call("Client/UpdateUserTitleDisplayName", Json::object(), &first).error_code(),
            Code(ErrorCode::kInvalidParams));
}

TEST_F(BackendEmulatorTest, ContactEmailKeepsOneValidAddress) {
  const Session player = Login("device-1");
  // In turn: no "@", nothing before it, nothing after it, two of them, a space, a line break, and
  // no text at all.
  const std::vector<std::string> refused = {"plain",   "@example.com", "someone@", "a@b@c",
                                            "a b@c.d", "line\n@x.y",   ""};
  for (const auto& address : refused) {
    EXPECT_EQ(Call("Client/AddOrUpdateContactEmail",
                   {{"EmailAddress", address}, {"CustomTags", Json::object()}}, &player)
                  .error_code(),
              Code(ErrorCode::kInvalidParams))
        << address;
  }
  Answer answer =
      Call("Client/AddOrUpdateContactEmail",
           {{"EmailAddress", "first@example.com"}, {"CustomTags", Json::object()}}, &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data(), Json::object());
  // The tags may be left out, and the new address takes the place of the first.
  ASSERT_EQ(
      Call("Client/AddOrUpdateContactEmail", {{"EmailAddress", "second@example.com"}}, &player)
          .status,
      200);
  EXPECT_EQ(Call("Client/AddOrUpdateContactEmail",
                 {{"EmailAddress", "x@y.z"}, {"CustomTags", "tag"}}, &player)
                .error_code(),
            Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(
      Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", player.playfab_id}})["ContactEmail"],
      "second@example.com");
}

// Writes two events for one player and one for another, then tries three bad ones. The admin list,
// filtered and unfiltered, shows which were kept.
TEST_F(BackendEmulatorTest, WritePlayerEventIsRecorded) {
  const Session player = Login("device-1");
  const Session other = Login("device-2");
  Answer answer =
      Call("Client/WritePlayerEvent",
           {{"EventName", "LoadingStep"}, {"Body", {{"SubName", "LoginPlayfab"}}}}, &player);
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  const std::string event_id = answer.data()["EventId"];
  EXPECT_FALSE(event_id.empty());
  ASSERT_EQ(Call("Client/WritePlayerEvent",
                 {{"EventName", "LoadingStep"},
                  {"Body", {{"SubName", "DeCompress"}}},
                  {"Timestamp", "2024-04-30T08:00:00.25Z"}},
                 &player)
                .status,
            200);
  ASSERT_EQ(Call("Client/WritePlayerEvent", {{"EventName", "Other"}}, &other).status, 200);

  EXPECT_EQ(Call("Client/WritePlayerEvent", {{"EventName", ""}}, &player).error_code(),
            Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(
      Call("Client/WritePlayerEvent", {{"EventName", "X"}, {"Body", {1, 2}}}, &player).error_code(),
      Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(Call("Client/WritePlayerEvent", {{"EventName", "X"}, {"Timestamp", "soon"}}, &player)
                .error_code(),
            Code(ErrorCode::kInvalidParams));

  const Json events =
      Admin("GetEvents", {{"TitleId", kTitle}, {"PlayFabId", player.playfab_id}})["Events"];
  // Filtered by player: the other player's event is left out, and the refused calls left no entry.
  ASSERT_EQ(events.size(), 2u) << events.dump();
  EXPECT_EQ(events[0]["Kind"], "PlayerEvent");
  EXPECT_EQ(events[0]["EventName"], "LoadingStep");
  EXPECT_EQ(events[0]["Body"], Json({{"SubName", "LoginPlayfab"}}));
  EXPECT_EQ(events[0]["EventId"], event_id);
  // No time was sent with this event, so it carries the emulator's clock.
  EXPECT_EQ(events[0]["Timestamp"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(events[1]["Body"]["SubName"], "DeCompress");
  // The caller's own time is kept but rewritten in the server's form: ".25" becomes ".250".
  EXPECT_EQ(events[1]["Timestamp"], "2024-04-30T08:00:00.250Z");
  EXPECT_EQ(Admin("GetEvents", {{"TitleId", kTitle}})["Events"].size(), 3u);
}

// ---- Authentication, bad input, routing --------------------------------------------------

TEST_F(BackendEmulatorTest, SessionChecks) {
  const Session player = Login("device-1");
  const Session on_other_title = Login("device-1", kOtherTitle);
  // A valid SetObjects body, so that nothing but the token can cause a refusal. The cases on
  // GetTime send it too, and there it does not matter.
  const Json own_entity = {{"Entity", player.entity},
                           {"Objects", {{{"ObjectName", "x"}, {"DataObject", {{"k", 1}}}}}}};
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    ErrorCode code;
  };
  const std::string client = std::string("/") + kTitle + "/Client/GetTime";
  const std::string object = std::string("/") + kTitle + "/Object/SetObjects";
  const std::vector<Case> cases = {
      {"no ticket", client, {}, ErrorCode::kNotAuthenticated},
      {"unknown ticket",
       client,
       {{"X-Authorization", std::string(64, 'a')}},
       ErrorCode::kNotAuthenticated},
      {"ticket of another title",
       client,
       {{"X-Authorization", on_other_title.ticket}},
       ErrorCode::kNotAuthenticated},
      {"entity token as ticket",
       client,
       {{"X-Authorization", player.entity_token}},
       ErrorCode::kNotAuthenticated},
      {"ticket in the wrong header",
       client,
       {{"X-EntityToken", player.ticket}},
       ErrorCode::kNotAuthenticated},
      {"no entity token", object, {}, ErrorCode::kEntityTokenInvalid},
      {"ticket as entity token",
       object,
       {{"X-EntityToken", player.ticket}},
       ErrorCode::kEntityTokenInvalid},
      {"entity token of another title",
       object,
       {{"X-EntityToken", on_other_title.entity_token}},
       ErrorCode::kEntityTokenInvalid},
      {"entity token in the ticket header",
       object,
       {{"X-Authorization", player.entity_token}},
       ErrorCode::kEntityTokenInvalid},
  };
  for (const auto& c : cases) {
    const Answer answer = Post(c.path, own_entity, c.headers);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.error_code(), Code(c.code)) << c.name << ": " << answer.body.dump();
  }
  // Tokens and tickets expire after a day.
  Advance(std::chrono::hours(25));
  // After 25 hours both secrets are past their day. An expired entity token has a code of its own,
  // while an expired ticket looks the same as an unknown one.
  EXPECT_EQ(EntityCall("Object/SetObjects", own_entity, player).error_code(),
            Code(ErrorCode::kEntityTokenExpired));
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).error_code(),
            Code(ErrorCode::kNotAuthenticated));
}

TEST_F(BackendEmulatorTest, BadBodiesGetAnErrorEnvelopeAndLeaveTheDatabaseWhole) {
  // Lowered so that a 70 KiB body is enough to pass it. It must be set before Login starts the
  // server.
  options_.body_limit = 64 * 1024;
  const Session player = Login("device-1");
  ASSERT_EQ(Call("Client/UpdateUserData", {{"Data", {{"kept", "v"}}}}, &player).status, 200);
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    ErrorCode code;
  };
  // The bodies are ready strings sent through Raw, since most are not valid JSON or hold bytes
  // that a JSON value could not be dumped with. The nesting case opens and closes 200 lists, and
  // the large case carries 70 KiB of text against a limit of 64 KiB.
  const std::vector<Case> cases = {
      {"text content type", "text/plain", "{}", ErrorCode::kInvalidContentType},
      {"form content type", "application/x-www-form-urlencoded", "a=b",
       ErrorCode::kInvalidContentType},
      {"json with charset", "application/json; charset=utf-8", "{\"Data\":{\"a\":\"b\"}}",
       ErrorCode::kInvalidParams},
      {"not json", "application/json", "hello", ErrorCode::kInvalidParams},
      {"truncated", "application/json", "{\"Data\":{\"a\":", ErrorCode::kInvalidParams},
      {"array", "application/json", "[1,2,3]", ErrorCode::kInvalidParams},
      {"text", "application/json", "\"text\"", ErrorCode::kInvalidParams},
      {"null", "application/json", "null", ErrorCode::kInvalidParams},
      {"empty", "application/json", "", ErrorCode::kInvalidParams},
      {"bad utf-8", "application/json", "{\"Data\":{\"a\":\"\xff\xfe\"}}",
       ErrorCode::kInvalidParams},
      {"too deep", "application/json",
       "{\"Data\":" + std::string(200, '[') + std::string(200, ']') + "}",
       ErrorCode::kInvalidParams},
      {"too large", "application/json",
       "{\"Data\":{\"a\":\"" + std::string(70 * 1024, 'x') + "\"}}", ErrorCode::kInvalidParams},
      {"wrong field type", "application/json", "{\"KeysToRemove\":{\"a\":1}}",
       ErrorCode::kInvalidParams},
  };
  for (const auto& c : cases) {
    const Answer answer = Raw("POST", std::string("/") + kTitle + "/Client/UpdateUserData", c.body,
                              c.content_type, {{"X-Authorization", player.ticket}});
    // The one accepted row: a charset after the media type is allowed. The code in its row is not
    // used, and its body stores the key "a".
    if (std::string(c.name) == "json with charset") {
      EXPECT_EQ(answer.status, 200) << c.name << ": " << answer.body.dump();
      continue;
    }
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.error_code(), Code(c.code)) << c.name << ": " << answer.body.dump();
    EXPECT_FALSE(answer.body.value("errorMessage", "").empty()) << c.name;
  }
  const Answer read = Call("Client/GetUserData", Json::object(), &player);
  // "kept" from the start and "a" from the accepted row, nothing from the refused ones. It also
  // shows that the database still answers after all of them.
  EXPECT_EQ(read.data()["Data"].size(), 2u) << read.body.dump();
  EXPECT_EQ(read.data()["Data"]["kept"]["Value"], "v");
}

// A chunked body is held to the bounds while it is read: over the JSON bound it is refused,
// read on and thrown away up to the upload bound (the connection serves the next request), and
// past that the server stops reading and closes the connection after its answer.
TEST_F(BackendEmulatorTest, ChunkedBodiesOverTheBoundAreRefusedWhileReading) {
  // Two bounds with room between them: 64 KiB for a JSON body and 1 MiB for an upload. The 512 KiB
  // case falls between the two and the 32 MiB case lies beyond both.
  options_.body_limit = 64 * 1024;
  options_.upload_limit = 1024 * 1024;
  // Started by hand because RawConnection goes round Raw, which would otherwise start the server,
  // and port_ is needed right away.
  Start();
  const std::string head = std::string("POST /") + kTitle +
                           "/Client/LoginWithCustomID HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::size_t body_size;
    bool stays_open;
  };
  for (const Case& c : {Case{"over the JSON bound", 512 * 1024, true},
                        Case{"over every bound", 32u << 20, false}}) {
    // Inside this namespace `testing` means brenvik::testing, the home of RawConnection. That is
    // why names from gtest and gmock are written with a leading "::" in these tests.
    testing::RawConnection connection(port_);
    ASSERT_TRUE(connection.connected()) << c.name;
    connection.SendBytes(head);
    // Sends chunks of 64 KiB, eight of them for the smaller case, and counts the body bytes handed
    // to the socket. It stops as soon as a send fails.
    const std::size_t sent = connection.SendChunkedBody(c.body_size, 64 * 1024);
    const auto response = connection.Read();
    EXPECT_EQ(response.status, 400) << c.name;
    const Json envelope = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    EXPECT_EQ(envelope.value("errorCode", 0), Code(ErrorCode::kInvalidParams))
        << c.name << ": " << response.body;
    EXPECT_EQ(envelope.value("errorMessage", ""), "The request body is too large") << c.name;
    if (c.stays_open) {
      // The whole body was taken although the request was refused. This must hold for the
      // connection to be reused, because unread body bytes would be taken for the next request.
      EXPECT_EQ(sent, c.body_size) << c.name;
      const std::string login =
          std::string(R"({"TitleId":")") + kTitle + R"(","CustomId":"after","CreateAccount":true})";
      // Send writes the head and SendBytes the body, so the length has to be given by hand. The
      // login runs on the same connection as the refused request.
      connection.Send(
          "POST", "/" + std::string(kTitle) + "/Client/LoginWithCustomID",
          {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(login.size())}});
      connection.SendBytes(login);
      EXPECT_EQ(connection.Read().status, 200) << c.name << ": the connection serves on";
    } else {
      // The server stopped taking the body long before its end, and closed the connection.
      EXPECT_LT(sent, c.body_size) << c.name;
      EXPECT_EQ(response.Header("connection"), "close") << c.name;
    }
  }
  // A chunked body within the bound is served.
  testing::RawConnection connection(port_);
  connection.SendBytes(head);
  const std::string body =
      std::string(R"({"TitleId":")") + kTitle + R"(","CustomId":"chunked","CreateAccount":true})";
  char size_line[16];
  // The chunk size is written in hexadecimal: this body has 61 bytes, so the line is "3d". The
  // chunk ends with a line break, and a chunk of size zero ends the body.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
  connection.SendBytes(size_line + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(connection.Read().status, 200);
}

// Clients that send half a request and go quiet hold no one else up.
TEST_F(BackendEmulatorTest, IdleHalfSentConnectionsDoNotStallOthers) {
  // Needed here because the first requests go through RawConnection, which does not start the
  // server.
  Start();
  const std::string path = std::string("/") + kTitle + "/Client/GetTime";
  std::vector<std::unique_ptr<testing::RawConnection>> idle;
  for (int i = 0; i < 24; ++i) {
    // One whole request first, so that each connection is in the server's hands before the
    // next one is opened; then half of a second one.
    auto connection = std::make_unique<testing::RawConnection>(port_);
    ASSERT_TRUE(connection->connected());
    // No ticket is sent, so the call is refused, but any status will do: an answer shows that the
    // server has taken up this connection.
    connection->Send("POST", path, {{"Content-Type", "application/json"}, {"Content-Length", "0"}});
    ASSERT_NE(connection->Read().status, 0) << i;
    // Breaks off inside a header name, so the server cannot finish reading the head and has to
    // wait for more.
    connection->SendBytes("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-");
    // Keeping the objects keeps the sockets open, since their destructor closes them. They are
    // held by pointer because a RawConnection cannot be copied.
    idle.push_back(std::move(connection));
  }
  // Well within the time the idle connections could hold a worker before.
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(4));
  const auto result = client.Post(
      (std::string("/") + kTitle + "/Client/LoginWithCustomID").c_str(),
      Json({{"TitleId", kTitle}, {"CustomId", "device-1"}, {"CreateAccount", true}}).dump(),
      "application/json");
  // With 24 connections waiting for the rest of a request, a new client must still get its login
  // answered within the 4 s read timeout set above.
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
}

// Sends a valid ticket with each case, so a 404 comes from the address and not from
// authentication.
TEST_F(BackendEmulatorTest, UnknownAddressesAnswer404WithAnEnvelope) {
  const Session player = Login("device-1");
  // A known operation under another method is treated as an unknown address, and so are too few or
  // too many path parts. The upload and download addresses have the right shape, 64 hexadecimal
  // digits, but were never issued.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST", std::string("/") + kTitle + "/Client/NoSuchCall"},
      {"POST", std::string("/") + kTitle + "/Admin/SetTitleData"},
      {"POST", "/"},
      {"POST", "/just-one"},
      {"POST", std::string("/") + kTitle + "/Client/GetTime/extra"},
      {"GET", std::string("/") + kTitle + "/Client/GetTime"},
      {"PUT", std::string("/") + kTitle + "/Client/GetTime"},
      {"POST", "/Client/GetTime"},  // host form, but the Host header is an address literal
      {"PUT", "/_upload/" + std::string(64, 'a')},
      {"GET", "/_download/" + std::string(64, 'a')},
  };
  for (const auto& [method, path] : cases) {
    const Answer answer =
        Raw(method, path, "{}", "application/json", {{"X-Authorization", player.ticket}});
    EXPECT_EQ(answer.status, 404) << method << " " << path;
    EXPECT_EQ(answer.body.value("error", ""), "NotFound")
        << method << " " << path << ": " << answer.body.dump();
    EXPECT_EQ(answer.body.value("code", 0), 404) << path;
  }
  // Here the shape of the address is known and only the title in it is malformed, so the answer is
  // the title error and not 404.
  EXPECT_EQ(Post("/bad title!/Client/GetTime", Json::object()).error_code(),
            Code(ErrorCode::kInvalidTitleId));
}

TEST_F(BackendEmulatorTest, HostNameFormTakesTheTitleFromTheFirstLabel) {
  const Answer login = Post("/Client/LoginWithCustomID",
                            {{"TitleId", kTitle}, {"CustomId", "d"}, {"CreateAccount", true}},
                            {{"Host", std::string(kTitle) + ".backend.example.test"}});
  ASSERT_EQ(login.status, 200) << login.body.dump();
  const std::string ticket = login.data()["SessionTicket"];
  // The same session works through the path form: one title.
  Session session{login.data()["PlayFabId"], ticket, "", {}};
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &session).status, 200);
  // The host names the other title, with a port after it. Routing takes that title, and the ticket
  // then fails because it belongs to kTitle.
  EXPECT_EQ(Post("/Client/GetTime", Json::object(),
                 {{"Host", "B7E12.backend.example.test:443"}, {"X-Authorization", ticket}})
                .error_code(),
            Code(ErrorCode::kNotAuthenticated));
  EXPECT_EQ(
      Post("/Client/GetTime", Json::object(), {{"Host", "localhost"}, {"X-Authorization", ticket}})
          .status,
      404);
}

// ---- Entity objects ----------------------------------------------------------------------

TEST_F(BackendEmulatorTest, SetObjectsWritesOwnEntityAndRaisesTheProfileVersion) {
  // Three calls in a row on one entity, each checked for the result per object and for the profile
  // version, which rises by one per call however many objects it carries.
  const Session player = Login("device-1");
  // Sends the player's own entity with the given objects. Fields in `extra` are merged in last, so
  // they can add to the body or replace a field in it.
  auto set = [&](const Json& objects, const Json& extra = Json::object()) {
    Json body = {{"Entity", player.entity}, {"Objects", objects}};
    body.update(extra);
    return EntityCall("Object/SetObjects", body, player);
  };
  Answer answer =
      set({{{"ObjectName", "ad-id_1.(x)"}, {"DataObject", {{"deviceId", "device-1"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data()["ProfileVersion"], 1);
  // The raw string needs its own delimiter because the object name ends in a round bracket
  // followed by a quote, which would close a plain raw string early.
  EXPECT_EQ(answer.data()["SetResults"],
            Json::parse(R"json([{"ObjectName":"ad-id_1.(x)","SetResult":"Created"}])json"));

  answer = set({{{"ObjectName", "ad-id_1.(x)"}, {"DataObject", {{"deviceId", "device-1"}}}},
                {{"ObjectName", "other"}, {"EscapedDataObject", "{\"n\": [1, 2]}"}}},
               {{"ExpectedProfileVersion", 1}});
  ASSERT_EQ(answer.status, 200) << answer.body.dump();
  EXPECT_EQ(answer.data()["ProfileVersion"], 2);
  // Writing the same data again reports "None". The second object arrives as JSON inside a text
  // and is created. The expected version 1 matches the state after the first call, so the write is
  // let through.
  EXPECT_EQ(answer.data()["SetResults"][0]["SetResult"], "None");
  EXPECT_EQ(answer.data()["SetResults"][1]["SetResult"], "Created");

  answer = set({{{"ObjectName", "other"}, {"DataObject", {{"n", 3}}}},
                {{"ObjectName", "ad-id_1.(x)"}, {"DeleteObject", true}},
                {{"ObjectName", "never"}, {"DeleteObject", true}}});
  // Results come in the order of the request: "other" had a value and is updated, the first object
  // is removed, and deleting a name that never existed is no error and reports "None".
  EXPECT_EQ(answer.data()["SetResults"][0]["SetResult"], "Updated");
  EXPECT_EQ(answer.data()["SetResults"][1]["SetResult"], "Deleted");
  EXPECT_EQ(answer.data()["SetResults"][2]["SetResult"], "None");

  const Json account = Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", player.playfab_id}});
  // The stored value of "other" is the one from the last call; the list it held before is gone, so
  // a write replaces an object and does not merge into it.
  EXPECT_EQ(account["Objects"], Json({{"other", {{"n", 3}}}}));
  EXPECT_EQ(account["ProfileVersion"], 3);
}

TEST_F(BackendEmulatorTest, SetObjectsRefusals) {
  const Session player = Login("device-1");
  const Session other = Login("device-2");
  // A list holding one valid object. good[0] is that object, used twice for the repeated name.
  const Json good = {{{"ObjectName", "x"}, {"DataObject", {{"k", 1}}}}};
  struct Case {
    const char* name;
    Json body;
    ErrorCode code;
  };
  // The first two cases have valid objects and fail on the entity and on the version: the profile
  // is at 0, so an expected 7 is stale. The others are malformed in one place each.
  const std::vector<Case> cases = {
      {"another entity", {{"Entity", other.entity}, {"Objects", good}}, ErrorCode::kNotAuthorized},
      {"stale version",
       {{"Entity", player.entity}, {"Objects", good}, {"ExpectedProfileVersion", 7}},
       ErrorCode::kEntityProfileVersionMismatch},
      {"empty name",
       {{"Entity", player.entity}, {"Objects", {{{"ObjectName", ""}, {"DataObject", {{"k", 1}}}}}}},
       ErrorCode::kInvalidParams},
      {"bad name",
       {{"Entity", player.entity}, {"Objects", {{{"ObjectName", "a/b"}}}}},
       ErrorCode::kInvalidParams},
      {"both data fields",
       {{"Entity", player.entity},
        {"Objects",
         {{{"ObjectName", "x"}, {"DataObject", {{"k", 1}}}, {"EscapedDataObject", "{}"}}}}},
       ErrorCode::kInvalidParams},
      {"escaped not json",
       {{"Entity", player.entity},
        {"Objects", {{{"ObjectName", "x"}, {"EscapedDataObject", "{"}}}}},
       ErrorCode::kInvalidParams},
      {"data not object",
       {{"Entity", player.entity}, {"Objects", {{{"ObjectName", "x"}, {"DataObject", 3}}}}},
       ErrorCode::kInvalidParams},
      {"no objects",
       {{"Entity", player.entity}, {"Objects", Json::array()}},
       ErrorCode::kInvalidParams},
      {"repeated name",
       {{"Entity", player.entity}, {"Objects", {good[0], good[0]}}},
       ErrorCode::kInvalidParams},
      {"no entity", {{"Objects", good}}, ErrorCode::kInvalidParams},
      {"entity without type",
       {{"Entity", {{"Id", player.entity["Id"]}}}, {"Objects", good}},
       ErrorCode::kInvalidParams},
  };
  for (const auto& c : cases) {
    const Answer answer = EntityCall("Object/SetObjects", c.body, player);
    EXPECT_EQ(answer.error_code(), Code(c.code)) << c.name << ": " << answer.body.dump();
  }
  EXPECT_EQ(wire::ErrorName(ErrorCode::kEntityProfileVersionMismatch),
            "EntityProfileVersionMismatch");
  const Json account = Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", player.playfab_id}});
  // None of the refusals stored an object or raised the version, so a call is checked in full
  // before it writes.
  EXPECT_EQ(account["Objects"], Json::object());
  EXPECT_EQ(account["ProfileVersion"], 0);

  // A grant lets one entity write another's objects, on that title only.
  Admin("GrantObjectWrite",
        {{"TitleId", kTitle}, {"Writer", player.entity}, {"Target", other.entity}});
  // The player's token now writes to the other player's entity. The grant has a direction: the
  // other player, tried after this, still cannot write to the first.
  const Answer granted =
      EntityCall("Object/SetObjects", {{"Entity", other.entity}, {"Objects", good}}, player);
  ASSERT_EQ(granted.status, 200) << granted.body.dump();
  EXPECT_EQ(Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", other.playfab_id}})["Objects"],
            Json({{"x", {{"k", 1}}}}));
  EXPECT_EQ(EntityCall("Object/SetObjects", {{"Entity", player.entity}, {"Objects", good}}, other)
                .error_code(),
            Code(ErrorCode::kNotAuthorized));
  // Both entities belong to kTitle, so on another title there is no profile for the grant to refer
  // to.
  EXPECT_EQ(Post("/_emu/GrantObjectWrite",
                 {{"TitleId", kOtherTitle}, {"Writer", player.entity}, {"Target", other.entity}})
                .error_code(),
            Code(ErrorCode::kProfileDoesNotExist));
}

// ---- Entity files ------------------------------------------------------------------------

class EntityFileTest : public BackendEmulatorTest {
 protected:
  // The base must run first, as it sets the database path and the clock that Login needs. That
  // login starts the server, so tests of this fixture cannot change options_ and expect an effect.
  void SetUp() override {
    BackendEmulatorTest::SetUp();
    player_ = Login("device-1");
  }
  // Names the player's own entity and token in one place. `extra` adds fields such as
  // ProfileVersion; without it no version is sent.
  Answer Files(const std::string& operation, const std::vector<std::string>& names,
               const Json& extra = Json::object()) {
    Json body = {{"Entity", player_.entity}, {"FileNames", names}};
    body.update(extra);
    return EntityCall("File/" + operation, body, player_);
  }
  // PUTs `bytes` to an upload address; the status, 0 without answer.
  int Put(const std::string& url, const std::string& bytes) {
    // Upload addresses are full URLs while Raw takes a path, so the scheme, host and port are
    // checked and then cut off.
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
    EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
    return Raw("PUT", url.substr(prefix.size()), bytes, "application/octet-stream").status;
  }
  Session player_;
};

TEST_F(EntityFileTest, UploadInitiatePutFinalize) {
  // Walks one file through its whole life, from the upload address to the download. The version
  // stays at 0 until the finalize, which raises it to 1.
  Answer begun = Files("InitiateFileUploads", {"save.gz"});
  ASSERT_EQ(begun.status, 200) << begun.body.dump();
  EXPECT_EQ(begun.data()["Entity"], player_.entity);
  EXPECT_EQ(begun.data()["ProfileVersion"], 0);
  ASSERT_EQ(begun.data()["UploadDetails"].size(), 1u);
  EXPECT_EQ(begun.data()["UploadDetails"][0]["FileName"], "save.gz");
  const std::string url = begun.data()["UploadDetails"][0]["UploadUrl"];
  EXPECT_THAT(url, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/_upload/[0-9a-f]{64}"));

  // The length is given because the data holds zero bytes, at which a plain literal would end: 4
  // bytes, 7 of "payload" and 2 more make 13. It shows that bytes of any value survive the trip.
  const std::string bytes("\x1f\x8b\x08\x00payload\x00\xff", 13);
  EXPECT_EQ(Put(url, bytes), 201);
  EXPECT_EQ(Put(url, bytes), 201);  // a repeated PUT replaces the pending bytes

  // Version 0 is still the current one, as neither the initiate nor the PUTs raised it.
  const Answer finished = Files("FinalizeFileUploads", {"save.gz"}, {{"ProfileVersion", 0}});
  ASSERT_EQ(finished.status, 200) << finished.body.dump();
  EXPECT_EQ(finished.data()["ProfileVersion"], 1);
  const Json& meta = finished.data()["Metadata"]["save.gz"];
  EXPECT_EQ(meta["FileName"], "save.gz");
  EXPECT_EQ(meta["Size"], 13);
  EXPECT_EQ(meta["LastModified"], "2024-05-01T10:00:00Z");

  const Json account =
      Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", player_.playfab_id}});
  // The 13 bytes in Base64: four groups of three and one byte left over, hence the two padding
  // signs.
  EXPECT_EQ(account["Files"]["save.gz"]["Bytes"], "H4sIAHBheWxvYWQA/w==");
  EXPECT_EQ(account["PendingFiles"], Json::object());

  // The download address serves the live bytes; the upload address is spent.
  const std::string download = meta["DownloadUrl"];
  const std::string prefix = "http://127.0.0.1:" + std::to_string(port_);
  httplib::Client client("127.0.0.1", port_);
  // Uses a client of its own because Raw tries to read a body as JSON, and here the exact bytes
  // matter. No ticket or token is sent; the address alone is enough.
  auto result = client.Get(download.substr(prefix.size()).c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, bytes);
  // Finalizing ends the upload, so a later PUT cannot change a file that is already live.
  EXPECT_EQ(Put(url, "again"), 404);
}

TEST_F(EntityFileTest, PendingUploadBlocksAnotherUntilAborted) {
  // One pending name blocks the whole entity: another name is refused, and so is the same name
  // again.
  ASSERT_EQ(Files("InitiateFileUploads", {"a.gz"}).status, 200);
  Answer blocked = Files("InitiateFileUploads", {"b.gz"});
  EXPECT_EQ(blocked.error_code(), Code(ErrorCode::kEntityFileOperationPending))
      << blocked.body.dump();
  EXPECT_EQ(blocked.body["error"], "EntityFileOperationPending");
  EXPECT_EQ(Files("InitiateFileUploads", {"a.gz"}).error_code(),
            Code(ErrorCode::kEntityFileOperationPending));

  // Aborting a name that is not pending succeeds and changes nothing.
  ASSERT_EQ(Files("AbortFileUploads", {"b.gz"}).status, 200);
  // Shows that the abort of "b.gz" did not release "a.gz", which is the name that holds the
  // entity.
  EXPECT_EQ(Files("InitiateFileUploads", {"b.gz"}).error_code(),
            Code(ErrorCode::kEntityFileOperationPending));

  const Answer aborted = Files("AbortFileUploads", {"a.gz"});
  ASSERT_EQ(aborted.status, 200) << aborted.body.dump();
  // Aborting is not a change to the profile, so the version stays where it was.
  EXPECT_EQ(aborted.data()["ProfileVersion"], 0);
  const Answer again = Files("InitiateFileUploads", {"a.gz"});
  ASSERT_EQ(again.status, 200) << again.body.dump();

  // The entity of another player is not blocked by this one.
  const Session other = Login("device-2");
  EXPECT_EQ(EntityCall("File/InitiateFileUploads",
                       {{"Entity", other.entity}, {"FileNames", {"a.gz"}}}, other)
                .status,
            200);
}

TEST_F(EntityFileTest, FinalizeNeedsTheUploadAndAFreshProfileVersion) {
  Answer begun = Files("InitiateFileUploads", {"one", "two"});
  ASSERT_EQ(begun.status, 200);
  const std::string url_one = begun.data()["UploadDetails"][0]["UploadUrl"];
  const std::string url_two = begun.data()["UploadDetails"][1]["UploadUrl"];
  EXPECT_EQ(Put(url_one, "1"), 201);

  // "two" has no bytes yet, so the call is refused as a whole. "one" must stay pending and not go
  // live alone, as the later finalize of both shows.
  Answer refused = Files("FinalizeFileUploads", {"one", "two"});
  EXPECT_EQ(refused.error_code(), Code(ErrorCode::kInvalidParams));
  EXPECT_TRUE(refused.body["errorDetails"].contains("FileNames"));
  EXPECT_EQ(Files("FinalizeFileUploads", {"three"}).error_code(), Code(ErrorCode::kInvalidParams));

  EXPECT_EQ(Put(url_two, ""), 201);  // an empty body is a real (empty) file
  // Everything is uploaded now, and only the wrong version stands in the way. The refusal leaves
  // the uploads pending, so the same call without a version succeeds next.
  EXPECT_EQ(Files("FinalizeFileUploads", {"one", "two"}, {{"ProfileVersion", 5}}).error_code(),
            Code(ErrorCode::kEntityProfileVersionMismatch));
  const Answer finished = Files("FinalizeFileUploads", {"one", "two"});
  ASSERT_EQ(finished.status, 200) << finished.body.dump();
  EXPECT_EQ(finished.data()["Metadata"]["two"]["Size"], 0);
  // Two files in one finalize raise the version once.
  EXPECT_EQ(finished.data()["ProfileVersion"], 1);
  // The current version passes the check.
  ASSERT_EQ(Files("InitiateFileUploads", {"one"}, {{"ProfileVersion", 1}}).status, 200);

  // Names and entities are checked like object names.
  EXPECT_EQ(Files("AbortFileUploads", {"../x"}).error_code(), Code(ErrorCode::kInvalidParams));
  // An empty list of names is refused and is not read as "all pending files".
  EXPECT_EQ(Files("AbortFileUploads", {}).error_code(), Code(ErrorCode::kInvalidParams));
  const Session other = Login("device-2");
  // The body names the other player's entity while the token is this player's.
  EXPECT_EQ(EntityCall("File/InitiateFileUploads", {{"Entity", other.entity}, {"FileNames", {"x"}}},
                       player_)
                .error_code(),
            Code(ErrorCode::kNotAuthorized));
}

TEST_F(EntityFileTest, UploadAddressExpiresAfterFiveMinutes) {
  Answer begun = Files("InitiateFileUploads", {"late"});
  ASSERT_EQ(begun.status, 200);
  const std::string url = begun.data()["UploadDetails"][0]["UploadUrl"];
  // The limit includes its last moment: at exactly five minutes the PUT is still taken, and one
  // second later the address is gone.
  Advance(std::chrono::minutes(5));
  EXPECT_EQ(Put(url, "in time"), 201);
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(Put(url, "too late"), 404);
  // Still pending: only an abort frees the entity.
  EXPECT_EQ(Files("InitiateFileUploads", {"other"}).error_code(),
            Code(ErrorCode::kEntityFileOperationPending));
}

// ---- Admin surface -----------------------------------------------------------------------

TEST_F(BackendEmulatorTest, AdminOperationsAreOffByDefault) {
  // Undoes what SetUp switched on, before the start that makes use of it.
  options_.admin = false;
  Start();
  for (const char* operation :
       {"Reset", "SetTitleData", "SeedAccount", "GetAccount", "InjectFault"}) {
    // The answer is the ordinary 404 of an unknown address, so nothing reveals that the admin
    // surface exists.
    const Answer answer = Post(std::string("/_emu/") + operation, {{"TitleId", kTitle}});
    EXPECT_EQ(answer.status, 404) << operation;
    EXPECT_EQ(answer.body["error"], "NotFound") << operation;
  }
}

TEST_F(BackendEmulatorTest, InjectedErrorsAnswerTheNextCallsOfThatPathOnly) {
  const Session player = Login("device-1");
  // Count 2 covers the next two calls of this path. The error gives its own status, number,
  // message and details; "error" is not given, so the name checked below comes from the number.
  Admin("InjectFault", {{"Path", "Client/GetTime"},
                        {"Count", 2},
                        {"Error",
                         {{"code", 503},
                          {"errorCode", 1123},
                          {"errorMessage", "down"},
                          {"errorDetails", {{"x", {"y"}}}}}}});
  for (int i = 0; i < 2; ++i) {
    const Answer answer = Call("Client/GetTime", Json::object(), &player);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body["error"], "ServiceUnavailable");
    EXPECT_EQ(answer.body["errorCode"], 1123);
    EXPECT_EQ(answer.body["errorMessage"], "down");
    EXPECT_EQ(answer.body["errorDetails"], Json({{"x", {"y"}}}));
  }
  // The third call is past the count and is served as usual.
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).status, 200);
  // A fault answers before any check: even a login without a body.
  Admin("InjectFault", {{"Path", "/Client/LoginWithCustomID"}, {"Error", {{"errorCode", 1199}}}});
  // The text content type and the empty body would each be refused on their own, so getting the
  // injected name shows that the fault came first. The path was given with a leading slash this
  // time, and both forms work.
  const Answer faulted =
      Raw("POST", std::string("/") + kTitle + "/Client/LoginWithCustomID", "", "text/plain");
  // The fault named no status, so 400 is used.
  EXPECT_EQ(faulted.status, 400);
  EXPECT_EQ(faulted.body["error"], "APIClientRequestRateLimitExceeded");

  // A fault for a path that does not exist, an unknown mode, and a fault that says neither mode
  // nor error are all refused, so a mistyped fault does not pass unnoticed.
  EXPECT_EQ(Post("/_emu/InjectFault", {{"Path", "Client/Nope"}, {"Mode", "NoAnswer"}}).error_code(),
            Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(
      Post("/_emu/InjectFault", {{"Path", "Client/GetTime"}, {"Mode", "Sometimes"}}).error_code(),
      Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(Post("/_emu/InjectFault", {{"Path", "Client/GetTime"}}).error_code(),
            Code(ErrorCode::kInvalidParams));
}

TEST_F(BackendEmulatorTest, CloseConnectionAndNoAnswerFaultsSendNothing) {
  const Session player = Login("device-1");
  Admin("InjectFault", {{"Path", "Client/GetTime"}, {"Mode", "CloseConnection"}});
  // Status 0 is how Raw reports that no answer came. No count was given, so the fault covers one
  // call, and the next one works.
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).status, 0);
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).status, 200);

  Admin("InjectFault", {{"Path", "_upload"}, {"Mode", "NoAnswer"}});
  httplib::Client client("127.0.0.1", port_);
  // Short because this request is meant to time out. The check of at least 250 ms leaves a little
  // slack below the 300.
  client.set_read_timeout(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  auto result =
      client.Put(("/_upload/" + std::string(64, 'a')).c_str(), "x", "application/octet-stream");
  EXPECT_FALSE(result);
  // A read error means that the request went out and no answer followed, as opposed to a failed
  // connection.
  EXPECT_EQ(result.error(), httplib::Error::Read);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));

  // A held request does not hold the others, and Stop() releases it.
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).status, 200);
  Admin("InjectFault", {{"Path", "Client/GetTitleData"}, {"Mode", "NoAnswer"}});
  // The held request blocks its caller, so it runs on a thread of its own. The lambda uses
  // `player` and port_ by reference and must be joined before the test ends.
  std::thread waiter([&] {
    httplib::Client held("127.0.0.1", port_);
    // Far longer than the 10 s allowed at the end, so a quick return can only come from Stop() and
    // not from this client giving up.
    held.set_read_timeout(std::chrono::seconds(30));
    auto held_result = held.Post((std::string("/") + kTitle + "/Client/GetTitleData").c_str(),
                                 {{"X-Authorization", player.ticket}}, "{}", "application/json");
    EXPECT_FALSE(held_result);
  });
  // Wait until the held call has arrived, then stop.
  for (int i = 0; i < 2000; ++i) {
    // Stopping before the call has arrived would test nothing, so the log of requests is polled,
    // 2000 times with 5 ms between. Admin calls are not in that log, so the held call is its last
    // entry. The empty check must come first, as back() needs an element.
    const Json requests = Admin("GetRequests", Json::object())["Requests"];
    if (!requests.empty() && requests.back()["Path"] == "Client/GetTitleData") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto stop_started = std::chrono::steady_clock::now();
  emulator_->Stop();
  waiter.join();
  // Covers Stop() and the join together, so it fails if either the server or the held client hangs
  // on.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::seconds(10));
}

// Makes one call of each kind: a login without a secret, one with a ticket, one with an entity
// token and one with a broken body. The log must show them in that order.
TEST_F(BackendEmulatorTest, GetRequestsListsCallsInOrderWithTheirAuthKind) {
  const Session player = Login("device-1");
  ASSERT_EQ(Call("Client/WritePlayerEvent", {{"EventName", "LoadingStep"}}, &player).status, 200);
  ASSERT_EQ(
      EntityCall("File/AbortFileUploads", {{"Entity", player.entity}, {"FileNames", {"f"}}}, player)
          .status,
      200);
  Raw("POST", std::string("/") + kTitle + "/Client/GetTime", "not json", "application/json");

  const Json requests = Admin("GetRequests", Json::object())["Requests"];
  ASSERT_EQ(requests.size(), 4u) << requests.dump();
  EXPECT_EQ(requests[0]["Path"], "Client/LoginWithCustomID");
  EXPECT_EQ(requests[0]["Auth"], "None");
  EXPECT_EQ(requests[0]["Body"]["CustomId"], "device-1");
  EXPECT_EQ(requests[0]["TitleId"], kTitle);
  EXPECT_EQ(requests[1]["Auth"], "X-Authorization");
  EXPECT_EQ(requests[1]["Body"], Json({{"EventName", "LoadingStep"}}));
  EXPECT_EQ(requests[2]["Path"], "File/AbortFileUploads");
  EXPECT_EQ(requests[2]["Auth"], "X-EntityToken");
  // A body that is not JSON is still logged, as plain text, although the call itself was refused.
  EXPECT_EQ(requests[3]["Body"], "not json");

  const std::int64_t second_seq = requests[1]["Seq"];
  // "Since" leaves out the given number itself: after the second of four entries two remain. The
  // earlier GetRequests call is not among them, since admin calls are not logged.
  EXPECT_EQ(Admin("GetRequests", {{"Since", second_seq}})["Requests"].size(), 2u);
}

// Sets up one thing of each kind, namely an account, title data, a fault and a fixed clock, then
// resets and checks that none of them is left.
TEST_F(BackendEmulatorTest, ResetClearsAccountsSessionsAndFaults) {
  const Session player = Login("device-1");
  Admin("SetTitleData", {{"TitleId", kTitle}, {"Data", {{"k", "v"}}}});
  Admin("InjectFault", {{"Path", "Client/GetTime"}, {"Error", {{"errorCode", 1123}}}});
  Admin("SetClock", {{"Time", "2031-01-01T00:00:00Z"}});
  Admin("Reset", Json::object());
  // The old ticket is refused, so sessions went with the accounts.
  EXPECT_EQ(Call("Client/GetTitleData", Json::object(), &player).error_code(),
            Code(ErrorCode::kNotAuthenticated));
  EXPECT_EQ(LoginAnswer("device-1", false).error_code(), Code(ErrorCode::kAccountNotFound));
  // Refused calls count as well: the title data call and the login just above are the two. The
  // earlier calls were cleared.
  EXPECT_EQ(Admin("GetRequests", Json::object())["Requests"].size(),
            2u);  // the calls since the reset
  const Session fresh = Login("device-1");
  // One check for two things: the injected fault would have given an error, and the fixed clock a
  // date in 2031.
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &fresh).data()["Time"], "2024-05-01T10:00:00Z");
  EXPECT_EQ(Call("Client/GetTitleData", Json::object(), &fresh).data()["Data"], Json::object());
}

TEST_F(BackendEmulatorTest, SeedAccountBuildsTheAdvertisingIdTable) {
  // The system user holds, in its player data, advertising id -> custom id of an older account.
  const Json system_user =
      Admin("SeedAccount",
            {{"TitleId", kTitle},
             {"CustomIds", {"5f0c2a4e-8d3b-4c71-9e26-7a1b3c9d0e4f"}},
             {"UserData",
              {{"ad-1", {{"Value", "old-device"}, {"Permission", "Private"}}}, {"ad-2", "other"}}},
             {"PublisherData", {{"p", {{"Value", "q"}, {"Permission", "Public"}}}}}});
  // The seeded id leads to the seeded account, although Login would create one if it were not
  // found.
  const Session system = Login("5f0c2a4e-8d3b-4c71-9e26-7a1b3c9d0e4f");
  EXPECT_EQ(system.playfab_id, system_user["PlayFabId"]);
  // Reads a single entry as a client would. The seed takes both forms of an entry, an object with
  // value and permission or a bare text as for "ad-2".
  const Answer lookup =
      Call("Client/GetUserData", {{"PlayFabId", system.playfab_id}, {"Keys", {"ad-1"}}}, &system);
  EXPECT_EQ(lookup.data()["Data"]["ad-1"]["Value"], "old-device");
  EXPECT_EQ(
      Call("Client/GetUserPublisherData", Json::object(), &system).data()["Data"]["p"]["Value"],
      "q");

  // A custom id can belong to one account only.
  EXPECT_EQ(Post("/_emu/SeedAccount",
                 {{"TitleId", kTitle}, {"CustomIds", {"5f0c2a4e-8d3b-4c71-9e26-7a1b3c9d0e4f"}}})
                .error_code(),
            Code(ErrorCode::kLinkedIdentifierAlreadyClaimed));
  // Seeded data follows the key rule of UpdateUserData, so a leading "!" is refused here too.
  EXPECT_EQ(
      Post("/_emu/SeedAccount", {{"TitleId", kTitle}, {"UserData", {{"!x", "y"}}}}).error_code(),
      Code(ErrorCode::kInvalidParams));
  // A bad title in the body is a bad parameter, unlike a bad title in the path, which has its own
  // error.
  EXPECT_EQ(Post("/_emu/SeedAccount", {{"TitleId", "bad title"}}).error_code(),
            Code(ErrorCode::kInvalidParams));
  EXPECT_EQ(Post("/_emu/GetAccount", {{"TitleId", kTitle}, {"PlayFabId", "nobody"}}).error_code(),
            Code(ErrorCode::kAccountNotFound));
}

// ---- Logging -----------------------------------------------------------------------------

TEST_F(BackendEmulatorTest, LogsOneLinePerRequestWithoutSecrets) {
  // Set up before the start so that it sees the lines from the first request on.
  engine::ScopedLogCapture log;
  Start();
  const std::string custom_id = "custom-id-that-must-not-be-logged";
  const Session player = Login(custom_id);
  ASSERT_EQ(Call("Client/GetTime", Json::object(), &player).status, 200);
  const Answer begun = EntityCall("File/InitiateFileUploads",
                                  {{"Entity", player.entity}, {"FileNames", {"f"}}}, player);
  const std::string url = begun.data()["UploadDetails"][0]["UploadUrl"];
  // The last part of the upload address is the secret that lets its holder write the file, so it
  // must not reach the log.
  const std::string opaque = url.substr(url.rfind('/') + 1);
  Raw("PUT", "/_upload/" + opaque, "bytes", "application/octet-stream");
  // A call without a ticket, so that a refused request is among the logged ones too.
  Call("Client/GetTime", Json::object(), nullptr);

  std::vector<std::string> lines;
  for (const auto& text : log->Texts(engine::LogLevel::kInfo)) {
    // Start-up lines do not count as requests and are left out of the list, but the search for
    // secrets below still covers them.
    if (text.find("listening") == std::string::npos) lines.push_back(text);
    for (const std::string& secret : {custom_id, player.ticket, player.entity_token, opaque}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }
  // One line each for the login, the first GetTime, the initiate, the PUT and the refused GetTime.
  // The indexes below depend on this order.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines[0],
              ::testing::MatchesRegex(
                  "backend emulator: POST /B7E11/Client/LoginWithCustomID 200 \\([0-9]+ ms\\)"));
  EXPECT_THAT(lines[3],
              ::testing::MatchesRegex("backend emulator: PUT /_upload/\\* 201 \\([0-9]+ ms\\)"));
  EXPECT_THAT(lines[4], ::testing::MatchesRegex(
                            "backend emulator: POST /B7E11/Client/GetTime 400 \\([0-9]+ ms\\)"));
}

// ---- Start-up and inputs -----------------------------------------------------------------

TEST_F(BackendEmulatorTest, StartRefusals) {
  // Default options name no database, which is refused before anything is opened.
  BackendEmulatorOptions no_db;
  EXPECT_TRUE(BackendEmulator(no_db).Start().status.IsInvalidOptions());
  BackendEmulator outside(options_);
  const auto started = outside.Start("0.0.0.0", 0);
  EXPECT_TRUE(started.status.IsInvalidOptions()) << started.status.message();
  EXPECT_FALSE(outside.IsRunning());

  engine::file::WriteAllText(dir_ + "/not-a-db",
                             "this is not a database file at all, just text......");
  BackendEmulatorOptions bad_db = options_;
  bad_db.db_path = dir_ + "/not-a-db";
  // The file exists but is plain text, so the failure is reported as a database error and not as a
  // bad option.
  EXPECT_TRUE(BackendEmulator(bad_db).Start().status.IsDatabaseError());

  Start();
  BackendEmulatorOptions second = options_;
  // A database of its own, so that the port already in use is the one thing the two emulators can
  // clash over.
  second.db_path = dir_ + "/second.db";
  BackendEmulator clash(second);
  EXPECT_TRUE(clash.Start("127.0.0.1", port_).status.IsBindError());
  // Starting a running emulator is refused and leaves it running on its port, as the next check of
  // its address shows.
  EXPECT_EQ(emulator_->Start().status.code(), EmulatorStatus::Code::kAlreadyRunning);
  EXPECT_EQ(emulator_->BaseUrl(), "http://127.0.0.1:" + std::to_string(port_));

  // Stop, then start again on the same database: the data is still there.
  const Session player = Login("device-1");
  emulator_->Stop();
  EXPECT_FALSE(emulator_->IsRunning());
  const auto again = emulator_->Start();
  ASSERT_TRUE(again.status.ok());
  // A restart may get another port, and the helpers read port_ for each call.
  port_ = again.port;
  EXPECT_EQ(LoginAnswer("device-1", false).data()["PlayFabId"], player.playfab_id);
  // The ticket was issued before the stop, so sessions are kept in the database along with the
  // accounts.
  EXPECT_EQ(Call("Client/GetTime", Json::object(), &player).status, 200);
}

TEST_F(BackendEmulatorTest, TitleDataFileIsAnObjectOfTexts) {
  std::map<std::string, std::string> data;
  engine::file::WriteAllText(dir_ + "/good.json", R"({"KEY_FORCE_UPDATE_CONFIG": "{}", "n": "1"})");
  ASSERT_TRUE(BackendEmulator::ReadTitleDataFile(dir_ + "/good.json", data).ok());
  EXPECT_EQ(data,
            (std::map<std::string, std::string>{{"KEY_FORCE_UPDATE_CONFIG", "{}"}, {"n", "1"}}));

  // A list, a number as value, an empty key, broken JSON and a null value. Title data holds texts
  // alone, so none of these is converted.
  for (const char* text : {"[1]", R"({"n": 1})", R"({"": "x"})", "{", R"({"n": null})"}) {
    engine::file::WriteAllText(dir_ + "/bad.json", text);
    std::map<std::string, std::string> untouched = {{"keep", "me"}};
    const auto status = BackendEmulator::ReadTitleDataFile(dir_ + "/bad.json", untouched);
    EXPECT_EQ(status.code(), EmulatorStatus::Code::kInputError) << text;
    // The caller's map must be as it was before the call: a refused file neither clears it nor
    // leaves part of its entries in it.
    EXPECT_EQ(untouched.size(), 1u) << text;
  }
  EXPECT_FALSE(BackendEmulator::ReadTitleDataFile(dir_ + "/missing.json", data).ok());

  // Given at start, the entries reach titles the database already holds.
  Start();
  // The login makes the title known to the database before the options with title data come into
  // play.
  Login("device-1");
  emulator_->Stop();
  options_.title_data = {{"seeded", "yes"}};
  // New options need a new emulator object. It opens the same database file, which the old one has
  // stopped using.
  emulator_ = std::make_unique<BackendEmulator>(options_);
  port_ = emulator_->Start().port;
  const Session player = Login("device-1");
  EXPECT_EQ(Call("Client/GetTitleData", Json::object(), &player).data()["Data"],
            Json({{"seeded", "yes"}}));
}

}  // namespace
}  // namespace brenvik::tools
