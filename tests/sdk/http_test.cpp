/*
 * Tests the HTTP layer in two parts: pure helpers (URI encoding, header-key canonicalization,
 * Request endpoint parsing and query strings), and Execute against LoopbackServer instances that
 * record each request's method, target, headers, body and connection and answer with queued
 * replies. When no reply is queued, the server answers 200 with an empty body, which many tests
 * rely on. Replies must be pushed before the Execute they answer, and each answer body is closed
 * before the next exchange. The Execute tests cover how bodies are sent, what is left over between
 * exchanges, when the shared connection pool is kept or emptied, proxies, gzip, redirects,
 * timeouts and concurrent use.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <thread>
#include <vector>
#include <string>

#include "sdk/http/request.h"
#include "sdk/http/stream.h"
#include "sdk/http/transport.h"
#include "sdk/http/uri.h"
#include "sdk/loopback_server.h"

namespace rz::sdk::http {
namespace {

using rz::test::LoopbackServer;
using rz::test::Reply;

// Unreserved bytes A–Z, a–z, 0–9 and -_.~ pass through; every other byte becomes %XX in upper-case
// hex, including '%' itself and each byte of a multi-byte UTF-8 character. The flag decides
// whether '/' is encoded ("a%2Fb") or kept ("a/b").
TEST(UriEncode, EncodesByteByByte) {
  struct Case {
    std::string in;
    bool slash;
    std::string want;
  } cases[] = {
      {"AZaz09-_.~", true, "AZaz09-_.~"},
      {"a b", true, "a%20b"},
      {"a/b", false, "a/b"},
      {"a/b", true, "a%2Fb"},
      {"k:=+", true, "k%3A%3D%2B"},
      {"目录", false, "%E7%9B%AE%E5%BD%95"},
      {"%*!'()", true, "%25%2A%21%27%28%29"},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.slash), c.want) << c.in;
}

// The first letter and each letter after '-' are upper-cased and the rest lower-cased, so
// "CONTENT-MD5" becomes "Content-Md5"; a name containing a space is returned unchanged.
TEST(CanonicalHeaderKey, UpperCasesWordStarts) {
  EXPECT_EQ(CanonicalHeaderKey("x-zev-meta-mykey"), "X-Zev-Meta-Mykey");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-MD5"), "Content-Md5");
  EXPECT_EQ(CanonicalHeaderKey("etag"), "Etag");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

// Without a scheme the protocol is http. Without a numeric port, the port is the scheme's default
// (80 or 443), and "h:abc" stays whole as the host. An unknown scheme such as ftp gets port 0.
// Endpoint() is rebuilt from protocol and host.
TEST(Request, SetEndpointAndHost) {
  struct Case {
    std::string endpoint;
    std::string protocol, host;
    int port;
  } cases[] = {
      {"https://host1:8443", "https", "host1:8443", 8443},
      {"host1", "http", "host1", 80},
      {"https://host1", "https", "host1", 443},
      {"h:abc", "http", "h:abc", 80},
      {"ftp://h", "ftp", "h", 0},
  };
  for (const auto& c : cases) {
    Request r;
    r.SetEndpoint(c.endpoint);
    EXPECT_EQ(r.Protocol(), c.protocol) << c.endpoint;
    EXPECT_EQ(r.Host(), c.host) << c.endpoint;
    EXPECT_EQ(r.Port(), c.port) << c.endpoint;
    EXPECT_EQ(r.Endpoint(), c.protocol + "://" + c.host);
  }
  // SetHost without a port leaves the port set before it in place.
  Request r;
  r.SetProtocol("http");
  r.SetPort(9000);
  r.SetHost("h");
  EXPECT_EQ(r.Port(), 9000) << "a port set earlier stays";
}

TEST(Request, QueryStringAndUrl) {
  Request r;
  r.SetEndpoint("http://h:81");
  r.SetUri("/b/a b");
  EXPECT_EQ(r.QueryString(), "");
  // With no parameters, the URL still ends in "?".
  EXPECT_EQ(r.GenerateUrl(false), "http://h:81/b/a b?");
  r.SetParam("acl", "");
  r.SetParam("maxKeys", "1");
  std::string q = r.QueryString();
  // Both orders are accepted, because the order of parameters in the query string is not fixed.
  EXPECT_TRUE(q == "acl=&maxKeys=1" || q == "maxKeys=1&acl=") << q;
  EXPECT_EQ(r.GenerateUrl(true), "http://h:81:81/b/a b?" + q);
  Request p;
  p.SetParam("prefix", "a b/c+d");
  // Parameter values are encoded with '/' encoded too: space becomes %20, '/' becomes %2F and '+'
  // becomes %2B.
  EXPECT_EQ(p.QueryString(), "prefix=a%20b%2Fc%2Bd");
}

// String() gives a tab-indented "METHOD URL" line followed by name=value headers, leaving out the
// security-token header.
TEST(Request, StringDumpsHeadersButNotTheToken) {
  Request r;
  r.SetEndpoint("http://h");
  r.SetMethod("GET");
  r.SetUri("/b");
  r.SetHeader("Host", "h");
  r.SetHeader("x-zev-security-token", "secret-token");
  std::string dump = r.String();
  EXPECT_EQ(dump, "\tGET http://h/b?\n\tHost=h");
  EXPECT_EQ(dump.find("secret-token"), std::string::npos);
  EXPECT_EQ(r.Header("host"), "") << "names are exact";
}

// Builds a request aimed at the given loopback server.
Request To(const LoopbackServer& server, std::string method, std::string uri) {
  Request r;
  r.SetEndpoint(server.endpoint());
  r.SetMethod(std::move(method));
  r.SetUri(std::move(uri));
  return r;
}

// Reads the whole body and closes it; a read error yields a marker string that makes the
// comparison fail visibly.
std::string ReadBody(const Response& response) {
  auto all = ReadAll(*response.Body());
  response.Body()->Close();
  return all.value_or("<read error>");
}

// Host and Content-Length set by the caller are replaced: Host comes from the endpoint and
// Content-Length from SetLength (5, not 999). In the path, a space becomes %20 while '/' and '+'
// are kept. Answer header names are canonicalized ("ETAG" is stored as "Etag"), and GetHeader
// finds them regardless of case.
TEST(Execute, SendsRequestLineHeadersAndBody) {
  LoopbackServer server;
  server.Push(Reply::Status(201, "Created", "made").With("x-zev-request-id", "r1").With("ETAG", "\"e\""));
  Request r = To(server, "PUT", "/b/dir/a b+c.txt");
  r.SetParam("partNumber", "3");
  r.SetHeader("Host", "ignored-host");
  r.SetHeader("Content-Length", "999");
  r.SetHeader("x-zev-meta-k", "v");
  r.SetBody(std::make_shared<StringReader>("hello"));
  r.SetLength(5);
  auto answer = Execute(r);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(answer->StatusCode(), 201);
  EXPECT_EQ(answer->StatusText(), "201 Created");
  EXPECT_EQ(answer->Protocol(), "HTTP/1.1");
  EXPECT_EQ(answer->GetHeader("X-ZEV-REQUEST-ID"), "r1");
  EXPECT_EQ(answer->GetHeaders().at("Etag"), "\"e\"");
  EXPECT_EQ(answer->GetHeaders().count("X-Zev-Request-Id"), 1u);
  EXPECT_EQ(answer->ContentLength(), 4);
  EXPECT_EQ(ReadBody(*answer), "made");

  auto got = server.Last();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_EQ(got.target, "/b/dir/a%20b+c.txt?partNumber=3");
  EXPECT_EQ(got.Header("Host"), server.hostport());
  EXPECT_EQ(got.Header("Content-Length"), "5");
  EXPECT_EQ(got.Header("x-zev-meta-k"), "v");
  EXPECT_FALSE(got.Header("Expect")) << "no Expect unless asked for";
  EXPECT_FALSE(got.Header("Accept"));
  EXPECT_FALSE(got.Header("Content-Type")) << "none unless asked for";
  EXPECT_EQ(got.body, "hello");
}

// Bodies held in memory go to curl whole, larger or streamed ones through
// reads; the service must see the same request either way.
TEST(Execute, BodiesInMemoryAndStreamedArriveAlike) {
  // large holds 65537 bytes, filled with i*7 % 251 so that any dropped or shifted byte changes the
  // content; small is its first 4096 bytes. The cases straddle 64 KiB: exactly 65536 bytes and one
  // byte more.
  LoopbackServer server;
  std::string small(4096, '\0');
  std::string large((64 << 10) + 1, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  for (size_t i = 0; i < small.size(); ++i) small[i] = large[i];
  struct Case {
    std::string name;
    std::string method;
    std::function<Stream()> body;
    int64_t length;
    std::string content_type;  // set on the request when not empty
    std::string expected;
  } cases[] = {
      {"small in memory", "PUT", [&] { return std::make_shared<StringReader>(small); }, 4096, "", small},
      {"a 64 KiB body", "PUT", [&] { return std::make_shared<StringReader>(large.substr(0, 64 << 10)); }, 64 << 10,
       "", large.substr(0, 64 << 10)},
      {"just above 64 KiB", "PUT", [&] { return std::make_shared<StringReader>(large); },
       static_cast<int64_t>(large.size()), "", large},
      {"borrowed bytes", "PUT", [&] { return std::make_shared<ViewReader>(small); }, 4096, "", small},
      {"fewer than held", "PUT", [&] { return std::make_shared<StringReader>(small); }, 100, "", small.substr(0, 100)},
      {"empty", "PUT", [&] { return std::make_shared<StringReader>(""); }, 0, "", ""},
      {"a POST with its type", "POST", [&] { return std::make_shared<StringReader>("<x/>"); }, 4, "application/xml",
       "<x/>"},
      {"already partly read", "PUT",
       [&] {
         // Eight bytes ("skipped|") are consumed before sending, so the body must start at the
         // reader's current position and carry the 4 remaining bytes.
         auto r = std::make_shared<StringReader>("skipped|rest");
         char buf[8];
         (void)r->Read(buf, 8);
         return r;
       },
       4, "", "rest"},
  };
  for (const auto& c : cases) {
    Request r = To(server, c.method, "/b/k");
    r.SetBody(c.body());
    r.SetLength(c.length);
    if (!c.content_type.empty()) r.SetHeader("Content-Type", c.content_type);
    auto answer = Execute(r);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
    answer->Body()->Close();
    auto got = server.Last();
    EXPECT_EQ(got.method, c.method) << c.name;
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(c.expected.size())) << c.name;
    // Compared with == and wrapped in EXPECT_EQ(..., true), so a failure prints only the size and
    // not a large binary body.
    EXPECT_EQ(got.body == c.expected, true) << c.name << ": " << got.body.size() << " bytes";
    if (c.content_type.empty()) EXPECT_FALSE(got.Header("Content-Type")) << c.name;
    else EXPECT_EQ(got.Header("Content-Type"), c.content_type) << c.name;
    EXPECT_FALSE(got.Header("Expect")) << c.name;
  }
}

// Bodiless GET, DELETE and HEAD send no Content-Length, while POST and PUT send "0".
TEST(Execute, MethodsAndEmptyBodies) {
  LoopbackServer server;
  struct Case {
    std::string method;
    std::optional<std::string> length;
  } cases[] = {{"GET", std::nullopt}, {"DELETE", std::nullopt}, {"POST", "0"}, {"PUT", "0"}, {"HEAD", std::nullopt}};
  for (const auto& c : cases) {
    auto answer = Execute(To(server, c.method, "/b"));
    ASSERT_TRUE(answer.has_value()) << c.method << ": " << answer.error().text();
    EXPECT_EQ(ReadBody(*answer), "");
    auto got = server.Last();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.Header("Content-Length"), c.length) << c.method;
  }
  // An empty URI is sent as "/".
  auto answer = Execute(To(server, "GET", ""));
  ASSERT_TRUE(answer.has_value());
  answer->Body()->Close();
  EXPECT_EQ(server.Last().target, "/") << "an empty path is sent as /";
}

// Exchanges reuse the handles of earlier ones: nothing of an earlier request
// (its method, body, headers or proxy) may carry over to the next one.
TEST(Execute, NextExchangeKeepsNothingOfThePreviousOne) {
  // Each case first sends one kind of request, then a plain GET to /b/next, which must show no
  // method, header, body or length left over from it.
  LoopbackServer origin;
  LoopbackServer proxy;
  struct Case {
    std::string name;
    std::function<Request()> previous;
  } cases[] = {
      {"HEAD", [&] { return To(origin, "HEAD", "/b/k"); }},
      {"PUT with a body",
       [&] {
         Request r = To(origin, "PUT", "/b/k");
         r.SetBody(std::make_shared<StringReader>("payload"));
         r.SetLength(7);
         return r;
       }},
      {"POST without a body", [&] { return To(origin, "POST", "/b/k?uploads"); }},
      {"DELETE", [&] { return To(origin, "DELETE", "/b/k"); }},
      {"GET of a range with a header",
       [&] {
         Request r = To(origin, "GET", "/b/k");
         r.SetHeader("Range", "bytes=0-1");
         r.SetHeader("x-zev-meta-k", "v");
         return r;
       }},
      {"GET through a proxy",
       [&] {
         Request r = To(origin, "GET", "/b/k");
         r.SetProxyUrl(proxy.endpoint());
         return r;
       }},
  };
  for (const auto& c : cases) {
    auto before = Execute(c.previous());
    ASSERT_TRUE(before.has_value()) << c.name << ": " << before.error().text();
    before->Body()->Close();

    origin.Push(Reply::Status(200, "OK", "there"));
    auto answer = Execute(To(origin, "GET", "/b/next"));
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().text();
    EXPECT_EQ(ReadBody(*answer), "there") << c.name;
    auto got = origin.Last();
    EXPECT_EQ(got.method, "GET") << c.name;
    EXPECT_EQ(got.target, "/b/next") << c.name;
    EXPECT_FALSE(got.Header("Content-Length")) << c.name;
    EXPECT_FALSE(got.Header("Range")) << c.name;
    EXPECT_FALSE(got.Header("x-zev-meta-k")) << c.name;
    EXPECT_EQ(got.body, "") << c.name;
  }
  // Only the "GET through a proxy" case reached the proxy.
  EXPECT_EQ(proxy.Requests().size(), 1u) << "only the proxied request went through the proxy";
}

// The server never answers 100 Continue, yet the whole 2 MiB body must still arrive.
TEST(Execute, ExpectHeaderIsSentAndBodyFollowsWithoutWaiting) {
  LoopbackServer server;
  Request r = To(server, "PUT", "/b/k");
  r.SetHeader("Expect", "100-continue");
  std::string body(2 << 20, 'x');
  r.SetBody(std::make_shared<StringReader>(body));
  r.SetLength(static_cast<int64_t>(body.size()));
  auto answer = Execute(r);
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  answer->Body()->Close();
  EXPECT_EQ(server.Last().Header("Expect"), "100-continue");
  EXPECT_EQ(server.Last().body.size(), body.size());
}

// 24 MiB read in 7000-byte chunks, which do not divide it evenly; Read returning 0 marks the end.
TEST(Execute, StreamsALargeAnswerBody) {
  LoopbackServer server;
  std::string big(24 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  server.Push(Reply::Status(200, "OK", big));
  auto answer = Execute(To(server, "GET", "/b/big"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->ContentLength(), static_cast<int64_t>(big.size()));
  std::string got;
  char buf[7000];
  for (;;) {
    auto n = answer->Body()->Read(buf, sizeof buf);
    ASSERT_TRUE(n.has_value()) << n.error().text();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  answer->Body()->Close();
  EXPECT_TRUE(got == big);
}

// The reply carries no length and ends when the connection closes, so ContentLength is -1 and the
// body is read up to the close.
TEST(Execute, AnswerWithoutLengthEndsAtClose) {
  LoopbackServer server;
  Reply reply = Reply::Status(200, "OK", "until close");
  reply.close_delimited = true;
  server.Push(reply);
  auto answer = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->ContentLength(), -1);
  EXPECT_EQ(ReadBody(*answer), "until close");
}

// windowBits 31 (15 + 16) makes zlib write a gzip wrapper. The buffer gets 128 bytes of room
// beyond the input so that one Z_FINISH call can complete, and it is then cut to total_out.
std::string Gzip(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(text.size() + 128, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A plain GET asks for gzip and gets the decoded text back. Content-Encoding is removed and the
// length becomes -1, since the decoded size is not known. HEAD and ranged GET do not ask for gzip.
TEST(Execute, AsksForGzipAndDecodesIt) {
  LoopbackServer server;
  server.Push(Reply::Status(200, "OK", Gzip("plain text")).With("Content-Encoding", "gzip"));
  auto answer = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(server.Last().Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(answer->GetHeader("Content-Encoding"), "");
  EXPECT_EQ(answer->ContentLength(), -1);
  EXPECT_EQ(ReadBody(*answer), "plain text");

  for (std::string method : {"HEAD", "GET"}) {
    Request r = To(server, method, "/b/k");
    if (method == "GET") r.SetHeader("Range", "bytes=0-1");
    auto plain = Execute(r);
    ASSERT_TRUE(plain.has_value());
    plain->Body()->Close();
    EXPECT_FALSE(server.Last().Header("Accept-Encoding")) << method;
  }
}

// The reply declares 1000000 bytes but sends only "first part" and then stalls, so Close must not
// wait for the rest. After Close, Read fails, and the next request opens a new connection.
TEST(Execute, ClosingABodyOnAStalledAnswerDoesNotWait) {
  LoopbackServer server;
  Reply partial = Reply::Status(200, "OK", "first part").With("Content-Length", "1000000");
  partial.stall_after = true;
  server.Push(partial);
  auto answer = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(answer.has_value());
  char buf[4];
  ASSERT_EQ(answer->Body()->Read(buf, sizeof buf).value_or(0), 4u);
  answer->Body()->Close();
  auto again = answer->Body()->Read(buf, sizeof buf);
  EXPECT_FALSE(again.has_value()) << "a closed body reads no more";
  auto next = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(next.has_value());
  next->Body()->Close();
  auto requests = server.Requests();
  EXPECT_NE(requests[1].connection, requests[0].connection) << "a cut-off answer's connection is not reused";
}

TEST(Execute, RefusedConnectionIsATransportFailure) {
  Request r;
  r.SetEndpoint("http://127.0.0.1:" + std::to_string(rz::test::RefusingPort()));
  r.SetMethod("GET");
  r.SetUri("/b");
  auto answer = Execute(r);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().IsTransport());
  EXPECT_NE(answer.error().text().find("Get \"http://127.0.0.1:"), std::string::npos) << answer.error().text();
}

// Requests 0–2 are GETs and share one connection even after a 404. Request 3 is a PUT answered
// 403, and request 4, a GET, must use a new connection.
TEST(Execute, PoolKeepsConnectionsExceptAfterFailedWrites) {
  LoopbackServer server;
  auto send = [&](std::string method) {
    auto answer = Execute(To(server, method, "/b/k"));
    ASSERT_TRUE(answer.has_value());
    answer->Body()->Close();
  };
  send("GET");
  server.Push(Reply::Status(404, "Not Found"));
  send("GET");
  send("GET");
  auto requests = server.Requests();
  EXPECT_EQ(requests[1].connection, requests[0].connection) << "kept alive";
  EXPECT_EQ(requests[2].connection, requests[0].connection) << "a GET answered 404 leaves the pool alone";

  server.Push(Reply::Status(403, "Forbidden"));
  send("PUT");
  send("GET");
  requests = server.Requests();
  EXPECT_NE(requests[4].connection, requests[3].connection) << "a PUT answered 403 empties the pool";
}

// A failed exchange with another address empties the pool, so request 1 to the server opens a new
// connection.
TEST(Execute, FailedExchangeEmptiesThePool) {
  LoopbackServer server;
  auto first = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(first.has_value());
  first->Body()->Close();
  Request refused;
  refused.SetEndpoint("http://127.0.0.1:" + std::to_string(rz::test::RefusingPort()));
  refused.SetMethod("GET");
  ASSERT_FALSE(Execute(refused).has_value());
  auto second = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(second.has_value());
  second->Body()->Close();
  auto requests = server.Requests();
  EXPECT_NE(requests[1].connection, requests[0].connection);
}

// Through a proxy, the target is the absolute URL (origin endpoint plus "/b/k"); the next direct
// request sends only the path.
TEST(Execute, ProxyAppliesToItsOwnExchangeOnly) {
  LoopbackServer proxy;
  LoopbackServer origin;
  Request via = To(origin, "GET", "/b/k");
  via.SetProxyUrl(proxy.endpoint());
  auto a = Execute(via);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  a->Body()->Close();
  EXPECT_EQ(proxy.Last().target, origin.endpoint() + "/b/k");

  auto b = Execute(To(origin, "GET", "/b/k"));
  ASSERT_TRUE(b.has_value());
  b->Body()->Close();
  EXPECT_EQ(origin.Last().target, "/b/k");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

// The variables are removed right after Execute and before the ASSERT, which may return early, so
// they do not leak into later tests.
TEST(Execute, IgnoresProxyEnvironment) {
  LoopbackServer proxy;
  LoopbackServer origin;
  ::setenv("http_proxy", proxy.endpoint().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.endpoint().c_str(), 1);
  auto answer = Execute(To(origin, "GET", "/b/k"));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ASSERT_TRUE(answer.has_value());
  answer->Body()->Close();
  EXPECT_EQ(origin.Requests().size(), 1u);
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST(Execute, FollowsRedirects) {
  LoopbackServer server;
  server.Push(Reply::Status(307, "Temporary Redirect").With("Location", server.endpoint() + "/other"));
  server.Push(Reply::Status(200, "OK", "there"));
  auto answer = Execute(To(server, "GET", "/b/k"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->StatusCode(), 200);
  EXPECT_EQ(ReadBody(*answer), "there");
  EXPECT_EQ(server.Last().target, "/other");
}

// Four redirect statuses times two sizes, 7 bytes and 65546 bytes (past the 64 KiB boundary). In
// each case the method must stay PUT and the full body must be sent again to /moved. Each
// iteration queues its own two replies.
TEST(Execute, RedirectedUploadSendsItsBodyAgain) {
  LoopbackServer server;
  const std::string big((64 << 10) + 10, 'b');
  for (int status : {301, 302, 307, 308}) {
    for (const std::string& payload : {std::string("payload"), big}) {
      const std::string label = std::to_string(status) + " with " + std::to_string(payload.size()) + " bytes";
      server.Push(Reply::Status(status, "Moved").With("Location", server.endpoint() + "/moved"));
      server.Push(Reply::Status(200, "OK"));
      Request r = To(server, "PUT", "/b/k");
      r.SetBody(std::make_shared<StringReader>(payload));
      r.SetLength(static_cast<int64_t>(payload.size()));
      auto answer = Execute(r);
      ASSERT_TRUE(answer.has_value()) << label << ": " << answer.error().text();
      answer->Body()->Close();
      EXPECT_EQ(answer->StatusCode(), 200) << label;
      EXPECT_EQ(server.Last().method, "PUT") << label;
      EXPECT_EQ(server.Last().target, "/moved") << label;
      EXPECT_EQ(server.Last().body == payload, true) << label;
    }
  }
}

// The declared length is 10 but the reader holds only 3 bytes, so the exchange fails as a
// transport error.
TEST(Execute, ShortRequestBodyFailsTheExchange) {
  LoopbackServer server;
  Request r = To(server, "PUT", "/b/k");
  r.SetBody(std::make_shared<StringReader>("abc"));
  r.SetLength(10);
  auto answer = Execute(r);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().IsTransport());
}

// The timeout set on one request fails that request with "timed out", while the next request, to
// another server and without a timeout, is unaffected.
TEST(Execute, OverallTimeoutBelongsToItsExchange) {
  LoopbackServer silent;
  silent.Push(Reply::Hang());
  LoopbackServer normal;
  Request limited = To(silent, "GET", "/b/k");
  limited.SetTimeout(1);
  auto timed_out = Execute(limited);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(timed_out.error().IsTransport());
  EXPECT_NE(timed_out.error().text().find("timed out"), std::string::npos) << timed_out.error().text();

  auto fine = Execute(To(normal, "GET", "/b/k"));
  ASSERT_TRUE(fine.has_value());
  fine->Body()->Close();
}

// 8 threads × 25 PUTs = 200 requests. The jthreads join at the end of the inner scope, before the
// counts are checked. Reuse keeps connections at 16 or fewer.
TEST(Execute, ManyThreadsShareThePool) {
  LoopbackServer server;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          Request r = To(server, "PUT", "/b/t" + std::to_string(t));
          std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
          r.SetBody(std::make_shared<StringReader>(body));
          r.SetLength(static_cast<int64_t>(body.size()));
          auto answer = Execute(r);
          if (answer && answer->StatusCode() == 200) ++ok;
          if (answer) answer->Body()->Close();
        }
      });
    }
  }
  EXPECT_EQ(ok.load(), kThreads * kEach);
  auto requests = server.Requests();
  EXPECT_EQ(requests.size(), size_t{kThreads * kEach});
  EXPECT_LE(server.Connections(), kThreads * 2) << "connections are reused across requests";
}

}  // namespace
}  // namespace rz::sdk::http
