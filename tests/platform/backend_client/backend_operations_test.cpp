// Copyright 2026 The Brenvik Authors.
// Every operation against the emulator: its success road and its errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "backend_fixture.h"
#include "platform/backend_client/backend_client.h"

namespace brenvik::backend_client::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using wire::ErrorCode;

// Sends client operations to the emulator one at a time and checks the typed result or error that
// comes back. SetUp starts the emulator, so a test only has to log in before its first call. Run
// takes a member function and a request, pumps frames until the answer is in, and hands back the
// Outcome for ExpectSuccess or ExpectError to judge. State builds up in the emulator during a
// test, so later steps rely on earlier ones. A Login switches the account that later calls act
// for, which several tests use to look at data as another player.
class BackendOperationsTest : public BackendClientTest {
 protected:
  void SetUp() override {
    // The base SetUp must run first: it fills in the database path and the admin switch that Start
    // passes to the emulator.
    BackendClientTest::SetUp();
    Start();
  }

  // Runs one call; returns its outcome after checking it was answered exactly once, on this
  // thread.
  template <class Result, class Request>
  Outcome<Result> Run(BackendCall (BackendClient::*method)(const Request&, SuccessCallback<Result>,
                                                           ErrorCallback),
                      const Request& request) {
    // Result and Request are deduced from the member function, so callers name only the method and
    // the request. The callbacks write into this local, which is why frames are run until the
    // answer is in before it is returned.
    Outcome<Result> outcome;
    // Callbacks have to run on the thread that pumps the dispatcher. On a transport thread,
    // push_back would race with the waiting loop that reads the outcome's size.
    const auto main_thread = std::this_thread::get_id();
    (client_.get()->*method)(
        request,
        [&, main_thread](const Result& result) {
          EXPECT_EQ(std::this_thread::get_id(), main_thread);
          outcome.results.push_back(result);
        },
        [&, main_thread](const BackendError& error) {
          EXPECT_EQ(std::this_thread::get_id(), main_thread);
          outcome.errors.push_back(error);
        });
    Await(outcome);
    return outcome;
  }

  // A failed ASSERT leaves only this helper, not the test. Callers therefore wrap it in
  // ASSERT_NO_FATAL_FAILURE, which stops the test before it reads results[0] of an empty vector.
  // The message prints the error's report when there is one.
  template <class Result>
  static void ExpectSuccess(const Outcome<Result>& outcome) {
    ASSERT_EQ(outcome.results.size(), 1u)
        << (outcome.errors.empty() ? std::string() : outcome.errors[0].Report());
  }
  // The number and the name are separate fields of an error, so both are compared with the
  // expected code. The same wrapping as for ExpectSuccess is needed before errors[0] is read.
  template <class Result>
  static void ExpectError(const Outcome<Result>& outcome, ErrorCode code) {
    ASSERT_EQ(outcome.errors.size(), 1u) << "the call succeeded";
    EXPECT_EQ(outcome.errors[0].ErrorCode, static_cast<int>(code)) << outcome.errors[0].Report();
    EXPECT_EQ(outcome.errors[0].Error, wire::ErrorName(code));
  }
};

TEST_F(BackendOperationsTest, LinkCustomIdClaimsAndForceMoves) {
  const LoginResult owner = Login("device-owner");
  const LoginResult other = Login("device-other");  // signed in as "other" now

  auto linked = Run(&BackendClient::LinkCustomID, LinkCustomIDRequest{.CustomId = "extra-id"});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(linked));
  auto again = Run(&BackendClient::LinkCustomID, LinkCustomIDRequest{.CustomId = "extra-id"});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(again));  // already the caller's

  // The first Login created its account with this id, so the id already belongs to someone other
  // than the caller.
  auto claimed = Run(&BackendClient::LinkCustomID, LinkCustomIDRequest{.CustomId = "device-owner"});
  ASSERT_NO_FATAL_FAILURE(ExpectError(claimed, ErrorCode::kLinkedIdentifierAlreadyClaimed));
  EXPECT_THAT(claimed.errors[0].Report(), Not(HasSubstr("device-owner")));

  auto forced = Run(&BackendClient::LinkCustomID,
                    LinkCustomIDRequest{.CustomId = "device-owner", .ForceLink = true});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(forced));
  // Logging in with the moved id is the proof of the move: it now reaches the account that forced
  // the link.
  EXPECT_EQ(Login("device-owner").PlayFabId, other.PlayFabId);
  // If both logins had given one account, the check above would hold without any move, so the two
  // ids must differ.
  EXPECT_NE(owner.PlayFabId, other.PlayFabId);
}

TEST_F(BackendOperationsTest, UserDataWritesDeletesAndHonoursPermissions) {
  // The reader logs in first only so that the account exists. The writer's login then takes over,
  // and the writes below belong to the writer.
  const LoginResult reader = Login("reader");
  const LoginResult writer = Login("writer");

  auto written = Run(
      &BackendClient::UpdateUserData,
      UpdateUserDataRequest{
          .Data = std::map<std::string, std::optional<std::string>>{{"open", "1"}, {"shown", "2"}},
          .Permission = UserDataPermission::kPublic});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(written));
  // No Permission is given here; the read further down expects such keys to be private.
  auto secret = Run(&BackendClient::UpdateUserData,
                    UpdateUserDataRequest{.Data = std::map<std::string, std::optional<std::string>>{
                                              {"hidden", "3"}, {"gone", "4"}}});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(secret));
  ASSERT_TRUE(written.results[0].DataVersion && secret.results[0].DataVersion);
  // A later write must give a strictly higher version, even though it touches different keys.
  EXPECT_GT(*secret.results[0].DataVersion, *written.results[0].DataVersion);

  // A null value and KeysToRemove both delete; the null travels as null, not dropped.
  auto removed =
      Run(&BackendClient::UpdateUserData,
          UpdateUserDataRequest{
              .Data = std::map<std::string, std::optional<std::string>>{{"gone", std::nullopt}},
              .KeysToRemove = std::vector<std::string>{"open"}});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(removed));

  auto own = Run(&BackendClient::GetUserData, GetUserDataRequest{});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(own));
  ASSERT_TRUE(own.results[0].Data.has_value());
  const auto& data = *own.results[0].Data;
  // Four keys were written: open, shown, hidden and gone. The null removed gone and KeysToRemove
  // removed open, which leaves 2.
  EXPECT_EQ(data.size(), 2u);
  EXPECT_EQ(data.at("shown").Value, "2");
  EXPECT_EQ(data.at("shown").Permission, UserDataPermission::kPublic);
  EXPECT_EQ(data.at("hidden").Permission, UserDataPermission::kPrivate);
  EXPECT_TRUE(data.at("hidden").LastUpdated.has_value());

  // A key that does not exist is left out without an error: two are asked for and 1 comes back.
  auto filtered = Run(&BackendClient::GetUserData,
                      GetUserDataRequest{.Keys = std::vector<std::string>{"hidden", "missing"}});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(filtered));
  EXPECT_EQ(filtered.results[0].Data->size(), 1u);

  // Another player sees the public keys only.
  Login("reader");
  auto as_other =
      Run(&BackendClient::GetUserData, GetUserDataRequest{.PlayFabId = writer.PlayFabId});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(as_other));
  ASSERT_TRUE(as_other.results[0].Data.has_value());
  // The writer still has shown, which is public, and hidden, which is private. The reader gets 1
  // entry and no error for the one held back.
  EXPECT_EQ(as_other.results[0].Data->size(), 1u);
  EXPECT_EQ(as_other.results[0].Data->count("shown"), 1u);

  auto unknown =
      Run(&BackendClient::GetUserData, GetUserDataRequest{.PlayFabId = "0000000000000000"});
  ASSERT_NO_FATAL_FAILURE(ExpectError(unknown, ErrorCode::kAccountNotFound));

  auto bad_key =
      Run(&BackendClient::UpdateUserData,
          UpdateUserDataRequest{
              .Data = std::map<std::string, std::optional<std::string>>{{"!system", "x"}}});
  ASSERT_NO_FATAL_FAILURE(ExpectError(bad_key, ErrorCode::kInvalidParams));
  // A refused parameter must come with details, not only with a code.
  EXPECT_FALSE(bad_key.errors[0].ErrorDetails.empty());
  // With one and the same account, the reader's view would have been an owner's view, so the two
  // have to differ.
  EXPECT_NE(reader.PlayFabId, writer.PlayFabId);
}

TEST_F(BackendOperationsTest, PublisherDataIsSharedByTheTitlesOfAPublisher) {
  Login("device-1");
  auto written = Run(&BackendClient::UpdateUserPublisherData,
                     UpdateUserPublisherDataRequest{
                         .Data = std::map<std::string, std::optional<std::string>>{{"adid", "x"}},
                         .Permission = UserDataPermission::kPublic});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(written));

  client_->Settings().title_id = "B7E12";  // a second title of the same (default) publisher
  // The identity so far belongs to the first title, so a new login is needed for calls under the
  // second. The same custom id ties both to one player.
  Login("device-1");
  auto read = Run(&BackendClient::GetUserPublisherData, GetUserPublisherDataRequest{});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(read));
  ASSERT_TRUE(read.results[0].Data.has_value());
  EXPECT_EQ(read.results[0].Data->at("adid").Value, "x");
  EXPECT_EQ(read.results[0].Data->at("adid").Permission, UserDataPermission::kPublic);

  auto player_data = Run(&BackendClient::GetUserData, GetUserDataRequest{});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(player_data));
  // An absent map and an empty one both mean that there is no player data, so either is accepted.
  EXPECT_TRUE(!player_data.results[0].Data || player_data.results[0].Data->empty())
      << "publisher data leaked into the player data";
}

TEST_F(BackendOperationsTest, PlayerProfileWithLocations) {
  // Seeding goes through the admin side because Login can set neither a display name nor a
  // location. The answer carries the new account's id, which the profile request needs.
  const Json seeded =
      Admin("SeedAccount",
            {{"TitleId", kTitle},
             {"CustomIds", {"seeded"}},
             {"DisplayName", "Seeded"},
             {"Locations", {{{"ContinentCode", "EU"}, {"CountryCode", "SE"}, {"City", "Lund"}}}}});
  // The seeded custom id leads to the seeded account, so no new, empty one is created.
  Login("seeded");

  PlayerProfileViewConstraints locations;
  // Only locations are switched on. The account does have a display name, so its absence from the
  // profile shows that the constraint was applied and not that there was nothing to serve.
  locations.ShowLocations = true;
  auto profile = Run(&BackendClient::GetPlayerProfile,
                     GetPlayerProfileRequest{.PlayFabId = seeded["PlayFabId"].get<std::string>(),
                                             .ProfileConstraints = locations});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(profile));
  ASSERT_TRUE(profile.results[0].PlayerProfile.has_value());
  const PlayerProfileModel& model = *profile.results[0].PlayerProfile;
  EXPECT_EQ(model.PlayerId, seeded["PlayFabId"].get<std::string>());
  EXPECT_EQ(model.TitleId, kTitle);
  EXPECT_FALSE(model.DisplayName.has_value()) << "a part switched off was served";
  ASSERT_TRUE(model.Locations.has_value());
  ASSERT_EQ(model.Locations->size(), 1u);
  // The continent arrives as text and is turned into an enum value, while the country code stays a
  // string.
  EXPECT_EQ((*model.Locations)[0].ContinentCode, ContinentCode::kEU);
  EXPECT_EQ((*model.Locations)[0].CountryCode, "SE");
  EXPECT_EQ((*model.Locations)[0].City, "Lund");

  PlayerProfileViewConstraints statistics;
  // Asking for statistics fails the whole request here, unlike a part that is merely switched off,
  // which is left out of a successful answer.
  statistics.ShowStatistics = true;
  auto refused = Run(&BackendClient::GetPlayerProfile,
                     GetPlayerProfileRequest{.ProfileConstraints = statistics});
  ASSERT_NO_FATAL_FAILURE(ExpectError(refused, ErrorCode::kRequestViewConstraintParamsNotAllowed));
}

TEST_F(BackendOperationsTest, DisplayNameAndContactEmail) {
  // The blocked word has to be configured before the names are tried; the "so rude" case depends
  // on it.
  Admin("ConfigureTitle", {{"TitleId", kTitle}, {"BlockedNames", {"rude"}}});
  Login("first");
  auto named = Run(&BackendClient::UpdateUserTitleDisplayName,
                   UpdateUserTitleDisplayNameRequest{.DisplayName = "Astrid"});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(named));
  EXPECT_EQ(named.results[0].DisplayName, "Astrid");

  // A second account is needed because "Astrid" must be held by somebody else to be unavailable.
  Login("second");
  struct Case {
    const char* name;
    ErrorCode expected;
  };
  // The names fail for three different reasons: one is taken, one has only two characters, and one
  // contains the blocked word "rude" as part of a longer name.
  const std::vector<Case> cases = {
      {"Astrid", ErrorCode::kNameNotAvailable},
      {"ab", ErrorCode::kInvalidParams},
      {"so rude", ErrorCode::kProfaneDisplayName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(
        ExpectError(Run(&BackendClient::UpdateUserTitleDisplayName,
                        UpdateUserTitleDisplayNameRequest{.DisplayName = c.name}),
                    c.expected));
  }

  auto email = Run(&BackendClient::AddOrUpdateContactEmail,
                   AddOrUpdateContactEmailRequest{.EmailAddress = "a@example.test",
                                                  .CustomTags = CustomTagMap{}});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(email));
  auto bad_email = Run(&BackendClient::AddOrUpdateContactEmail,
                       AddOrUpdateContactEmailRequest{.EmailAddress = "no-at-sign"});
  ASSERT_NO_FATAL_FAILURE(ExpectError(bad_email, ErrorCode::kInvalidParams));
  // The stored address is read back after the refused update, which shows that the bad address did
  // not overwrite the good one.
  const Json account = Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", SignedInId()}});
  EXPECT_EQ(account["ContactEmail"], "a@example.test");
}

TEST_F(BackendOperationsTest, ServerFunctionAnswersAndFailures) {
  Login("device-1");
  // Functions must be registered before they are called. One returns an array, to show that a
  // result need not be an object; the other fails with a set error.
  Admin("RegisterFunction",
        {{"TitleId", kTitle}, {"FunctionName", "list"}, {"Result", Json::array({1, "two"})}});
  Admin("RegisterFunction", {{"TitleId", kTitle},
                             {"FunctionName", "broken"},
                             {"Error", {{"Error", "JavascriptException"}, {"Message", "boom"}}}});

  auto list =
      Run(&BackendClient::ExecuteCloudScript,
          ExecuteCloudScriptRequest{.FunctionName = "list",
                                    .FunctionParameter = Json{{"a", 1}},
                                    .RevisionSelection = CloudScriptRevisionOption::kLatest});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(list));
  // Comparing the optional itself makes a missing result a plain test failure, with no dereference
  // of an empty value.
  EXPECT_EQ(list.results[0].FunctionResult, Json::array({1, "two"}));
  EXPECT_EQ(list.results[0].FunctionName, "list");

  auto broken =
      Run(&BackendClient::ExecuteCloudScript, ExecuteCloudScriptRequest{.FunctionName = "broken"});
  // The call succeeds although the function failed, so this is ExpectSuccess. The function's own
  // error is found inside the result.
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(broken));
  ASSERT_TRUE(broken.results[0].Error.has_value());
  EXPECT_EQ(broken.results[0].Error->Error, "JavascriptException");
  EXPECT_EQ(broken.results[0].Error->Message, "boom");

  // Here the request itself is invalid, so the answer comes through the error callback, unlike a
  // function that ran and failed.
  auto nameless =
      Run(&BackendClient::ExecuteCloudScript, ExecuteCloudScriptRequest{.FunctionName = ""});
  ASSERT_NO_FATAL_FAILURE(ExpectError(nameless, ErrorCode::kInvalidParams));

  const Json events = Admin("GetEvents", {{"TitleId", kTitle}});
  bool recorded = false;
  // The log is searched for the list call. Finding the parameter in its record shows that it
  // reached the backend unchanged.
  for (const Json& event : events["Events"]) {
    if (event.value("FunctionName", "") == "list") {
      EXPECT_EQ(event["FunctionParameter"], (Json{{"a", 1}}));
      recorded = true;
    }
  }
  EXPECT_TRUE(recorded);
}

TEST_F(BackendOperationsTest, EntityObjectsRaiseTheProfileVersion) {
  const LoginResult player = Login("device-1");
  const EntityKey own = player.EntityToken.Entity;

  auto created = Run(
      &BackendClient::SetObjects,
      SetObjectsRequest{
          .Entity = own,
          .Objects = {SetObject{.ObjectName = "adid-1", .DataObject = Json{{"deviceId", "d"}}}}});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(created));
  ASSERT_EQ(created.results[0].SetResults.size(), 1u);
  EXPECT_EQ(created.results[0].SetResults[0].SetResult, "Created");
  // This version is the base for the two conditional writes below. If it were 5, expecting 4 would
  // be refused, expecting 5 would be accepted, and the profile would then be at 6.
  const std::int64_t version = created.results[0].ProfileVersion;

  auto stale =
      Run(&BackendClient::SetObjects,
          SetObjectsRequest{
              .Entity = own,
              .Objects = {SetObject{.ObjectName = "adid-1", .DataObject = Json{{"deviceId", "e"}}}},
              .ExpectedProfileVersion = version - 1});
  ASSERT_NO_FATAL_FAILURE(ExpectError(stale, ErrorCode::kEntityProfileVersionMismatch));

  auto updated =
      Run(&BackendClient::SetObjects,
          SetObjectsRequest{
              .Entity = own,
              .Objects = {SetObject{.ObjectName = "adid-1", .DataObject = Json{{"deviceId", "e"}}}},
              .ExpectedProfileVersion = version});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(updated));
  // The refused write must not have raised the version, or this write would have been refused too.
  // One accepted write adds exactly 1.
  EXPECT_EQ(updated.results[0].ProfileVersion, version + 1);
  // The object's name exists by now, so the same operation reports an update where the first call
  // reported a creation.
  EXPECT_EQ(updated.results[0].SetResults[0].SetResult, "Updated");

  // This login changes the caller, so the entity in own now belongs to another player and writing
  // to it is refused.
  const LoginResult other = Login("device-2");
  auto foreign = Run(
      &BackendClient::SetObjects,
      SetObjectsRequest{.Entity = own,
                        .Objects = {SetObject{.ObjectName = "x", .DataObject = Json::object()}}});
  ASSERT_NO_FATAL_FAILURE(ExpectError(foreign, ErrorCode::kNotAuthorized));

  auto bad_name =
      Run(&BackendClient::SetObjects,
          SetObjectsRequest{
              .Entity = other.EntityToken.Entity,
              .Objects = {SetObject{.ObjectName = "no/slash", .DataObject = Json::object()}}});
  ASSERT_NO_FATAL_FAILURE(ExpectError(bad_name, ErrorCode::kInvalidParams));

  // A data object that is not an object never leaves the client.
  auto not_object =
      Run(&BackendClient::SetObjects,
          SetObjectsRequest{.Entity = other.EntityToken.Entity,
                            .Objects = {SetObject{.ObjectName = "x", .DataObject = Json("text")}}});
  ASSERT_NO_FATAL_FAILURE(ExpectError(not_object, ErrorCode::kInvalidParams));
  // HttpCode 0 tells this refusal from the one for the bad name above, which has the same error
  // code. The detail key gives the path to the faulty field, including its index in the list.
  EXPECT_EQ(not_object.errors[0].HttpCode, 0);
  EXPECT_EQ(not_object.errors[0].ErrorDetails.count("Objects[0].DataObject"), 1u);
}

TEST_F(BackendOperationsTest, FileUploadRoadWithPendingErrorAndAbort) {
  const LoginResult player = Login("device-1");
  const EntityKey own = player.EntityToken.Entity;
  const std::vector<std::string> names = {"save.gz"};

  auto begun = Run(&BackendClient::InitiateFileUploads,
                   InitiateFileUploadsRequest{.Entity = own, .FileNames = names});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(begun));
  ASSERT_TRUE(begun.results[0].UploadDetails.has_value());
  ASSERT_EQ(begun.results[0].UploadDetails->size(), 1u);
  // The first upload address is kept so that the one given out after the abort can be shown to be
  // different.
  const std::string first_url = (*begun.results[0].UploadDetails)[0].UploadUrl;

  // While that upload is pending, a second begin is refused with 1350.
  auto pending = Run(&BackendClient::InitiateFileUploads,
                     InitiateFileUploadsRequest{.Entity = own, .FileNames = names});
  ASSERT_NO_FATAL_FAILURE(ExpectError(pending, ErrorCode::kEntityFileOperationPending));
  EXPECT_EQ(pending.errors[0].ErrorCode, 1350);

  // Aborting clears the pending state for these names, which is what allows the next begin to
  // succeed.
  auto aborted = Run(&BackendClient::AbortFileUploads,
                     AbortFileUploadsRequest{.Entity = own, .FileNames = names});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(aborted));

  auto restarted = Run(&BackendClient::InitiateFileUploads,
                       InitiateFileUploadsRequest{.Entity = own, .FileNames = names});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(restarted));
  const std::string url = (*restarted.results[0].UploadDetails)[0].UploadUrl;
  EXPECT_NE(url, first_url);

  // Finalising before the PUT is refused.
  auto early = Run(&BackendClient::FinalizeFileUploads,
                   FinalizeFileUploadsRequest{.Entity = own, .FileNames = names});
  ASSERT_NO_FATAL_FAILURE(ExpectError(early, ErrorCode::kInvalidParams));

  // The third of the 4 bytes is zero, so a body handled as zero-terminated text would be cut short
  // after 2. The size of 4 read back later shows that all of it arrived.
  const std::vector<std::uint8_t> bytes = {0x1f, 0x8b, 0x00, 0x42};
  PutOutcome put;
  // HttpPut goes to the upload address and reports plain strings, not typed results, so Run and
  // Outcome do not fit and PutOutcome collects the answers.
  client_->HttpPut(
      url, bytes, [&](const std::string& body) { put.bodies.push_back(body); },
      [&](const std::string& error) { put.errors.push_back(error); });
  RunUntil([&] { return put.Count() > 0; });
  ASSERT_EQ(put.bodies.size(), 1u) << (put.errors.empty() ? "" : put.errors[0]);

  // This is the same request that was refused before the PUT; the uploaded bytes are what make it
  // succeed now.
  auto finished = Run(&BackendClient::FinalizeFileUploads,
                      FinalizeFileUploadsRequest{.Entity = own, .FileNames = names});
  ASSERT_NO_FATAL_FAILURE(ExpectSuccess(finished));
  ASSERT_TRUE(finished.results[0].ProfileVersion.has_value());
  // The admin view confirms both halves of finalising: the file is stored under its name, and
  // nothing is left pending.
  const Json account = Admin("GetAccount", {{"TitleId", kTitle}, {"PlayFabId", player.PlayFabId}});
  EXPECT_EQ(account["Files"]["save.gz"]["Size"], 4);
  EXPECT_TRUE(account["PendingFiles"].empty());

  // The spent address is refused now, and the error text does not show it.
  PutOutcome spent;
  // The address and bytes are the same as in the accepted PUT. What has changed is that the upload
  // was finalised in between.
  client_->HttpPut(
      url, bytes, [&](const std::string& body) { spent.bodies.push_back(body); },
      [&](const std::string& error) { spent.errors.push_back(error); });
  RunUntil([&] { return spent.Count() > 0; });
  ASSERT_EQ(spent.errors.size(), 1u);
  EXPECT_EQ(spent.errors[0], "upload PUT failed: HTTP status 404");
}

TEST_F(BackendOperationsTest, SecretsStayOutOfErrors) {
  // The custom id is a distinctive text, so a leak into a report can be found by a plain substring
  // search.
  const LoginResult player = Login("secret-custom-id");
  // Every refusal the backend can give a signed-in call, with the identity's secrets at hand.
  Admin("InjectFault", {{"Path", "Client/GetTime"},
                        {"Count", 1},
                        {"Error", {{"code", 503}, {"errorCode", 1123}, {"errorMessage", "down"}}}});
  // The injected fault sets both codes: 503 comes back as HttpCode, and 1123 is the number behind
  // kServiceUnavailable.
  auto down = Run(&BackendClient::GetTime, GetTimeRequest{});
  ASSERT_NO_FATAL_FAILURE(ExpectError(down, ErrorCode::kServiceUnavailable));
  EXPECT_EQ(down.errors[0].HttpCode, 503);
  // The exact comparison fixes the report's form: the operation's path, a colon and the backend's
  // message, with nothing from the request or the identity.
  EXPECT_EQ(down.errors[0].Report(), "Client/GetTime: down");

  // The entity named here is not the caller's, so the call is refused. Its code is not checked,
  // because the refusal is needed only as a second report to search.
  auto claimed =
      Run(&BackendClient::InitiateFileUploads,
          InitiateFileUploadsRequest{.Entity = {"0000000000000000", "title_player_account"},
                                     .FileNames = {"f"}});
  ASSERT_EQ(claimed.errors.size(), 1u);
  // Three secrets are searched for in two reports, which makes six checks: the session ticket, the
  // entity token and the custom id used to log in.
  for (const std::string& secret :
       {player.SessionTicket, player.EntityToken.EntityToken, std::string("secret-custom-id")}) {
    for (const BackendError& error : {down.errors[0], claimed.errors[0]}) {
      EXPECT_THAT(error.Report(), Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace brenvik::backend_client::testing
