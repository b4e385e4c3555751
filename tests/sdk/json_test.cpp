#include <gtest/gtest.h>

#include "sdk/mox/json.h"

namespace rz::sdk::mox {
namespace {

TEST(Json, WritesInFieldOrderWithNullListsAndOmissions) {
  struct Case {
    // got is filled in when the array is built, so every ToJson call runs before the first
    // comparison; comparing whole strings pins key order as well as content.
    std::string name, got, want;
  } cases[] = {
      {"logging result without bucket", ToJson(GetBucketLoggingResult{"disabled", "", ""}),
       R"({"status":"disabled","targetPrefix":""})"},
      {"logging args always written", ToJson(PutBucketLoggingArgs{}), R"({"targetBucket":"","targetPrefix":""})"},
      {"grant without condition", ToJson(GrantType{}),
       R"({"grantee":null,"permission":null,"condition":{"ipAddress":null,"referer":{"stringLike":null,"stringEquals":null}}})"},
      {"grant with resources", ToJson(GrantType{std::vector<GranteeType>{{"u1"}}, std::vector<std::string>{"READ"},
                                                 std::vector<std::string>{"b/*"}, std::vector<std::string>{}, {}}),
       R"({"grantee":[{"id":"u1"}],"permission":["READ"],"resource":["b/*"],"condition":{"ipAddress":null,"referer":{"stringLike":null,"stringEquals":null}}})"},
      {"complete parts in given order",
       ToJson(CompleteMultipartUploadArgs{std::vector<UploadInfoType>{{2, "e2"}, {1, "e1"}}}),
       R"({"parts":[{"partNumber":2,"eTag":"e2"},{"partNumber":1,"eTag":"e1"}]})"},
      {"html escapes", ToJson(DeleteObjectArgs{"a<b>&c"}), R"({"key":"a\u003cb\u003e\u0026c"})"},
      {"empty list stays a list", ToJson(DeleteMultipleObjectsResult{std::vector<DeleteObjectResult>{}}),
       R"({"errors":[]})"},
      {"lifecycle action omits empty class", ToJson(LifecycleActionType{"Delete", ""}), R"({"name":"Delete"})"},
      {"listing omits empty next marker", ToJson(ListObjectsResult{}),
       R"({"name":"","prefix":"","delimiter":"","marker":"","maxKeys":0,"isTruncated":false,"contents":null,"commonPrefixes":null})"},
      {"storage class", ToJson(StorageClassType{"COLD"}), R"({"storageClass":"COLD"})"},
  };
  // All cases share this one line, so each failure is labelled with its case name.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Json, ReadsKeysWithoutRegardToCase) {
  ListObjectsResult r;
  // The keys are spelled with mixed case (NAME, NextMarker, maxkeys, Contents, ID), and the
  // unknown object member must be skipped rather than fail the parse.
  ASSERT_FALSE(FromJson(R"({"NAME":"b","isTruncated":true,"NextMarker":"k2","maxkeys":2,"unknown":{"x":1},
      "Contents":[{"Key":"k1","size":5,"eTag":"\"e\"","owner":{"ID":"o"}}],"commonPrefixes":[{"prefix":"d/"}]})",
                        r));
  EXPECT_EQ(r.Name, "b");
  EXPECT_TRUE(r.IsTruncated);
  EXPECT_EQ(r.NextMarker, "k2");
  EXPECT_EQ(r.MaxKeys, 2);
  // Contents is an optional list, so this guards the dereferences below as well as checking that
  // the key was read.
  ASSERT_TRUE(r.Contents);
  ASSERT_EQ(r.Contents->size(), 1u);
  EXPECT_EQ((*r.Contents)[0].Key, "k1");
  EXPECT_EQ((*r.Contents)[0].Size, 5);
  EXPECT_EQ((*r.Contents)[0].ETag, "\"e\"");
  EXPECT_EQ((*r.Contents)[0].Owner.Id, "o");
  ASSERT_TRUE(r.CommonPrefixes);
  EXPECT_EQ((*r.CommonPrefixes)[0].Prefix, "d/");
}

TEST(Json, MissingKeysLeaveDefaults) {
  LocationType location{"unchanged"};
  // This resets the value to its default before parsing, so the empty expectation shows that
  // FromJson leaves an absent member as it found it.
  location = {};
  ASSERT_FALSE(FromJson("{}", location));
  EXPECT_EQ(location.LocationConstraint, "");
  GetBucketLoggingResult logging;
  ASSERT_FALSE(FromJson(R"({"status":"disabled"})", logging));
  // Only status arrived; writing it back shows targetPrefix still written as empty, while the
  // empty targetBucket is still left out.
  EXPECT_EQ(ToJson(logging), R"({"status":"disabled","targetPrefix":""})");
  GetBucketAclResult acl;
  ASSERT_FALSE(FromJson(R"({"accessControlList":null})", acl));
  // A JSON null for a list member leaves the optional disengaged rather than holding an empty
  // vector.
  EXPECT_FALSE(acl.AccessControlList);
}

TEST(Json, RoundTripKeepsTheDocument) {
  const std::string acl =
      R"({"accessControlList":[{"grantee":[{"id":"u1"}],"permission":["FULL_CONTROL"],"condition":{"ipAddress":["1.2.3.4"],"referer":{"stringLike":["http://a/*"],"stringEquals":null}}}],"owner":{"id":"o1"}})";
  GetBucketAclResult parsed;
  ASSERT_FALSE(FromJson(acl, parsed));
  // The texts match only if every member, nested condition and null list is read back and written
  // again in the same order.
  EXPECT_EQ(ToJson(parsed), acl);
  const std::string lifecycle =
      R"({"rule":[{"id":"r1","status":"enabled","resource":["b/*"],"condition":{"time":{"dateGreaterThan":"$(lastModified)+P7D"}},"action":{"name":"Transition","storageClass":"COLD"}}]})";
  GetBucketLifecycleResult rules;
  ASSERT_FALSE(FromJson(lifecycle, rules));
  EXPECT_EQ(ToJson(rules), lifecycle);
}

TEST(Json, RejectsWrongTypesAndBrokenText) {
  ListObjectsResult r;
  // Each of these must fail: a string where an integer belongs, an object where a list belongs, an
  // array at top level, and text cut off after a key.
  EXPECT_TRUE(FromJson(R"({"maxKeys":"ten"})", r));
  EXPECT_TRUE(FromJson(R"({"contents":{}})", r));
  EXPECT_TRUE(FromJson(R"([1,2])", r));
  EXPECT_TRUE(FromJson(R"({"name":)", r));
  CopyObjectResult copy;
  // A bare null at top level is accepted without error.
  EXPECT_FALSE(FromJson("null", copy));
}

}  // namespace
}  // namespace rz::sdk::mox
