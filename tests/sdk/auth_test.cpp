/*
 * Checks the request signer against a shared file of expected results and against small hand-built
 * inputs. LoadVectors reads the JSON vector file, and RequestOf turns one case into an
 * http::Request. Each vector case then takes the same path: build the request, sign it with
 * ZevV1Signer, and compare both the canonical request and the Authorization header. Other tests
 * call the canonical path, query and header helpers directly, check the timestamp formatter, and
 * show what Sign does when the request or the credentials are absent.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "sdk/auth/signer.h"

namespace rz::sdk::auth {
namespace {

// Reads the whole file before parsing. If the file is missing, the text stays empty and
// nlohmann::json::parse throws, so the test errors out instead of passing with no cases.
nlohmann::json LoadVectors() {
  std::ifstream in(std::string(RZ_TESTDATA_DIR) + "/zev-auth-v1-vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// Params and headers are copied in the JSON object's key order, which nlohmann::json keeps sorted,
// not in the order the file lists them.
http::Request RequestOf(const nlohmann::json& c) {
  http::Request r;
  r.SetMethod(c["method"]);
  r.SetUri(c["uri"]);
  for (const auto& [k, v] : c["params"].items()) r.SetParam(k, v);
  for (const auto& [k, v] : c["headers"].items()) r.SetHeader(k, v);
  return r;
}

TEST(Signer, MatchesEveryVector) {
  auto vectors = LoadVectors();
  // The session token starts empty and is overwritten for each case below, because every case
  // carries its own token.
  ZevCredentials credentials{vectors["accessKeyId"], vectors["secretAccessKey"], ""};
  // Guards against a vector file with no cases, where the loop below would check nothing and still
  // pass.
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    http::Request r = RequestOf(c);
    credentials.SessionToken = c["sessionToken"];
    // The timestamp is one value for the whole file, so signatures are reproducible; only the
    // validity period comes from the case.
    SignOptions options{DEFAULT_HEADERS_TO_SIGN(), vectors["timestamp"], c["expireSeconds"]};
    ZevV1Signer().Sign(&r, &credentials, options);
    EXPECT_EQ(CanonicalRequest(r, options.HeadersToSign), c["canonicalRequest"].get<std::string>());
    EXPECT_EQ(r.Header("Authorization"), c["authorization"].get<std::string>());
    // The security-token header is expected only when the case supplies a session token.
    if (!credentials.SessionToken.empty()) {
      EXPECT_EQ(r.Header("x-zev-security-token"), credentials.SessionToken);
    }
    // Joins every header into one string so a single find can show the secret appears in none of
    // them, names or values.
    std::string all;
    for (const auto& [k, v] : r.Headers()) all += k + "=" + v + "\n";
    EXPECT_EQ(all.find(credentials.SecretAccessKey), std::string::npos) << "the secret never lands in a header";
  }
}

// Keys derived for one request serve the next ones of the same second; a
// request signed with another secret or validity must not get the same key.
TEST(Signer, EachSecretAndPrefixGetsItsOwnKey) {
  auto vectors = LoadVectors();
  const auto& c = vectors["cases"][0];
  const std::string expected = c["authorization"];
  // Builds and signs a fresh request on each call, so any carry-over between calls can only come
  // from state the signer keeps, not from the request.
  auto sign = [&](const std::string& secret, int64_t expire) {
    http::Request r = RequestOf(c);
    ZevCredentials credentials{vectors["accessKeyId"], secret, c["sessionToken"]};
    SignOptions options{DEFAULT_HEADERS_TO_SIGN(), vectors["timestamp"], expire};
    ZevV1Signer().Sign(&r, &credentials, options);
    return r.Header("Authorization");
  };
  const std::string secret = vectors["secretAccessKey"];
  const int64_t expire = c["expireSeconds"];
  EXPECT_EQ(sign(secret, expire), expected);
  const std::string other = sign(secret + "x", expire);
  EXPECT_NE(other, expected);
  // The signature is the part after the last slash. Cutting at rfind('/') leaves the prefix with
  // access key, time and expiry, which must be unchanged when only the secret differs.
  EXPECT_EQ(other.substr(0, other.rfind('/')), expected.substr(0, expected.rfind('/')))
      << "only the signature differs";
  // A different validity period must give a different Authorization value, even with the same
  // secret.
  EXPECT_NE(sign(secret, expire + 1), expected);
  // After the other secret and expiry, signing with the first pair must reproduce the first
  // result, not reuse a key derived in between.
  EXPECT_EQ(sign(secret, expire), expected) << "back to the first secret";
  std::string fromAnotherThread;  // the key is shared: another thread gets the same
  std::thread([&] { fromAnotherThread = sign(secret, expire); }).join();
  EXPECT_EQ(fromAnotherThread, expected);
}

TEST(Signer, CanonicalUriPath) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {"", "/"},
      {"b/k", "/b/k"},
      {"/b//k", "/b//k"},
      {"/目录/a", "/%E7%9B%AE%E5%BD%95/a"},
      {"/b/a b+c", "/b/a%20b%2Bc"},
  };
  // A missing leading slash is added and doubled slashes are kept. Other bytes outside the plain
  // set are percent-encoded from UTF-8 with upper-case hex, including space as %20 and plus as
  // %2B.
  for (const auto& c : cases) EXPECT_EQ(getCanonicalURIPath(c.path), c.want) << c.path;
}

TEST(Signer, CanonicalQueryString) {
  EXPECT_EQ(getCanonicalQueryString({}), "");
  EXPECT_EQ(getCanonicalQueryString({{"uploads", ""}}), "uploads=");
  // Authorization parameters are dropped in any letter case, and a parameter with an empty value
  // still keeps its equals sign.
  EXPECT_EQ(getCanonicalQueryString({{"Authorization", "x"}, {"authorization", "y"}, {"delete", ""}}), "delete=");
  // Keys are sorted by byte value, so "A" sorts before "a"; values are percent-encoded, turning
  // the space into %20.
  EXPECT_EQ(getCanonicalQueryString({{"b", "2"}, {"a", "x y"}, {"A", "1"}}), "A=1&a=x%20y&b=2");
}

TEST(Signer, CanonicalHeadersPickTheSignedOnes) {
  auto [lines, names] = getCanonicalHeaders(
      {
          {"X-Zev-Acl", " public-read  "},
          {"x-zev-request-id", "id"},
          {"User-Agent", "ua"},
          {"Authorization", "old"},
          {"Range", "bytes=0-1"},
          {"Expect", "100-continue"},
          {"Content-Type", "text/plain"},
      },
      DEFAULT_HEADERS_TO_SIGN());
  // With the default set, only Content-Type and the x-zev-acl header survive, while User-Agent,
  // Authorization, Range, Expect and the request-id header are left out. Names are lower-cased,
  // values are trimmed and percent-encoded, and lines are sorted by name and joined with newlines.
  EXPECT_EQ(lines, "content-type:text%2Fplain\nx-zev-acl:public-read");
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "x-zev-acl"}));
}

TEST(Signer, TimestampAndReplacement) {
  http::Request r;
  r.SetMethod("GET");
  r.SetHeader("Authorization", "stale");
  ZevCredentials credentials{"AK", "SK", ""};
  SignOptions options{DEFAULT_HEADERS_TO_SIGN(), 1496304000, 60};
  ZevV1Signer().Sign(&r, &credentials, options);
  std::string auth = r.Header("Authorization");
  // The stale Authorization is replaced, not appended to. The value is the fixed prefix with
  // access key, formatted time and expiry, then an empty segment, then a 64-character signature.
  EXPECT_TRUE(auth.starts_with("zev-auth-v1/AK/2017-06-01T08:00:00Z/60//")) << auth;
  EXPECT_EQ(auth.size(), std::string("zev-auth-v1/AK/2017-06-01T08:00:00Z/60//").size() + 64);
}

TEST(Signer, AbsentInputsLeaveTheRequestUnsigned) {
  http::Request r;
  // A null credentials pointer leaves the request without an Authorization header. A null request
  // must not crash.
  ZevV1Signer().Sign(&r, nullptr, SignOptions{});
  EXPECT_EQ(r.Header("Authorization"), "");
  ZevV1Signer().Sign(nullptr, nullptr, SignOptions{});
}

TEST(Time, FormatISO8601Date) {
  EXPECT_EQ(FormatISO8601Date(1496304000), "2017-06-01T08:00:00Z");
  EXPECT_EQ(FormatISO8601Date(0), "1970-01-01T00:00:00Z");
  // The expected strings show UTC output with zero-padded fields and a trailing Z, including the
  // epoch itself.
  EXPECT_EQ(FormatISO8601Date(951827696), "2000-02-29T12:34:56Z");
  // Only checks that the live clock is later than the fixed test time, not any exact value.
  EXPECT_GT(NowUTCSeconds(), 1496304000);
}

}  // namespace
}  // namespace rz::sdk::auth
