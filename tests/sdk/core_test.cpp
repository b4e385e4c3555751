/*
 * Exercises the request client end to end against a loopback HTTP server, along with the retry
 * policy, request bodies, service-error parsing and small helpers. ClientFixture builds a
 * ZevClient with fixed credentials and user agent, records each retry delay instead of sleeping,
 * and pins the clock. Tests can therefore assert exact attempt counts, delays, dates and
 * signatures. Send tests queue replies on a LoopbackServer, call SendRequest, then inspect what
 * the server received. Two test readers, one that cannot be rewound and one that fails partway,
 * check when a body is resent whole and when it is not resent.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sdk/auth/signer.h"
#include "sdk/core/body.h"
#include "sdk/core/client.h"
#include "sdk/core/request.h"
#include "sdk/core/retry.h"
#include "sdk/loopback_server.h"
#include "support/process.h"
#include "util/digest.h"

namespace rz::sdk::core {
namespace {

using rz::test::LoopbackServer;
using rz::test::Reply;

// A stream that is not a string reader, so nothing can rewind it.
class OneShotReader : public ReadCloser {
 public:
  explicit OneShotReader(std::string data) : data_(std::move(data)) {}
  // Hands out up to size bytes from the current position and 0 once everything is consumed.
  // Nothing moves the position back, so a full resend of this body must come from bytes the client
  // held itself.
  Result<size_t> Read(char* buf, size_t size) override {
    size_t n = std::min(size, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Records the close so tests can check that SendRequest closes the body before returning.
  void Close() override { closed = true; }
  bool closed = false;

 private:
  std::string data_;
  size_t pos_ = 0;
};

struct ClientFixture {
  // Signed fixtures use the AK/SK pair. Passing false leaves Credentials unset, so the client
  // sends requests without signing them.
  explicit ClientFixture(const std::string& endpoint, bool signed_requests = true) : client(Config(endpoint, signed_requests), std::make_shared<auth::ZevV1Signer>()) {
    // Records each delay in milliseconds instead of waiting, so retry tests finish at once and can
    // compare exact backoff sequences.
    client.Sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d.count()); };
    // A fixed clock keeps the x-zev-date header and the signature identical across runs and across
    // attempts.
    client.Now = [] { return int64_t{1496304000}; };
  }
  static ZevClientConfiguration Config(const std::string& endpoint, bool signed_requests) {
    ZevClientConfiguration c;
    c.Endpoint = endpoint;
    c.UserAgent = "test-agent";
    if (signed_requests) c.Credentials = auth::ZevCredentials{"AK", "SK", ""};
    // A zero timestamp leaves the signing time to the client, which takes it from Now; the
    // SendRequest test sees the pinned time in x-zev-date.
    c.SignOption = {auth::DEFAULT_HEADERS_TO_SIGN(), 0, auth::DEFAULT_EXPIRE_SECONDS};
    c.Retry = DEFAULT_RETRY_POLICY();
    // 1200000 ms; CompletesAndSignsOnce expects the request's Timeout() to read 1200, this value
    // in seconds.
    c.ConnectionTimeoutInMillis = 1200000;
    return c;
  }
  ZevClient client;
  std::vector<int64_t> sleeps;
};

ZevRequest Get(std::string uri) {
  ZevRequest r;
  r.SetMethod("GET");
  r.SetUri(std::move(uri));
  return r;
}

TEST(RetryPolicy, Decisions) {
  // Arguments are 3 retries, a 20000 ms cap and a 300 ms base delay, as the Decisions and Delays
  // tables bear out.
  BackOffRetryPolicy policy(3, 20000, 300);
  // Transport errors retry until three retries have been made, while client and plain errors never
  // retry. Service errors retry for 500, 502 and 503 but not 504, for 400 only with code Http400,
  // and for 403 only with RequestExpired.
  struct Case {
    Error error;
    int attempts;
    bool retry;
  } cases[] = {
      {Error::Transport("reset"), 0, true},
      {Error::Transport("reset"), 2, true},
      {Error::Transport("reset"), 3, false},
      {Error::Client("bad"), 0, false},
      {Error::Message("plain"), 0, false},
      {Error::Service("Http400", "m", "r", 400), 0, true},
      {Error::Service("InvalidArgument", "m", "r", 400), 0, false},
      {Error::Service("InternalError", "m", "r", 500), 0, true},
      {Error::Service("", "m", "r", 502), 1, true},
      {Error::Service("", "m", "r", 503), 2, true},
      {Error::Service("", "m", "r", 503), 3, false},
      {Error::Service("NotFound", "m", "r", 404), 0, false},
      {Error::Service("GatewayTimeout", "m", "r", 504), 0, false},
      {Error::Service("RequestExpired", "m", "r", 403), 0, true},
      {Error::Service("RequestExpired", "m", "r", 400), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.ShouldRetry(c.error, c.attempts), c.retry) << c.error.text() << " after " << c.attempts;
  }
}

TEST(RetryPolicy, Delays) {
  BackOffRetryPolicy policy(3, 20000, 300);
  Error e = Error::Transport("x");
  // A negative retry count gives no delay.
  EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(e, -1), 0);
  // The delay doubles from the 300 ms base: 300, 600, then 1200 ms. At count 10 the doubled value
  // would far exceed 20000 ms, so the cap applies.
  EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(e, 0), 300);
  EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(e, 1), 600);
  EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(e, 2), 1200);
  EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(e, 10), 20000);
  // A count of 64 yields 0 rather than the 20000 ms cap.
  EXPECT_EQ(policy.GetDelayBeforeNextRetryInMillis(e, 64), 0);
}

TEST(SendRequest, CompletesAndSignsOnce) {
  LoopbackServer server;
  // Only one 500 is queued, so the first attempt fails and is retried; the assertion requires the
  // second attempt to succeed.
  server.Push(Reply::Status(500, "Internal Server Error"));
  ClientFixture f(server.endpoint());
  ZevRequest r = Get("/b/k");
  r.SetParam("acl", "");
  ZevResponse response;
  ASSERT_FALSE(f.client.SendRequest(r, response));
  // The response holds a body that stays open until it is closed here.
  response.CloseBody();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& got = requests[1];
  EXPECT_EQ(got.Header("Host"), server.hostport());
  EXPECT_EQ(got.Header("User-Agent"), "test-agent");
  EXPECT_EQ(got.Header("x-zev-date"), "2017-06-01T08:00:00Z");
  ASSERT_TRUE(got.Header("x-zev-request-id"));
  EXPECT_EQ(got.Header("x-zev-request-id"), r.RequestId());
  EXPECT_EQ(got.target, "/b/k?acl=");
  // Request id, signature and date are fixed before the first attempt, so the retry sends the same
  // values instead of re-signing.
  for (const char* name : {"x-zev-request-id", "Authorization", "x-zev-date"}) {
    EXPECT_EQ(requests[0].Header(name), got.Header(name)) << name << " is the same on every attempt";
  }
  // The service recomputes the signature over what arrived.
  http::Request check;
  check.SetMethod("GET");
  check.SetUri("/b/k");
  check.SetParam("acl", "");
  check.SetHeader("Host", server.hostport());
  check.SetHeader("x-zev-date", "2017-06-01T08:00:00Z");
  auth::ZevCredentials credentials{"AK", "SK", ""};
  // Signs a bare request with only Host, the date and the acl param, using 1800 as expiry. A match
  // shows the client signed exactly these parts, and requires DEFAULT_EXPIRE_SECONDS to be 1800.
  auth::ZevV1Signer().Sign(&check, &credentials, {auth::DEFAULT_HEADERS_TO_SIGN(), 1496304000, 1800});
  EXPECT_EQ(got.Header("Authorization"), check.Header("Authorization"));
  // The 1200000 ms connection timeout appears on the request as 1200 seconds.
  EXPECT_EQ(r.Timeout(), 1200);
}

TEST(ZevRequest, StringShowsIdAndDump) {
  ZevRequest r = Get("/b");
  r.SetEndpoint("http://h");
  r.SetRequestId("rid");
  r.BuildHttpRequest();
  // String prints the request id, then the method with the full URL, which keeps a trailing ? even
  // with no params, then each header on its own tab-indented line.
  EXPECT_EQ(r.String(), "requestId=rid\n\tGET http://h/b?\n\tx-zev-request-id=rid");
  ZevRequest fresh;
  fresh.BuildHttpRequest();
  // Building a request that has no id generates a 36-character one and copies it into the
  // x-zev-request-id header.
  EXPECT_EQ(fresh.RequestId().size(), 36u) << "an id is made when there is none";
  EXPECT_EQ(fresh.Header("x-zev-request-id"), fresh.RequestId());
}

TEST(SendRequest, UnsignedWithoutCredentials) {
  LoopbackServer server;
  ClientFixture f(server.endpoint(), false);
  ZevRequest r = Get("/b");
  ZevResponse response;
  ASSERT_FALSE(f.client.SendRequest(r, response));
  response.CloseBody();
  // Without credentials no Authorization header is sent at all, rather than an empty one.
  EXPECT_FALSE(server.Last().Header("Authorization"));
}

TEST(SendRequest, ClientErrorIsReturnedWithoutSending) {
  LoopbackServer server;
  ClientFixture f(server.endpoint());
  ZevRequest r = Get("/b");
  // A client error stored on the request makes SendRequest return it before any connection.
  // Afterwards String reports the error in place of the request dump.
  r.SetClientError(Error::Client("refused here"));
  ZevResponse response;
  Error e = f.client.SendRequest(r, response);
  EXPECT_TRUE(e.IsClient());
  EXPECT_EQ(e.text(), "refused here");
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(r.String(), "requestId=, client error: refused here");
}

TEST(SendRequest, RetriesByStatus) {
  // attempts counts the requests the server saw, sleeps lists the recorded backoff in ms, and
  // final_status is the status of the last response.
  struct Case {
    std::vector<Reply> replies;
    size_t attempts;
    std::vector<int64_t> sleeps;
    int final_status;
  } cases[] = {
      {{Reply::Status(500, "Internal Server Error"), Reply::Status(500, "Internal Server Error"), Reply::Status(200, "OK")},
       3, {300, 600}, 200},
      {{Reply::Status(503, "Service Unavailable"), Reply::Status(503, "Service Unavailable"),
        Reply::Status(503, "Service Unavailable"), Reply::Status(503, "Service Unavailable")},
       4, {300, 600, 1200}, 503},
      {{Reply::Status(400, "Bad Request", R"({"code":"Http400","message":"m"})"), Reply::Status(200, "OK")}, 2, {300}, 200},
      {{Reply::Status(400, "Bad Request", R"({"code":"InvalidArgument","message":"m"})")}, 1, {}, 400},
      {{Reply::Status(404, "Not Found")}, 1, {}, 404},
      {{Reply::Status(504, "Gateway Timeout")}, 1, {}, 504},
      {{Reply::Status(403, "Forbidden", R"({"code":"RequestExpired"})"), Reply::Status(200, "OK")}, 2, {300}, 200},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    for (const auto& reply : c.replies) server.Push(reply);
    ClientFixture f(server.endpoint());
    ZevRequest r = Get("/b/k");
    ZevResponse response;
    Error e = f.client.SendRequest(r, response);
    response.CloseBody();
    SCOPED_TRACE(c.replies.front().status);
    EXPECT_EQ(server.Requests().size(), c.attempts);
    EXPECT_EQ(f.sleeps, c.sleeps);
    EXPECT_EQ(response.StatusCode(), c.final_status);
    // An error is returned exactly when the final status is 400 or above; it is a service error,
    // and it is not marked as unanswered.
    EXPECT_EQ(static_cast<bool>(e), c.final_status >= 400);
    if (e) {
      EXPECT_TRUE(e.IsService());
      EXPECT_FALSE(e.NeverAnswered());
      EXPECT_EQ(e.status(), c.final_status);
    }
  }
}

TEST(SendRequest, NoAnswerIsTriedFourTimes) {
  // RefusingPort supplies a port that refuses connections, so every attempt fails before any
  // response arrives.
  ClientFixture f("http://127.0.0.1:" + std::to_string(rz::test::RefusingPort()));
  ZevRequest r = Get("/b/k");
  ZevResponse response;
  Error e = f.client.SendRequest(r, response);
  EXPECT_TRUE(e.IsClient());
  EXPECT_TRUE(e.NeverAnswered()) << "a batch tells an outage by this";
  // The first attempt plus three retries all fail, and the text starts with the retry count and
  // the failing GET URL.
  EXPECT_TRUE(e.text().starts_with("execute http request failed! Retried 3 times, error: Get \"http://127.0.0.1:"))
      << e.text();
  // Four attempts give three waits: 300, then 600, then 1200 ms.
  EXPECT_EQ(f.sleeps, (std::vector<int64_t>{300, 600, 1200}));
}

TEST(SendRequest, StreamedBodyCutOffHalfwayIsResentComplete) {
  LoopbackServer server;
  // The first reply cuts the connection after at most 1 MiB of a 3 MiB body.
  server.Push(Reply::Reset(1 << 20));
  server.Push(Reply::Status(200, "OK"));
  ClientFixture f(server.endpoint());
  std::string data = digest::RandomBytes(3 << 20);
  auto source = std::make_shared<OneShotReader>(data);
  ZevRequest r;
  r.SetMethod("PUT");
  r.SetUri("/b/k");
  r.SetBody(Body(source, static_cast<int64_t>(data.size()), digest::Md5Base64(data)));
  ZevResponse response;
  Error e = f.client.SendRequest(r, response);
  ASSERT_FALSE(e) << e.text();
  response.CloseBody();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The cut-off attempt delivered at most 1 MiB, yet the retry carries every byte, although
  // OneShotReader cannot be rewound.
  EXPECT_LE(requests[0].body.size(), size_t{1 << 20});
  EXPECT_TRUE(requests[1].body == data);
  EXPECT_EQ(requests[1].Header("Content-Md5"), digest::Md5Base64(data));
  EXPECT_EQ(f.sleeps, (std::vector<int64_t>{300}));
  EXPECT_TRUE(source->closed) << "the body is closed when the send returns";
}

// Gives its first bytes, then fails as a file on a vanished disk would.
class FailsAfterReader : public ReadCloser {
 public:
  // good is how many bytes Read hands out before every later call fails.
  explicit FailsAfterReader(size_t good) : left_(good) {}
  Result<size_t> Read(char* buf, size_t size) override {
    // Once the good bytes are spent, each Read returns an error instead of 0, so a caller cannot
    // mistake the failure for end of input.
    if (left_ == 0) return std::unexpected(Error::Message("read: input/output error"));
    size_t n = std::min(size, left_);
    std::memset(buf, 'a', n);
    left_ -= n;
    return n;
  }
  void Close() override { closed = true; }
  bool closed = false;

 private:
  size_t left_;
};

TEST(SendRequest, StreamedBodyThatCannotBeReadAgainIsNotResentShort) {
  ClientFixture f("http://127.0.0.1:1");
  std::vector<std::string> sent;
  // Replaces the network call. It drains the body itself and records what each attempt sent,
  // returning a transport error on the first call and a bare 200 response after that.
  f.client.Exchange = [&](const http::Request& request) -> Result<http::Response> {
    // The first attempt's connection breaks after part of the body went out.
    const size_t want = sent.empty() ? 500 : size_t{1} << 30;
    std::string got;
    char buf[256];
    while (got.size() < want) {
      auto n = request.Body()->Read(buf, std::min(sizeof buf, want - got.size()));
      // A read error or end of input ends the copy, so whatever was read so far is recorded as
      // sent.
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    sent.push_back(got);
    if (sent.size() == 1) return std::unexpected(Error::Transport("connection reset by peer"));
    http::RawResponse raw;
    raw.status_code = 200;
    raw.status = "200 OK";
    http::Response answer;
    answer.SetHttpResponse(std::move(raw));
    return answer;
  };
  auto source = std::make_shared<FailsAfterReader>(1000);
  ZevRequest r;
  r.SetMethod("PUT");
  r.SetUri("/b/k");
  // The declared size is 2000, but the reader fails after 1000, so no attempt can deliver the full
  // body.
  r.SetBody(Body(source, 2000, digest::Md5Base64(std::string(2000, 'a'))));
  ZevResponse response;
  Error e = f.client.SendRequest(r, response);
  // The read failure ends SendRequest as a client error. Exchange runs only once, so no retry
  // sends a body shorter than declared.
  EXPECT_TRUE(e.IsClient()) << e.text();
  EXPECT_EQ(sent.size(), 1u) << "a copy cut short by the read error went out as the body";
  // The reader is closed on this failing path as well.
  EXPECT_TRUE(source->closed);
}

TEST(SendRequest, RewindableBodyIsResentFromItsSource) {
  rz::test::TempDir dir;
  std::string data = digest::RandomBytes(2 << 20);
  rz::test::WriteFile(dir.Sub("f"), data);
  // File and byte bodies can both be reread from their source, so each retry, after the reset and
  // after the 500, must send the full 2 MiB again.
  struct Case {
    std::string name;
    std::function<Result<Body>()> make;
  } cases[] = {
      {"file", [&] { return NewBodyFromFile(dir.Sub("f")); }},
      {"bytes", [&] { return NewBodyFromBytes(data); }},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.Push(Reply::Reset(1 << 20));
    server.Push(Reply::Status(500, "Internal Server Error"));
    server.Push(Reply::Status(200, "OK"));
    ClientFixture f(server.endpoint());
    ZevRequest r;
    r.SetMethod("PUT");
    r.SetUri("/b/k");
    r.SetBody(c.make().value());
    ZevResponse response;
    Error e = f.client.SendRequest(r, response);
    ASSERT_FALSE(e) << c.name << ": " << e.text();
    response.CloseBody();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u) << c.name;
    EXPECT_TRUE(requests[1].body == data) << c.name;
    EXPECT_TRUE(requests[2].body == data) << c.name;
  }
}

TEST(SendRequest, FromBytesResendsTheSameBytes) {
  LoopbackServer server;
  server.Push(Reply::Status(502, "Bad Gateway"));
  server.Push(Reply::Status(200, "OK"));
  ClientFixture f(server.endpoint());
  std::string data(1000, 'p');
  ZevRequest r;
  r.SetMethod("PUT");
  r.SetUri("/b/k");
  // The body goes in as a separate argument to SendRequestFromBytes; only its length is set on the
  // request beforehand.
  r.SetLength(static_cast<int64_t>(data.size()));
  ZevResponse response;
  ASSERT_FALSE(f.client.SendRequestFromBytes(r, response, data));
  response.CloseBody();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The 502 triggers one retry, and both attempts carry the same 1000 bytes.
  EXPECT_EQ(requests[0].body, data);
  EXPECT_EQ(requests[1].body, data);
}

TEST(ParseResponse, ServiceErrors) {
  // Without a body, the code comes from the status and the message is the status line; HEAD 404
  // gives NotFound. A non-JSON body, or a code that is not a string, gives MalformedJSON. JSON
  // keys match in any case, and the body's requestId and statusCode override the header id and
  // HTTP status; unknown keys are ignored.
  struct Case {
    std::string method;
    Reply reply;
    std::string code, message, request_id;
    int status;
  } cases[] = {
      {"HEAD", Reply::Status(404, "Not Found").With("x-zev-request-id", "rid"), "NotFound", "404 Not Found", "rid", 404},
      {"GET", Reply::Status(403, "Forbidden"), "AccessDenied", "403 Forbidden", "", 403},
      {"GET", Reply::Status(500, "Internal Server Error"), "InternalError", "500 Internal Server Error", "", 500},
      {"GET", Reply::Status(400, "Bad Request"), "InvalidHTTPRequest", "400 Bad Request", "", 400},
      {"GET", Reply::Status(412, "Precondition Failed"), "PreconditionFailed", "412 Precondition Failed", "", 412},
      {"GET", Reply::Status(409, "Conflict"), "Conflict", "409 Conflict", "", 409},
      {"GET", Reply::Status(416, "Requested Range Not Satisfiable"), "RequestedRangeNotSatisfiable",
       "416 Requested Range Not Satisfiable", "", 416},
      {"GET", Reply::Status(404, "Not Found", "<html>oops</html>").With("x-zev-request-id", "rid"), "MalformedJSON",
       "Service json error message decode failed", "rid", 404},
      {"GET", Reply::Status(404, "Not Found", R"({"CODE":"NoSuchKey","Message":"gone"})").With("x-zev-request-id", "rid"),
       "NoSuchKey", "gone", "rid", 404},
      {"GET", Reply::Status(409, "Conflict", R"({"code":"BucketNotEmpty","requestId":"body-id","statusCode":410,"x":1})"),
       "BucketNotEmpty", "409 Conflict", "body-id", 410},
      {"GET", Reply::Status(400, "Bad Request", R"({"code":5})"), "MalformedJSON",
       "Service json error message decode failed", "", 400},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.Push(c.reply);
    ClientFixture f(server.endpoint());
    // No retries, so retried statuses such as 500 still return on the first reply.
    f.client.Config.Retry = NewBackOffRetryPolicy(0, 0, 0);
    ZevRequest r = Get("/b/k");
    r.SetMethod(c.method);
    ZevResponse response;
    Error e = f.client.SendRequest(r, response);
    SCOPED_TRACE(c.reply.reason + " " + c.reply.body);
    ASSERT_TRUE(e.IsService());
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.request_id(), c.request_id);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_TRUE(response.IsFail());
    ASSERT_TRUE(response.ServiceError());
    // The response holds the same service error that SendRequest returned.
    EXPECT_EQ(response.ServiceError()->text(), e.text());
  }
}

TEST(ParseResponse, ErrorText) {
  LoopbackServer server;
  // The request-id header is matched whatever its letter case, and the debug id comes from its own
  // header.
  server.Push(Reply::Status(404, "Not Found").With("X-Zev-Request-Id", "abc").With("x-zev-debug-id", "dbg"));
  ClientFixture f(server.endpoint());
  ZevRequest r = Get("/b/k");
  r.SetMethod("HEAD");
  ZevResponse response;
  Error e = f.client.SendRequest(r, response);
  // Error text puts Code, Message and RequestId in brackets, separated by semicolons.
  EXPECT_EQ(e.text(), "[Code: NotFound; Message: 404 Not Found; RequestId: abc]");
  EXPECT_EQ(response.RequestId(), "abc");
  EXPECT_EQ(response.DebugId(), "dbg");
}

TEST(ParseJsonBody, EmptyBodyIsEndOfInput) {
  LoopbackServer server;
  server.Push(Reply::Status(200, "OK", ""));
  server.Push(Reply::Status(200, "OK", R"({"a":1})"));
  ClientFixture f(server.endpoint());
  for (std::string want : {"", R"({"a":1})"}) {
    ZevRequest r = Get("/b");
    ZevResponse response;
    ASSERT_FALSE(f.client.SendRequest(r, response));
    std::string seen;
    Error e = response.ParseJsonBody([&](const std::string& body) {
      seen = body;
      return Error();
    });
    // An empty body yields an end-of-input error instead of a parse error; a non-empty body
    // reaches the callback unchanged, and the callback's empty Error is returned.
    EXPECT_EQ(e.IsEndOfInput(), want.empty());
    EXPECT_EQ(seen, want);
  }
}

TEST(Body, FromBytesAndString) {
  auto body = NewBodyFromString("hello");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->Size(), 5);
  EXPECT_EQ(body->ContentMD5(), "XUFAKrxLKna5cZ2REBfFkg==");
  // Size counts bytes, and the stream returns exactly the given text.
  EXPECT_EQ(ReadAll(*body->Stream()).value(), "hello");
}

TEST(Body, SizedReader) {
  // A declared size above the reader's length fails as a client error. A smaller size cuts the
  // body to that many bytes and digests only those.
  auto too_big = NewBodyFromSizedReader(std::make_shared<StringReader>("0123456789"), 11);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().IsClient());
  EXPECT_EQ(too_big.error().text(), "given size can't be bigger than the reader actual size");

  auto four = NewBodyFromSizedReader(std::make_shared<StringReader>("0123456789"), 4);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->Size(), 4);
  EXPECT_EQ(four->ContentMD5(), digest::Md5Base64("0123"));
  EXPECT_EQ(ReadAll(*four->Stream()).value(), "0123");
}

TEST(Body, FileAndSection) {
  rz::test::TempDir dir;
  std::string path = dir.Sub("f");
  rz::test::WriteFile(path, "abcdefghij");
  auto whole = NewBodyFromFile(path);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->Size(), 10);
  EXPECT_EQ(whole->ContentMD5(), digest::Md5Base64("abcdefghij"));
  EXPECT_EQ(ReadAll(*whole->Stream()).value(), "abcdefghij");
  whole->Stream()->Close();

  auto missing = NewBodyFromFile(dir.Sub("none"));
  ASSERT_FALSE(missing.has_value());
  // A missing file gives a not-exist error rather than an empty body.
  EXPECT_TRUE(missing.error().IsNotExist());

  int fd = ::open(path.c_str(), O_RDONLY);
  // Offset 3 with length 4 selects "defg" out of "abcdefghij".
  auto section = NewBodyFromSectionFile(fd, 3, 4);
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->ContentMD5(), digest::Md5Base64("defg"));
  // Computing the section's digest leaves the descriptor's own offset at 0.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);
  EXPECT_EQ(ReadAll(*section->Stream()).value(), "defg");
  section->Stream()->Close();
  char c;
  EXPECT_EQ(::read(fd, &c, 1), 1) << "closing the section leaves the file open";
  ::close(fd);
}

// A small file's body is the bytes its digest was made of, whatever happens to
// the file afterwards; a large one is read from the file as it is sent.
TEST(Body, ASmallFileIsSentAsItWasDigested) {
  rz::test::TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    bool kept;  // the body keeps the bytes first read
  };
  // 64 KiB is the largest size whose bytes are kept; one byte more is read from the file when
  // sent.
  for (const Case& c : {Case{"empty", 0, true}, Case{"4 KiB", 4096, true}, Case{"64 KiB", 64 << 10, true},
                        Case{"just above", (64 << 10) + 1, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Sub("f");
    const std::string first(c.size, 'a');
    rz::test::WriteFile(path, first);
    auto body = NewBodyFromFile(path);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->Size(), static_cast<int64_t>(c.size));
    EXPECT_EQ(body->ContentMD5(), digest::Md5Base64(first));
    {
      // Overwritten in place, the same file.
      std::FILE* f = std::fopen(path.c_str(), "r+");
      ASSERT_NE(f, nullptr);
      const std::string second(c.size, 'b');
      std::fwrite(second.data(), 1, second.size(), f);
      std::fclose(f);
    }
    auto sent = ReadAll(*body->Stream());
    ASSERT_TRUE(sent.has_value());
    // Small bodies still yield the first contents after the overwrite, while the large one yields
    // the new bytes now on disk.
    EXPECT_EQ(*sent == first, c.kept);
    body->Stream()->Close();
  }
  auto missing = NewBodyFromFile(dir.Sub("none"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST(Body, ZeroSizeSetsNoHeaders) {
  ZevRequest r;
  r.SetBody(NewBodyFromString("").value());
  // An empty body sets neither Content-Md5 nor Content-Length; a non-empty one sets both, plus the
  // request length.
  EXPECT_EQ(r.Headers().count("Content-Md5"), 0u);
  EXPECT_EQ(r.Headers().count("Content-Length"), 0u);
  r.SetBody(NewBodyFromString("abc").value());
  EXPECT_EQ(r.Header("Content-Length"), "3");
  EXPECT_EQ(r.Header("Content-Md5"), digest::Md5Base64("abc"));
  EXPECT_EQ(r.Length(), 3);
}

TEST(CalculateContentMD5, ShortStreamFails) {
  StringReader reader("abc");
  auto md5 = CalculateContentMD5(reader, 5);
  ASSERT_FALSE(md5.has_value());
  // Asking for more bytes than the stream holds fails with an EOF error instead of digesting the
  // short input.
  EXPECT_EQ(md5.error().text(), "calculate content-md5 occurs error: EOF");
  StringReader ok("abc");
  EXPECT_EQ(CalculateContentMD5(ok, 3).value(), digest::Md5Base64("abc"));
}

TEST(NewRequestId, LooksLikeAVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = NewRequestId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[14], '4');
    // Position 14 holds version digit 4 and position 19 one of 8, 9, a or b; all other characters
    // are lower-case hex or dashes.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  // All 200 ids are distinct.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UserAgent, NamesProductVersionToolchainSystemAndProcessor) {
  std::string agent = MakeUserAgent("rirazo", "0.2.5");
  // The agent has five slash-separated parts, product, version, toolchain, system and processor,
  // and the last two must name Linux on amd64 or arm64.
  EXPECT_TRUE(agent.starts_with("rirazo/0.2.5/")) << agent;
  EXPECT_TRUE(agent.ends_with("/linux/amd64") || agent.ends_with("/linux/arm64")) << agent;
  EXPECT_EQ(std::count(agent.begin(), agent.end(), '/'), 4);
  EXPECT_TRUE(DEFAULT_USER_AGENT().find("/0.9.3/") != std::string::npos);
}

}  // namespace
}  // namespace rz::sdk::core
