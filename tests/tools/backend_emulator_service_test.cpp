// Copyright 2026 The Brenvik Authors.
// The emulator's dispatch without sockets: every operation answers odd bodies with an envelope.
#include "tools/backend_emulator/emulator_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/backend_client/wire_names.h"

namespace brenvik::tools::emulator {
namespace {

using Json = nlohmann::json;
namespace wire = backend_client::wire;

// Hands ServiceRequest values straight to an EmulatorService and checks the ServiceResponse, so
// routing, body checks and log paths are tested with no server running. SetUp builds a new service
// for each test, logs in as custom id "device" and keeps the ticket, the entity token and the
// entity. Handle then puts both secrets on its requests, which lets a call get past authentication
// to the part under test; Send does the same and parses the answer. The tests sweep odd bodies
// over two lists of operations, then look at number ranges, the title taken from the host, upload
// addresses and masked log paths.
class EmulatorServiceTest : public ::testing::Test {
 protected:
  // The login goes through Send while ticket_ and token_ are still empty, and its answer fills
  // them for later calls. The assertion stands before the reads because a refused login has no
  // "data" to read, and a fatal failure here keeps the test body from running.
  void SetUp() override {
    ServiceConfig config;
    // Without this the "/_emu/" paths of the sweep would answer 404, which its status check does
    // not accept.
    config.admin = true;
    service_ = std::make_unique<EmulatorService>(":memory:", std::move(config));
    const Json login = Send("/B7E11/Client/LoginWithCustomID",
                            R"({"TitleId":"B7E11","CustomId":"device","CreateAccount":true})");
    ASSERT_EQ(login["code"], 200) << login.dump();
    ticket_ = login["data"]["SessionTicket"];
    token_ = login["data"]["EntityToken"]["EntityToken"];
    entity_ = login["data"]["EntityToken"]["Entity"];
  }

  ServiceResponse Handle(const std::string& path, const std::string& body,
                         const std::string& host = "127.0.0.1:1") {
    ServiceRequest request;
    request.method = "POST";
    request.path = path;
    request.host = host;
    request.local_host = "127.0.0.1:1";
    request.content_type = "application/json";
    request.authorization = ticket_;
    request.entity_token = token_;
    request.body = body;
    return service_->Handle(request);
  }
  // Parses with exceptions on, so an answer that is not JSON ends the test at once. The HTTP
  // status is dropped; callers check "code" in the envelope instead.
  Json Send(const std::string& path, const std::string& body) {
    const ServiceResponse response = Handle(path, body);
    return Json::parse(response.body);
  }

  std::unique_ptr<EmulatorService> service_;
  std::string ticket_;
  std::string token_;
  // Kept as the whole JSON object so that it can go back unchanged as the "Entity" field of a
  // request.
  Json entity_;
};

// Paths without a title; the sweep puts "/B7E11/" before them. An operation is swept only when it
// is listed here.
const std::vector<std::string_view> kOperations = {wire::path::kLoginWithCustomId,
                                                   wire::path::kLinkCustomId,
                                                   wire::path::kGetUserData,
                                                   wire::path::kUpdateUserData,
                                                   wire::path::kGetTitleData,
                                                   wire::path::kExecuteCloudScript,
                                                   wire::path::kGetPlayerProfile,
                                                   wire::path::kGetTime,
                                                   wire::path::kUpdateUserTitleDisplayName,
                                                   wire::path::kAddOrUpdateContactEmail,
                                                   wire::path::kWritePlayerEvent,
                                                   wire::path::kGetUserPublisherData,
                                                   wire::path::kUpdateUserPublisherData,
                                                   wire::path::kSetObjects,
                                                   wire::path::kInitiateFileUploads,
                                                   wire::path::kFinalizeFileUploads,
                                                   wire::path::kAbortFileUploads};

// Bare names, sent under "/_emu/". Reset must stay out: it drops accounts and sessions, while the
// sweep needs its ticket throughout and ends by logging in to the same account.
const std::vector<std::string> kAdminOperations = {
    "ConfigureTitle", "SetTitleData", "SeedAccount", "RegisterFunction", "GrantObjectWrite",
    "SetClock",       "InjectFault",  "GetEvents",   "GetRequests",      "GetAccount"};

// Every field name an operation reads, each set to the same value of one JSON type.
std::string AllFieldsAs(const Json& value) {
  Json body = Json::object();
  for (const char* name : {"TitleId",
                           "CustomId",
                           "CreateAccount",
                           "ForceLink",
                           "PlayFabId",
                           "Keys",
                           "Data",
                           "KeysToRemove",
                           "Permission",
                           "IfChangedFromDataVersion",
                           "OverrideLabel",
                           "FunctionName",
                           "FunctionParameter",
                           "GeneratePlayStreamEvent",
                           "RevisionSelection",
                           "SpecificRevision",
                           "ProfileConstraints",
                           "DisplayName",
                           "EmailAddress",
                           "CustomTags",
                           "EventName",
                           "Body",
                           "Timestamp",
                           "Entity",
                           "Objects",
                           "ExpectedProfileVersion",
                           "FileNames",
                           "ProfileVersion",
                           "PublisherId",
                           "AllowedProfileParts",
                           "BlockedNames",
                           "CustomIds",
                           "UserData",
                           "PublisherData",
                           "Locations",
                           "Result",
                           "Error",
                           "Writer",
                           "Target",
                           "Time",
                           "Path",
                           "Count",
                           "Mode",
                           "Since"}) {
    // One value is right for some fields and wrong for others: Json(true) suits "CreateAccount"
    // but not "CustomId", so an operation's checks are reached at different depths.
    body[name] = value;
  }
  return body.dump();
}

TEST_F(EmulatorServiceTest, EveryOperationAnswersOddBodiesWithAnEnvelope) {
  std::vector<std::string> bodies = {"{}", R"({"Entity":{"Id":1,"Type":[]}})",
                                     R"({"Objects":[1,"x",null,{}],"FileNames":[1]})",
                                     R"({"Data":{"k":{"nested":true}},"Keys":[null]})"};
  // These nine values and the four bodies above make 13 bodies; with 17 client and entity paths
  // and 10 admin paths the loops send 351 requests to one service, so state left by one request
  // meets the next.
  for (const Json& value :
       {Json(nullptr), Json(true), Json(-1), Json(1e300), Json("text"), Json::array(),
        Json::array({Json::array()}), Json::object(), Json({{"Id", "x"}, {"Type", "y"}})}) {
    bodies.push_back(AllFieldsAs(value));
  }
  std::vector<std::string> paths;
  for (const auto operation : kOperations) paths.push_back("/B7E11/" + std::string(operation));
  for (const auto& operation : kAdminOperations) paths.push_back("/_emu/" + operation);
  for (const auto& path : paths) {
    for (const auto& body : bodies) {
      const ServiceResponse response = Handle(path, body);
      ASSERT_EQ(response.action, ResponseAction::kAnswer) << path << " " << body;
      // 200 or a refusal; never the 503 of an unexpected failure inside.
      EXPECT_TRUE(response.status == 200 || response.status == 400)
          << path << " " << body << " -> " << response.status << " " << response.body;
      // Parsing without exceptions turns a broken body into a discarded value, which is not an
      // object, so the assertion below can name the path at fault.
      const Json envelope = Json::parse(response.body, nullptr, false);
      ASSERT_TRUE(envelope.is_object()) << path << " " << response.body;
      EXPECT_EQ(envelope["code"], response.status) << path;
    }
  }
  // Still one account under the device id, still served.
  const Json login = Send("/B7E11/Client/LoginWithCustomID",
                          R"({"TitleId":"B7E11","CustomId":"device","CreateAccount":false})");
  // The login asks for no creation, so 200 proves that the account from SetUp survived the sweep
  // and was not made anew.
  EXPECT_EQ(login["code"], 200) << login.dump();
}

// A number too large for a double is a bad body (400 InvalidParams), not a failure inside.
TEST_F(EmulatorServiceTest, OutOfRangeNumbersAreInvalidParams) {
  // A double ends near 1.8e308, so 1e400 does not fit. The JSON parser reports that as
  // out_of_range and not as a parse error, so code that catches parse errors alone would let it
  // through. Most cases hide the number in "Z" or deep inside it, so the whole body is checked and
  // not just the fields in use.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/B7E11/Client/LoginWithCustomID",
       R"({"TitleId":"B7E11","CustomId":"x","CreateAccount":true,"Z":1e400})"},
      {"/B7E11/Client/LoginWithCustomID", R"({"TitleId":"B7E11","CustomId":"x","Z":-1e400})"},
      {"/B7E11/Client/UpdateUserData", R"({"Data":{"a":"b"},"Z":[1,{"y":1e99999}]})"},
      {"/B7E11/Client/GetTime", R"({"Z":1E400})"},
      {"/_emu/GetRequests", R"({"Since":1e400})"},
  };
  for (const auto& [path, body] : cases) {
    const ServiceResponse response = Handle(path, body);
    EXPECT_EQ(response.status, 400) << path << " " << body << " -> " << response.body;
    const Json envelope = Json::parse(response.body, nullptr, false);
    EXPECT_EQ(envelope.value("errorCode", 0), static_cast<int>(wire::ErrorCode::kInvalidParams))
        << path << " " << body << " -> " << response.body;
  }
}

// The path carries no title, so the first label of the host must supply one. "B7E12" is a
// well-formed title, so routing succeeds and the ticket of B7E11 is refused with 400; an address
// literal, "localhost", an empty host or a label with "!" yields no title and the address is
// unknown, 404.
TEST_F(EmulatorServiceTest, HostNameFormNeedsANamedHost) {
  struct Case {
    const char* host;
    int status;
  };
  for (const Case& c : {Case{"B7E11.backend.example:8443", 200}, Case{"B7E11.x", 200},
                        Case{"B7E12.backend.example", 400},  // another title: the ticket fails
                        Case{"127.0.0.1:8080", 404}, Case{"localhost:80", 404},
                        Case{"[::1]:80", 404}, Case{"", 404}, Case{"bad!title.example", 404}}) {
    const ServiceResponse response = Handle("/Client/GetTime", "{}", c.host);
    EXPECT_EQ(response.status, c.status) << c.host << ": " << response.body;
  }
}

TEST_F(EmulatorServiceTest, UploadAddressesUseTheHostTheCallerReached) {
  const ServiceResponse proxied =
      Handle("/B7E11/File/InitiateFileUploads",
             Json({{"Entity", entity_}, {"FileNames", {"a"}}}).dump(), "B7E11.proxy.test:8080");
  ASSERT_EQ(proxied.status, 200) << proxied.body;
  const std::string url = Json::parse(proxied.body)["data"]["UploadDetails"][0]["UploadUrl"];
  EXPECT_EQ(url.rfind("http://B7E11.proxy.test:8080/_upload/", 0), 0u) << url;
  // The abort is needed before the second initiate: an entity with a pending upload is refused
  // another, and that answer would hold no UploadDetails.
  ASSERT_EQ(Handle("/B7E11/File/AbortFileUploads",
                   Json({{"Entity", entity_}, {"FileNames", {"a"}}}).dump())
                .status,
            200);
  // A Host header that could smuggle text into the address is not used.
  const ServiceResponse odd =
      Handle("/B7E11/File/InitiateFileUploads",
             Json({{"Entity", entity_}, {"FileNames", {"a"}}}).dump(), "evil.test/x?y=");
  // The title is in the path here, so the odd host does not stop the call; it only makes the
  // address fall back to local_host.
  const std::string fallback = Json::parse(odd.body)["data"]["UploadDetails"][0]["UploadUrl"];
  EXPECT_EQ(fallback.rfind("http://127.0.0.1:1/_upload/", 0), 0u) << fallback;
}

TEST_F(EmulatorServiceTest, LogPathHidesAddressSecrets) {
  ServiceRequest put;
  put.method = "PUT";
  put.path = "/_upload/" + std::string(64, 'b');
  EXPECT_EQ(service_->Handle(put).log_path, "/_upload/*");
  put.method = "GET";
  put.path = "/_download/" + std::string(64, 'c');
  EXPECT_EQ(service_->Handle(put).log_path, "/_download/*");
  // A control character in a path is shown as "?", so one request cannot spread over two log
  // lines.
  put.path = "/B7E11/Client/Get\nTime";
  EXPECT_EQ(service_->Handle(put).log_path, "/B7E11/Client/Get?Time");
}

}  // namespace
}  // namespace brenvik::tools::emulator
