/*
 * Drives the mox client against LoopbackServer and checks each call's wire request (method, path,
 * query pieces, headers that must or must not appear, body) and how answers become results and
 * errors. Each fixture test gets a fresh server and a client with fixed keys whose retry sleep
 * does nothing, so retries run at once. Replies are pushed before each call and used in request
 * order, so checks through Last() or Requests() assume one request per call unless a retry is
 * expected. Other tests cover refusals that send nothing, multipart upload, client defaults and
 * presigned URLs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sdk/loopback_server.h"
#include "sdk/http/uri.h"
#include "sdk/mox/api.h"
#include "sdk/mox/client.h"
#include "sdk/mox/json.h"
#include "support/process.h"
#include "util/digest.h"

namespace rz::sdk::mox {
namespace {

using rz::test::LoopbackServer;
using rz::test::RecordedRequest;
using rz::test::Reply;

// Splitting on '&' into a set makes the check ignore parameter order; an empty query gives an
// empty set, because getline yields no piece from empty input.
std::set<std::string> QueryPieces(const std::string& query) {
  std::set<std::string> out;
  std::stringstream in(query);
  for (std::string piece; std::getline(in, piece, '&');) out.insert(piece);
  return out;
}

// Reduces a Result to its Error, empty on success, so value-returning calls fit the
// Error-returning signature of the test tables.
template <class T>
Error ErrOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

class MoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = NewClient("AK", "SK", server.endpoint());
    ASSERT_TRUE(made.has_value());
    client = *made;
    // The no-op sleep lets retries, such as the one after the 500 in MultipartRequests, happen at
    // once.
    client->Zev().Sleep = [](std::chrono::milliseconds) {};
  }
  LoopbackServer server;
  std::shared_ptr<Client> client;
};

// Default members let rows leave out trailing fields. A missing body means the body is not
// checked, while an empty body string requires an empty body.
struct Expect {
  std::string method;
  std::string path;
  std::set<std::string> query = {};
  std::vector<std::pair<std::string, std::string>> headers = {};  // name -> value that must be sent
  std::vector<std::string> absent = {};                            // names that must not be sent
  std::optional<std::string> body = std::nullopt;
};

void Check(const RecordedRequest& got, const Expect& want) {
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.Path(), want.path);
  EXPECT_EQ(QueryPieces(got.Query()), want.query) << got.target;
  // Header returns an optional, so this also fails when the header was not sent at all.
  for (const auto& [name, value] : want.headers) EXPECT_EQ(got.Header(name), value) << name;
  for (const auto& name : want.absent) EXPECT_FALSE(got.Header(name)) << name;
  if (want.body) {
    EXPECT_EQ(got.body, *want.body);
  }
  EXPECT_TRUE(got.Header("Authorization")) << "every request is signed";
}

TEST_F(MoxTest, BucketRequests) {
  struct Case {
    std::string name;
    std::function<Error(Client&)> call;
    Expect want;
  } cases[] = {
      {"list buckets", [](Client& c) { return ErrOf(c.ListBuckets()); }, {"GET", "/", {}}},
      {"list objects without arguments", [](Client& c) { return ErrOf(c.ListObjects("b", nullptr)); },
       {"GET", "/b", {}}},
      {"list objects with delimiter and prefix",
       [](Client& c) {
         // The fields are delimiter, marker, maxKeys and prefix. The empty marker is left out,
         // maxKeys 0 is still sent, and '/' and ' ' are encoded as %2F and %20.
         ListObjectsArgs args{"/", "", 0, "dir/a b"};
         return ErrOf(c.ListObjects("b", &args));
       },
       {"GET", "/b", {"delimiter=%2F", "maxKeys=0", "prefix=dir%2Fa%20b"}}},
      {"list objects with marker",
       [](Client& c) {
         ListObjectsArgs args{"", "k1", 1000, ""};
         return ErrOf(c.ListObjects("b", &args));
       },
       {"GET", "/b", {"marker=k1", "maxKeys=1000"}}},
      {"head bucket", [](Client& c) { return c.HeadBucket("b"); }, {"HEAD", "/b", {}}},
      {"put bucket", [](Client& c) { return ErrOf(c.PutBucket("b")); },
       {"PUT", "/b", {}, {{"Content-Length", "0"}}, {"Content-Type", "Content-Md5"}}},
      {"delete bucket", [](Client& c) { return c.DeleteBucket("b"); }, {"DELETE", "/b", {}}},
      {"bucket location", [](Client& c) { return ErrOf(c.GetBucketLocation("b")); },
       {"GET", "/b", {"location="}}},
      {"canned acl", [](Client& c) { return c.PutBucketAclFromCanned("b", "public-read"); },
       {"PUT", "/b", {"acl="}, {{"x-zev-acl", "public-read"}, {"Content-Length", "0"}}, {"Content-Type", "Content-Md5"}, ""}},
      {"unknown canned acl sets no header", [](Client& c) { return c.PutBucketAclFromCanned("b", "everyone"); },
       {"PUT", "/b", {"acl="}, {}, {"x-zev-acl"}}},
      {"acl document",
       [](Client& c) { return c.PutBucketAclFromString("b", R"({"accessControlList":[]})"); },
       {"PUT",
        "/b",
        {"acl="},
        {{"Content-Type", "application/json;charset=utf-8"},
         {"Content-Md5", digest::Md5Base64(R"({"accessControlList":[]})")}},
        {"x-zev-acl"},
        R"({"accessControlList":[]})"}},
      {"get acl", [](Client& c) { return ErrOf(c.GetBucketAcl("b")); }, {"GET", "/b", {"acl="}}},
      {"put logging",
       [](Client& c) { return c.PutBucketLoggingFromStruct("b", {"logs", "b/"}); },
       {"PUT", "/b", {"logging="}, {}, {"Content-Type"}, R"({"targetBucket":"logs","targetPrefix":"b/"})"}},
      {"get logging", [](Client& c) { return ErrOf(c.GetBucketLogging("b")); },
       {"GET", "/b", {"logging="}}},
      {"delete logging", [](Client& c) { return c.DeleteBucketLogging("b"); }, {"DELETE", "/b", {"logging="}}},
      {"put lifecycle", [](Client& c) { return c.PutBucketLifecycleFromString("b", R"({"rule":[]})"); },
       {"PUT", "/b", {"lifecycle="}, {}, {"Content-Type"}, R"({"rule":[]})"}},
      {"get lifecycle", [](Client& c) { return ErrOf(c.GetBucketLifecycle("b")); },
       {"GET", "/b", {"lifecycle="}}},
      {"delete lifecycle", [](Client& c) { return c.DeleteBucketLifecycle("b"); },
       {"DELETE", "/b", {"lifecycle="}}},
      {"put storage class", [](Client& c) { return c.PutBucketStorageclass("b", "COLD"); },
       {"PUT", "/b", {"storageClass="}, {{"Content-Length", "23"}}, {"Content-Type"}, R"({"storageClass":"COLD"})"}},
      {"get storage class", [](Client& c) { return ErrOf(c.GetBucketStorageclass("b")); },
       {"GET", "/b", {"storageClass="}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every GET is answered with "{}" so its answer parses as JSON; the other methods get an empty
    // body.
    bool json_answer = c.want.method == "GET";
    // A listing must look like one; the other answers are read as they come.
    const bool listing = c.name.starts_with("list objects");
    // A listing answer carries a name and isTruncated; the other cases use the body chosen above.
    server.Push(Reply::Status(200, "OK", listing ? R"({"name":"b","isTruncated":false})" : json_answer ? "{}" : ""));
    size_t before = server.Requests().size();
    Error e = c.call(*client);
    EXPECT_FALSE(e) << e.text();
    // Each call must make exactly one request, so Last() below is the request it sent.
    ASSERT_EQ(server.Requests().size(), before + 1);
    Check(server.Last(), c.want);
  }
}

TEST_F(MoxTest, BucketAnswers) {
  server.Push(Reply::Status(200, "OK", "").With("Location", "/b"));
  // PutBucket returns the Location header of the answer.
  EXPECT_EQ(client->PutBucket("b").value(), "/b");
  server.Push(Reply::Status(200, "OK", R"({"locationConstraint":"gz"})"));
  EXPECT_EQ(client->GetBucketLocation("b").value(), "gz");
  server.Push(Reply::Status(200, "OK", R"({"storageClass":"STANDARD_IA"})"));
  EXPECT_EQ(client->GetBucketStorageclass("b").value(), "STANDARD_IA");
  server.Push(Reply::Status(200, "OK",
                            R"({"owner":{"id":"o","displayName":"me"},"buckets":[{"name":"b1","location":"bj"}]})"));
  auto buckets = client->ListBuckets();
  ASSERT_TRUE(buckets.has_value());
  EXPECT_EQ(buckets->Owner.DisplayName, "me");
  ASSERT_EQ(buckets->Buckets->size(), 1u);
  EXPECT_EQ((*buckets->Buckets)[0].Location, "bj");

  server.Push(Reply::Status(404, "Not Found"));
  Error missing = client->HeadBucket("nope");
  // The 404 has no body, yet the error still carries the status and the code NotFound.
  EXPECT_EQ(missing.status(), 404);
  EXPECT_EQ(missing.code(), "NotFound");
  server.Push(Reply::Status(200, "OK", "not json"));
  // A 200 whose body is not JSON still fails the call.
  EXPECT_FALSE(client->GetBucketAcl("b").has_value());
}

TEST_F(MoxTest, AclWithBothCannedAndDocumentIsRefused) {
  auto body = core::NewBodyFromString("{}").value();
  // Passing a canned ACL and a document together is refused before anything is sent.
  Error e = api::PutBucketAcl(*client, "b", "private", &body);
  EXPECT_TRUE(e.IsClient());
  EXPECT_EQ(e.text(), "MOX does not support cannedAcl and acl file at the same time");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MoxTest, PutObjectFromFile) {
  rz::test::TempDir dir;
  // These sizes are one byte below and exactly 1048576 bytes, the point where the Expect header
  // starts to be sent.
  for (size_t size : {size_t{1048575}, size_t{1048576}}) {
    std::string data(size, 'd');
    rz::test::WriteFile(dir.Sub("f"), data);
    server.Push(Reply::Status(200, "OK").With("ETag", "\"0123456789abcdef0123456789abcdef\""));
    PutObjectArgs args;
    args.ContentType = "text/plain";
    args.StorageClass = "STANDARD_IA";
    args.UserMeta = {{"myKey", "v"}};
    auto etag = client->PutObjectFromFile("b", "dir/a b.txt", dir.Sub("f"), &args);
    ASSERT_TRUE(etag.has_value()) << etag.error().text();
    // The quoted ETag from the answer is returned without its quotes.
    EXPECT_EQ(*etag, "0123456789abcdef0123456789abcdef");
    auto got = server.Last();
    Check(got, {"PUT",
                "/b/dir/a%20b.txt",
                {},
                {{"Content-Length", std::to_string(size)},
                 {"Content-Md5", digest::Md5Base64(data)},
                 {"Content-Type", "text/plain"},
                 {"x-zev-storage-class", "STANDARD_IA"},
                 {"x-zev-meta-myKey", "v"}},
                {},
                data});
    // The Expect header is sent only for the larger file.
    EXPECT_EQ(got.Header("Expect").has_value(), size == 1048576) << size;
  }
}

TEST_F(MoxTest, PutObjectRefusals) {
  auto args_with = [](auto set) {
    PutObjectArgs args;
    set(args);
    return args;
  };
  struct Case {
    PutObjectArgs args;
    std::string text;
  } cases[] = {
      {args_with([](PutObjectArgs& a) { a.StorageClass = "standard"; }), "invalid storage class value: standard"},
      {args_with([](PutObjectArgs& a) { a.ContentLength = 11; }), "content-length can't be bigger than body size"},
      {args_with([](PutObjectArgs& a) { a.ContentLength = -1; }), "content-length can't be a negative number"},
      {args_with([](PutObjectArgs& a) { a.UserMeta = {{"k", std::string(32768, 'v')}}; }), "MetadataTooLarge"},
  };
  for (const auto& c : cases) {
    auto body = core::NewBodyFromString("0123456789").value();
    auto etag = api::PutObject(*client, "b", "k", &body, &c.args);
    ASSERT_FALSE(etag.has_value());
    EXPECT_TRUE(etag.error().IsClient());
    EXPECT_EQ(etag.error().text(), c.text);
  }
  auto none = api::PutObject(*client, "b", "k", nullptr, nullptr);
  EXPECT_EQ(none.error().text(), "PutObject body should not be emtpy");
  // None of the refusals above reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MoxTest, PutObjectSendsOnlyContentLengthBytes) {
  auto body = core::NewBodyFromString("0123456789").value();
  PutObjectArgs args;
  args.ContentLength = 4;
  ASSERT_TRUE(api::PutObject(*client, "b", "k", &body, &args).has_value());
  // With ContentLength 4 and a ten-byte body, only "0123" is sent, and Content-Md5 covers just
  // those four bytes.
  Check(server.Last(), {"PUT", "/b/k", {}, {{"Content-Length", "4"}, {"Content-Md5", digest::Md5Base64("0123")}}, {}, "0123"});
}

TEST_F(MoxTest, CopyObject) {
  server.Push(Reply::Status(200, "OK", R"({"lastModified":"Mon","eTag":"\"abc\""})"));
  CopyObjectArgs args;
  args.MetadataDirective = "replace";
  args.IfMatch = "\"e1\"";
  args.ContentLength = 7;
  auto copied = client->CopyObject("b", "k", "b1", "a b/c", &args);
  ASSERT_TRUE(copied.has_value()) << copied.error().text();
  EXPECT_EQ(copied->ETag, "\"abc\"");
  EXPECT_EQ(copied->LastModified, "Mon");
  // The copy source is /bucket/key with the space encoded; neither storage class nor Cache-Control
  // is sent, since neither was set.
  Check(server.Last(), {"PUT",
                        "/b/k",
                        {},
                        {{"x-zev-copy-source", "/b1/a%20b/c"},
                         {"x-zev-metadata-directive", "replace"},
                         {"x-zev-copy-source-if-match", "\"e1\""}},
                        {"x-zev-storage-class", "Cache-Control"}});

  args.MetadataDirective = "merge";
  auto bad = client->CopyObject("b", "k", "b1", "c", &args);
  // A metadata directive other than the accepted ones is refused before sending.
  EXPECT_EQ(bad.error().text(), "invalid metadata directive value: merge");
  auto empty = api::CopyObject(*client, "b", "k", "", nullptr);
  EXPECT_EQ(empty.error().text(), "copy source should not be null");
}

TEST_F(MoxTest, GetObjectRangesOverridesAndMetadata) {
  struct Case {
    std::vector<int64_t> ranges;
    std::optional<std::string> range;
  } cases[] = {{{}, std::nullopt}, {{100}, "bytes=100-"}, {{0, 99}, "bytes=0-99"}, {{5, 9, 20}, "bytes=5-9"}};
  for (const auto& c : cases) {
    server.Push(Reply::Status(200, "OK", "body!")
                    .With("ETag", "\"0123456789abcdef0123456789abcdef\"")
                    .With("x-zev-meta-mykey", "v")
                    .With("Content-Language", "zh")
                    .With("x-zev-storage-class", "COLD"));
    // The ContentType override becomes the responseContentType query parameter, while X-Foo is not
    // a known override and is dropped.
    ResponseHeaders overrides{{"ContentType", "text/x"}, {"X-Foo", "dropped"}};
    auto got = client->GetObject("b", "k", &overrides, c.ranges);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->ETag, "0123456789abcdef0123456789abcdef");
    // A user metadata key is read back as Mykey, with its first letter raised.
    EXPECT_EQ(got->UserMeta.at("Mykey"), "v");
    EXPECT_EQ(got->ContentLanguage, "zh");
    EXPECT_EQ(got->StorageClass, "COLD");
    EXPECT_EQ(got->ContentLength, 5);
    EXPECT_EQ(ReadAll(*got->Body).value(), "body!");
    got->Body->Close();
    auto request = server.Last();
    EXPECT_EQ(request.Header("Range"), c.range);
    // Only the recognised override reaches the query string.
    EXPECT_EQ(QueryPieces(request.Query()), std::set<std::string>{"responseContentType=text%2Fx"});
  }
}

TEST_F(MoxTest, GetObjectMeta) {
  server.Push(Reply::Status(200, "OK")
                  .With("Content-Length", "1234")
                  .With("ETag", "\"e\"")
                  .With("Last-Modified", "Wed, 16 Dec 2026 06:00:00 GMT")
                  .With("x-zev-content-crc32", "305419896"));
  auto meta = client->GetObjectMeta("b", "dir/k");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->ContentLength, 1234);
  // As with PUT, the ETag is returned without quotes; the crc header is kept as text.
  EXPECT_EQ(meta->ETag, "e");
  EXPECT_EQ(meta->Crc32, "305419896");
  EXPECT_EQ(meta->LastModified, "Wed, 16 Dec 2026 06:00:00 GMT");
  EXPECT_EQ(server.Last().method, "HEAD");
  EXPECT_EQ(server.Last().Path(), "/b/dir/k");

  server.Push(Reply::Status(404, "Not Found"));
  auto missing = client->GetObjectMeta("b", "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "NotFound");
}

TEST_F(MoxTest, DeleteObjects) {
  // No reply is pushed, so the server's default 200 with an empty body counts as success.
  ASSERT_FALSE(client->DeleteObject("b", "k"));
  Check(server.Last(), {"DELETE", "/b/k", {}});

  server.Push(Reply::Status(200, "OK", ""));
  auto all_gone = client->DeleteMultipleObjectsFromKeyList("b", {"a", "b<c"});
  ASSERT_FALSE(all_gone.has_value());
  // An empty body for a multi-delete is reported as end of input rather than as an empty result.
  EXPECT_TRUE(all_gone.error().IsEndOfInput()) << "every key deleted: the answer has no body";
  Check(server.Last(), {"POST",
                        "/b",
                        {"delete="},
                        {{"Content-Type", "application/json; charset=utf-8"}},
                        {"Expect"},
                        R"({"objects":[{"key":"a"},{"key":"b\u003cc"}]})"});

  server.Push(Reply::Status(200, "OK", R"({"errors":[{"key":"a","code":"AccessDenied","message":"no"}]})"));
  auto some = client->DeleteMultipleObjectsFromKeyList("b", {"a"});
  ASSERT_TRUE(some.has_value());
  ASSERT_EQ(some->Errors->size(), 1u);
  EXPECT_EQ((*some->Errors)[0].Code, "AccessDenied");

  size_t before = server.Requests().size();
  auto none = client->DeleteMultipleObjectsFromKeyList("b", {});
  EXPECT_EQ(none.error().text(), "the key list to be deleted is empty");
  // An empty key list is refused without any request.
  EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(MoxTest, BasicGetObjectToFileTruncatesAndChecksLength) {
  rz::test::TempDir dir;
  std::string path = dir.Sub("out");
  // The file already holds 100 bytes, so the check below shows it is truncated rather than
  // overwritten in place.
  rz::test::WriteFile(path, std::string(100, 'x'));
  server.Push(Reply::Status(200, "OK", "object bytes"));
  ASSERT_FALSE(client->BasicGetObjectToFile("b", "k", path));
  EXPECT_EQ(rz::test::ReadFile(path), "object bytes");

  Reply unsized = Reply::Status(200, "OK", "no length");
  unsized.close_delimited = true;
  server.Push(unsized);
  Error e = client->BasicGetObjectToFile("b", "k", path);
  // A close-delimited answer carries no length, so the written size cannot be matched and the call
  // fails.
  EXPECT_EQ(e.text(), "written content size does not match the response content");

  server.Push(Reply::Status(404, "Not Found", R"({"code":"NoSuchKey","message":"m","requestId":"r"})"));
  // The error code comes from the JSON body of the 404.
  EXPECT_EQ(client->BasicGetObjectToFile("b", "k", path).code(), "NoSuchKey");
}

TEST_F(MoxTest, MultipartRequests) {
  server.Push(Reply::Status(200, "OK", R"({"bucket":"b","key":"k","uploadId":"u1"})"));
  InitiateMultipartUploadArgs init_args;
  init_args.StorageClass = "COLD";
  auto init = client->InitiateMultipartUpload("b", "k", "", &init_args);
  ASSERT_TRUE(init.has_value());
  EXPECT_EQ(init->UploadId, "u1");
  Check(server.Last(), {"POST",
                        "/b/k",
                        {"uploads="},
                        {{"Content-Type", "application/octet-stream"}, {"x-zev-storage-class", "COLD"}}});
  init_args.StorageClass = "GLACIER";
  // A storage class outside the accepted set is refused before anything is sent.
  EXPECT_EQ(client->InitiateMultipartUpload("b", "k", "", &init_args).error().text(),
            "invalid storage class value: GLACIER");

  std::string part(1048576, 'p');
  server.Push(Reply::Status(500, "Internal Server Error"));
  // The 500 makes the client retry, and the 200 after it supplies the ETag.
  server.Push(Reply::Status(200, "OK").With("ETag", "\"pe\""));
  auto etag = client->UploadPartFromBytes("b", "k", "u1", 12, part, nullptr);
  ASSERT_TRUE(etag.has_value());
  EXPECT_EQ(*etag, "pe");
  auto requests = server.Requests();
  // The loop checks the last two requests, the failed try and its retry, which must carry the same
  // headers and the same full body.
  for (size_t i = requests.size() - 2; i < requests.size(); ++i) {
    Check(requests[i], {"PUT",
                        "/b/k",
                        {"partNumber=12", "uploadId=u1"},
                        {{"Expect", "100-continue"},
                         {"Content-Length", "1048576"},
                         {"Content-Md5", digest::Md5Base64(part)}},
                        {},
                        part});
  }

  // An empty string_view is a valid empty part: it is sent with Content-Length 0 and no
  // Content-Md5 or Expect header. Only nullopt is refused.
  ASSERT_TRUE(client->UploadPartFromBytes("b", "k", "u1", 1, std::string_view(), nullptr).has_value());
  Check(server.Last(), {"PUT", "/b/k", {"partNumber=1", "uploadId=u1"}, {{"Content-Length", "0"}}, {"Content-Md5", "Expect"}, ""});
  EXPECT_EQ(client->UploadPartFromBytes("b", "k", "u1", 1, std::nullopt, nullptr).error().text(),
            "upload part content should not be empty");

  auto body = core::NewBodyFromString("part body").value();
  ASSERT_TRUE(client->BasicUploadPart("b", "k", "u1", 2, body).has_value());
  Check(server.Last(), {"PUT", "/b/k", {"partNumber=2", "uploadId=u1"}, {{"Content-Md5", digest::Md5Base64("part body")}}, {}, "part body"});
  // The lower-level call with a null body is refused with the same text.
  EXPECT_EQ(api::UploadPart(*client, "b", "k", "u1", 2, nullptr, nullptr).error().text(),
            "upload part content should not be empty");

  server.Push(Reply::Status(200, "OK", R"({"eTag":"\"ce\""})"));
  UploadPartCopyArgs copy_args;
  copy_args.SourceRange = "bytes=100-199";
  auto copied = client->UploadPartCopy("b", "k", "src", "dir/s k", "u1", 3, &copy_args);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(copied->ETag, "\"ce\"");
  Check(server.Last(), {"PUT",
                        "/b/k",
                        {"partNumber=3", "uploadId=u1"},
                        {{"x-zev-copy-source", "/src/dir/s%20k"}, {"x-zev-copy-source-range", "bytes=100-199"}}});
  // An empty copy source is refused before sending.
  EXPECT_EQ(api::UploadPartCopy(*client, "b", "k", "", "u1", 3, nullptr).error().text(),
            "upload part copy source should not be empty");

  server.Push(Reply::Status(200, "OK", R"({"location":"l","bucket":"b","key":"k","eTag":"fe"})"));
  CompleteMultipartUploadArgs parts{std::vector<UploadInfoType>{{1, "e1"}, {2, "e2"}}};
  UserMeta meta{{"a", "1"}};
  auto done = client->CompleteMultipartUploadFromStruct("b", "k", "u1", parts, &meta);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->ETag, "fe");
  // The parts go out in the order given, and user metadata becomes x-zev-meta- headers.
  Check(server.Last(), {"POST",
                        "/b/k",
                        {"uploadId=u1"},
                        {{"x-zev-meta-a", "1"}},
                        {"Content-Type"},
                        R"({"parts":[{"partNumber":1,"eTag":"e1"},{"partNumber":2,"eTag":"e2"}]})"});
  EXPECT_EQ(api::CompleteMultipartUpload(*client, "b", "k", "u1", nullptr, nullptr).error().text(),
            "upload parts info should not be emtpy");

  // The abort succeeds on the default empty 200 reply.
  ASSERT_FALSE(client->AbortMultipartUpload("b", "k", "u1"));
  Check(server.Last(), {"DELETE", "/b/k", {"uploadId=u1"}});
}

TEST_F(MoxTest, UploadSuperFileInParts) {
  rz::test::TempDir dir;
  std::string data = digest::RandomBytes(2500);
  rz::test::WriteFile(dir.Sub("f"), data);
  // 2500 bytes in 1000-byte parts makes parts of 1000, 1000 and 500 bytes, so the script holds one
  // init reply, three part replies and one completion reply.
  client->MultipartSize = 1000;
  client->MaxParallel = 1;  // parts arrive in order, so the script can answer each
  server.Push(Reply::Status(200, "OK", R"({"uploadId":"u9"})"));
  for (int i = 1; i <= 3; ++i) server.Push(Reply::Status(200, "OK").With("ETag", "\"e" + std::to_string(i) + "\""));
  server.Push(Reply::Status(200, "OK", R"({"eTag":"done"})"));
  ASSERT_FALSE(client->UploadSuperFile("b", "k", dir.Sub("f"), "STANDARD"));
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // Joined in request order, the part bodies rebuild the file.
  EXPECT_EQ(requests[1].body + requests[2].body + requests[3].body, data);
  // The completion lists every part number with the ETag of its answer, without quotes.
  EXPECT_EQ(requests[4].body,
            R"({"parts":[{"partNumber":1,"eTag":"e1"},{"partNumber":2,"eTag":"e2"},{"partNumber":3,"eTag":"e3"}]})");
}

TEST(NewClient, Keys) {
  // One empty key is refused, but both keys empty gives a client that does not sign.
  EXPECT_EQ(NewClient("", "sk", "h").error().text(), "accessKeyId should not be empty");
  EXPECT_EQ(NewClient("ak", "", "h").error().text(), "secretKey should not be empty");
  auto unsigned_client = NewClient("", "", "");
  ASSERT_TRUE(unsigned_client.has_value());
  EXPECT_EQ((*unsigned_client)->Endpoint(), "bj.mox.zevcloud.cn");
  EXPECT_FALSE((*unsigned_client)->Zev().Config.Credentials);
  EXPECT_EQ((*unsigned_client)->Zev().Config.ConnectionTimeoutInMillis, 1200000);
  // An empty endpoint falls back to a default host, and MultipartSize defaults to 10485760 bytes
  // (10 × 1048576).
  EXPECT_EQ((*unsigned_client)->MultipartSize, 10485760);

  LoopbackServer server;
  auto client = NewClient("", "", server.endpoint()).value();
  ASSERT_FALSE(client->DeleteObject("b", "k"));
  // A client without credentials sends requests with no Authorization header.
  EXPECT_FALSE(server.Last().Header("Authorization"));
}

TEST(Presign, MatchesTheVector) {
  std::ifstream in(std::string(RZ_TESTDATA_DIR) + "/zev-auth-v1-vectors.json");
  std::stringstream text;
  text << in.rdbuf();
  auto vectors = nlohmann::json::parse(text.str());
  const auto& v = vectors["presignedUrl"];
  auto client = NewClient(vectors["accessKeyId"], vectors["secretAccessKey"], v["endpoint"]).value();
  // A fixed timestamp makes the signature deterministic, so the URL can match the vector exactly.
  client->Zev().Config.SignOption.Timestamp = v["timestamp"];
  EXPECT_EQ(client->BasicGeneratePresignedUrl(v["bucket"], v["key"], v["expireSeconds"]).value(), v["url"].get<std::string>());
}

TEST(Presign, KeepsThePortAndWorksUnsigned) {
  auto client = NewClient("", "", "https://h:8443").value();
  // The bucket goes in front of the host, the port is kept, and an unsigned client leaves
  // authorization empty.
  EXPECT_EQ(client->BasicGeneratePresignedUrl("b", "k", -1).value(), "https://b.h:8443/k?authorization=");
}

// The whole URL is compared with one signed for the expected host and path.
TEST(Presign, IpLiteralHostsCarryTheBucketInThePath) {
  struct Case {
    std::string endpoint, host, path;
  } cases[] = {
      {"http://127.0.0.1:9000", "127.0.0.1:9000", "/b/dir/a b.txt"},
      {"10.1.2.3", "10.1.2.3", "/b/dir/a b.txt"},
      {"http://[::1]:9000", "[::1]:9000", "/b/dir/a b.txt"},
      {"http://localhost:9000", "b.localhost:9000", "/dir/a b.txt"},
      {"http://1.2.3:9000", "b.1.2.3:9000", "/dir/a b.txt"},
      {"http://256.1.1.1", "b.256.1.1.1", "/dir/a b.txt"},
      {"http://1.2.3.4.example", "b.1.2.3.4.example", "/dir/a b.txt"},
  };
  // An IPv4 literal with four parts, with or without a scheme, and a bracketed IPv6 literal keep
  // the bucket in the path; any other host, even one that looks numeric, gets the bucket in front
  // of the host name.
  for (const auto& c : cases) {
    auto client = NewClient("AK", "SK", c.endpoint).value();
    // Both signatures use this timestamp, so the reference request and the presigned URL agree.
    client->Zev().Config.SignOption.Timestamp = 1496304000;
    http::Request r;
    r.SetMethod("GET");
    r.SetEndpoint(c.endpoint);
    r.SetHost(c.host);
    r.SetUri(c.path);
    r.SetHeader("Host", c.host);
    auth::SignOptions options = client->Zev().Config.SignOption;
    options.ExpireSeconds = 60;
    // This signs the reference request directly, with the same options and a 60-second life.
    client->Zev().Signer->Sign(&r, &*client->Zev().Config.Credentials, options);
    http::Request query;
    query.SetParam("authorization", r.Header("Authorization"));
    EXPECT_EQ(client->BasicGeneratePresignedUrl("b", "dir/a b.txt", 60).value(),
              "http://" + c.host + http::UriEncode(c.path, false) + "?" + query.QueryString())
        << c.endpoint;
  }
  EXPECT_FALSE(api::IsIpLiteralHost("-1.2.3.4"));
  EXPECT_FALSE(api::IsIpLiteralHost("1.2.3.4.5"));
  // A leading sign, a fifth part or an empty part each stop a host from counting as an IP literal.
  EXPECT_FALSE(api::IsIpLiteralHost("1..3.4"));
}

TEST(Presign, ExpiryIsCarriedWhole) {
  auto client = NewClient("AK", "SK", "http://h").value();
  client->Zev().Config.SignOption.Timestamp = 1496304000;
  struct Case {
    int64_t expiry;
    std::string signed_life;
  } cases[] = {
      {4294967296, "4294967296"},
      {2147483648, "2147483648"},
      {2147483647, "2147483647"},
      {int64_t{1} << 62, "4611686018427387904"},
      {-1, "-1"},
      {0, "1800"},  // 0 keeps the client's own life
  };
  for (const auto& c : cases) {
    auto url = client->BasicGeneratePresignedUrl("b", "k", c.expiry).value();
    // The life field sits in the encoded authorization between the timestamp and the signed header
    // list.
    EXPECT_NE(url.find("%2F2017-06-01T08%3A00%3A00Z%2F" + c.signed_life + "%2Fhost%2F"), std::string::npos)
        << c.expiry << ": " << url;
  }
}

TEST(HeaderHelpers, ToHttpHeaderKey) {
  EXPECT_EQ(api::toHttpHeaderKey("x-zev-meta-"), "X-Zev-Meta-");
  EXPECT_EQ(api::toHttpHeaderKey("x-zev-content-crc32"), "X-Zev-Content-Crc32");
  EXPECT_EQ(api::toHttpHeaderKey("content-MD5"), "Content-MD5");
  // The first letter of each dash-separated part is raised and the rest kept as given, even when a
  // digit comes before that letter.
  EXPECT_EQ(api::toHttpHeaderKey("1abc"), "1Abc");
}

TEST(HeaderHelpers, OptionalHeadersAndMetadata) {
  http::Request r;
  // Only known headers with non-empty values are set: Expires is empty and X-Other is not a known
  // header.
  api::setOptionalNullHeaders(r, {{"Cache-Control", "no-cache"}, {"Expires", ""}, {"X-Other", "v"}});
  EXPECT_EQ(r.Headers(), (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}}));
  std::map<std::string, std::string> meta{{"", "skipped"}, {"a", "1"}, {"b", std::string(32768, 'x')}};
  // The empty key is skipped, "a" is set, and the oversized "b" stops the loop with
  // MetadataTooLarge.
  EXPECT_EQ(api::setUserMetadata(r, &meta).text(), "MetadataTooLarge");
  EXPECT_EQ(r.Header("x-zev-meta-a"), "1") << "entries before the refusal stay";
  EXPECT_EQ(r.Headers().count("x-zev-meta-"), 0u);
  // A null metadata map is no error.
  EXPECT_FALSE(api::setUserMetadata(r, nullptr));
}

}  // namespace
}  // namespace rz::sdk::mox
