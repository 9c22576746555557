// Copyright 2026 The Brenvik Authors.
#include "platform/net/http_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/dispatcher.h"
#include "support/http_test_server.h"

namespace brenvik::net {
namespace {

using brenvik::testing::HttpTestServer;
using brenvik::testing::RecordedRequest;
using brenvik::testing::RunDispatcherUntil;
using brenvik::testing::TestFault;
using brenvik::testing::TestReply;
using namespace std::chrono_literals;

// Fills in just the URL; the method and limits keep the HttpRequest defaults, so a test overrides
// the one field it is about, such as stall_timeout or max_body_bytes.
HttpRequest GetRequest(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// The empty default body lets bodiless GET cases and PUT or POST cases share one helper.
HttpRequest MakeRequest(HttpMethod method, std::string url, std::string body = "") {
  HttpRequest request;
  request.method = method;
  request.url = std::move(url);
  request.body = std::move(body);
  return request;
}

// Counts the answers each request gets and where they ran.
struct AnswerLog {
  std::vector<HttpResponse> answers;
  // Filled in step with `answers`: threads[i] is the thread that delivered answers[i].
  std::vector<std::thread::id> threads;

  // The callback captures `this`, so the log must stay at the same address and outlive the
  // request's completion. A test that needs several logs sizes its vector up front, because
  // growing it later would move the logs away from under callbacks already handed out.
  HttpCompletion Record() {
    return [this](const HttpResponse& response) {
      answers.push_back(response);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeClient({}); }

  void MakeClient(HttpClientOptions options) {
    // Destroys the old client before the new one is built. With the assignment alone, make_unique
    // would run first and two clients would briefly share the dispatcher.
    client_.reset();
    client_ = std::make_unique<HttpClient>(dispatcher_, options);
  }

  // Steps frames until the handle is done; fails the test when it takes longer than `timeout`.
  HttpResponse Await(const HttpHandle& handle, std::chrono::milliseconds timeout = 10s) {
    // An EXPECT rather than an ASSERT, because ASSERT cannot be used in a function that returns a
    // value. After a timeout the code goes on to return Response() of an unfinished handle, which
    // reads as an internal error, so the caller's own checks fail as well.
    EXPECT_TRUE(RunDispatcherUntil(
        dispatcher_, [&] { return handle.IsDone(); }, timeout))
        << "no answer in time";
    return handle.Response();
  }

  void AwaitAll(const std::vector<HttpHandle>& handles) {
    // The predicate looks at the handles afresh on each call and stops at the first unfinished
    // one. An empty list counts as finished.
    EXPECT_TRUE(RunDispatcherUntil(dispatcher_, [&] {
      for (const auto& handle : handles) {
        if (!handle.IsDone()) return false;
      }
      return true;
    }));
  }

  // Runs a few more frames, so a second answer, if any were posted, would arrive.
  void DrainFrames() {
    // There is no pause between the passes, so this picks up answers already queued or posted
    // during the loop, not one that a worker would post much later.
    for (int i = 0; i < 5; ++i) dispatcher_.RunPending();
  }

  // Declaration order matters: members are destroyed in reverse, so the client goes first, while
  // the dispatcher it was given and the server it talks to still exist.
  HttpTestServer server_;
  engine::Dispatcher dispatcher_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpClientTest, GetReturnsBodyStatusAndHeaders) {
  server_.Handle("GET", "/hello", [](const RecordedRequest&) {
    return TestReply(200, "hi there", {{"X-Reply", "yes"}});
  });
  const HttpResponse response = Await(client_->Get(server_.Url("/hello")));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(response.body, "hi there");
  // The server sends "X-Reply"; finding it under a lower-case and an upper-case name shows that
  // lookup ignores case.
  EXPECT_EQ(response.Header("x-reply"), "yes");
  EXPECT_EQ(response.Header("X-REPLY"), "yes");
  // The handler sets no content type; this value is supplied by the test server's side.
  EXPECT_EQ(response.Header("content-type"), "text/plain");
  EXPECT_EQ(response.effective_url, server_.Url("/hello"));
}

TEST_F(HttpClientTest, PutSendsBodyBytesUnchanged) {
  std::string payload;
  // The cast keeps the low 8 bits of i * 7. As 7 is odd, the sequence runs through all 256 byte
  // values before repeating: i = 0 gives 0, i = 36 gives 252, i = 37 gives 259, which wraps to 3.
  // A client that treated the body as text or as a C string would cut or alter it.
  for (int i = 0; i < 300000; ++i) payload += static_cast<char>(i * 7);  // NULs included
  server_.Handle("PUT", "/upload", [](const RecordedRequest& request) {
    return TestReply(201, std::to_string(request.body.size()));
  });
  const HttpResponse response = Await(client_->Put(server_.Url("/upload"), payload));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(response.status_code, 201);
  const auto requests = server_.RequestsTo("/upload");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, payload);
  // A stated length also shows that the upload was not sent chunked.
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(payload.size()));
  // Some HTTP clients put "Expect: 100-continue" on large uploads and then wait for the server's
  // go-ahead, which costs time when the server does not answer it. This 300000-byte body has to go
  // out without that header.
  EXPECT_FALSE(requests[0].HasHeader("Expect"));
}

TEST_F(HttpClientTest, PostSendsBodyContentTypeAndHeaders) {
  server_.Handle("POST", "/Client/LoginWithCustomID", [](const RecordedRequest& request) {
    // The request body is spliced in unquoted, so the JSON object sent comes back nested under
    // "echo" and the reply proves what the server received.
    return TestReply::Json("{\"code\":200,\"echo\":" + request.body + "}");
  });
  const HttpResponse response =
      Await(client_->Post(server_.Url("/Client/LoginWithCustomID"), R"({"CustomId":"abc"})",
                          "application/json", {{"X-Authorization", "ticket-1"}}));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(response.body, R"({"code":200,"echo":{"CustomId":"abc"}})");
  const auto requests = server_.RequestsTo("/Client/LoginWithCustomID");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("X-Authorization"), "ticket-1");
  EXPECT_EQ(requests[0].body, R"({"CustomId":"abc"})");
}

// An empty body must still be announced with a length of 0, rather than by leaving the header out
// or falling back to chunked encoding.
TEST_F(HttpClientTest, EmptyPostSendsZeroLength) {
  server_.Handle("POST", "/empty", [](const RecordedRequest&) { return TestReply(200, "ok"); });
  const HttpResponse response = Await(client_->Post(server_.Url("/empty"), "", "application/json"));
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  const auto requests = server_.RequestsTo("/empty");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Length"), "0");
}

TEST_F(HttpClientTest, NonSuccessStatusKeepsStatusAndBody) {
  struct Case {
    int status;
    HttpMethod method;
  };
  // The method is chosen to suit the status. 302 is paired with POST because a GET would follow
  // the redirect and the 302 itself would not be the final answer.
  const Case cases[] = {{404, HttpMethod::kGet}, {500, HttpMethod::kGet},  {400, HttpMethod::kPost},
                        {403, HttpMethod::kPut}, {302, HttpMethod::kPost}, {304, HttpMethod::kGet}};
  for (const Case& c : cases) {
    SCOPED_TRACE("status " + std::to_string(c.status));
    const std::string path = "/status/" + std::to_string(c.status);
    // HTTP gives a 304 answer no body, so none is sent or expected there. The other statuses must
    // hand their error body through to the caller.
    const std::string body = c.status == 304 ? "" : R"({"errorCode":1001})";
    const std::string method(HttpMethodName(c.method));
    // The handler refers to the loop's locals. That holds because Await finishes the request
    // within the same iteration, and because each status has its own path, so an earlier handler
    // is not called again later.
    server_.Handle(method, path, [&](const RecordedRequest&) {
      TestReply reply(c.status, body);
      if (c.status == 302) reply.headers = {{"Location", "/elsewhere"}};
      return reply;
    });
    HttpRequest request = MakeRequest(c.method, server_.Url(path));
    const HttpResponse response = Await(client_->Send(request));
    // A non-success status is a failed result, yet status_code and body stay filled in. Callers
    // can therefore read a service's error JSON after IsOk() has returned false.
    EXPECT_TRUE(response.result.IsHttpStatus()) << response.result.ToString();
    EXPECT_EQ(response.status_code, c.status);
    EXPECT_EQ(response.body, body);
    EXPECT_EQ(response.result.Message(), "HTTP status " + std::to_string(c.status));
  }
  EXPECT_TRUE(server_.RequestsTo("/elsewhere").empty()) << "no redirect followed for POST";
}

TEST_F(HttpClientTest, ConnectionRefusedIsConnectionFailed) {
  const int port = brenvik::testing::UnusedLoopbackPort();
  const HttpResponse response =
      Await(client_->Get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  EXPECT_TRUE(response.result.IsConnectionFailed()) << response.result.ToString();
  // Status 0 means that no HTTP answer arrived, which tells this apart from a server that replied
  // with an error.
  EXPECT_EQ(response.status_code, 0);
  EXPECT_FALSE(response.result.Message().empty());
}

TEST_F(HttpClientTest, StalledBeforeHeadersTimesOut) {
  HttpClientOptions options;
  options.stall_timeout = 1s;
  MakeClient(options);
  server_.SetFault("/slow", TestFault::Hang());
  server_.SetFile("/slow", "never sent");
  // The 15 s bound only has to exceed the 1 s stall timeout by a wide margin; it keeps a broken
  // timeout from blocking the test run.
  const HttpResponse response = Await(client_->Get(server_.Url("/slow")), 15s);
  EXPECT_TRUE(response.result.IsTimedOut()) << response.result.ToString();
  // Lets go of the answer the server is still holding, now that the client has given up on it.
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, StalledMidBodyTimesOutPerRequestSetting) {
  // The client's default stays 30 s; the request's own 1 s applies.
  server_.SetFile("/big", std::string(100000, 'b'));
  server_.SetFault("/big", TestFault::StallAfter(5000));
  HttpRequest request = GetRequest(server_.Url("/big"));
  request.stall_timeout = 1s;
  const HttpHandle handle = client_->Send(request);
  const HttpResponse response = Await(handle, 15s);
  EXPECT_TRUE(response.result.IsTimedOut()) << response.result.ToString();
  // The byte count outlives the failure: of 100000 bytes the server sent 5000 before going quiet,
  // and the handle still reports them.
  EXPECT_EQ(handle.BytesReceived(), 5000u);
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, OverallTimeoutIsOffByDefaultAndAppliesWhenSet) {
  server_.SetFile("/held", "late");
  // Times(1) uses the fault up on one request, which is why it is set again before the second
  // half.
  server_.SetFault("/held", TestFault::Hang().Times(1));
  HttpRequest request = GetRequest(server_.Url("/held"));
  request.overall_timeout = 200ms;
  const HttpResponse timed = Await(client_->Send(request));
  EXPECT_TRUE(timed.result.IsTimedOut()) << timed.result.ToString();
  server_.ReleaseStalls();

  // Without the setting, a request held (well under the stall time) still completes.
  server_.SetFault("/held", TestFault::Hang().Times(1));
  const HttpHandle untimed = client_->Get(server_.Url("/held"));
  // The count includes the request that timed out above, so 2 means the second one has arrived.
  // The in-flight wait then makes sure it is being held; releasing earlier could miss it and leave
  // it hanging.
  ASSERT_TRUE(server_.WaitForRequests(2, 5s));
  ASSERT_TRUE(server_.WaitForInFlight(1, 5s));
  server_.ReleaseStalls();
  const HttpResponse response = Await(untimed);
  ASSERT_TRUE(response.IsOk()) << response.result.ToString();
  EXPECT_EQ(response.body, "late");
}

// A server that keeps sending, one byte at a time, never stalls; the client's deadline ends
// every in-memory request whatever the method.
TEST_F(HttpClientTest, TricklingAnswerIsCutOffAtTheRequestDeadline) {
  EXPECT_EQ(HttpClientOptions{}.request_deadline, 30s);
  HttpClientOptions options;
  options.request_deadline = 800ms;
  MakeClient(options);
  // At one byte per 20 ms the full 2000 bytes would take about 40 s. The 800 ms deadline falls
  // after roughly 40 bytes, so the count must end above 0 and far below 2000.
  const std::string body(2000, 't');
  server_.SetFile("/trickle", body);
  // The file set above answers the GET; the POST needs a handler of its own. It refers to `body`,
  // which lives until both requests have ended.
  server_.Handle("POST", "/trickle", [&](const RecordedRequest&) { return TestReply(200, body); });
  server_.SetFault("/trickle", TestFault::Trickle(20ms));
  for (const HttpMethod method : {HttpMethod::kGet, HttpMethod::kPost}) {
    SCOPED_TRACE(HttpMethodName(method));
    const HttpHandle handle = client_->Send(MakeRequest(method, server_.Url("/trickle")));
    const HttpResponse response = Await(handle);
    EXPECT_TRUE(response.result.IsTimedOut()) << response.result.ToString();
    // Stall, deadline and rate limits all report IsTimedOut, so the message is what shows which
    // one ended the request.
    EXPECT_NE(response.result.Message().find("did not end within 800 ms"), std::string::npos)
        << response.result.Message();
    EXPECT_GT(handle.BytesReceived(), 0u) << "bytes were moving: not a stall";
    EXPECT_LT(handle.BytesReceived(), body.size());
  }
}

// Bulk content is bounded by the minimum rate instead of the deadline: a slow but steady answer
// outlasts the deadline, a trickle under the rate is still cut off.
TEST_F(HttpClientTest, RateBoundedRequestOutlastsTheDeadlineButNotATrickle) {
  // 40 bytes at 10 ms apiece take about 400 ms, or roughly 100 bytes per second. That is four
  // times the 100 ms deadline, above the 1 byte per second minimum of the first case and below the
  // 1000 of the second.
  const std::string body(40, 't');
  server_.SetFile("/slow", body);
  server_.SetFault("/slow", TestFault::Trickle(10ms));
  struct Case {
    const char* name;
    std::uint64_t min_rate;  // bytes per second
    bool ok;
  } cases[] = {{"above the rate", 1, true}, {"below the rate", 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.request_deadline = 100ms;
    options.min_download_rate = c.min_rate;
    // The window must be shorter than the 400 ms transfer. Otherwise the body could finish before
    // a full window had been measured, and the slow case would pass as a success.
    options.min_rate_window = 300ms;
    MakeClient(options);
    HttpRequest request = MakeRequest(HttpMethod::kGet, server_.Url("/slow"));
    // Swaps the deadline for the rate check on this request. Without it both cases would end at
    // 100 ms, and the first would fail.
    request.bounded_by_rate = true;
    const HttpResponse response = Await(client_->Send(std::move(request)));
    if (c.ok) {
      ASSERT_TRUE(response.IsOk()) << response.result.ToString();
      EXPECT_EQ(response.body, body);
    } else {
      EXPECT_TRUE(response.result.IsTimedOut()) << response.result.ToString();
      EXPECT_NE(response.result.Message().find("too slow"), std::string::npos)
          << response.result.Message();
    }
  }
}

// The connection ends after 1000 of the 50000 bytes. The short body must surface as a failure and
// not be passed off as a complete answer.
TEST_F(HttpClientTest, TruncatedBodyIsTransferFailed) {
  server_.SetFile("/cut", std::string(50000, 'c'));
  server_.SetFault("/cut", TestFault::TruncateAfter(1000));
  const HttpResponse response = Await(client_->Get(server_.Url("/cut")));
  EXPECT_TRUE(response.result.IsTransferFailed()) << response.result.ToString();
}

TEST_F(HttpClientTest, BodyOverCapIsTooLarge) {
  struct Case {
    const char* name;
    bool chunked;  // no Content-Length: caught while reading, not up front
  };
  for (const Case c : {Case{"with length", false}, Case{"chunked", true}}) {
    SCOPED_TRACE(c.name);
    server_.SetFile("/large", std::string(200000, 'l'));
    // A default TestFault leaves the answer as it is, with its Content-Length, so the client can
    // refuse before reading the body. When chunked, the size shows only as bytes come in.
    server_.SetFault("/large", c.chunked ? TestFault::Chunked() : TestFault());
    HttpRequest request = GetRequest(server_.Url("/large"));
    request.max_body_bytes = 100000;
    const HttpResponse response = Await(client_->Send(request));
    EXPECT_TRUE(response.result.IsTooLarge()) << response.result.ToString();
    // Accepts either a dropped body or a partial one, as long as what was kept does not exceed the
    // cap.
    EXPECT_TRUE(response.body.empty() || response.body.size() <= 100000u);

    request.max_body_bytes = 200000;  // exactly at the cap is fine
    // Sends the same request object again with just the cap changed, so the limit is inclusive:
    // 200000 bytes pass a cap of 200000.
    const HttpResponse fits = Await(client_->Send(request));
    EXPECT_TRUE(fits.IsOk()) << fits.result.ToString();
    EXPECT_EQ(fits.body.size(), 200000u);
  }
}

TEST_F(HttpClientTest, RedirectsFollowedForGetUpToFive) {
  // Registers /r0 to /r6, each pointing one step further. `i` is captured by value because the
  // handlers run after the loop. The /r5 entry is replaced below, which relies on a later Handle
  // for the same method and path taking over.
  for (int i = 0; i < 7; ++i) {
    server_.Handle("GET", "/r" + std::to_string(i), [i](const RecordedRequest&) {
      return TestReply(302, "", {{"Location", "/r" + std::to_string(i + 1)}});
    });
  }
  // Five redirects, /r0 to /r5, then the answer.
  server_.Handle("GET", "/r5", [](const RecordedRequest&) { return TestReply(200, "landed"); });

  const HttpResponse five = Await(client_->Get(server_.Url("/r0")));
  ASSERT_TRUE(five.IsOk()) << five.result.ToString();
  EXPECT_EQ(five.body, "landed");
  EXPECT_EQ(five.status_code, 200);
  // effective_url names the address that finally answered, not the one requested.
  EXPECT_EQ(five.effective_url, server_.Url("/r5"));
  EXPECT_EQ(five.Header("location"), std::nullopt) << "headers are the final answer's";

  // Now /r5 redirects too. Going from /r0 to /r5 uses up five redirects, so the step to /r6 would
  // be the sixth and the request fails instead.
  server_.Handle("GET", "/r5", [](const RecordedRequest&) {
    return TestReply(302, "", {{"Location", "/r6"}});
  });
  const HttpResponse six = Await(client_->Get(server_.Url("/r0")));
  EXPECT_TRUE(six.result.IsTooManyRedirects()) << six.result.ToString();
}

TEST_F(HttpClientTest, RedirectToLocalFileIsRefused) {
  const std::string secret = ::testing::TempDir() + "/net_redirect_secret.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the request starts. It has to exist and be readable: a client that did follow the redirect
  // would then return "secret", and the check below would catch it.
  std::ofstream(secret) << "secret";
  server_.Handle("GET", "/to-file", [&](const RecordedRequest&) {
    return TestReply(302, "", {{"Location", "file://" + secret}});
  });
  const HttpResponse response = Await(client_->Get(server_.Url("/to-file")));
  EXPECT_FALSE(response.IsOk());
  EXPECT_NE(response.body, "secret");
  std::filesystem::remove(secret);
}

TEST_F(HttpClientTest, AddressesOutsideTheAllowedSetAreRefusedWithoutTraffic) {
  struct Case {
    HttpMethod method;
    std::string url;
    HttpErrorCode expected;
  };
  // Covers an empty address, schemes other than http and file, a missing host, a raw space,
  // embedded line breaks and a file URL naming another host. The last three are local targets,
  // which are for GET; PUT and POST must not write to disk.
  const std::vector<Case> cases = {
      {HttpMethod::kGet, "", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "ftp://127.0.0.1/x", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "gopher://127.0.0.1/x", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "dict://127.0.0.1/x", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "http://", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "http://127.0.0.1/a b", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "http://127.0.0.1/x\r\nHost: evil", HttpErrorCode::kBadUrl},
      {HttpMethod::kGet, "file://otherhost/etc/hosts", HttpErrorCode::kBadUrl},
      {HttpMethod::kPut, "file:///tmp/net_put_target", HttpErrorCode::kBadUrl},
      {HttpMethod::kPut, "relative/put_target", HttpErrorCode::kBadUrl},
      {HttpMethod::kPost, "/tmp/net_post_target", HttpErrorCode::kBadUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(HttpMethodName(c.method)) + " '" + c.url + "'");
    AnswerLog log;
    HttpRequest request = MakeRequest(c.method, c.url, "x");
    const HttpHandle handle = client_->Send(request, log.Record());
    // Even a request refused for its address is answered through the dispatcher in a later frame,
    // so callers can store the handle before their callback runs.
    EXPECT_TRUE(log.answers.empty()) << "answered inside the call";
    EXPECT_FALSE(handle.IsDone());
    Await(handle);
    ASSERT_EQ(log.answers.size(), 1u);
    EXPECT_EQ(log.answers[0].result.Code(), c.expected) << log.answers[0].result.ToString();
  }
  // The error code alone would not show that nothing was written before the refusal, so the target
  // paths are checked too.
  EXPECT_FALSE(std::filesystem::exists("/tmp/net_put_target"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/net_post_target"));
  EXPECT_EQ(server_.RequestCount(), 0);
}

TEST_F(HttpClientTest, HeadersThatCouldInjectLinesAreRefused) {
  // One bad header makes the whole request fail; it is not dropped with the rest sent on. The last
  // value passes its length of 8 explicitly, because building it from the literal alone would stop
  // at the NUL and leave "nul", an acceptable value.
  const std::vector<HttpHeader> bad = {{"X-A", "1\r\nX-Injected: 1"},
                                       {"X-B\nX-Injected", "1"},
                                       {"", "empty name"},
                                       {"Bad Name", "space"},
                                       {"X-C", std::string("nul\0byte", 8)}};
  for (const HttpHeader& header : bad) {
    SCOPED_TRACE(header.name);
    HttpRequest request = GetRequest(server_.Url("/h"));
    request.headers = {header};
    const HttpResponse response = Await(client_->Send(request));
    EXPECT_TRUE(response.result.IsBadRequest()) << response.result.ToString();
  }
  // Refusal has to come before anything reaches the network, so the server must have seen no
  // request.
  EXPECT_EQ(server_.RequestCount(), 0);
}

TEST_F(HttpClientTest, CallbacksRunOnTheMainThreadOnlyAndNeverInsideTheCall) {
  server_.SetFile("/data", std::string(300000, 'd'));
  const std::thread::id main_thread = std::this_thread::get_id();
  // Plain vectors without a lock suffice as long as callbacks run on the main thread, which is
  // what the checks at the end establish.
  std::vector<std::thread::id> progress_threads;
  std::vector<std::uint64_t> progress_bytes;
  AnswerLog log;
  HttpRequest request = GetRequest(server_.Url("/data"));
  const HttpHandle handle =
      client_->Send(request, log.Record(), [&](std::uint64_t received, std::int64_t total) {
        progress_threads.push_back(std::this_thread::get_id());
        progress_bytes.push_back(received);
        // The total is known from the first report on, as the server states the length of the
        // file.
        EXPECT_EQ(total, 300000);
        EXPECT_TRUE(log.answers.empty()) << "progress after the completion";
      });
  EXPECT_TRUE(log.answers.empty());
  Await(handle);
  // Runs further frames so that a second completion or a late progress report would show up before
  // the counts are checked.
  DrainFrames();
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_EQ(log.threads[0], main_thread);
  ASSERT_FALSE(progress_bytes.empty());
  EXPECT_EQ(progress_bytes.back(), 300000u) << "the final count comes before the completion";
  // is_sorted allows equal neighbours, so a repeated count is fine but one that goes backwards is
  // not.
  EXPECT_TRUE(std::ranges::is_sorted(progress_bytes));
  for (const auto& id : progress_threads) EXPECT_EQ(id, main_thread);
}

TEST_F(HttpClientTest, HandleBecomesDoneOnlyWhenTheFrameRunsTheAnswer) {
  server_.SetFile("/x", "x");
  const HttpHandle handle = client_->Get(server_.Url("/x"));
  // Waits on the server's side without running the dispatcher. Pumping frames here could deliver
  // the answer and defeat the next check.
  ASSERT_TRUE(server_.WaitForRequests(1, 5s));
  // The worker has the answer soon, but nothing changes until a frame runs it.
  EXPECT_FALSE(handle.IsDone());
  // Until it is done, a handle gives an internal-error placeholder instead of an empty success, so
  // reading it too early cannot look like a good answer.
  EXPECT_TRUE(handle.Response().result.IsInternal());
  Await(handle);
  EXPECT_TRUE(handle.Response().IsOk());
  EXPECT_DOUBLE_EQ(handle.Progress(), 1.0);
}

TEST_F(HttpClientTest, CancelAnswersOnceWithCancelled) {
  server_.SetFile("/hold", "held");
  server_.SetFault("/hold", TestFault::Hang());
  AnswerLog log;
  const HttpHandle handle = client_->Send(GetRequest(server_.Url("/hold")), log.Record());
  // Makes sure the transfer is under way, so this covers cancelling an active request; a queued
  // one is covered by a separate test.
  ASSERT_TRUE(server_.WaitForInFlight(1, 5s));
  handle.Cancel();
  // The second call must neither post another answer nor alter the first.
  handle.Cancel();
  EXPECT_TRUE(log.answers.empty()) << "answered inside Cancel";
  Await(handle);
  DrainFrames();
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_TRUE(log.answers[0].result.IsCancelled()) << log.answers[0].result.ToString();
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, CancelAfterTheAnswerChangesNothing) {
  server_.SetFile("/quick", "quick");
  AnswerLog log;
  const HttpHandle handle = client_->Send(GetRequest(server_.Url("/quick")), log.Record());
  Await(handle);
  handle.Cancel();
  DrainFrames();
  ASSERT_EQ(log.answers.size(), 1u);
  // Once delivered, a result is final: a late Cancel does not turn the success into kCancelled.
  EXPECT_TRUE(handle.Response().IsOk());
  HttpHandle().Cancel();  // an empty handle is harmless
}

TEST_F(HttpClientTest, CancelWhileWaitingForASlotAnswersWithoutSending) {
  HttpClientOptions options;
  options.max_concurrent_transfers = 1;
  MakeClient(options);
  server_.SetFile("/one", "1");
  server_.SetFile("/two", "2");
  server_.SetFault("/one", TestFault::Hang());
  const HttpHandle first = client_->Get(server_.Url("/one"));
  // /one must hold the single slot before /two is sent; otherwise /two might start and the test
  // would not cover the queue.
  ASSERT_TRUE(server_.WaitForInFlight(1, 5s));
  AnswerLog log;
  const HttpHandle second = client_->Send(GetRequest(server_.Url("/two")), log.Record());
  second.Cancel();
  // Await succeeds while /one is still held, so a queued request is answered without waiting for a
  // slot to come free.
  Await(second);
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_TRUE(log.answers[0].result.IsCancelled());
  server_.ReleaseStalls();
  // Cancelling the second request leaves the first unharmed: it completes normally once released.
  EXPECT_TRUE(Await(first).IsOk());
  EXPECT_TRUE(server_.RequestsTo("/two").empty());
}

TEST_F(HttpClientTest, ShutdownAnswersEveryPendingRequestOnceWithCancelled) {
  HttpClientOptions options;
  options.max_concurrent_transfers = 2;  // so some wait in the queue
  MakeClient(options);
  server_.SetFile("/hold", "held");
  server_.SetFault("/hold", TestFault::Hang());
  // Sized before the requests go out, because each callback holds the address of its log. With two
  // slots, two of the five requests are in flight and three are queued when Shutdown is called.
  std::vector<AnswerLog> logs(5);
  std::vector<HttpHandle> handles;
  for (auto& log : logs) {
    handles.push_back(client_->Send(GetRequest(server_.Url("/hold")), log.Record()));
  }
  ASSERT_TRUE(server_.WaitForInFlight(2, 5s));
  client_->Shutdown();
  // Shutdown only leads to the answers; the callbacks still need frames to run on the main thread.
  AwaitAll(handles);
  DrainFrames();
  for (const auto& log : logs) {
    ASSERT_EQ(log.answers.size(), 1u);
    EXPECT_TRUE(log.answers[0].result.IsCancelled()) << log.answers[0].result.ToString();
  }

  // After the shutdown new requests are answered with kCancelled, in a later frame.
  AnswerLog late;
  const HttpHandle after = client_->Send(GetRequest(server_.Url("/hold")), late.Record());
  EXPECT_TRUE(late.answers.empty());
  Await(after);
  ASSERT_EQ(late.answers.size(), 1u);
  EXPECT_TRUE(late.answers[0].result.IsCancelled());
  client_->Shutdown();  // idempotent
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, DestroyingTheClientAnswersPendingRequests) {
  server_.SetFile("/hold", "held");
  server_.SetFault("/hold", TestFault::Hang());
  AnswerLog log;
  const HttpHandle handle = client_->Send(GetRequest(server_.Url("/hold")), log.Record());
  ASSERT_TRUE(server_.WaitForInFlight(1, 5s));
  // The request is still held by the server here. Its answer reaches the callback through the
  // dispatcher, which outlives the client, and the handle stays usable after the client is gone.
  client_.reset();
  Await(handle);
  ASSERT_EQ(log.answers.size(), 1u);
  EXPECT_TRUE(log.answers[0].result.IsCancelled());
  handle.Cancel();  // the client is gone: harmless
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, ParallelTransfersStayWithinTheLimits) {
  // The requests go to one host, so the smaller of the two limits decides: 3 total with 6 per host
  // gives 3, and 6 total with 2 per host gives 2.
  struct Case {
    int max_total;
    int max_per_host;
    int expected;
  };
  for (const Case c : {Case{3, 6, 3}, Case{6, 2, 2}}) {
    SCOPED_TRACE("total " + std::to_string(c.max_total) + ", per host " +
                 std::to_string(c.max_per_host));
    // A fresh server for each case starts MaxInFlight and RequestCount from zero.
    HttpTestServer server;
    HttpClientOptions options;
    options.max_concurrent_transfers = c.max_total;
    options.max_transfers_per_host = c.max_per_host;
    MakeClient(options);
    server.SetFile("/p", "payload");
    server.SetFault("/p", TestFault::Hang());
    std::vector<HttpHandle> handles;
    for (int i = 0; i < 10; ++i) handles.push_back(client_->Get(server.Url("/p")));
    // First shows that the limit is reached, then that one more does not arrive within 150 ms.
    // Together they rule out both too little and too much parallelism.
    ASSERT_TRUE(server.WaitForInFlight(c.expected, 5s));
    // A client without limits would have the rest arrive now.
    EXPECT_FALSE(server.WaitForInFlight(c.expected + 1, 150ms));
    // Faults are cleared before the release so that queued requests, which start as slots come
    // free, are answered at once instead of hanging in turn.
    server.ClearFaults();
    server.ReleaseStalls();
    AwaitAll(handles);
    for (const auto& handle : handles) EXPECT_TRUE(handle.Response().IsOk());
    // The peak is read again after the queue has drained, to catch an overshoot while slots were
    // being handed on.
    EXPECT_EQ(server.MaxInFlight(), c.expected);
    EXPECT_EQ(server.RequestCount(), 10);
    MakeClient({});  // before `server` goes
  }
}

TEST_F(HttpClientTest, SequentialRequestsReuseTheConnection) {
  server_.SetFile("/k", "keep");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Await(client_->Get(server_.Url("/k"))).IsOk());
  const auto requests = server_.RequestsTo("/k");
  ASSERT_EQ(requests.size(), 3u);
  // remote_port is the client's end of the connection as the server sees it. A new connection
  // would normally get a different port, so equal ports mean the same one was kept open.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[1].remote_port, requests[2].remote_port);
}

TEST_F(HttpClientTest, UnverifiedCertificateIsRefused) {
  HttpTestServer::Options tls;
  tls.tls = true;
  HttpTestServer tls_server(tls);
  tls_server.SetFile("/secure", "secret");
  // The test server's certificate is not one the client accepts, so the handshake must fail before
  // any content arrives.
  const HttpResponse response = Await(client_->Get(tls_server.Url("/secure")));
  EXPECT_TRUE(response.result.IsTlsError()) << response.result.ToString();
  EXPECT_TRUE(response.body.empty());
  // Replaces the client while `tls_server` still exists. That server is a local and is destroyed
  // when the test body ends, whereas client_ lives on until the fixture goes.
  MakeClient({});
}

// Local files: the built-in bundle list is read this way, from a plain path.
class HttpClientLocalFileTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    // Process id and test name keep the folders apart when several test processes run at once on
    // one machine.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("net_local_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  // gtest runs TearDown even after a failed ASSERT in the test body, so the folder is removed in
  // that case too.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Binary mode keeps the bytes as given.
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path folder_;
};

TEST_F(HttpClientLocalFileTest, ReadsPlainPathsAndFileUrls) {
  const std::string list = R"(["a","b"])";
  const std::string absolute = Write("AssetBundleNames.json", list);
  // Spaces and non-ASCII characters work unescaped in a plain path, whereas a raw space in an http
  // address is refused.
  const std::string spaced = Write("with space 名字.json", "spaced");
  Write("empty.json", "");
  const std::string relative =
      std::filesystem::relative(absolute, std::filesystem::current_path()).string();
  struct Case {
    std::string address;
    std::string expected;
  };
  // Shows that the scheme is matched regardless of case, that "localhost" is accepted as the host
  // of a file URL, and that an empty file is a success with an empty body, not an error.
  const std::vector<Case> cases = {
      {absolute, list},
      {relative, list},
      {"file://" + absolute, list},
      {"FILE://localhost" + absolute, list},
      {spaced, "spaced"},
      {(folder_ / "empty.json").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const HttpResponse response = Await(client_->Get(c.address));
    ASSERT_TRUE(response.IsOk()) << response.result.ToString();
    EXPECT_EQ(response.body, c.expected);
    // A local read has no HTTP status, so it stays 0 even on success. Callers must test IsOk() and
    // not compare with 200.
    EXPECT_EQ(response.status_code, 0);
  }
}

TEST_F(HttpClientLocalFileTest, MissingOrUnreadableFileIsFileErrorNamingThePath) {
  const std::string missing = (folder_ / "BuiltinBundles" / "AssetBundleNames.json").string();
  const std::string directory = folder_.string();
  // Covers a file whose parent folder is absent as well, a directory given in place of a file, and
  // the missing file written as a URL.
  for (const std::string& path : {missing, directory, "file://" + missing}) {
    SCOPED_TRACE(path);
    const HttpResponse response = Await(client_->Get(path));
    EXPECT_TRUE(response.result.IsFileError()) << response.result.ToString();
    EXPECT_NE(response.result.Message().find(path.starts_with("file://") ? missing : path),
              std::string::npos)
        << response.result.Message();
    EXPECT_TRUE(response.body.empty());
  }
}

TEST_F(HttpClientLocalFileTest, LocalFileOverCapIsTooLarge) {
  const std::string path = Write("big.bin", std::string(5000, 'x'));
  HttpRequest request = GetRequest(path);
  // One byte under the file's 5000, so the smallest possible excess is enough to be refused; the
  // cap applies to local files as it does to downloads.
  request.max_body_bytes = 4999;
  const HttpResponse response = Await(client_->Send(request));
  EXPECT_TRUE(response.result.IsTooLarge()) << response.result.ToString();
}

}  // namespace
}  // namespace brenvik::net
