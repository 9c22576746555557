// Copyright 2026 The Brenvik Authors.
#include "platform/backend_client/backend_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "backend_fixture.h"
#include "platform/backend_client/wire_time.h"

namespace brenvik::backend_client::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using wire::ErrorCode;

// The client's identity follows the latest successful login: device-1 creates an account, a second
// login finds it again, then device-2 takes its place. No logout is needed in between.
TEST_F(BackendClientTest, LoginSignsInAndReplacesTheIdentity) {
  Start();
  EXPECT_FALSE(client_->IsSignedIn());
  EXPECT_FALSE(client_->SignedIn().has_value());

  const LoginResult first = Login("device-1");
  EXPECT_TRUE(first.NewlyCreated);
  EXPECT_FALSE(first.PlayFabId.empty());
  EXPECT_FALSE(first.SessionTicket.empty());
  EXPECT_EQ(first.EntityToken.Entity.Type, "title_player_account");
  ASSERT_TRUE(client_->SignedIn().has_value());
  EXPECT_EQ(SignedInId(), first.PlayFabId);
  // The assertion above has already shown a value is there; `value_or` just keeps the access
  // checked. The entity held by the client must be the one the login returned, not merely one of
  // the same type.
  EXPECT_EQ(client_->SignedIn().value_or(SignedInAccount{}).Entity, first.EntityToken.Entity);

  // The same custom id reaches the same account, not a new one.
  const LoginResult again = Login("device-1");
  EXPECT_FALSE(again.NewlyCreated);
  EXPECT_EQ(again.PlayFabId, first.PlayFabId);

  const LoginResult second = Login("device-2");
  EXPECT_NE(second.PlayFabId, first.PlayFabId);
  EXPECT_EQ(SignedInId(), second.PlayFabId);

  // Calls now run as the second account: its events are recorded under it.
  Outcome<WritePlayerEventResult> event;
  // The request names no account, so the event shows which identity the client uses for it.
  client_->WritePlayerEvent({.EventName = "LoadingStep", .Body = Json{{"SubName", "x"}}},
                            event.OnSuccess(), event.OnError());
  Await(event);
  // Asks for the second account's events alone. Had the call still run as device-1, this list
  // would be empty and its size 0 instead of 1.
  const Json events = Admin("GetEvents", {{"TitleId", kTitle}, {"PlayFabId", second.PlayFabId}});
  EXPECT_EQ(events["Events"].size(), 1u);
}

// A login is refused here by the backend itself: the id is unknown and `CreateAccount` is false.
// The identity from the earlier login must survive that and stay usable.
TEST_F(BackendClientTest, FailedLoginKeepsTheIdentity) {
  Start();
  const LoginResult signed_in = Login("device-1");

  // The callbacks hold a pointer to this `Outcome`, so it must stay in place until the call is
  // answered or cancelled.
  Outcome<LoginResult> refused;
  client_->LoginWithCustomID({.CustomId = "never-seen", .CreateAccount = false},
                             refused.OnSuccess(), refused.OnError());
  Await(refused);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_TRUE(refused.errors[0].Is(ErrorCode::kAccountNotFound));
  // A real HTTP status shows that the backend answered. Requests refused locally and calls without
  // an answer carry 0 instead.
  EXPECT_EQ(refused.errors[0].HttpCode, 400);
  EXPECT_EQ(refused.errors[0].RequestPath, "Client/LoginWithCustomID");
  // The report may name the request path but must not repeat the custom id, which is what the
  // account signs in with.
  EXPECT_THAT(refused.errors[0].Report(), Not(HasSubstr("never-seen")));
  EXPECT_EQ(SignedInId(), signed_in.PlayFabId);

  // An equal id alone would not prove the session still works. `GetTime` throws when nobody is
  // signed in, so a result here shows that the kept identity can still make calls.
  Outcome<GetTimeResult> time;
  client_->GetTime({}, time.OnSuccess(), time.OnError());
  Await(time);
  EXPECT_EQ(time.results.size(), 1u);
}

// Calling without an identity is reported by an exception at the call itself, not through the
// error callback. Both callbacks raise the same counter, so an answer of either kind would show.
TEST_F(BackendClientTest, CallsThatNeedAnIdentityThrowBeforeSending) {
  Start();
  int answers = 0;
  auto count_error = [&](const BackendError&) { ++answers; };
  EXPECT_THROW(client_->GetTitleData(
                   {}, [&](const auto&) { ++answers; }, count_error),
               NotSignedInError);
  EXPECT_THROW(client_->GetTime(
                   {}, [&](const auto&) { ++answers; }, count_error),
               NotSignedInError);
  EXPECT_THROW(client_->SetObjects(
                   {}, [&](const auto&) { ++answers; }, count_error),
               NotSignedInError);
  EXPECT_THROW(client_->InitiateFileUploads(
                   {}, [&](const auto&) { ++answers; }, count_error),
               NotSignedInError);
  // Local refusals are delivered in a later frame, so a counter read straight after the throws
  // would miss a wrongly queued answer. Five frames give one the chance to arrive.
  for (int i = 0; i < 5; ++i) dispatcher_.RunPending();
  EXPECT_EQ(answers, 0);
  const Json requests = Admin("GetRequests", Json::object());
  for (const Json& request : requests["Requests"]) {
    EXPECT_THAT(request.value("Path", std::string()), Not(HasSubstr("Client/Get")));
  }
}

TEST_F(BackendClientTest, TitleDataServerFunctionEventAndTime) {
  Start();
  Login("device-1");
  Admin("SetTitleData", {{"TitleId", kTitle}, {"Data", {{"Version", "3"}, {"Motd", "hej"}}}});
  // The clock is set to a fixed time because the check at the end compares `GetTime` to the
  // millisecond, after several other calls have gone by.
  Admin("SetClock", {{"Time", "2026-05-01T10:00:00.250Z"}});

  Outcome<GetTitleDataResult> title_data;
  client_->GetTitleData({}, title_data.OnSuccess(), title_data.OnError());
  Await(title_data);
  ASSERT_EQ(title_data.results.size(), 1u);
  ASSERT_TRUE(title_data.results[0].Data.has_value());
  EXPECT_EQ(title_data.results[0].Data->at("Version"), "3");
  EXPECT_EQ(title_data.results[0].Data->at("Motd"), "hej");

  // Two keys are stored and one is asked for, so a size of 1 shows that the key filter reached the
  // backend.
  Outcome<GetTitleDataResult> some_keys;
  client_->GetTitleData({.Keys = std::vector<std::string>{"Motd"}}, some_keys.OnSuccess(),
                        some_keys.OnError());
  Await(some_keys);
  ASSERT_EQ(some_keys.results.size(), 1u);
  EXPECT_EQ(some_keys.results[0].Data->size(), 1u);

  Outcome<ExecuteCloudScriptResult> function;
  client_->ExecuteCloudScript(
      {.FunctionName = "get_addressable_url", .GeneratePlayStreamEvent = false},
      function.OnSuccess(), function.OnError());
  Await(function);
  ASSERT_EQ(function.results.size(), 1u);
  ASSERT_TRUE(function.results[0].FunctionResult.has_value());
  // This is the `addressable_url` the fixture puts into the emulator's options before `Start()`;
  // changing it there means changing it here.
  EXPECT_EQ((*function.results[0].FunctionResult)["messageValue"],
            "https://cdn.example.test/content");
  EXPECT_FALSE(function.results[0].Error.has_value());

  Outcome<ExecuteCloudScriptResult> unknown;
  client_->ExecuteCloudScript({.FunctionName = "no_such_function"}, unknown.OnSuccess(),
                              unknown.OnError());
  Await(unknown);
  ASSERT_EQ(unknown.results.size(), 1u);  // a failing function is a successful call
  EXPECT_TRUE(unknown.results[0].Error.has_value());
  EXPECT_FALSE(unknown.results[0].FunctionResult.has_value());

  Outcome<WritePlayerEventResult> event;
  client_->WritePlayerEvent({.EventName = "LoadingStep", .Body = Json{{"SubName", "LoginPlayfab"}}},
                            event.OnSuccess(), event.OnError());
  Await(event);
  ASSERT_EQ(event.results.size(), 1u);
  EXPECT_TRUE(event.results[0].EventId.has_value());
  // Lists the events of the whole title, so the loop looks for ours by name and does not rely on
  // its position or on the number of events.
  const Json events = Admin("GetEvents", {{"TitleId", kTitle}});
  bool found = false;
  for (const Json& recorded : events["Events"]) {
    if (recorded.value("EventName", "") == "LoadingStep") {
      // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so
      // the comma inside them would split the macro's arguments.
      EXPECT_EQ(recorded["Body"], (Json{{"SubName", "LoginPlayfab"}}));
      found = true;
    }
  }
  EXPECT_TRUE(found);

  Outcome<GetTimeResult> time;
  client_->GetTime({}, time.OnSuccess(), time.OnError());
  Await(time);
  ASSERT_EQ(time.results.size(), 1u);
  EXPECT_EQ(detail::FormatUtcTime(time.results[0].Time), "2026-05-01T10:00:00.250Z");
}

// Requests the client can refuse by itself never reach the backend, yet they are answered like
// others: through the error callback, in a later frame and with a handle that ends up done.
TEST_F(BackendClientTest, RefusedRequestsAreAnsweredInALaterFrame) {
  Start();
  Login("device-1");
  struct Case {
    const char* name;
    std::function<BackendCall(Outcome<WritePlayerEventResult>&)> call;
    ErrorCode expected;
  };
  // The order matters. The last case overwrites the title id in the client's settings and nothing
  // restores it, so a case added after it would be refused for its title instead of its own
  // reason.
  const std::vector<Case> cases = {
      {"body not an object",
       [&](auto& outcome) {
         return client_->WritePlayerEvent({.EventName = "E", .Body = Json::array({1})},
                                          outcome.OnSuccess(), outcome.OnError());
       },
       ErrorCode::kInvalidParams},
      {"text not UTF-8",
       [&](auto& outcome) {
         // The byte 0xFF cannot occur in UTF-8, so this name cannot be sent as JSON text.
         return client_->WritePlayerEvent({.EventName = "bad\xff"}, outcome.OnSuccess(),
                                          outcome.OnError());
       },
       ErrorCode::kInvalidParams},
      {"title refused",
       [&](auto& outcome) {
         client_->Settings().title_id = "B7E11/../x";
         return client_->WritePlayerEvent({.EventName = "E"}, outcome.OnSuccess(),
                                          outcome.OnError());
       },
       ErrorCode::kInvalidTitleId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome<WritePlayerEventResult> outcome;
    const BackendCall call = c.call(outcome);
    // The caller gets its handle before any callback runs, so callbacks may rely on state the
    // caller sets up right after the call.
    EXPECT_EQ(outcome.Count(), 0u) << "answered inside the call";
    Await(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_TRUE(outcome.errors[0].Is(c.expected)) << outcome.errors[0].Report();
    EXPECT_EQ(outcome.errors[0].HttpCode, 0);
    EXPECT_TRUE(call.IsDone());
  }
  // `Admin` uses its own connection and `kTitle`, so the bad title id left in the client's
  // settings does not affect this check.
  const Json events = Admin("GetEvents", {{"TitleId", kTitle}});
  EXPECT_TRUE(events["Events"].empty()) << "a refused request reached the backend";
}

TEST_F(BackendClientTest, CancelledCallNeverCallsBack) {
  Start();
  Login("device-1");
  Outcome<GetTimeResult> outcome;
  const BackendCall call = client_->GetTime({}, outcome.OnSuccess(), outcome.OnError());
  EXPECT_TRUE(call.IsValid());
  EXPECT_FALSE(call.IsDone());
  call.Cancel();
  EXPECT_TRUE(call.IsDone());
  // There is no condition to wait for when nothing should happen, so frames run for at least 200
  // ms, time for a loopback answer to come in and be wrongly delivered.
  for (int i = 0; i < 200; ++i) {
    dispatcher_.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(outcome.Count(), 0u);
  BackendCall().Cancel();  // an empty handle does nothing
}

// The count goes 0, 3, 2, 0: three calls are started, one is cancelled, and the other two are
// answered, one by the backend and one locally.
TEST_F(BackendClientTest, PendingCallCountFollowsCallsUntilAnswered) {
  Start();
  Login("device-1");
  EXPECT_EQ(client_->PendingCallCount(), 0u);

  Outcome<GetTimeResult> answered;
  client_->GetTime({}, answered.OnSuccess(), answered.OnError());
  Outcome<GetTimeResult> cancelled;
  const BackendCall call = client_->GetTime({}, cancelled.OnSuccess(), cancelled.OnError());
  Outcome<WritePlayerEventResult> refused;  // answered locally, still pending until then
  client_->WritePlayerEvent({.EventName = "E", .Body = Json::array()}, refused.OnSuccess(),
                            refused.OnError());
  EXPECT_EQ(client_->PendingCallCount(), 3u);
  // Cancelling lowers the count at once, without waiting for a frame.
  call.Cancel();
  EXPECT_EQ(client_->PendingCallCount(), 2u);

  // Waits for both answers together, since the local refusal and the backend's answer need not
  // arrive in the same frame.
  RunUntil([&] { return answered.Count() == 1 && refused.Count() == 1; });
  EXPECT_EQ(client_->PendingCallCount(), 0u);
  EXPECT_EQ(cancelled.Count(), 0u);
}

// A login changes client state as well as calling back. Cancelling must stop both, even if the
// backend still handles the request and creates device-2.
TEST_F(BackendClientTest, CancelledLoginDoesNotReplaceTheIdentity) {
  Start();
  const LoginResult first = Login("device-1");
  Outcome<LoginResult> outcome;
  const BackendCall call = client_->LoginWithCustomID(
      {.CustomId = "device-2", .CreateAccount = true}, outcome.OnSuccess(), outcome.OnError());
  call.Cancel();
  for (int i = 0; i < 200; ++i) {
    dispatcher_.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(outcome.Count(), 0u);
  EXPECT_EQ(SignedInId(), first.PlayFabId);
}

TEST_F(BackendClientTest, DestroyingTheClientAnswersPendingCallsWithMinusOne) {
  Start();
  Login("device-1");
  // With the backend silent for this one request, the call is sure to be pending when the client
  // is destroyed, and the answer can come from nowhere else.
  Admin("InjectFault", {{"Path", "Client/GetTime"}, {"Count", 1}, {"Mode", "NoAnswer"}});
  Outcome<GetTimeResult> outcome;
  client_->GetTime({}, outcome.OnSuccess(), outcome.OnError());
  // The answer is queued on the dispatcher, which belongs to the fixture and outlives the client;
  // that is why `Await` still works afterwards.
  client_.reset();
  EXPECT_EQ(outcome.Count(), 0u) << "answered inside the destructor";
  Await(outcome);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].IsConnectionError());
  EXPECT_EQ(outcome.errors[0].ErrorMessage, "cancelled");
}

TEST_F(BackendClientTest, NoAnswerGivesMinusOne) {
  Start();
  Login("device-1");
  struct Case {
    const char* name;
    Json fault;
    Transport transport;
  };
  const std::vector<Case> cases = {
      {"timed transport cut off",
       {{"Path", "Client/GetTime"}, {"Count", 1}, {"Mode", "NoAnswer"}},
       Transport::kTimedHttp},
      // Last: the transfer library may send once more on a fresh connection when a reused one
      // is closed before any answer byte, so two closes are queued.
      {"connection closed",
       {{"Path", "Client/GetTime"}, {"Count", 2}, {"Mode", "CloseConnection"}},
       Transport::kEngineWebRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Admin("InjectFault", c.fault);
    client_->Settings().transport = c.transport;
    // This ends the first case. The engine transport does not apply it, so the second case has to
    // fail through the closed connection itself.
    client_->Settings().request_timeout = std::chrono::milliseconds(300);
    Outcome<GetTimeResult> outcome;
    client_->GetTime({}, outcome.OnSuccess(), outcome.OnError());
    Await(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_TRUE(outcome.errors[0].IsConnectionError()) << outcome.errors[0].Report();
    EXPECT_EQ(outcome.errors[0].HttpCode, 0);
  }

  // A refused connection.
  MakeClient("http://127.0.0.1:" + std::to_string(brenvik::testing::UnusedLoopbackPort()) +
             "/{titleId}");
  // `MakeClient` built a new client, which has no identity and default settings. A login is used
  // because it needs no identity; other calls would throw before trying to connect.
  Outcome<LoginResult> refused;
  client_->LoginWithCustomID({.CustomId = "device-1"}, refused.OnSuccess(), refused.OnError());
  Await(refused);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_TRUE(refused.errors[0].IsConnectionError());
  EXPECT_EQ(refused.errors[0].Report(),
            "Client/LoginWithCustomID: no answer from the backend (connection_failed)");
}

// A backend that trickles its answer is cut off by the HTTP layer's own deadline, on both
// transports (the engine transport still leaves the request time-out setting unapplied), and
// the call fails as any call without an answer does.
TEST_F(BackendClientTest, TricklingBackendIsCutOffByTheHttpLayersDeadline) {
  // The options are fixed when the HTTP client is built, so `UseHttpOptions` replaces it and drops
  // the backend client. `MakeClient` must follow before any call.
  net::HttpClientOptions http_options;
  http_options.request_deadline = std::chrono::milliseconds(800);
  UseHttpOptions(http_options);
  brenvik::testing::HttpTestServer server;
  const std::string path = std::string("/") + kTitle + "/Client/LoginWithCustomID";
  // The reply is a valid login padded with 2000 spaces, which JSON allows after a value. Read to
  // its end it would sign the client in, so only the cut-off makes the call fail.
  server.Handle("POST", path, [](const brenvik::testing::RecordedRequest&) {
    return brenvik::testing::TestReply::Json(
        R"({"code":200,"status":"OK","data":{"PlayFabId":"A1","SessionTicket":"T"}})" +
        std::string(2000, ' '));
  });
  server.SetFault(path, brenvik::testing::TestFault::Trickle(std::chrono::milliseconds(20)));
  MakeClient(server.BaseUrl() + "/{titleId}");
  for (const Transport transport : {Transport::kEngineWebRequest, Transport::kTimedHttp}) {
    SCOPED_TRACE(static_cast<int>(transport));
    client_->Settings().transport = transport;
    client_->Settings().request_timeout = std::chrono::milliseconds(0);  // none of its own
    Outcome<LoginResult> outcome;
    client_->LoginWithCustomID({.CustomId = "device-1", .CreateAccount = true}, outcome.OnSuccess(),
                               outcome.OnError());
    Await(outcome);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_TRUE(outcome.errors[0].IsConnectionError()) << outcome.errors[0].Report();
    EXPECT_EQ(outcome.errors[0].Report(),
              "Client/LoginWithCustomID: no answer from the backend (timed_out)");
    // The account data stands at the front of the body and may have arrived before the cut-off; an
    // incomplete answer must still not sign anyone in.
    EXPECT_FALSE(client_->SignedIn());
  }
}

// The stall bound of the HTTP client the backend client sends through holds for its calls too:
// one setting for every client of the process.
TEST_F(BackendClientTest, CallsTakeTheHttpClientsStallBound) {
  net::HttpClientOptions http_options;
  http_options.stall_timeout = std::chrono::seconds(1);
  UseHttpOptions(http_options);
  brenvik::testing::HttpTestServer server;
  const std::string path = std::string("/") + kTitle + "/Client/LoginWithCustomID";
  server.Handle("POST", path, [](const brenvik::testing::RecordedRequest&) {
    return brenvik::testing::TestReply::Json(R"({"code":200,"status":"OK","data":{}})");
  });
  server.SetFault(path, brenvik::testing::TestFault::Hang());
  MakeClient(server.BaseUrl() + "/{titleId}");
  // This transport ignores the request time-out setting, so the `timed_out` below must come from
  // the one-second stall bound.
  client_->Settings().transport = Transport::kEngineWebRequest;
  Outcome<LoginResult> outcome;
  client_->LoginWithCustomID({.CustomId = "device-1"}, outcome.OnSuccess(), outcome.OnError());
  Await(outcome);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_EQ(outcome.errors[0].Report(),
            "Client/LoginWithCustomID: no answer from the backend (timed_out)");
  // Lets go of the hanging reply before `server` is destroyed at the end of the test.
  server.ReleaseStalls();
}

TEST_F(BackendClientTest, TheEngineTransportKeepsButDoesNotApplyTheTimeOut) {
  Start();
  Login("device-1");
  Admin("InjectFault", {{"Path", "Client/GetTime"}, {"Count", 1}, {"Mode", "NoAnswer"}});
  client_->Settings().transport = Transport::kEngineWebRequest;
  client_->Settings().request_timeout = std::chrono::milliseconds(50);
  Outcome<GetTimeResult> outcome;
  const BackendCall call = client_->GetTime({}, outcome.OnSuccess(), outcome.OnError());
  // Runs for at least 400 ms, eight times the 50 ms setting, so a time-out that was applied would
  // have shown by now.
  for (int i = 0; i < 400; ++i) {
    dispatcher_.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(outcome.Count(), 0u) << "the engine transport applied the request time-out";
  EXPECT_EQ(client_->Settings().request_timeout, std::chrono::milliseconds(50));
  // Needed for the teardown: destroying the client answers pending calls in a later frame, and
  // `TearDown` runs one after `outcome` is gone. Without the cancel, the callback would write into
  // a destroyed object.
  call.Cancel();
}

}  // namespace
}  // namespace brenvik::backend_client::testing
