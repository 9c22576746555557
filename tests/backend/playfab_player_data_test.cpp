// Copyright 2026 The Brenvik Authors.
// Player data, publisher data, display name and contact e-mail against the emulator.
#include "backend/playfab_manager.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/playfab_fixture.h"
#include "platform/backend_client/backend_error.h"
#include "platform/backend_client/backend_models.h"

namespace playfab_test {
namespace {

using brenvik::engine::LogEntry;
using brenvik::engine::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Drives the static PlayFabManager through the emulator fixture and checks what the callbacks
// receive, which log entries appear, and whether those entries come before or after the callback.
// The usual path is LoginDevice, ClearLog, sometimes InjectError, the call, then RunUntil on a
// flag set by the callback or on a log line. Callbacks capture locals by reference, so a test has
// to wait for them before it returns. Login state and player id are static, which is why the guard
// test assigns both before each row.
class PlayerDataTest : public PlayFabTest {};

// Every guard answers inside the call, sends nothing, and logs only where it says so.
TEST_F(PlayerDataTest, GuardsAnswerAtOnceWithoutARequest) {
  struct Row {
    const char* name;
    bool logged_in;
    // A missing id and an empty string are separate inputs; GetUserData has to refuse both.
    std::optional<std::string> playfab_id;
    // Receives the row's answer list so that its callbacks can record into it; an operation that
    // never answers leaves the list empty.
    std::function<void(std::vector<std::string>& answers)> call;
    std::vector<std::string> answers;
    std::vector<LogEntry> lines;
  };
  // Captured by reference in two rows, so it must outlive them. It is a present but empty map,
  // distinct from the std::nullopt rows.
  const PlayFabManager::StringMap empty_map;
  const std::vector<Row> rows = {
      {"SetUserData logged out, null map",
       false,
       std::nullopt,
       [](auto& a) {
         // The login check comes first: a null map would log an error when logged in, yet here the
         // answer is false with no log line.
         PlayFabManager::SetUserData(std::nullopt,
                                     [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {}},
      {"SetUserData logged out, empty map",
       false,
       "ABC",
       [&](auto& a) {
         PlayFabManager::SetUserData(empty_map,
                                     [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {}},
      {"SetUserData logged in, empty map",
       true,
       "ABC",
       [&](auto& a) {
         // Same arguments as the row before, but logged in, so the call reaches the map check and
         // adds one error entry to the false answer.
         PlayFabManager::SetUserData(empty_map,
                                     [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {{LogLevel::kError, "userData is null or empty"}}},
      {"SetUserData logged in, null map, no callback",
       true,
       "ABC",
       [](auto&) { PlayFabManager::SetUserData(std::nullopt, nullptr); },
       {},
       {{LogLevel::kError, "userData is null or empty"}}},
      {"DeleteUserData empty list",
       true,
       "ABC",
       [](auto& a) {
         // Unlike an empty map in SetUserData, an empty key list is refused without logging, even
         // when logged in.
         PlayFabManager::DeleteUserData(PlayFabManager::KeyList{},
                                        [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {}},
      {"DeleteUserData null list",
       true,
       "ABC",
       [](auto& a) {
         PlayFabManager::DeleteUserData(std::nullopt,
                                        [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {}},
      {"DeleteUserData logged out",
       false,
       std::nullopt,
       [](auto& a) {
         // The list holds a key, so only the login state can cause this refusal.
         PlayFabManager::DeleteUserData(PlayFabManager::KeyList{"k"},
                                        [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {}},
      {"GetUserData before any login",
       true,
       std::nullopt,
       [](auto& a) {
         // Being logged in does not help: GetUserData is guarded by the player id, and the next
         // row gets the same answer while logged out.
         PlayFabManager::GetUserData(
             [&a](const auto& data) { a.push_back(data ? "map" : "null"); });
       },
       {"null"},
       {{LogLevel::kError, "mPlayfabID is null or empty"}}},
      {"GetUserData empty id",
       false,
       "",
       [](auto& a) {
         PlayFabManager::GetUserData(
             [&a](const auto& data) { a.push_back(data ? "map" : "null"); });
       },
       {"null"},
       {{LogLevel::kError, "mPlayfabID is null or empty"}}},
      {"BindNakamaFriendTag logged out",
       false,
       "ABC",
       [](auto& a) {
         PlayFabManager::BindNakamaFriendTag("Name",
                                             [&a](bool f) { a.push_back(f ? "true" : "false"); });
       },
       {"false"},
       {}},
      {"ClientGetUserPublisherData logged out",
       false,
       "ABC",
       [](auto& a) {
         // This row has an id but no login, the last row a login but an empty id. Either one
         // missing leads to the failure callback, and neither logs.
         PlayFabManager::ClientGetUserPublisherData([&a](const auto&) { a.push_back("success"); },
                                                    [&a] { a.push_back("failed"); });
       },
       {"failed"},
       {}},
      {"ClientGetUserPublisherData empty id while logged in",
       true,
       "",
       [](auto& a) {
         PlayFabManager::ClientGetUserPublisherData([&a](const auto&) { a.push_back("success"); },
                                                    [&a] { a.push_back("failed"); });
       },
       {"failed"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PlayFabManager::IsLoggedIn = row.logged_in;
    PlayFabManager::SetPlayfabIDForTesting(row.playfab_id);
    // Cleared per row so that the comparison below sees only the entries of this call.
    ClearLog();
    std::vector<std::string> answers;
    row.call(answers);
    EXPECT_EQ(answers, row.answers);  // before the call returned
    EXPECT_EQ(FacadeEntries(), row.lines);
  }
  // Checked once for all rows, after extra time in which a late request from one of them could
  // still arrive.
  Settle(3);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(PlayerDataTest, BindNakamaFriendTagRequiresItsCallback) {
  // Here the callback is mandatory and its absence throws from the call itself, whereas
  // SetUserData accepts a null callback and only logs.
  EXPECT_THROW(PlayFabManager::BindNakamaFriendTag("Name", nullptr), std::invalid_argument);
}

TEST_F(PlayerDataTest, SetGetAndDeleteUserDataRoundTrip) {
  LoginDevice();
  // Drops the login's own lines, so the counts taken inside callbacks start from zero.
  ClearLog();
  std::vector<std::string> order;
  bool done = false;
  PlayFabManager::SetUserData(PlayFabManager::StringMap{{"level", "7"}, {"skin", "red"}},
                              [&](bool ok) {
                                // Records how many lines exist while the callback runs. The
                                // expected "after 0" proves that the success line is written only
                                // once the callback has run.
                                order.push_back(std::string("callback ") + (ok ? "true" : "false") +
                                                " after " + std::to_string(FacadeLines().size()));
                                done = true;
                              });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_THAT(order, ElementsAre("callback true after 0"));
  EXPECT_EQ(FacadeLines(), std::vector<std::string>{"Successfully updated user data"});
  const Json body = RequestsOf("Client/UpdateUserData")[0]["Body"];
  // Player data is sent without a permission, in contrast to publisher data, which is marked
  // "Public".
  EXPECT_FALSE(body.contains("Permission"));
  EXPECT_FALSE(body.contains("KeysToRemove"));

  ClearLog();
  std::optional<PlayFabManager::UserDataMap> got;
  // Must be reset before each call, or RunUntil would return at once on the previous answer.
  done = false;
  PlayFabManager::GetUserData([&](const auto& data) {
    got = data;
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->at("level").Value, "7");
  EXPECT_EQ(FacadeLines(), std::vector<std::string>{"Got user data:"});

  done = false;
  PlayFabManager::DeleteUserData(PlayFabManager::KeyList{"level", "skin"}, [&](bool ok) {
    EXPECT_TRUE(ok);
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  // An empty map is handed on as it is, not as null.
  done = false;
  // Clears the earlier map so that only the new answer can satisfy the checks below.
  got.reset();
  PlayFabManager::GetUserData([&](const auto& data) {
    got = data;
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST_F(PlayerDataTest, FailedWritesCallBackBeforeTheirTwoLines) {
  LoginDevice();
  ClearLog();
  // Covers two requests because SetUserData and DeleteUserData both post to this endpoint.
  InjectError("Client/UpdateUserData", 2, 1000, "InvalidParams", "bad key");
  std::vector<std::size_t> lines_at_callback;
  PlayFabManager::SetUserData(PlayFabManager::StringMap{{"k", "v"}}, [&](bool ok) {
    EXPECT_FALSE(ok);
    lines_at_callback.push_back(FacadeLines().size());
  });
  // The first failure must finish before the second call starts, otherwise the line counts would
  // depend on how the two answers interleave.
  ASSERT_TRUE(RunUntil([&] { return lines_at_callback.size() == 1; }));
  PlayFabManager::DeleteUserData(PlayFabManager::KeyList{"k"}, [&](bool ok) {
    EXPECT_FALSE(ok);
    lines_at_callback.push_back(FacadeLines().size());
  });
  ASSERT_TRUE(RunUntil([&] { return lines_at_callback.size() == 2; }));
  // The first callback sees 0 lines, then two are logged; the second therefore sees 2, and its own
  // pair brings the total to 4.
  EXPECT_THAT(lines_at_callback, ElementsAre(0u, 2u));
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 4u);
  // Each index starts a pair: entries 0 and 1 come from the set, 2 and 3 from the delete, which
  // logs the same "setting" text.
  for (int i : {0, 2}) {
    EXPECT_EQ(entries[i], (LogEntry{LogLevel::kInfo, "Got error setting user data"}));
    EXPECT_EQ(entries[i + 1].level, LogLevel::kInfo);
    EXPECT_THAT(entries[i + 1].text, HasSubstr("bad key"));
  }
}

TEST_F(PlayerDataTest, GetUserDataErrorLogsTwoLinesThenAnswersNull) {
  LoginDevice();
  ClearLog();
  InjectError("Client/GetUserData", 1, 1001, "AccountNotFound", "gone");
  std::size_t lines_at_callback = 0;
  bool done = false;
  PlayFabManager::GetUserData([&](const auto& data) {
    EXPECT_FALSE(data.has_value());
    lines_at_callback = FacadeLines().size();
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  // The reverse of the failed writes: both lines are already logged when the callback receives
  // null.
  EXPECT_EQ(lines_at_callback, 2u);
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (LogEntry{LogLevel::kInfo, "Got error retrieving user data:"}));
  EXPECT_THAT(entries[1].text, HasSubstr("gone"));
}

TEST_F(PlayerDataTest, DisplayNameLineShowsTheAnsweredName) {
  LoginDevice();
  ClearLog();
  // Stays empty until the callback runs, so waiting can tell "no answer yet" from an answer of
  // false.
  std::optional<bool> answer;
  PlayFabManager::BindNakamaFriendTag("Kestrel", [&](bool ok) { answer = ok; });
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_EQ(FacadeLines(),
            std::vector<std::string>{"PlayfabAnalytics The player's display name is now: Kestrel"});
  // Refused: the report at error level, then false.
  ClearLog();
  // Without this the wait below would end immediately on the earlier true.
  answer.reset();
  PlayFabManager::BindNakamaFriendTag("x", [&](bool ok) { answer = ok; });
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
}

TEST_F(PlayerDataTest, PublisherDataIsWrittenPublicAndReadFlattened) {
  LoginDevice();
  ClearLog();
  PlayFabManager::ClientSetUserPublisherData(PlayFabManager::StringMap{{"promo", "kestrel"}},
                                             std::nullopt);
  // This operation is given no callback, so its log line is the only sign that the write has
  // finished.
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  EXPECT_EQ(FacadeLines(), std::vector<std::string>{"交叉推广:上传其他游戏推广本游戏数据成功"});
  EXPECT_EQ(RequestsOf("Client/UpdateUserPublisherData")[0]["Body"]["Permission"], "Public");

  std::optional<PlayFabManager::StringMap> got;
  bool done = false;
  PlayFabManager::ClientGetUserPublisherData(
      [&](const auto& data) {
        got = data;
        done = true;
      },
      nullptr);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  // The values are plain strings here, while GetUserData returns records whose text is in Value.
  EXPECT_EQ(got, (PlayFabManager::StringMap{{"promo", "kestrel"}}));

  // Removals only, when the map is null.
  ClearLog();
  PlayFabManager::ClientSetUserPublisherData(std::nullopt, PlayFabManager::KeyList{"promo"});
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  // Index 1 is this test's second write to the endpoint; index 0 was the upload above.
  const Json body = RequestsOf("Client/UpdateUserPublisherData")[1]["Body"];
  // A null map is left out of the body altogether, not sent as an empty object.
  EXPECT_FALSE(body.contains("Data"));
  EXPECT_EQ(body["KeysToRemove"], Json::array({"promo"}));
  EXPECT_EQ(body["Permission"], "Public");
}

TEST_F(PlayerDataTest, PublisherReadErrorCallsOnFailedThenLogsAtInformation) {
  LoginDevice();
  ClearLog();
  InjectError("Client/GetUserPublisherData", 1, 1123, "ServiceUnavailable", "later");
  // Starts at a value other than the expected 0, so the check proves that the failure callback
  // stored its count.
  std::size_t lines_at_failed = 99;
  bool done = false;
  PlayFabManager::ClientGetUserPublisherData(nullptr, [&] {
    lines_at_failed = FacadeLines().size();
    done = true;
  });
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_EQ(lines_at_failed, 0u);
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kInfo);
  EXPECT_THAT(entries[0].text, HasSubstr("later"));
}

TEST_F(PlayerDataTest, LinkEmailErrorWithoutCallbacksLogsOnlyTheReport) {
  LoginDevice();
  ClearLog();
  PlayFabManager::LinkEmail("not an address", nullptr, nullptr);
  ASSERT_TRUE(RunUntil([&] { return !FacadeLines().empty(); }));
  // Leaves time for a second entry to appear before the count is checked.
  Settle(3);
  const auto entries = FacadeEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::kError);
  // The tags are sent as an empty object, not omitted.
  EXPECT_EQ(RequestsOf("Client/AddOrUpdateContactEmail")[0]["Body"]["CustomTags"], Json::object());

  bool linked = false;
  PlayFabManager::LinkEmail(
      "player@example.com", [&] { linked = true; }, nullptr);
  ASSERT_TRUE(RunUntil([&] { return linked; }));
  EXPECT_EQ(Account(PlayFabManager::PlayfabIDForTesting().value())["ContactEmail"],
            "player@example.com");
}

TEST_F(PlayerDataTest, UnguardedOperationsWithoutIdentityRaise) {
  // No login happens in this test. These operations have no guard that answers through a callback,
  // so the client's error reaches the caller directly and callers must sign in first.
  EXPECT_THROW(PlayFabManager::LinkEmail("a@b.c", nullptr, nullptr),
               brenvik::backend_client::NotSignedInError);
  // Raised even though there is nothing to write or remove: null arguments do not end the call
  // early.
  EXPECT_THROW(PlayFabManager::ClientSetUserPublisherData(std::nullopt, std::nullopt),
               brenvik::backend_client::NotSignedInError);
}

}  // namespace
}  // namespace playfab_test
