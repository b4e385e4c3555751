/*
 * Checks the emulator's request authentication against shared test vectors read from a JSON file
 * in the test data folder. Each vector case is rebuilt as a ReceivedRequest and its Authorization
 * value is parsed. The canonical request and the signature are then compared with the vector's
 * own, before Authenticate runs end to end with the vector's key pair and timestamp. Further tests
 * change one part of the first case at a time to see which error code and HTTP status come back.
 * They also cover a presigned URL, a never-expiring signature and the text helpers for percent
 * decoding, queries and dates.
 */
#include "auth.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace emu {
namespace {

// Reads the whole file and parses it. A missing file leaves empty text, which
// nlohmann::json::parse rejects by throwing, so the test errors out instead of passing with no
// cases.
nlohmann::json Vectors() {
  std::ifstream in(std::string(RZ_TESTDATA_DIR) + "/zev-auth-v1-vectors.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

// Builds the request the server would hand to Authenticate. Params and headers come in the order
// the JSON object yields them, which is sorted by name for nlohmann's default object type. The
// token header is added only when the vector's token is not empty, and Authorization always goes
// last; the refusal test relies on that when it edits headers.back().
ReceivedRequest FromCase(const nlohmann::json& c) {
  ReceivedRequest r;
  r.method = c["method"];
  r.path = c["uri"];
  for (const auto& [n, v] : c["params"].items()) r.params.emplace_back(n, v.get<std::string>());
  for (const auto& [n, v] : c["headers"].items()) r.headers.emplace_back(n, v.get<std::string>());
  if (!c["sessionToken"].get<std::string>().empty()) r.headers.emplace_back("x-zev-security-token", c["sessionToken"]);
  r.headers.emplace_back("Authorization", c["authorization"]);
  return r;
}

TEST(EmulatorAuth, VectorsCanonicalRequestAndSignature) {
  auto v = Vectors();
  std::map<std::string, std::string> keys = {{v["accessKeyId"], v["secretAccessKey"]}};
  int64_t at = v["timestamp"];
  for (const auto& c : v["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    ReceivedRequest r = FromCase(c);
    auto auth = ParseAuthString(c["authorization"]);
    ASSERT_TRUE(auth) << auth.error().text();
    // The signed-header list comes from the parsed Authorization, so only those headers shape the
    // canonical text.
    auto canonical = CanonicalRequest(r, auth->signed_headers);
    ASSERT_TRUE(canonical);
    EXPECT_EQ(*canonical, c["canonicalRequest"].get<std::string>());
    // Recomputing the signature from the secret must reproduce, byte for byte, the signature the
    // vector carries.
    EXPECT_EQ(Signature(v["secretAccessKey"], *auth, *canonical), auth->signature);
    // The clock is set to the vector's own timestamp, so the case is inside its validity.
    auto caller = Authenticate(r, keys, at);
    ASSERT_TRUE(caller) << caller.error().text();
    EXPECT_FALSE(caller->anonymous);
    EXPECT_EQ(caller->access_key, v["accessKeyId"].get<std::string>());
  }
}

// Here the signature rides in the query string, not a header. The path is set already decoded (a
// space, not %20) and only Host is given. Validity is inclusive: the request is accepted at
// timestamp+3600 and refused with RequestExpired at +3601.
TEST(EmulatorAuth, PresignedUrlVector) {
  auto v = Vectors();
  const auto& p = v["presignedUrl"];
  std::string url = p["url"];
  std::string query = url.substr(url.find('?') + 1);
  ReceivedRequest r;
  r.method = "GET";
  r.path = "/dir/a b.txt";
  r.params = *ParseQuery(query);
  r.headers = {{"Host", "b1.host1"}};
  std::map<std::string, std::string> keys = {{v["accessKeyId"], v["secretAccessKey"]}};
  auto caller = Authenticate(r, keys, p["timestamp"].get<int64_t>() + 3600);
  ASSERT_TRUE(caller) << caller.error().text();
  auto expired = Authenticate(r, keys, p["timestamp"].get<int64_t>() + 3601);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code(), "RequestExpired");
}

// Each case starts from a fresh copy of the first vector and changes one thing through its lambda:
// the request, the key map or the clock.
TEST(EmulatorAuth, RefusalsOfTheFirstVector) {
  auto v = Vectors();
  const auto& c = v["cases"][0];
  int64_t at = v["timestamp"];
  std::map<std::string, std::string> keys = {{v["accessKeyId"], v["secretAccessKey"]}};
  struct Case {
    const char* name;
    std::function<void(ReceivedRequest&, std::map<std::string, std::string>&, int64_t&)> change;
    const char* code;
  };
  std::vector<Case> cases = {
      {"unknown key", [](auto&, auto& k, auto&) { k.clear(); }, "InvalidAccessKeyId"},
      {"wrong secret", [](auto&, auto& k, auto&) { k.begin()->second = "other"; }, "SignatureDoesNotMatch"},
      {"changed path", [](auto& r, auto&, auto&) { r.path = "/b1/dir/other"; }, "SignatureDoesNotMatch"},
      {"changed param", [](auto& r, auto&, auto&) { r.params[0].second = "4"; }, "SignatureDoesNotMatch"},
      {"changed header", [](auto& r, auto&, auto&) { r.headers[1].second = "6"; }, "SignatureDoesNotMatch"},
      {"unsigned x-zev header", [](auto& r, auto&, auto&) { r.headers.emplace_back("x-zev-acl", "public-read"); },
       "SignatureDoesNotMatch"},
      {"signed header missing", [](auto& r, auto&, auto&) { r.headers.erase(r.headers.begin()); },
       "SignatureDoesNotMatch"},
      {"expired", [](auto&, auto&, auto& now) { now += 1801; }, "RequestExpired"},
      {"malformed", [](auto& r, auto&, auto&) { r.headers.back().second = "zev-auth-v1/x"; }, "InvalidHTTPAuthHeader"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ReceivedRequest r = FromCase(c);
    auto k = keys;
    int64_t now = at;
    tc.change(r, k, now);
    auto caller = Authenticate(r, k, now);
    ASSERT_FALSE(caller);
    EXPECT_EQ(caller.error().code(), tc.code);
    // A malformed Authorization is answered with 400, and every other refusal with 403.
    EXPECT_EQ(caller.error().status(), std::string(tc.code) == "InvalidHTTPAuthHeader" ? 400 : 403);
  }
  // Within validity, and an unsigned request is anonymous.
  ReceivedRequest r = FromCase(c);
  // At +1800 the request still passes, while the "expired" case at +1801 fails, so the window ends
  // exactly at 1800 seconds.
  EXPECT_TRUE(Authenticate(r, keys, at + 1800));
  ReceivedRequest plain;
  plain.method = "GET";
  plain.path = "/b/k";
  // A request with no Authorization header and no query signature is not an error: it yields an
  // anonymous caller.
  auto anon = Authenticate(plain, keys, at);
  ASSERT_TRUE(anon);
  EXPECT_TRUE(anon->anonymous);
}

TEST(EmulatorAuth, NeverExpiringSignature) {
  auto v = Vectors();
  const auto& c = v["cases"][4];
  // Guards the index: case 4 must be the one with expireSeconds -1 before the test relies on it.
  // Ten years later it still authenticates.
  ASSERT_EQ(c["expireSeconds"], -1);
  std::map<std::string, std::string> keys = {{v["accessKeyId"], v["secretAccessKey"]}};
  EXPECT_TRUE(Authenticate(FromCase(c), keys, v["timestamp"].get<int64_t>() + 10LL * 365 * 86400));
}

TEST(EmulatorText, PercentDecodingAndQuery) {
  // '+' stays '+' and is not turned into a space. A multi-byte escape decodes byte by byte, and a
  // truncated or non-hex escape fails.
  EXPECT_EQ(*PercentDecode("/a%20b+c/%E7%9B%AE"), "/a b+c/\xE7\x9B\xAE");
  EXPECT_FALSE(PercentDecode("%2"));
  EXPECT_FALSE(PercentDecode("%zz"));
  // A bare name such as acl becomes a pair with an empty value, and pairs keep the order they had
  // in the query.
  auto q = ParseQuery("acl&maxKeys=5&prefix=a%2Fb&empty=");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->size(), 4u);
  EXPECT_EQ((*q)[0], (std::pair<std::string, std::string>("acl", "")));
  EXPECT_EQ((*q)[2].second, "a/b");
  // The same instant, 1496304000, is formatted both as an HTTP date and as ISO 8601 in UTC.
  // Parsing needs the T separator and the Z, so the space form is refused.
  EXPECT_EQ(FormatHttpDate(1496304000), "Thu, 01 Jun 2017 08:00:00 GMT");
  EXPECT_EQ(FormatIso8601(1496304000), "2017-06-01T08:00:00Z");
  EXPECT_EQ(*ParseIso8601("2017-06-01T08:00:00Z"), 1496304000);
  EXPECT_FALSE(ParseIso8601("2017-06-01 08:00:00"));
}

}  // namespace
}  // namespace emu
