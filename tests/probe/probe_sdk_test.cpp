// The probe's five service operations against a scripted client and a faked
// plain GET: the requests they build, the answers they summarise, the errors
// they turn answers into, and how a body becomes a file.
#include "probe/probe_sdk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "probe/fakes.h"
#include "support/process.h"

namespace rz::probe {
namespace {

using rz::test::ReadFile;
using rz::test::TempDir;
using rz::test::WriteFile;
using test::Canned;
using test::MakeResponse;
using test::ScriptedClient;

// A refusal body whose requestId req-9 differs from the req-1 header that MakeResponse adds, so a
// test can tell where an error took its request id from: the AccessDenied cases below expect
// req-9, so the body wins.
const std::string kJsonError = R"({"code":"AccessDenied","message":"no list","requestId":"req-9"})";

// Each case writes `body` over an older file with the length given as text: a longer body is cut
// at that length ("hello world" with "5" leaves "hello"), a shorter one is written whole but fails
// the size check, and a length that does not parse leaves the file empty with the parse error.
TEST(WriteBodyToFile, CopiesExactlyTheAnnouncedLength) {
  struct Case {
    const char* name;
    std::string body, length;
    std::string want;   // the file afterwards
    std::string error;  // empty: success
  };
  for (const auto& c : std::vector<Case>{
           {"exact", "hello", "5", "hello", ""},
           {"longer_body_is_cut", "hello world", "5", "hello", ""},
           {"empty", "", "0", "", ""},
           {"short_body", "hel", "5", "hel", "written content size does not match the response content"},
           {"missing_length", "hello", "", "", "strconv.ParseInt: parsing \"\": invalid syntax"},
           {"bad_length", "hello", "5x", "", "strconv.ParseInt: parsing \"5x\": invalid syntax"},
           {"huge_length", "hello", "99999999999999999999", "",
            "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
           {"negative_length", "hello", "-1", "", "written content size does not match the response content"},
       }) {
    // A fresh folder per case, so no file from an earlier case is read back.
    TempDir dir;
    // An older, longer file is truncated first.
    WriteFile(dir.Sub("f"), "previous content that is longer");
    sdk::StringReader body(c.body);
    Error err = writeBodyToFile(dir.Sub("f"), body, c.length);
    // Mapping success to "" lets the table use an empty error string for success.
    EXPECT_EQ(err ? err.text() : "", c.error) << c.name;
    EXPECT_EQ(ReadFile(dir.Sub("f")), c.want) << c.name;
  }
}

TEST(WriteBodyToFile, ANewFileIsReadableByAllWritableByItsOwner) {
  TempDir dir;
  // The process mask can only be read by setting it, so it is set to 0 and put back at once; with
  // a mask of 022 the expected mode is 0644, with 077 it is 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  sdk::StringReader body("x");
  ASSERT_FALSE(writeBodyToFile(dir.Sub("new"), body, "1"));
  EXPECT_EQ(std::filesystem::status(dir.Sub("new")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644 & ~mask));
}

TEST(WriteBodyToFile, AFolderInTheWayFails) {
  TempDir dir;
  sdk::StringReader body("x");
  // The target is the folder itself, so opening it for writing fails, and the error text names
  // that path after "open ".
  Error err = writeBodyToFile(dir.path(), body, "1");
  ASSERT_TRUE(err);
  EXPECT_NE(err.text().find("open " + dir.path()), std::string::npos) << err.text();
}

// ScriptedClient records the request; requestId and debugId in the summary come from the
// X-Zev-Request-Id and X-Zev-Debug-Id headers that MakeResponse adds to every answer.
TEST(ProbeSdkImp, PutFromStringSendsTheTextUnderBucketAndObject) {
  ScriptedClient client;
  ProbeSdkImp sdk(client);
  auto answer = sdk.putObjectFromString("bkt", "dir/o.temp", "content");
  EXPECT_FALSE(answer.err) << answer.err.text();
  EXPECT_EQ(client.method, "PUT");
  EXPECT_EQ(client.uri, "/bkt/dir/o.temp");
  EXPECT_EQ(client.body, "content");
  ASSERT_TRUE(answer.response);
  EXPECT_EQ(answer.response->status, 200);
  EXPECT_EQ(answer.response->requestId, "req-1");
  EXPECT_EQ(answer.response->debugId, "dbg-1");
}

TEST(ProbeSdkImp, PutFromFileSendsTheFileOrFailsWithoutResponse) {
  TempDir dir;
  WriteFile(dir.Sub("a.txt"), "file bytes");
  ScriptedClient client;
  ProbeSdkImp sdk(client);
  auto sent = sdk.putObjectFromFile("bkt", "a.txt", dir.Sub("a.txt"));
  EXPECT_FALSE(sent.err);
  EXPECT_EQ(client.body, "file bytes");

  // A missing source file fails before any request is sent: calls stays at 1 from the first
  // upload, and no summary is returned.
  auto missing = sdk.putObjectFromFile("bkt", "a.txt", dir.Sub("none"));
  ASSERT_TRUE(missing.err);
  EXPECT_TRUE(missing.err.IsNotExist()) << missing.err.text();
  EXPECT_FALSE(missing.response);
  EXPECT_EQ(client.calls, 1);

  // A refusal comes with the answer's summary.
  client.answer = {403, {}, kJsonError};
  // ScriptedClient turns the 403 answer into its service error; putObjectFromFile returns that
  // error together with the summary of the answer.
  auto refused = sdk.putObjectFromFile("bkt", "a.txt", dir.Sub("a.txt"));
  ASSERT_TRUE(refused.err.IsService());
  EXPECT_EQ(refused.err.code(), "AccessDenied");
  ASSERT_TRUE(refused.response);
  EXPECT_EQ(refused.response->status, 403);

  // A failure without answer comes without.
  client.failure = Error::Client("execute http request failed! Retried 0 times, error: refused");
  // With `failure` set, ScriptedClient returns before building a response, so the operation has no
  // answer to summarise.
  auto failed = sdk.putObjectFromString("bkt", "k", "x");
  EXPECT_TRUE(failed.err.IsClient());
  EXPECT_FALSE(failed.response);
}

// getOneObjectFromBucket lists the bucket with maxKeys=1 and takes the first key. An empty or
// absent list becomes ServerReturnEmptyObjectList carrying the header's request id. A 403
// AccessDenied is renamed AccessDeniedWhenGetOneObjectName but keeps the body's message and id.
// Other refusals pass unchanged. A non-JSON body yields a non-service error and no summary.
TEST(ProbeSdkImp, OneObjectFromBucket) {
  struct Case {
    const char* name;
    Canned answer;
    std::string object;  // the name found
    std::string error;   // Error::text(), empty for success
    bool response;       // a summary comes back
  };
  for (const auto& c : std::vector<Case>{
           {"first_key", {200, {}, R"({"contents":[{"key":"first"}],"isTruncated":true})"}, "first", "", true},
           {"empty_list", {200, {}, R"({"contents":[]})"}, "",
            "[Code: ServerReturnEmptyObjectList; Message: Mox return a empty object list; RequestId: req-1]", true},
           {"no_list", {200, {}, R"({"name":"bkt"})"}, "",
            "[Code: ServerReturnEmptyObjectList; Message: Mox return a empty object list; RequestId: req-1]", true},
           {"access_denied", {403, {}, kJsonError}, "",
            "[Code: AccessDeniedWhenGetOneObjectName; Message: no list; RequestId: req-9]", true},
           {"other_refusal", {404, {}, R"({"code":"NoSuchBucket","message":"gone","requestId":"r"})"}, "",
            "[Code: NoSuchBucket; Message: gone; RequestId: r]", true},
           {"not_json", {200, {}, "<html>"}, "", "", false},
       }) {
    ScriptedClient client;
    client.answer = c.answer;
    ProbeSdkImp sdk(client);
    std::string object;
    auto answer = sdk.getOneObjectFromBucket("bkt", object);
    EXPECT_EQ(client.method, "GET") << c.name;
    EXPECT_EQ(client.uri, "/bkt") << c.name;
    EXPECT_EQ(client.params, (std::map<std::string, std::string>{{"maxKeys", "1"}})) << c.name;
    EXPECT_EQ(object, c.object) << c.name;
    EXPECT_EQ(answer.response.has_value(), c.response) << c.name;
    // For the non-JSON case only the kind of error is fixed, not its text.
    if (std::string(c.name) == "not_json") {
      EXPECT_TRUE(answer.err) << c.name;
      EXPECT_FALSE(answer.err.IsService()) << c.name;
    } else {
      EXPECT_EQ(answer.err ? answer.err.text() : "", c.error) << c.name;
    }
  }
}

TEST(ProbeSdkImp, GetObjectWritesTheBodyByItsLength) {
  TempDir dir;
  ScriptedClient client;
  client.answer = {200, {}, "0123456789"};
  ProbeSdkImp sdk(client);
  auto answer = sdk.getObject("bkt", "dir/k", dir.Sub("k"));
  EXPECT_FALSE(answer.err) << answer.err.text();
  EXPECT_EQ(client.uri, "/bkt/dir/k");
  // A gzip-decoded answer would lose the length the file is checked against.
  EXPECT_EQ(client.headers["Accept-Encoding"], "identity");
  EXPECT_EQ(ReadFile(dir.Sub("k")), "0123456789");
  ASSERT_TRUE(answer.response);

  // Without Content-Length the length string is empty, so the write fails with the parse error,
  // and no summary is returned even though the status was 200.
  client.answer = {200, {}, "0123456789", false};
  auto unframed = sdk.getObject("bkt", "dir/k", dir.Sub("k2"));
  EXPECT_EQ(unframed.err.text(), "strconv.ParseInt: parsing \"\": invalid syntax");
  EXPECT_FALSE(unframed.response);

  // A refusal returns the service error and the summary, and never creates the target file.
  client.answer = {404, {}, R"({"code":"NoSuchKey","message":"none","requestId":"r"})"};
  auto missing = sdk.getObject("bkt", "dir/k", dir.Sub("k3"));
  EXPECT_EQ(missing.err.code(), "NoSuchKey");
  ASSERT_TRUE(missing.response);
  EXPECT_EQ(missing.response->status, 404);
  EXPECT_FALSE(std::filesystem::exists(dir.Sub("k3")));
}

// PlainExchange stands in for the HTTP exchange. The URL is split into protocol, host with port, a
// percent-decoded path ("a%20b.txt" to "a b.txt") and decoded query parameters ("x%2Fy" to "x/y").
// No Authorization header is added, and the probe's user agent is set.
TEST(ProbeSdkImp, GetFromUrlIsAPlainUnsignedGet) {
  TempDir dir;
  ScriptedClient client;
  ProbeSdkImp sdk(client);
  sdk::http::Request seen;
  Canned canned{200, {}, "public"};
  bool fail = false;
  sdk.PlainExchange = [&](const sdk::http::Request& r) -> Result<sdk::http::Response> {
    seen = r;
    if (fail) return std::unexpected(Error::Transport("connection refused"));
    return MakeResponse(canned);
  };

  auto ok = sdk.getObjectFromUrl("https://h.example:8443/b/a%20b.txt?authorization=x%2Fy&expires=60", dir.Sub("f"));
  EXPECT_FALSE(ok.err) << ok.err.text();
  EXPECT_EQ(client.calls, 0);  // never through the signed client
  EXPECT_EQ(seen.Method(), "GET");
  EXPECT_EQ(seen.Protocol(), "https");
  EXPECT_EQ(seen.Host(), "h.example:8443");
  EXPECT_EQ(seen.Port(), 8443);
  EXPECT_EQ(seen.Uri(), "/b/a b.txt");
  EXPECT_EQ(seen.Params(), (std::map<std::string, std::string>{{"authorization", "x/y"}, {"expires", "60"}}));
  EXPECT_EQ(seen.Header("Authorization"), "");
  EXPECT_EQ(seen.Header("User-Agent"), "zev-mox-probe");
  EXPECT_EQ(ReadFile(dir.Sub("f")), "public");
  ASSERT_TRUE(ok.response);
  EXPECT_EQ(ok.response->requestId, "req-1");
  EXPECT_EQ(ok.response->debugId, "dbg-1");

  // A JSON refusal becomes a service error built from the body's code, message and requestId.
  canned = {403, {}, kJsonError};
  auto refused = sdk.getObjectFromUrl("http://h/b/k", dir.Sub("g"));
  EXPECT_EQ(refused.err.text(), "[Code: AccessDenied; Message: no list; RequestId: req-9]");
  ASSERT_TRUE(refused.response);
  EXPECT_EQ(refused.response->status, 403);

  // A refusal whose body is not JSON becomes MalformedJSON, taking the request id from the header
  // and the HTTP status from the answer.
  canned = {502, {}, "<html>bad gateway</html>"};
  auto garbled = sdk.getObjectFromUrl("http://h/b/k", dir.Sub("g"));
  EXPECT_EQ(garbled.err.code(), "MalformedJSON");
  EXPECT_EQ(garbled.err.message(), "Service json error message decode failed");
  EXPECT_EQ(garbled.err.request_id(), "req-1");
  EXPECT_EQ(garbled.err.status(), 502);

  // A transport failure becomes a client error with fixed text and no summary.
  fail = true;
  auto unreachable = sdk.getObjectFromUrl("http://h/b/k", dir.Sub("g"));
  EXPECT_TRUE(unreachable.err.IsClient());
  EXPECT_EQ(unreachable.err.text(), "execute http request failed!");
  EXPECT_FALSE(unreachable.response);
}

}  // namespace
}  // namespace rz::probe
