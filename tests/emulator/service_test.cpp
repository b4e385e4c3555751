// The emulator as a process, through signed HTTP requests on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "signed_client.h"
#include "storage.h"
#include "support/emulator.h"
#include "util/digest.h"

namespace rz::test {
namespace {

constexpr const char* kAk = "AKIDTEST0001";
constexpr const char* kSk = "SECRETTEST0001";

// Each test gets a fresh emulator with two region endpoints and one signing client per endpoint;
// members are built in declaration order, so emu_ exists before bj_ and gz_ ask it for their
// ports.
class EmulatorService : public ::testing::Test {
 protected:
  EmulatorService() : emu_(Options()), bj_(emu_.Port("bj"), kAk, kSk), gz_(emu_.Port("gz"), kAk, kSk) {}
  // Registers two regions and two key pairs; the second pair owns nothing, so tests use it as a
  // stranger when checking per-owner listings and ACL grants.
  static EmulatorOptions Options() {
    EmulatorOptions o;
    o.regions = {"bj", "gz"};
    o.keys = {{kAk, kSk}, {"AKIDOTHER", "SECRETOTHER"}};
    return o;
  }
  // Being an ASSERT inside a helper, a failure returns only from this helper, and the calling test
  // goes on.
  void MakeBucket(const std::string& name, const SignedClient& via) {
    ASSERT_EQ(via.Put("/" + name, "").status, 200);
  }
  // Every refusal carries the JSON body with the answer's request id.
  static void ExpectRefusal(const TestResponse& r, int status, const std::string& code) {
    EXPECT_EQ(r.status, status) << r.body;
    auto j = r.Json();
    ASSERT_TRUE(j.is_object()) << r.body;
    EXPECT_EQ(j.value("code", ""), code) << r.body;
    EXPECT_FALSE(j.value("message", "").empty());
    // The request id in the JSON body must equal the x-zev-request-id header, which ties the error
    // body to its exchange.
    EXPECT_EQ(j.value("requestId", ""), r.Header("x-zev-request-id"));
    EXPECT_FALSE(r.Header("x-zev-debug-id").empty());
  }

  // Declared before the two clients on purpose: the clients' constructors read ports from it, and
  // members are initialised in declaration order.
  Emulator emu_;
  SignedClient bj_;
  SignedClient gz_;
};

// Walks the emulator's signature outcomes: a good request, unknown key, wrong secret, an expired
// window, no window at all, no signature, and headers changed after signing.
TEST_F(EmulatorService, AuthenticationOutcomes) {
  MakeBucket("bk1", bj_);
  SignedClient unknown(emu_.Port("bj"), "AKIDNOBODY", "x");
  SignedClient wrong_secret(emu_.Port("bj"), kAk, "not-the-secret");
  TestRequest expired;
  expired.uri = "/bk1";
  // Signed an hour ago with a 60 s validity, so by the server clock the signature lapsed 3540 s
  // ago; the same request with expire -1 is accepted, so -1 means no window.
  expired.sign_time = std::time(nullptr) - 3600;
  expired.expire = 60;
  TestRequest forever = expired;
  forever.expire = -1;
  TestRequest anonymous;
  anonymous.uri = "/bk1";
  // Unsigned requests reach the bucket's access check rather than a signature check, so a private
  // bucket answers AccessDenied.
  anonymous.sign = false;

  EXPECT_EQ(bj_.Get("/bk1").status, 200);
  ExpectRefusal(unknown.Get("/bk1"), 403, "InvalidAccessKeyId");
  ExpectRefusal(wrong_secret.Get("/bk1"), 403, "SignatureDoesNotMatch");
  ExpectRefusal(bj_.Send(expired), 403, "RequestExpired");
  EXPECT_EQ(bj_.Send(forever).status, 200);
  ExpectRefusal(bj_.Send(anonymous), 403, "AccessDenied");

  TestRequest put;
  put.method = "PUT";
  put.uri = "/bk1/k";
  put.body = "hello";
  put.headers = {{"x-zev-meta-color", "red"}};
  // Each altered request is expected to fail as SignatureDoesNotMatch: a changed user-meta header,
  // a storage-class header absent when signing, and a changed Host all fall under the signature.
  ExpectRefusal(bj_.SendAltered(put, "x-zev-meta-color", "blue"), 403, "SignatureDoesNotMatch");
  ExpectRefusal(bj_.SendAltered(put, "x-zev-storage-class", "COLD"), 403, "SignatureDoesNotMatch");
  TestRequest moved = put;
  moved.uri = "/bk1/other";
  auto tampered_path = bj_.SendAltered(put, "Host", "127.0.0.1:1");
  ExpectRefusal(tampered_path, 403, "SignatureDoesNotMatch");

  // HEAD refusals have no body.
  TestRequest head;
  head.method = "HEAD";
  head.uri = "/bk1";
  head.sign = false;
  // A HEAD answer has no body to carry the code, so only the 403 and the request id header
  // identify the refusal.
  auto r = bj_.Send(head);
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(r.Header("x-zev-request-id").empty());
}

TEST_F(EmulatorService, BucketOperations) {
  auto created = bj_.Put("/bk1", "");
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.Header("location"), "bj");
  ExpectRefusal(bj_.Put("/bk1", ""), 409, "BucketAlreadyExists");
  // Bucket names are shared across regions: creating bk1 again through the gz endpoint conflicts
  // as well.
  ExpectRefusal(gz_.Put("/bk1", ""), 409, "BucketAlreadyExists");
  // Each name breaks one rule: only two characters, uppercase, a leading or trailing hyphen, an
  // underscore, a dot.
  for (const char* bad : {"ab", "Upper", "-lead", "trail-", "has_underscore", "dot.ted"}) {
    ExpectRefusal(bj_.Put(std::string("/") + bad, ""), 400, "InvalidBucketName");
  }
  MakeBucket("bk2", gz_);

  // Listing through bj returns the owner's buckets from both regions, with bk1 first.
  auto list = bj_.Get("/");
  ASSERT_EQ(list.status, 200);
  auto j = list.Json();
  EXPECT_EQ(j["owner"]["id"], kAk);
  ASSERT_EQ(j["buckets"].size(), 2u);
  EXPECT_EQ(j["buckets"][0]["name"], "bk1");
  EXPECT_EQ(j["buckets"][0]["location"], "bj");
  EXPECT_EQ(j["buckets"][1]["location"], "gz");
  // creationDate is UTC to the second, in the form 2000-01-02T03:04:05Z, with no fraction.
  EXPECT_TRUE(std::regex_match(j["buckets"][0]["creationDate"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  SignedClient other(emu_.Port("bj"), "AKIDOTHER", "SECRETOTHER");
  // The second key owns none of these buckets, so its listing is empty: listing is per owner.
  EXPECT_EQ(other.Get("/").Json()["buckets"].size(), 0u);

  // The location of a gz bucket is answered even through the bj endpoint.
  EXPECT_EQ(bj_.Get("/bk2", {{"location", ""}}).Json()["locationConstraint"], "gz");
  EXPECT_EQ(bj_.Head("/bk2").status, 200);
  auto missing = bj_.Head("/nobucket");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  // A bucket owned by another key answers HEAD with 403, distinct from the 404 of a missing one;
  // both have empty bodies.
  auto foreign = other.Head("/bk1");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_TRUE(foreign.body.empty());
  ExpectRefusal(bj_.Get("/nobucket"), 404, "NoSuchBucket");

  ASSERT_EQ(bj_.Put("/bk1/k", "x").status, 200);
  // A bucket must be empty to be deleted; once its only key is gone, the same DELETE succeeds and
  // HEAD then finds nothing.
  ExpectRefusal(bj_.Delete("/bk1"), 409, "BucketNotEmpty");
  ASSERT_EQ(bj_.Delete("/bk1/k").status, 200);
  EXPECT_EQ(bj_.Delete("/bk1").status, 200);
  EXPECT_EQ(bj_.Head("/bk1").status, 404);
}

TEST_F(EmulatorService, BucketSettings) {
  MakeBucket("bk1", bj_);
  MakeBucket("logs", bj_);
  // Builds a PUT ?acl request carrying a canned ACL header, a JSON grant body, or both;
  // Content-Type is set only when there is a body.
  auto acl = [&](const std::string& canned, const std::string& body) {
    TestRequest r;
    r.method = "PUT";
    r.uri = "/bk1";
    r.params = {{"acl", ""}};
    if (!canned.empty()) r.headers.emplace_back("x-zev-acl", canned);
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json;charset=utf-8");
    r.body = body;
    return bj_.Send(r);
  };
  EXPECT_EQ(acl("public-read", "").status, 200);
  auto got = bj_.Get("/bk1", {{"acl", ""}}).Json();
  EXPECT_EQ(got["owner"]["id"], kAk);
  // public-read adds a grant at index 1 whose grantee id is "*".
  EXPECT_EQ(got["accessControlList"][1]["grantee"][0]["id"], "*");
  ExpectRefusal(acl("bogus", ""), 400, "InvalidArgument");
  // A canned ACL together with a grant body is refused, even when the body's list is empty.
  ExpectRefusal(acl("private", R"({"accessControlList":[]})"), 400, "InvalidArgument");
  ExpectRefusal(acl("", "{not json"), 400, "MalformedJSON");
  std::string grants = R"({"accessControlList":[{"grantee":[{"id":"AKIDOTHER"}],"permission":["READ"]}]})";
  // Explicit grants replace the canned ACL: index 0 is now the second key's READ grant.
  EXPECT_EQ(acl("", grants).status, 200);
  EXPECT_EQ(bj_.Get("/bk1", {{"acl", ""}}).Json()["accessControlList"][0]["grantee"][0]["id"], "AKIDOTHER");
  SignedClient other(emu_.Port("bj"), "AKIDOTHER", "SECRETOTHER");
  // READ on the bucket lets the second key list it, but not write an object or read the ACL.
  EXPECT_EQ(other.Get("/bk1").status, 200);
  ExpectRefusal(other.Put("/bk1/k", "x"), 403, "AccessDenied");
  ExpectRefusal(other.Get("/bk1", {{"acl", ""}}), 403, "AccessDenied");

  // Logging is off by default and is reported as exactly this body.
  EXPECT_EQ(bj_.Get("/bk1", {{"logging", ""}}).body, R"({"status":"disabled"})");
  TestRequest logging;
  logging.method = "PUT";
  logging.uri = "/bk1";
  logging.params = {{"logging", ""}};
  logging.body = R"({"targetBucket":"logs","targetPrefix":"p/"})";
  EXPECT_EQ(bj_.Send(logging).status, 200);
  auto l = bj_.Get("/bk1", {{"logging", ""}}).Json();
  EXPECT_EQ(l["status"], "enabled");
  EXPECT_EQ(l["targetBucket"], "logs");
  logging.body = R"({"targetBucket":"nobucket","targetPrefix":""})";
  // The logging target must be an existing bucket.
  ExpectRefusal(bj_.Send(logging), 400, "InvalidTargetBucketForLogging");
  EXPECT_EQ(bj_.Delete("/bk1", {{"logging", ""}}).status, 200);
  EXPECT_EQ(bj_.Get("/bk1", {{"logging", ""}}).Json()["status"], "disabled");

  // With no lifecycle set, the GET is a 404 rather than an empty rule set.
  ExpectRefusal(bj_.Get("/bk1", {{"lifecycle", ""}}), 404, "NoSuchLifecycleConfiguration");
  TestRequest lifecycle;
  lifecycle.method = "PUT";
  lifecycle.uri = "/bk1";
  lifecycle.params = {{"lifecycle", ""}};
  lifecycle.body = R"({"rule":[{"id":"r1","status":"enabled","resource":["b1/*"],)"
                   R"("condition":{"time":{"dateGreaterThan":"$(lastModified)+P30D"}},)"
                   R"("action":{"name":"Transition","storageClass":"COLD"}}]})";
  EXPECT_EQ(bj_.Send(lifecycle).status, 200);
  EXPECT_EQ(bj_.Get("/bk1", {{"lifecycle", ""}}).Json()["rule"][0]["id"], "r1");
  lifecycle.body = R"({"rule":[]})";
  // An empty rule list is refused; DELETE is how the configuration is cleared.
  ExpectRefusal(bj_.Send(lifecycle), 400, "InvalidArgument");
  EXPECT_EQ(bj_.Delete("/bk1", {{"lifecycle", ""}}).status, 200);

  // A new bucket's class is STANDARD; after it is changed, an object put without a class header
  // takes the bucket's STANDARD_IA.
  EXPECT_EQ(bj_.Get("/bk1", {{"storageClass", ""}}).Json()["storageClass"], "STANDARD");
  TestRequest cls;
  cls.method = "PUT";
  cls.uri = "/bk1";
  cls.params = {{"storageClass", ""}};
  cls.body = R"({"storageClass":"STANDARD_IA"})";
  EXPECT_EQ(bj_.Send(cls).status, 200);
  EXPECT_EQ(bj_.Get("/bk1", {{"storageClass", ""}}).Json()["storageClass"], "STANDARD_IA");
  ASSERT_EQ(bj_.Put("/bk1/k", "x").status, 200);
  EXPECT_EQ(bj_.Head("/bk1/k").Header("x-zev-storage-class"), "STANDARD_IA");
  cls.body = R"({"storageClass":"standard"})";
  // Class names are matched case-sensitively, so lowercase standard is refused.
  ExpectRefusal(bj_.Send(cls), 400, "InvalidStorageClass");
}

TEST_F(EmulatorService, PutGetHeadDelete) {
  MakeBucket("bk1", bj_);
  std::string data = "0123456789abcdefghij";
  std::string md5 = digest::Md5Base64(data);
  // The key holds a space, a plus and a slash, so the client's path encoding and the emulator's
  // decoding must round-trip it unchanged.
  auto put = bj_.Put("/bk1/dir/a b+c.txt", data,
                     {{"Content-Md5", md5}, {"Content-Type", "text/plain"}, {"x-zev-meta-myKey", "v1"},
                      {"x-zev-storage-class", "COLD"}, {"Cache-Control", "no-cache"}});
  ASSERT_EQ(put.status, 200) << put.body;
  // For a single PUT the ETag is the quoted hex MD5 of the body.
  EXPECT_EQ(put.Header("etag"), "\"" + digest::Md5Hex(data) + "\"");

  auto head = bj_.Head("/bk1/dir/a b+c.txt");
  ASSERT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-length"), "20");
  EXPECT_EQ(head.Header("content-type"), "text/plain");
  EXPECT_EQ(head.Header("etag"), "\"" + digest::Md5Hex(data) + "\"");
  EXPECT_EQ(head.Header("x-zev-storage-class"), "COLD");
  // The CRC header is the decimal CRC32 of the stored content.
  EXPECT_EQ(head.Header("x-zev-content-crc32"), std::to_string(digest::Crc32(data)));
  EXPECT_EQ(head.Header("x-zev-meta-mykey"), "v1");
  EXPECT_EQ(head.Header("cache-control"), "no-cache");
  EXPECT_TRUE(std::regex_match(head.Header("last-modified"),
                               std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")));
  EXPECT_TRUE(head.body.empty());

  struct RangeCase {
    std::string range;
    int status;
    std::string body;
    std::string content_range;
  };
  // Traced on the 20-byte body: bytes=-3 is the last three, 17-19; bytes=18-100 is clipped to the
  // end, 18-19; no Range header gives the full 200 answer with no Content-Range.
  std::vector<RangeCase> ranges = {
      {"", 200, data, ""},
      {"bytes=0-9", 206, "0123456789", "bytes 0-9/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-3", 206, "hij", "bytes 17-19/20"},
      {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
      {"bytes=19-19", 206, "j", "bytes 19-19/20"},
  };
  for (const auto& c : ranges) {
    SCOPED_TRACE(c.range);
    TestRequest r;
    r.uri = "/bk1/dir/a b+c.txt";
    if (!c.range.empty()) r.headers = {{"Range", c.range}};
    auto got = bj_.Send(r);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.Header("content-range"), c.content_range);
  }
  TestRequest beyond;
  beyond.uri = "/bk1/dir/a b+c.txt";
  beyond.headers = {{"Range", "bytes=20-"}};
  // Start 20 equals the length, so no byte is satisfiable and the answer is 416.
  ExpectRefusal(bj_.Send(beyond), 416, "InvalidRange");

  TestRequest overrides;
  overrides.uri = "/bk1/dir/a b+c.txt";
  // Query overrides replace the stored Content-Type and add a Content-Disposition to this GET's
  // answer.
  overrides.params = {{"responseContentType", "application/x-test"}, {"responseContentDisposition", "inline"}};
  auto o = bj_.Send(overrides);
  EXPECT_EQ(o.Header("content-type"), "application/x-test");
  EXPECT_EQ(o.Header("content-disposition"), "inline");

  // A well-formed MD5 of other bytes is BadDigest; a value that is no base64 MD5 at all is
  // InvalidDigest.
  ExpectRefusal(bj_.Put("/bk1/bad", data, {{"Content-Md5", digest::Md5Base64("other")}}), 400, "BadDigest");
  ExpectRefusal(bj_.Put("/bk1/bad", data, {{"Content-Md5", "nonsense"}}), 400, "InvalidDigest");
  ExpectRefusal(bj_.Put("/bk1/bad", data, {{"x-zev-storage-class", "GLACIER"}}), 400, "InvalidStorageClass");
  // A 1025-character key is refused as an invalid name.
  ExpectRefusal(bj_.Put("/bk1/" + std::string(1025, 'k'), data), 400, "InvalidObjectName");
  // None of the refused PUTs left an object under bad.
  EXPECT_EQ(bj_.Head("/bk1/bad").status, 404);
  ExpectRefusal(bj_.Get("/bk1/missing"), 404, "NoSuchKey");

  EXPECT_EQ(bj_.Put("/bk1/empty", "").status, 200);
  auto empty = bj_.Get("/bk1/empty");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Header("content-length"), "0");

  EXPECT_EQ(bj_.Delete("/bk1/dir/a b+c.txt").status, 200);
  // Deleting a key that is already gone is a 404, not a quiet success.
  ExpectRefusal(bj_.Delete("/bk1/dir/a b+c.txt"), 404, "NoSuchKey");
}

// Header values reach the signature check and the store exactly as sent, however
// long and whatever escapes they hold. (The test client decodes answer headers,
// so the stored value is read from the data folder.)
TEST_F(EmulatorService, MetadataValuesStayVerbatim) {
  MakeBucket("bk1", bj_);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"escapes", "50%25 off%2Fnow %zz"},
      {"long", std::string(20000, 'm')},
  };
  for (const auto& [key, value] : cases) {
    auto put = bj_.Put("/bk1/" + key, "x", {{"x-zev-meta-note", value}});
    EXPECT_EQ(put.status, 200) << key << ": " << put.body;
  }
  // The emulator is stopped first, so the store is opened only after the process is done with the
  // data folder.
  emu_.Stop();
  auto store = emu::Store::Open(emu_.DataDir());
  ASSERT_TRUE(store.has_value());
  for (const auto& [key, value] : cases) {
    auto object = (*store)->OpenObject("bk1", key);
    ASSERT_TRUE(object.has_value()) << key;
    EXPECT_EQ(object->meta.user_meta["note"], value) << key;
  }
}

TEST_F(EmulatorService, CopyAndMultiDelete) {
  MakeBucket("bk1", bj_);
  MakeBucket("bk2", gz_);
  ASSERT_EQ(bj_.Put("/bk1/src key", "payload", {{"x-zev-meta-a", "1"}, {"Content-Type", "text/x"}}).status, 200);
  // The copy source is percent-encoded (%20 for the space) and crosses regions: the gz endpoint
  // copies from a bj bucket.
  auto copy = gz_.Put("/bk2/dst", "", {{"x-zev-copy-source", "/bk1/src%20key"}});
  ASSERT_EQ(copy.status, 200) << copy.body;
  // A copy answers a JSON body whose eTag is the unquoted hex MD5 of the source content.
  EXPECT_EQ(copy.Json()["eTag"], digest::Md5Hex("payload"));
  auto head = gz_.Head("/bk2/dst");
  EXPECT_EQ(head.Header("x-zev-meta-a"), "1");
  EXPECT_EQ(head.Header("content-type"), "text/x");
  EXPECT_EQ(gz_.Get("/bk2/dst").body, "payload");

  // With the replace directive the source's metadata is dropped and only this request's headers
  // apply, so meta a is gone and meta b and the class are set.
  auto replaced = gz_.Put("/bk2/dst2", "", {{"x-zev-copy-source", "/bk1/src%20key"},
                                           {"x-zev-metadata-directive", "replace"},
                                           {"x-zev-meta-b", "2"},
                                           {"x-zev-storage-class", "STANDARD_IA"}});
  ASSERT_EQ(replaced.status, 200);
  auto h2 = gz_.Head("/bk2/dst2");
  EXPECT_EQ(h2.Header("x-zev-meta-a"), "");
  EXPECT_EQ(h2.Header("x-zev-meta-b"), "2");
  EXPECT_EQ(h2.Header("x-zev-storage-class"), "STANDARD_IA");
  ExpectRefusal(gz_.Put("/bk2/x", "", {{"x-zev-copy-source", "/bk1/nothing"}}), 404, "NoSuchKey");
  // A directive other than replace, here keep, is refused with InvalidArgument.
  ExpectRefusal(gz_.Put("/bk2/x", "", {{"x-zev-copy-source", "/bk1/src%20key"}, {"x-zev-metadata-directive", "keep"}}),
                400, "InvalidArgument");

  ASSERT_EQ(bj_.Put("/bk1/a", "1").status, 200);
  ASSERT_EQ(bj_.Put("/bk1/b", "2").status, 200);
  TestRequest del;
  del.method = "POST";
  del.uri = "/bk1";
  del.params = {{"delete", ""}};
  del.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  del.body = R"({"objects":[{"key":"a"},{"key":"b"}]})";
  auto all = bj_.Send(del);
  EXPECT_EQ(all.status, 200);
  // When every key is deleted the answer body is empty; only failures are reported.
  EXPECT_TRUE(all.body.empty());
  // src key still exists but a was removed by the previous call, so exactly one error comes back,
  // NoSuchKey for a.
  del.body = R"({"objects":[{"key":"src key"},{"key":"a"}]})";
  auto some = bj_.Send(del);
  EXPECT_EQ(some.status, 200);
  auto errors = some.Json()["errors"];
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["key"], "a");
  EXPECT_EQ(errors[0]["code"], "NoSuchKey");
  EXPECT_FALSE(errors[0]["message"].get<std::string>().empty());
  del.body = "not json";
  ExpectRefusal(bj_.Send(del), 400, "MalformedJSON");
}

TEST_F(EmulatorService, ListingPagesThroughHttp) {
  MakeBucket("bk1", bj_);
  // Keys are put out of order, so the pages show the listing's own ordering.
  for (const char* k : {"d/2", "d/1", "a", "e/x", "c"}) ASSERT_EQ(bj_.Put(std::string("/bk1/") + k, "x").status, 200);
  std::vector<std::string> seen;
  std::string marker;
  int pages = 0;
  while (true) {
    // With delimiter / the keys d/1 and d/2 fold into prefix d/ and e/x into e/; prefixes count
    // toward maxKeys, so a, c then d/, e/ fill exactly two pages of two.
    std::vector<std::pair<std::string, std::string>> params = {{"maxKeys", "2"}, {"delimiter", "/"}};
    if (!marker.empty()) params.emplace_back("marker", marker);
    auto page = bj_.Get("/bk1", params).Json();
    ++pages;
    for (const auto& o : page["contents"]) seen.push_back(o["key"]);
    for (const auto& p : page["commonPrefixes"]) seen.push_back(p["prefix"]);
    EXPECT_EQ(page["maxKeys"], 2);
    if (!page["isTruncated"].get<bool>()) {
      // nextMarker is present only while the listing is truncated.
      EXPECT_FALSE(page.contains("nextMarker"));
      break;
    }
    marker = page["nextMarker"];
    // Stops the loop if a marker never advances.
    ASSERT_LT(pages, 10);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c", "d/", "e/"}));
  EXPECT_EQ(pages, 2);
  auto obj = bj_.Get("/bk1", {{"prefix", "d/"}}).Json()["contents"][0];
  EXPECT_EQ(obj["key"], "d/1");
  EXPECT_EQ(obj["size"], 1);
  EXPECT_EQ(obj["eTag"], digest::Md5Hex("x"));
  EXPECT_EQ(obj["storageClass"], "STANDARD");
  EXPECT_EQ(obj["owner"]["id"], kAk);
  ExpectRefusal(bj_.Get("/bk1", {{"maxKeys", "-1"}}), 400, "InvalidArgument");
  // A maxKeys above the cap is clamped to 1000 rather than refused, unlike a negative one.
  EXPECT_EQ(bj_.Get("/bk1", {{"maxKeys", "5000"}}).Json()["maxKeys"], 1000);
}

TEST_F(EmulatorService, MultipartRules) {
  MakeBucket("bk1", bj_);
  TestRequest init;
  init.method = "POST";
  init.uri = "/bk1/big";
  init.params = {{"uploads", ""}};
  // The storage class given when the upload starts is checked on the completed object further on.
  init.headers = {{"Content-Type", "application/octet-stream"}, {"x-zev-storage-class", "COLD"}};
  auto started = bj_.Send(init).Json();
  std::string id = started["uploadId"];
  EXPECT_EQ(started["bucket"], "bk1");
  EXPECT_EQ(started["key"], "big");

  auto part = [&](int n, const std::string& body) {
    TestRequest r;
    r.method = "PUT";
    r.uri = "/bk1/big";
    r.params = {{"partNumber", std::to_string(n)}, {"uploadId", id}};
    r.headers = {{"Content-Md5", digest::Md5Base64(body)}};
    r.body = body;
    return bj_.Send(r);
  };
  std::string p1(1000, 'a');
  std::string p2 = "second part";
  auto e1 = part(1, p1);
  ASSERT_EQ(e1.status, 200);
  EXPECT_EQ(e1.Header("etag"), "\"" + digest::Md5Hex(p1) + "\"");
  ASSERT_EQ(part(2, p2).status, 200);
  // Part numbers must lie from 1 to 10000, so 0 and 10001 are both refused.
  ExpectRefusal(part(0, "x"), 400, "InvalidArgument");
  ExpectRefusal(part(10001, "x"), 400, "InvalidArgument");

  ASSERT_EQ(bj_.Put("/bk1/src", "0123456789").status, 200);
  TestRequest copy;
  copy.method = "PUT";
  copy.uri = "/bk1/big";
  copy.params = {{"partNumber", "3"}, {"uploadId", id}};
  copy.headers = {{"x-zev-copy-source", "/bk1/src"}, {"x-zev-copy-source-range", "bytes=2-5"}};
  auto copied = bj_.Send(copy);
  ASSERT_EQ(copied.status, 200) << copied.body;
  // A copied part's ETag is derived from the source's ETag and the range.
  const std::string e3s = digest::Md5Hex(digest::Md5Hex("0123456789") + " bytes=2-5");
  EXPECT_EQ(copied.Json()["eTag"], e3s);
  // bytes=5-10 runs past the 10-byte source, whose last index is 9, so the copy range is refused.
  copy.headers[1].second = "bytes=5-10";
  ExpectRefusal(bj_.Send(copy), 400, "InvalidArgument");

  auto complete = [&](const std::string& body) {
    TestRequest r;
    r.method = "POST";
    r.uri = "/bk1/big";
    r.params = {{"uploadId", id}};
    r.headers = {{"x-zev-meta-done", "yes"}};
    r.body = body;
    return bj_.Send(r);
  };
  std::string e1s = digest::Md5Hex(p1);
  std::string e2s = digest::Md5Hex(p2);
  // Parts listed in descending order are refused even though both ETags match.
  ExpectRefusal(complete(R"({"parts":[{"partNumber":2,"eTag":")" + e2s + R"("},{"partNumber":1,"eTag":")" + e1s +
                         R"("}]})"),
                400, "InvalidPartOrder");
  // A listed ETag that doesn't match is InvalidPart, and so is a part number never uploaded.
  ExpectRefusal(complete(R"({"parts":[{"partNumber":1,"eTag":"0000"}]})"), 400, "InvalidPart");
  ExpectRefusal(complete(R"({"parts":[{"partNumber":1,"eTag":")" + e1s + R"("},{"partNumber":4,"eTag":"x"}]})"), 400,
                "InvalidPart");
  ExpectRefusal(complete("{"), 400, "MalformedJSON");
  // Part 2's eTag is sent wrapped in quotes, so the emulator must accept ETags quoted or bare.
  auto done = complete(R"({"parts":[{"partNumber":1,"eTag":")" + e1s + R"("},{"partNumber":2,"eTag":"\")" + e2s +
                       R"(\""},{"partNumber":3,"eTag":")" + e3s + R"("}]})");
  ASSERT_EQ(done.status, 200) << done.body;
  auto dj = done.Json();
  EXPECT_EQ(dj["bucket"], "bk1");
  EXPECT_EQ(dj["key"], "big");
  // The completed ETag ends with -3, the number of parts.
  EXPECT_TRUE(dj["eTag"].get<std::string>().ends_with("-3"));
  // Part 3 copied bytes 2-5 of 0123456789, which are 2345.
  std::string whole = p1 + p2 + "2345";
  auto got = bj_.Get("/bk1/big");
  EXPECT_EQ(got.body, whole);
  auto head = bj_.Head("/bk1/big");
  EXPECT_EQ(head.Header("x-zev-content-crc32"), std::to_string(digest::Crc32(whole)));
  EXPECT_EQ(head.Header("x-zev-storage-class"), "COLD");
  EXPECT_EQ(head.Header("x-zev-meta-done"), "yes");
  // Completion ends the upload, so its id no longer takes parts.
  ExpectRefusal(part(1, "again"), 404, "NoSuchUpload");

  auto second = bj_.Send(init).Json();
  id = second["uploadId"];
  ASSERT_EQ(part(1, "x").status, 200);
  TestRequest abort_req;
  abort_req.method = "DELETE";
  abort_req.uri = "/bk1/big";
  abort_req.params = {{"uploadId", id}};
  EXPECT_EQ(bj_.Send(abort_req).status, 200);
  ExpectRefusal(bj_.Send(abort_req), 404, "NoSuchUpload");
  // An id the emulator never issued is answered like any unknown upload.
  abort_req.params = {{"uploadId", "../../../etc"}};
  ExpectRefusal(bj_.Send(abort_req), 404, "NoSuchUpload");
}

TEST_F(EmulatorService, RegionRule) {
  MakeBucket("south", gz_);
  ASSERT_EQ(gz_.Put("/south/k", "v").status, 200);
  // Found from any endpoint...
  EXPECT_EQ(bj_.Head("/south").status, 200);
  EXPECT_EQ(bj_.Get("/south", {{"location", ""}}).Json()["locationConstraint"], "gz");
  // ...but served only by its own.
  std::vector<TestResponse> refused = {bj_.Get("/south/k"), bj_.Put("/south/k2", "x"), bj_.Get("/south"),
                                       bj_.Delete("/south/k"), bj_.Get("/south", {{"acl", ""}})};
  for (const auto& r : refused) {
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500);
    auto j = r.Json();
    // A missing code defaults to InvalidArgument here, so the check fails both for that code and
    // for a body with no code.
    EXPECT_NE(j.value("code", "InvalidArgument"), "InvalidArgument");
    // The message must name gz, the endpoint that serves the bucket.
    EXPECT_NE(j.value("message", "").find("gz"), std::string::npos) << r.body;
  }
  // HEAD has no body to name the region, so only its 4xx status is checked.
  auto head = bj_.Head("/south/k");
  EXPECT_GE(head.status, 400);
  EXPECT_LT(head.status, 500);
  EXPECT_EQ(gz_.Get("/south/k").body, "v");
}

TEST_F(EmulatorService, AnonymousAndPresignedAccess) {
  MakeBucket("pub", bj_);
  MakeBucket("priv", bj_);
  ASSERT_EQ(bj_.Put("/pub/k", "open").status, 200);
  ASSERT_EQ(bj_.Put("/priv/k", "closed").status, 200);
  TestRequest acl;
  acl.method = "PUT";
  acl.uri = "/pub";
  acl.params = {{"acl", ""}};
  acl.headers = {{"x-zev-acl", "public-read"}};
  ASSERT_EQ(bj_.Send(acl).status, 200);

  TestRequest anon;
  anon.uri = "/pub/k";
  anon.sign = false;
  // Unsigned reads work only on the public-read bucket.
  EXPECT_EQ(bj_.Send(anon).body, "open");
  anon.uri = "/priv/k";
  ExpectRefusal(bj_.Send(anon), 403, "AccessDenied");
  TestRequest anon_put;
  anon_put.method = "PUT";
  anon_put.uri = "/pub/new";
  anon_put.body = "x";
  anon_put.sign = false;
  // public-read still refuses unsigned writes; only after public-read-write does the same PUT
  // succeed.
  ExpectRefusal(bj_.Send(anon_put), 403, "AccessDenied");
  acl.headers = {{"x-zev-acl", "public-read-write"}};
  ASSERT_EQ(bj_.Send(acl).status, 200);
  EXPECT_EQ(bj_.Send(anon_put).status, 200);

  // Presigned: the bucket is the first label of the host, the key is the path.
  const std::string port = std::to_string(emu_.Port("bj"));
  // The bucket label may be followed by a name or an IP address; both hosts select priv.
  for (const std::string& host : std::vector<std::string>{"priv.localhost:" + port, "priv.127.0.0.1:" + port}) {
    SCOPED_TRACE(host);
    TestRequest url;
    url.uri = "/k";
    url.host = host;
    url.presign = true;
    url.expire = 3600;
    EXPECT_EQ(bj_.Send(url).body, "closed");
    url.expire = -1;
    // Signed a year ago with expire -1 the URL still works; the same sign time with a 60 s window
    // is refused.
    url.sign_time = std::time(nullptr) - 86400 * 365;
    EXPECT_EQ(bj_.Send(url).body, "closed");
    url.expire = 60;
    ExpectRefusal(bj_.Send(url), 403, "RequestExpired");
  }
  TestRequest moved;
  moved.uri = "/k";
  moved.host = "pub.localhost:" + port;
  moved.presign = true;
  // The authorization is computed for the priv host but sent on a request to pub, with normal
  // signing off, so the host must be covered by the presigned signature.
  moved.params = {{"authorization", bj_.Authorization([&] {
                     TestRequest t = moved;
                     t.host = "priv.localhost:" + port;
                     return t;
                   }())}};
  moved.sign = false;
  ExpectRefusal(bj_.Send(moved), 403, "SignatureDoesNotMatch");
}

TEST_F(EmulatorService, FaultRulesAndRequestLog) {
  MakeBucket("bk1", bj_);
  ASSERT_EQ(bj_.Put("/bk1/k", std::string(1000, 'z')).status, 200);
  // Clearing the log first leaves only this test's requests in the entries checked below.
  ASSERT_EQ(emu_.Admin("DELETE", "/log").status, 200);

  // The second GET of b1 answers 503; the others pass.
  auto add = emu_.Admin("POST", "/faults",
                        R"({"method":"GET","bucket":"bk1","nth":2,"action":"error","status":503,)"
                        R"("code":"ServiceUnavailable","message":"try later"})");
  ASSERT_EQ(add.status, 200) << add.body;
  EXPECT_EQ(bj_.Get("/bk1/k").status, 200);
  ExpectRefusal(bj_.Get("/bk1/k"), 503, "ServiceUnavailable");
  EXPECT_EQ(bj_.Get("/bk1/k").status, 200);

  // Reset and truncate act on requests with a partNumber parameter / under a prefix.
  ASSERT_EQ(emu_.Admin("DELETE", "/faults").status, 200);
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"query":["partNumber"],"action":"reset","limit":1})").status, 200);
  TestRequest part;
  part.method = "PUT";
  part.uri = "/bk1/k";
  part.params = {{"partNumber", "1"}, {"uploadId", "none"}};
  part.body = "x";
  // A reset fault drops the connection, which the test client reports as status 0; with limit 1
  // the next request reaches the service and gets NoSuchUpload for the made-up id.
  EXPECT_EQ(bj_.Send(part).status, 0);
  ExpectRefusal(bj_.Send(part), 404, "NoSuchUpload");
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"keyPrefix":"k","action":"truncate","truncateAfter":100})").status, 200);
  auto cut = bj_.Get("/bk1/k");
  // Only that the full 1000 bytes did not arrive is checked.
  EXPECT_NE(cut.body.size(), 1000u);
  ASSERT_EQ(emu_.Admin("DELETE", "/faults").status, 200);
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"method":"HEAD","action":"delay","delayMs":50,"limit":1})").status, 200);
  EXPECT_EQ(bj_.Head("/bk1/k").status, 200);
  auto rules = nlohmann::json::parse(emu_.Admin("GET", "/faults").body);
  // fired counts how often a rule applied; limit 1 stops it after one.
  EXPECT_EQ(rules["rules"][0]["fired"], 1);

  // bk1 is served by bj, so the gz endpoint refuses with IncorrectEndpoint.
  ExpectRefusal(gz_.Get("/bk1/k"), 400, "IncorrectEndpoint");
  auto log = nlohmann::json::parse(emu_.Admin("GET", "/log").body)["entries"];
  std::vector<std::tuple<std::string, std::string, int>> seen;
  for (const auto& e : log) seen.emplace_back(e["endpoint"], e["method"], e["status"]);
  // Entries follow request order; the reset request is logged with status 0 and the truncated GET
  // with 200.
  std::vector<std::tuple<std::string, std::string, int>> expected = {
      {"bj", "GET", 200}, {"bj", "GET", 503}, {"bj", "GET", 200}, {"bj", "PUT", 0},
      {"bj", "PUT", 404}, {"bj", "GET", 200}, {"bj", "HEAD", 200}, {"gz", "GET", 400}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(log[0]["path"], "/bk1/k");
  // bytesOut counts body bytes sent; bytesIn counts body bytes received, 1 for the part body x.
  EXPECT_EQ(log[0]["bytesOut"], 1000);
  EXPECT_EQ(log[3]["query"], "partNumber=1&uploadId=none");
  EXPECT_EQ(log[4]["bytesIn"], 1);
  // The endpoint filter keeps only the one gz request.
  auto gz_only = nlohmann::json::parse(emu_.Admin("GET", "/log?endpoint=gz").body)["entries"];
  EXPECT_EQ(gz_only.size(), 1u);

  ASSERT_EQ(emu_.Admin("POST", "/legacy", R"({"bucket":"bk1","key":"k"})").status, 200);
  // After the legacy call the object answers with no CRC header; a missing object makes the call
  // itself 404.
  EXPECT_EQ(bj_.Head("/bk1/k").Header("x-zev-content-crc32"), "");
  EXPECT_EQ(emu_.Admin("POST", "/legacy", R"({"bucket":"bk1","key":"nothing"})").status, 404);
  // An unknown action is refused with 400.
  EXPECT_EQ(emu_.Admin("POST", "/faults", R"({"action":"explode"})").status, 400);
}

// Seeded objects are stored as a PUT would store them, and refusals say why.
TEST_F(EmulatorService, SeedsManyObjectsAlike) {
  MakeBucket("bk3", bj_);
  // count 3 and width 4 name the keys s/0000 to s/0002, zero-padded to four digits, each 5 bytes
  // long.
  auto seeded = emu_.Admin("POST", "/seed", R"({"bucket":"bk3","prefix":"s/","count":3,"size":5,"width":4})");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  EXPECT_EQ(nlohmann::json::parse(seeded.body)["seeded"], 3);
  ASSERT_EQ(bj_.Put("/bk3/put", "xxxxx").status, 200);
  const auto put = bj_.Head("/bk3/put");
  ASSERT_FALSE(put.Header("etag").empty());
  ASSERT_FALSE(put.Header("x-zev-content-crc32").empty());
  // Seeded objects must match the ETag and CRC of a PUT of xxxxx, so their content is the same
  // five bytes.
  for (const auto* key : {"/bk3/s/0000", "/bk3/s/0002"}) {
    const auto head = bj_.Head(key);
    EXPECT_EQ(head.status, 200) << key;
    EXPECT_EQ(head.Header("content-length"), "5") << key;
    EXPECT_EQ(head.Header("etag"), put.Header("etag")) << key;
    EXPECT_EQ(head.Header("x-zev-content-crc32"), put.Header("x-zev-content-crc32")) << key;
  }
  // With count 3 there is no s/0003.
  EXPECT_EQ(bj_.Head("/bk3/s/0003").status, 404);
  EXPECT_EQ(bj_.Get("/bk3/s/0001").body, "xxxxx");
  // A missing bucket is 404; a negative count or no bucket at all is 400.
  EXPECT_EQ(emu_.Admin("POST", "/seed", R"({"bucket":"nosuch","count":1})").status, 404);
  EXPECT_EQ(emu_.Admin("POST", "/seed", R"({"bucket":"bk3","count":-1})").status, 400);
  EXPECT_EQ(emu_.Admin("POST", "/seed", R"({"count":1})").status, 400);
}

// A short body is well formed (its length says so) and leaves the connection
// usable; a wrong CRC is one above the content's.
TEST_F(EmulatorService, ShortBodyAndWrongCrcFaults) {
  MakeBucket("bk2", bj_);
  ASSERT_EQ(bj_.Put("/bk2/k", std::string(1000, 'q')).status, 200);
  const std::string crc = bj_.Head("/bk2/k").Header("x-zev-content-crc32");
  ASSERT_FALSE(crc.empty());

  // shortBody sends only 10 bytes of the range, with Content-Length 10 and the full Content-Range,
  // so the answer is well framed yet shorter than the range it names.
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"keyPrefix":"k","action":"shortBody","truncateAfter":10,"limit":1})")
                .status,
            200);
  TestRequest ranged;
  ranged.uri = "/bk2/k";
  ranged.headers = {{"Range", "bytes=100-399"}};
  auto shortened = bj_.Send(ranged);
  EXPECT_EQ(shortened.status, 206);
  EXPECT_EQ(shortened.body, std::string(10, 'q'));
  EXPECT_EQ(shortened.Header("content-length"), "10");
  EXPECT_EQ(shortened.Header("content-range"), "bytes 100-399/1000");
  // With limit 1 spent, the same ranged GET returns all 300 bytes, 100 through 399.
  EXPECT_EQ(bj_.Send(ranged).body.size(), 300u);
  auto entries = nlohmann::json::parse(emu_.Admin("GET", "/log").body)["entries"];
  EXPECT_EQ(entries.back()["range"], "bytes=100-399");
  // The log records the requested range and the bytes the unfaulted answer sent.
  EXPECT_EQ(entries.back()["bytesOut"], 300);

  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"method":"GET","action":"wrongCrc","limit":1})").status, 200);
  auto spoiled = bj_.Get("/bk2/k");
  EXPECT_EQ(spoiled.body.size(), 1000u);
  // The header is the stored CRC plus one: a stored 100 would read 101. The next GET is back to
  // the true value.
  EXPECT_EQ(spoiled.Header("x-zev-content-crc32"), std::to_string(std::stoull(crc) + 1));
  EXPECT_EQ(bj_.Get("/bk2/k").Header("x-zev-content-crc32"), crc);
}

// An answer without Content-Length still carries the whole body, ended by the close.
TEST_F(EmulatorService, NoLengthFaultDropsContentLength) {
  MakeBucket("bk1", bj_);
  ASSERT_EQ(bj_.Put("/bk1/k", std::string(3000, 'q')).status, 200);
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"method":"GET","keyPrefix":"k","action":"noLength","limit":1})").status,
            200);
  // With no Content-Length the client reads until the connection closes, and still gets all 3000
  // bytes.
  auto unframed = bj_.Get("/bk1/k");
  EXPECT_EQ(unframed.status, 200);
  EXPECT_EQ(unframed.Header("content-length"), "");
  EXPECT_EQ(unframed.body, std::string(3000, 'q'));
  auto framed = bj_.Get("/bk1/k");
  EXPECT_EQ(framed.Header("content-length"), "3000");
  EXPECT_EQ(framed.body, std::string(3000, 'q'));
}

// The object a matching request names is removed first, as by another client.
TEST_F(EmulatorService, VanishFaultRemovesTheObjectBeforeTheRequest) {
  MakeBucket("bk1", bj_);
  ASSERT_EQ(bj_.Put("/bk1/gone", "g").status, 200);
  ASSERT_EQ(bj_.Put("/bk1/stays", "s").status, 200);
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"method":"HEAD","keyPrefix":"gone","action":"vanish"})").status, 200);
  EXPECT_EQ(bj_.Get("/bk1/gone").status, 200);  // another method: not matched
  EXPECT_EQ(bj_.Head("/bk1/stays").status, 200);
  // vanish deletes the object when a matching HEAD arrives, so that HEAD is 404 and later GETs
  // too; stays doesn't match the prefix and is untouched.
  EXPECT_EQ(bj_.Head("/bk1/gone").status, 404);
  EXPECT_EQ(bj_.Get("/bk1/gone").status, 404);
  EXPECT_EQ(bj_.Get("/bk1/stays").body, "s");
}

// A 200 whose body is "{}" instead of the listing, the object or the error it
// stands for: successes only, not HEAD, and the operation still runs.
TEST_F(EmulatorService, EmptyJsonFaultAnswersAnEmptyObject) {
  MakeBucket("bk1", bj_);
  ASSERT_EQ(bj_.Put("/bk1/k", "content").status, 200);
  // The rule matches every request on bk1, up to four firings.
  ASSERT_EQ(emu_.Admin("POST", "/faults", R"({"bucket":"bk1","action":"emptyJson","limit":4})").status, 200);
  auto page = bj_.Get("/bk1", {{"maxKeys", "1"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "{}");
  // Content-Length matches the two-byte replacement body, not the real listing.
  EXPECT_EQ(page.Header("content-length"), "2");
  EXPECT_EQ(bj_.Get("/bk1/k").body, "{}");
  // HEAD keeps the real length of content, 7.
  EXPECT_EQ(bj_.Head("/bk1/k").Header("content-length"), "7");
  ExpectRefusal(bj_.Get("/bk1/missing"), 404, "NoSuchKey");
  // The PUT still stores the object, as the following GET shows.
  EXPECT_EQ(bj_.Put("/bk1/written", "w").status, 200);
  EXPECT_EQ(bj_.Get("/bk1/written").body, "w");
  EXPECT_EQ(bj_.Get("/bk1", {}).Json()["contents"].size(), 2u);
  auto rules = nlohmann::json::parse(emu_.Admin("GET", "/faults").body)["rules"];
  // The rule's fired count has reached its limit of 4.
  EXPECT_EQ(rules[0]["fired"], 4);
}

TEST_F(EmulatorService, RestartKeepsBucketsAndObjects) {
  MakeBucket("keep", gz_);
  ASSERT_EQ(gz_.Put("/keep/dir/k", "persisted", {{"x-zev-meta-m", "1"}}).status, 200);
  TestRequest init;
  init.method = "POST";
  init.uri = "/keep/up";
  init.params = {{"uploads", ""}};
  std::string id = gz_.Send(init).Json()["uploadId"];
  emu_.Stop();
  // Restarts over the same data folder; a new client is made from the port the emulator reports
  // afterwards.
  emu_.Start();
  SignedClient gz(emu_.Port("gz"), kAk, kSk);
  EXPECT_EQ(gz.Get("/keep/dir/k").body, "persisted");
  EXPECT_EQ(gz.Head("/keep/dir/k").Header("x-zev-meta-m"), "1");
  EXPECT_EQ(gz.Get("/keep", {{"location", ""}}).Json()["locationConstraint"], "gz");
  TestRequest abort_req;
  abort_req.method = "DELETE";
  abort_req.uri = "/keep/up";
  abort_req.params = {{"uploadId", id}};
  // An upload started before the restart survives it and can still be aborted.
  EXPECT_EQ(gz.Send(abort_req).status, 200);
}

// Completed uploads keep their parts' files and copies link their source's, so
// reads cross file boundaries, a copy outlives its source, and nothing leaks.
TEST_F(EmulatorService, ObjectsMadeOfPartsAndCopies) {
  MakeBucket("bk1", bj_);
  // Starts an upload, calls each part function with the upload id and a 1-based number, then
  // completes with the collected ETags.
  auto upload = [&](const std::string& key, const std::vector<std::function<TestResponse(const std::string&, int)>>&
                                               parts) {
    TestRequest init;
    init.method = "POST";
    init.uri = "/bk1/" + key;
    init.params = {{"uploads", ""}};
    std::string id = bj_.Send(init).Json()["uploadId"];
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < parts.size(); ++i) {
      auto r = parts[i](id, static_cast<int>(i + 1));
      EXPECT_EQ(r.status, 200) << r.body;
      // A plain part's ETag comes in the etag header; a copied part has none and gives it in the
      // JSON body.
      std::string etag = r.Header("etag").empty() ? r.Json().value("eTag", "") : r.Header("etag");
      list.push_back({{"partNumber", i + 1}, {"eTag", etag}});
    }
    TestRequest done;
    done.method = "POST";
    done.uri = "/bk1/" + key;
    done.params = {{"uploadId", id}};
    done.body = nlohmann::json{{"parts", list}}.dump();
    return bj_.Send(done);
  };
  auto put_part = [&](const std::string& key, const std::string& body) {
    // key and body are copied into the inner lambda so it outlives put_part's call; bj_ is reached
    // through the captured this.
    return [&, key, body](const std::string& id, int n) {
      TestRequest r;
      r.method = "PUT";
      r.uri = "/bk1/" + key;
      r.params = {{"partNumber", std::to_string(n)}, {"uploadId", id}};
      r.body = body;
      return bj_.Send(r);
    };
  };
  auto copy_part = [&](const std::string& key, const std::string& source, const std::string& range) {
    return [&, key, source, range](const std::string& id, int n) {
      TestRequest r;
      r.method = "PUT";
      r.uri = "/bk1/" + key;
      r.params = {{"partNumber", std::to_string(n)}, {"uploadId", id}};
      r.headers = {{"x-zev-copy-source", source}, {"x-zev-copy-source-range", range}};
      return bj_.Send(r);
    };
  };

  // Parts of 700, 10 and 333 bytes make a 1043-byte whole, at offsets 0-699, 700-709 and 710-1042.
  const std::string a(700, 'a'), b = "0123456789", c(333, 'c');
  const std::string whole = a + b + c;
  auto made = upload("parts", {put_part("parts", a), put_part("parts", b), put_part("parts", c)});
  ASSERT_EQ(made.status, 200) << made.body;

  struct Case {
    std::string range;
    std::string body;
  };
  const std::vector<Case> ranges = {
      {"bytes=0-9", whole.substr(0, 10)},
      {"bytes=695-704", whole.substr(695, 10)},   // across the first boundary
      {"bytes=700-709", b},                        // exactly the middle part
      {"bytes=699-710", whole.substr(699, 12)},    // one byte either side of it
      {"bytes=10-1040", whole.substr(10, 1031)},   // through all three
      {"bytes=1042-", whole.substr(1042)},         // the last byte
      {"bytes=-340", whole.substr(whole.size() - 340)},
  };
  // Sends a GET with only a Range header through the given client, so it also works with the
  // client made after restart.
  auto get_range = [](const SignedClient& via, const std::string& uri, const std::string& range) {
    TestRequest r;
    r.uri = uri;
    r.headers = {{"Range", range}};
    return via.Send(r);
  };
  for (const auto& r : ranges) {
    auto got = get_range(bj_, "/bk1/parts", r.range);
    EXPECT_EQ(got.status, 206) << r.range;
    EXPECT_EQ(got.body, r.body) << r.range;
  }
  EXPECT_EQ(bj_.Get("/bk1/parts").body, whole);

  // Copied parts whose ranges cut the source's parts anywhere.
  auto copied = upload("copied", {copy_part("copied", "/bk1/parts", "bytes=650-705"),
                                  copy_part("copied", "/bk1/parts", "bytes=0-0"),
                                  copy_part("copied", "/bk1/parts", "bytes=705-1042")});
  ASSERT_EQ(copied.status, 200) << copied.body;
  // 650-705 is 56 bytes, 0-0 one byte, and 705-1042 the rest from 705; 705 falls inside the middle
  // part, so both the first and third copies cut it.
  const std::string copied_body = whole.substr(650, 56) + whole.substr(0, 1) + whole.substr(705);
  EXPECT_EQ(bj_.Get("/bk1/copied").body, copied_body);
  EXPECT_EQ(bj_.Head("/bk1/copied").Header("x-zev-content-crc32"), std::to_string(digest::Crc32(copied_body)));

  // whole-copy is made from parts; parts is then deleted and copied overwritten, and whole-copy
  // must still read the full content.
  ASSERT_EQ(bj_.Put("/bk1/whole-copy", "", {{"x-zev-copy-source", "/bk1/parts"}}).status, 200);
  ASSERT_EQ(bj_.Delete("/bk1/parts").status, 200);
  ASSERT_EQ(bj_.Put("/bk1/copied", "replaced").status, 200);
  EXPECT_EQ(bj_.Get("/bk1/whole-copy").body, whole);
  EXPECT_EQ(bj_.Get("/bk1/copied").body, "replaced");

  emu_.Stop();
  emu_.Start();
  SignedClient bj(emu_.Port("bj"), kAk, kSk);
  // After restart the copy still reads across the boundary at 700.
  auto after = get_range(bj, "/bk1/whole-copy", "bytes=695-710");
  EXPECT_EQ(after.body, whole.substr(695, 16));
  EXPECT_EQ(bj.Head("/bk1/whole-copy").Header("x-zev-content-crc32"), std::to_string(digest::Crc32(whole)));
  ASSERT_EQ(bj.Delete("/bk1/whole-copy").status, 200);
  ASSERT_EQ(bj.Delete("/bk1/copied").status, 200);
  // Every data file went with the last object that used it (discarded data is
  // removed in the background; stopping waits for that, and nothing starts to
  // clean up leftovers).
  emu_.Stop();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(emu_.DataDir())) {
    // bucket.json is the only regular file allowed to remain; any other file left in the data
    // folder fails the test.
    if (e.is_regular_file() && e.path().filename() != "bucket.json") left.push_back(e.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(EmulatorService, ServesManyConnectionsAtOnce) {
  MakeBucket("bk1", bj_);
  constexpr int kClients = 40;
  std::vector<int> statuses(kClients, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // Each thread writes its own key with a body of 100000 + i bytes of one letter, so a mixed-up
    // answer shows as wrong content.
    threads.emplace_back([&, i] {
      std::string key = "/bk1/k" + std::to_string(i);
      std::string body(100000 + i, static_cast<char>('a' + i % 26));
      if (bj_.Put(key, body).status != 200) return;
      // A slot stays 0 if the PUT failed and becomes -1 on a content mismatch.
      statuses[i] = bj_.Get(key).body == body ? 200 : -1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(statuses, std::vector<int>(kClients, 200));
}

// Sends bytes on a fresh connection and returns all that comes back until the
// emulator closes it (or a 30 s guard passes).
std::string RawExchange(int port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // SO_RCVTIMEO makes each recv give up after 30 s, so a peer that never closes still ends the
  // read loop.
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Requests the HTTP layer refuses on its own get the service's refusal body too,
// through the program and its --header-timeout option.
TEST(EmulatorProgram, UnservableRequestsGetServiceRefusals) {
  EmulatorOptions options;
  // A one-second header limit is what ends the unfinished-header case quickly.
  options.extra_args = {"--header-timeout", "1"};
  Emulator emu(options);
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"transfer coding it cannot decode", "PUT /bk1/k HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
       501, "NotImplemented"},
      {"bare LF line ends", "GET /bk1 HTTP/1.1\nHost: h\n\n", 400, "InvalidRequest"},
      // Sent and left unfinished: the one-second header limit ends it.
      {"header block never finished", "GET /bk1 HTTP/1.1\r\nHost: h\r\nX-Slow: 1", 408, "RequestTimeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = RawExchange(emu.Port("bj"), c.bytes);
    // The answer must begin with the status line; the body follows the first blank line.
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
    size_t body_at = answer.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << answer;
    // Each of these answers must close the connection, which is also what ends RawExchange's read.
    EXPECT_NE(answer.substr(0, body_at).find("\r\nConnection: close"), std::string::npos) << answer;
    // With exceptions off, invalid JSON yields a discarded value, which fails the is_object check
    // instead of throwing.
    auto body = nlohmann::json::parse(answer.substr(body_at + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer;
    EXPECT_EQ(body.value("code", ""), c.code);
  }
}

}  // namespace
}  // namespace rz::test
