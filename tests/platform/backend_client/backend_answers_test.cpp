// Copyright 2026 The Brenvik Authors.
// How the client reads answers and what it sends, against a scripted HTTP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_fixture.h"
#include "platform/backend_client/backend_client.h"

namespace brenvik::backend_client::testing {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::RecordedRequest;
using brenvik::testing::TestReply;
using ::testing::HasSubstr;
using wire::ErrorCode;

// Scripts the server's half of an exchange and checks both directions: what the client hands to
// its callbacks, and which paths, headers and bodies reached the server. The fixture points the
// client at a local HTTP server whose login answers carry a ticket and a token made from the
// custom id, so a recorded header tells which login a request ran under. A test typically logs in,
// sets a fixed reply for a path, makes the call, waits until an outcome is recorded and then reads
// the server's record. Both halves must agree on the title id, which is the first segment of the
// API paths.
std::string LoginAnswer(const std::string& ticket, const std::string& token) {
  return Json{{"code", 200},
              {"status", "OK"},
              {"data",
               {{"PlayFabId", "A1"},
                {"SessionTicket", ticket},
                {"NewlyCreated", true},
                {"LastLoginTime", "2026-01-02T03:04:05.5+01:00"},
                {"EntityToken",
                 {{"EntityToken", token},
                  {"TokenExpiration", "2026-01-03T00:00:00Z"},
                  {"Entity", {{"Id", "E1"}, {"Type", "title_player_account"}}}}}}}}
      .dump();
}

class ScriptedBackendTest : public BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    // The client puts its title id in place of {titleId}, which is why the handler paths start
    // with "/B7E11".
    MakeClient(server_.BaseUrl() + "/{titleId}/");
    server_.Handle("POST", "/B7E11/Client/LoginWithCustomID", [](const RecordedRequest& request) {
      const Json body = Json::parse(request.body);
      const std::string id = body["CustomId"];
      // Custom id "one" gives "ticket-one" and "token-one"; the header checks in the tests below
      // rely on this pattern.
      return TestReply::Json(LoginAnswer("ticket-" + id, "token-" + id));
    });
  }

  // The handler keeps its own copy of the reply and gives it to each request on the path. Calling
  // this again for the same path replaces the reply, which lets one test go through several
  // answers.
  void Reply(const std::string& path, TestReply reply) {
    server_.Handle("POST", path, [reply](const RecordedRequest&) { return reply; });
  }

  Outcome<GetTimeResult> GetTime() {
    Outcome<GetTimeResult> outcome;
    client_->GetTime({}, outcome.OnSuccess(), outcome.OnError());
    // The callbacks record into the local outcome, so the wait has to finish before it is
    // returned.
    Await(outcome);
    return outcome;
  }

  HttpTestServer server_;
};

TEST_F(ScriptedBackendTest, LoginAnswerIsReadInFull) {
  const LoginResult result = Login("one");
  EXPECT_EQ(result.PlayFabId, "A1");
  EXPECT_EQ(result.SessionTicket, "ticket-one");
  EXPECT_EQ(result.EntityToken.EntityToken, "token-one");
  EXPECT_EQ(result.EntityToken.Entity, (EntityKey{"E1", "title_player_account"}));
  EXPECT_TRUE(result.NewlyCreated);
  ASSERT_TRUE(result.LastLoginTime.has_value());
  // The answer says 03:04:05.5 at +01:00, which is 02:04:05.5 in UTC: two hours, four minutes and
  // 5500 milliseconds after midnight. This covers both the offset and the fraction of a second.
  EXPECT_EQ(*result.LastLoginTime, std::chrono::sys_days(std::chrono::year(2026) / 1 / 2) +
                                       std::chrono::hours(2) + std::chrono::minutes(4) +
                                       std::chrono::milliseconds(5500));

  const auto sent = server_.RequestsTo("/B7E11/Client/LoginWithCustomID");
  ASSERT_EQ(sent.size(), 1u);
  // The parsed bodies are compared whole, so key order does not matter but a missing or an extra
  // field fails the test.
  EXPECT_EQ(Json::parse(sent[0].body),
            (Json{{"TitleId", "B7E11"}, {"CustomId", "one"}, {"CreateAccount", true}}));
  EXPECT_THAT(sent[0].Header("Content-Type"), HasSubstr("application/json"));
  // No identity is held before the first login, so neither identity header may be sent.
  EXPECT_FALSE(sent[0].HasHeader("X-Authorization"));
  EXPECT_FALSE(sent[0].HasHeader("X-EntityToken"));
}

// The time call, the second login and the object call are started without waiting in between. The
// identity has to be fixed when a call is made; taking it when an answer arrives could let the
// second login change a call already under way.
TEST_F(ScriptedBackendTest, EachCallRunsAsTheIdentityHeldWhenItIsMade) {
  Reply("/B7E11/Client/GetTime",
        TestReply::Json(R"({"code":200,"status":"OK","data":{"Time":"2026-01-01T00:00:00Z"}})"));
  Reply("/B7E11/Object/SetObjects",
        TestReply::Json(R"({"code":200,"status":"OK","data":{"ProfileVersion":2}})"));
  Login("one");

  Outcome<GetTimeResult> time_one;
  client_->GetTime({}, time_one.OnSuccess(), time_one.OnError());
  Outcome<LoginResult> login_two;
  client_->LoginWithCustomID({.CustomId = "two"}, login_two.OnSuccess(), login_two.OnError());
  // Made before the second login is answered: still the first identity.
  Outcome<SetObjectsResult> objects_one;
  client_->SetObjects({.Entity = {"E1", "title_player_account"}}, objects_one.OnSuccess(),
                      objects_one.OnError());
  // Waits for the sum of the three outcomes, so the answers may arrive in any order. The next
  // GetTime is made after that and must run as the second identity.
  RunUntil([&] { return time_one.Count() + login_two.Count() + objects_one.Count() == 3; });
  Outcome<GetTimeResult> time_two = GetTime();

  const auto times = server_.RequestsTo("/B7E11/Client/GetTime");
  ASSERT_EQ(times.size(), 2u);
  // Index 0 is the earlier call, because the second GetTime was made after the first had been
  // answered.
  EXPECT_EQ(times[0].Header("X-Authorization"), "ticket-one");
  EXPECT_EQ(times[1].Header("X-Authorization"), "ticket-two");
  EXPECT_FALSE(times[0].HasHeader("X-EntityToken"));
  EXPECT_EQ(Json::parse(times[0].body), Json::object());
  const auto objects = server_.RequestsTo("/B7E11/Object/SetObjects");
  ASSERT_EQ(objects.size(), 1u);
  // The two APIs use different credentials: Client calls carry the session ticket and Object calls
  // the entity token, and neither call sends the other's header.
  EXPECT_EQ(objects[0].Header("X-EntityToken"), "token-one");
  EXPECT_FALSE(objects[0].HasHeader("X-Authorization"));
}

TEST_F(ScriptedBackendTest, RequestBodiesCarryNullsAndEmptyMaps) {
  Reply("/B7E11/Client/UpdateUserData",
        TestReply::Json(R"({"code":200,"status":"OK","data":{"DataVersion":1}})"));
  Reply("/B7E11/Client/WritePlayerEvent",
        TestReply::Json(R"({"code":200,"status":"OK","data":{}})"));
  Login("one");
  Outcome<UpdateUserDataResult> update;
  // Null, empty and unset are three different things on the wire. The value nullopt under "old" is
  // sent as null, the empty CustomTags map as {}, and a member left unset does not appear in the
  // body, which the whole-body comparison below confirms.
  client_->UpdateUserData(
      {.Data =
           std::map<std::string, std::optional<std::string>>{{"old", std::nullopt}, {"new", "v"}},
       .Permission = UserDataPermission::kPublic,
       .CustomTags = CustomTagMap{}},
      update.OnSuccess(), update.OnError());
  Await(update);
  Outcome<WritePlayerEventResult> event;
  // The time point is midnight UTC on 4 March plus five hours, so the body must say
  // "2026-03-04T05:00:00Z", without a fraction.
  client_->WritePlayerEvent(
      {.EventName = "LoadingStep",
       .Body = Json{{"SubName", "LoadGameDll"}},
       .Timestamp = std::chrono::sys_days(std::chrono::year(2026) / 3 / 4) + std::chrono::hours(5)},
      event.OnSuccess(), event.OnError());
  Await(event);

  const auto updates = server_.RequestsTo("/B7E11/Client/UpdateUserData");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(Json::parse(updates[0].body), (Json{{"Data", {{"old", nullptr}, {"new", "v"}}},
                                                {"Permission", "Public"},
                                                {"CustomTags", Json::object()}}));
  const auto events = server_.RequestsTo("/B7E11/Client/WritePlayerEvent");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Json::parse(events[0].body), (Json{{"EventName", "LoadingStep"},
                                               {"Body", {{"SubName", "LoadGameDll"}}},
                                               {"Timestamp", "2026-03-04T05:00:00Z"}}));
  ASSERT_EQ(event.results.size(), 1u);
  // The empty data object is still a success, since EventId is optional: its absence leaves the
  // field unset and raises no error.
  EXPECT_FALSE(event.results[0].EventId.has_value());
}

TEST_F(ScriptedBackendTest, AnswersThatAreNotEnvelopesGiveMinusTwo) {
  Login("one");
  // http_code is the status of the HTTP reply itself, which the error must keep even when the body
  // cannot be used. message_part is the text that tells one malformed answer from another.
  struct Case {
    const char* name;
    TestReply reply;
    int http_code;
    const char* message_part;
  };
  // The cases go from the outside in: text that is no JSON object, then envelope members of the
  // wrong type, then the fields of the result. 30 February has the right form but is no date, so
  // checking the shape alone would let it pass. The error code 99999999999 is valid JSON but
  // exceeds the largest 32-bit integer, 2147483647, and must be refused, not cut down. A failure
  // without a usable errorCode counts as malformed too, whatever its HTTP status.
  const std::vector<Case> cases = {
      {"not JSON", TestReply(200, "<html>hi</html>"), 200, "not a JSON envelope"},
      {"JSON but not an object", TestReply::Json("[1,2]"), 200, "not a JSON envelope"},
      {"code not an integer", TestReply::Json(R"({"code":"200","data":{}})"), 200, "\"code\""},
      {"data not an object", TestReply::Json(R"({"code":200,"data":[]})"), 200, "\"data\""},
      {"required field missing", TestReply::Json(R"({"code":200,"data":{}})"), 200, "\"Time\""},
      {"required field of the wrong type", TestReply::Json(R"({"code":200,"data":{"Time":5}})"),
       200, "\"Time\""},
      {"time that is no time",
       TestReply::Json(R"({"code":200,"data":{"Time":"2026-02-30T00:00:00Z"}})"), 200, "\"Time\""},
      {"error page of a proxy", TestReply(502, "Bad Gateway"), 502, "not a JSON envelope"},
      {"error envelope without a code", TestReply::Json(R"({"code":400,"error":"Oops"})", 400), 400,
       "\"errorCode\""},
      {"error code out of range", TestReply::Json(R"({"code":400,"errorCode":99999999999})", 400),
       400, "\"errorCode\""},
      {"nested too deep", TestReply::Json(std::string(200, '[') + std::string(200, ']')), 200,
       "not a JSON envelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply("/B7E11/Client/GetTime", c.reply);
    const auto outcome = GetTime();
    // Exactly one error is expected per call. The assertion also guards the access to the first
    // element below, which would be undefined on an empty vector.
    ASSERT_EQ(outcome.errors.size(), 1u);
    const BackendError& error = outcome.errors[0];
    EXPECT_TRUE(error.IsMalformedResponse()) << error.Report();
    EXPECT_EQ(error.Error, "MalformedResponse");
    EXPECT_EQ(error.HttpCode, c.http_code);
    // The path is reported without the server address and the title id.
    EXPECT_EQ(error.RequestPath, "Client/GetTime");
    EXPECT_THAT(error.ErrorMessage, HasSubstr(c.message_part));
  }
}

TEST_F(ScriptedBackendTest, OversizedAnswerGivesMinusTwo) {
  Login("one");
  // The body is ten bytes longer than the limit, so the size follows the constant if that is
  // changed.
  Reply("/B7E11/Client/GetTime",
        TestReply::Json(std::string(BackendClient::kMaxAnswerBytes + 10, ' ')));
  const auto outcome = GetTime();
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].IsMalformedResponse()) << outcome.errors[0].Report();
}

TEST_F(ScriptedBackendTest, ErrorEnvelopesAreHandedOverWithTheirReport) {
  Login("one");
  Reply("/B7E11/Client/GetTime",
        TestReply::Json(R"({"code":400,"status":"BadRequest","error":"Something","errorCode":4242,
            "errorMessage":"it broke","errorDetails":{"b":["two"],"a":["one","also"],"c":"single"}})",
                        400));
  auto outcome = GetTime();
  ASSERT_EQ(outcome.errors.size(), 1u);
  const BackendError& error = outcome.errors[0];
  EXPECT_EQ(error.ErrorCode, 4242);  // a code the client does not know is kept as it is
  EXPECT_EQ(error.Error, "Something");
  EXPECT_EQ(error.HttpCode, 400);
  // Details follow the message one line per field, in key order, so "a" comes before "b" although
  // it was sent after it. Several messages of a field are joined with "; ", and a plain string
  // such as that of "c" is treated like a list of one.
  EXPECT_EQ(error.Report(), "Client/GetTime: it broke\na: one; also\nb: two\nc: single");

  // An empty message falls back to the error's name; a code other than 200 in a 2xx answer is
  // a failure too.
  Reply("/B7E11/Client/GetTime",
        TestReply::Json(
            R"({"code":429,"error":"APIClientRequestRateLimitExceeded","errorCode":1199})"));
  outcome = GetTime();
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].Is(ErrorCode::kApiClientRequestRateLimitExceeded));
  EXPECT_EQ(outcome.errors[0].Report(), "Client/GetTime: APIClientRequestRateLimitExceeded");
}

// A login answer must be read completely before any of it replaces the current identity; otherwise
// a bad answer could leave the ticket of one player beside the id of another.
TEST_F(ScriptedBackendTest, MalformedLoginAnswerKeepsTheIdentity) {
  Login("one");
  // The id, the ticket and the token string are all present here and only the token's Entity is
  // missing, so the failure comes after usable values have been seen.
  server_.Handle("POST", "/B7E11/Client/LoginWithCustomID", [](const RecordedRequest&) {
    return TestReply::Json(R"({"code":200,"status":"OK","data":{"PlayFabId":"A2",
        "SessionTicket":"t2","EntityToken":{"EntityToken":"e2"}}})");
  });
  Outcome<LoginResult> outcome;
  client_->LoginWithCustomID({.CustomId = "two"}, outcome.OnSuccess(), outcome.OnError());
  Await(outcome);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].IsMalformedResponse());
  // A nested field is named by its dotted path from the data object.
  EXPECT_THAT(outcome.errors[0].ErrorMessage, HasSubstr("\"EntityToken.Entity\""));
  EXPECT_EQ(SignedInId(), "A1");

  Reply("/B7E11/Client/GetTime",
        TestReply::Json(R"({"code":200,"status":"OK","data":{"Time":"2026-01-01T00:00:00Z"}})"));
  // SignedInId covers the player id; this request shows that the ticket was kept as well.
  GetTime();
  EXPECT_EQ(server_.RequestsTo("/B7E11/Client/GetTime").back().Header("X-Authorization"),
            "ticket-one");
}

TEST_F(ScriptedBackendTest, OptionalAnswerFieldsOfTheWrongTypeAreMalformed) {
  Login("one");
  // Optional means that a field may be absent, not that any type will do: a number where a time
  // string belongs fails the whole answer. The path in the message includes the map key, here "k".
  Reply("/B7E11/Client/GetUserData",
        TestReply::Json(R"({"code":200,"data":{"Data":{"k":{"Value":"v","LastUpdated":7}}}})"));
  Outcome<GetUserDataResult> outcome;
  client_->GetUserData({}, outcome.OnSuccess(), outcome.OnError());
  Await(outcome);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_THAT(outcome.errors[0].ErrorMessage, HasSubstr("\"Data.k.LastUpdated\""));

  // Null counts as absent; unknown continents and permissions are left unset.
  Reply("/B7E11/Client/GetPlayerProfile",
        TestReply::Json(R"({"code":200,"data":{"PlayerProfile":{"PlayerId":null,
            "Locations":[{"ContinentCode":"XX","CountryCode":"SE","Latitude":55.7}]}}})"));
  Outcome<GetPlayerProfileResult> profile;
  client_->GetPlayerProfile({}, profile.OnSuccess(), profile.OnError());
  Await(profile);
  ASSERT_EQ(profile.results.size(), 1u);
  const PlayerProfileModel& model = *profile.results[0].PlayerProfile;
  EXPECT_FALSE(model.PlayerId.has_value());
  ASSERT_EQ(model.Locations->size(), 1u);
  // The unknown continent costs only its own field; the country and the latitude of the same
  // location are still read.
  EXPECT_FALSE((*model.Locations)[0].ContinentCode.has_value());
  EXPECT_EQ((*model.Locations)[0].CountryCode, "SE");
  EXPECT_DOUBLE_EQ(*(*model.Locations)[0].Latitude, 55.7);
}

TEST_F(ScriptedBackendTest, PutSendsTheBytesWithoutIdentity) {
  Login("one");
  // The reply is 201, not 200, and has no JSON envelope. An upload must count it as a success and
  // hand over the body as it is.
  server_.Handle("PUT", "/upload/abc", [](const RecordedRequest&) { return TestReply(201, "ok"); });
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  PutOutcome put;
  client_->HttpPut(
      server_.Url("/upload/abc"), bytes,
      [&](const std::string& body) { put.bodies.push_back(body); },
      [&](const std::string& error) { put.errors.push_back(error); });
  RunUntil([&] { return put.Count() > 0; });
  ASSERT_EQ(put.bodies.size(), 1u);
  EXPECT_EQ(put.bodies[0], "ok");
  const auto sent = server_.RequestsTo("/upload/abc");
  ASSERT_EQ(sent.size(), 1u);
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. The bytes 0 and 255 show that the body is sent unchanged.
  EXPECT_EQ(sent[0].body, std::string("\0\1\2\xff", 4));
  // The client is signed in at this point, so the absence of both headers shows that an upload
  // leaves the identity out and not that there was none to send.
  EXPECT_FALSE(sent[0].HasHeader("X-Authorization"));
  EXPECT_FALSE(sent[0].HasHeader("X-EntityToken"));

  // Empty bytes are sent too; a refused connection names what failed, never the address.
  PutOutcome empty;
  client_->HttpPut(
      server_.Url("/upload/abc"), {},
      [&](const std::string& body) { empty.bodies.push_back(body); },
      [&](const std::string& error) { empty.errors.push_back(error); });
  RunUntil([&] { return empty.Count() > 0; });
  EXPECT_EQ(empty.bodies.size(), 1u);

  // Nothing listens on the port, so the connection fails before an HTTP status exists and the
  // error callback has to report it.
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(brenvik::testing::UnusedLoopbackPort()) + "/upload/sig";
  PutOutcome refused;
  client_->HttpPut(
      dead, bytes, [&](const std::string& body) { refused.bodies.push_back(body); },
      [&](const std::string& error) { refused.errors.push_back(error); });
  RunUntil([&] { return refused.Count() > 0; });
  ASSERT_EQ(refused.errors.size(), 1u);
  // The text is compared in full, so a message that also carried the port or "/upload/sig" would
  // fail.
  EXPECT_EQ(refused.errors[0], "upload PUT failed: connection_failed");
}

TEST_F(ScriptedBackendTest, TlsCertificatesAreVerified) {
  HttpTestServer tls_server(HttpTestServer::Options{.tls = true});
  // Replaces the client made in SetUp with one that talks to the TLS server.
  MakeClient("https://127.0.0.1:" + std::to_string(tls_server.Port()) + "/{titleId}");
  Outcome<LoginResult> outcome;
  client_->LoginWithCustomID({.CustomId = "one"}, outcome.OnSuccess(), outcome.OnError());
  Await(outcome);
  ASSERT_EQ(outcome.errors.size(), 1u);
  // A refused certificate counts as a failed connection, not as a malformed answer, since no
  // answer was received.
  EXPECT_TRUE(outcome.errors[0].IsConnectionError());
  // The handshake must fail before the request goes out, so the server never sees the login body
  // with its custom id.
  EXPECT_EQ(tls_server.RequestCount(), 0);
  EXPECT_FALSE(client_->IsSignedIn());
}

}  // namespace
}  // namespace brenvik::backend_client::testing
