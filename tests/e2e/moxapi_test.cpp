// The moxapi commands as a user runs them: the real rirazo against
// mox-emulator with a temporary HOME, checking exact output and status, the
// bucket settings the service ends up with, and that refusals send nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "e2e/rirazo_env.h"
#include "support/process.h"

namespace rz {
namespace {

using test::RunResult;

// The bucket every test configures; SetUp creates it, and the expected request paths such as "PUT
// /cfg-bucket?acl=" spell this name out, so renaming it means editing those strings too.
const char* const kBucket = "cfg-bucket";
// The second bucket, created in SetUp, so that put-logging has an existing target and the refusal
// cases have an existing --target-bucket.
const char* const kLogBucket = "log-bucket";

// Printed on standard output right after the service's "does not exist" error line; the refusal
// test adds one more "\n" after it.
const std::string kNoSuchBucketHint =
    "提示: 请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!\n";
// The whole output when the bucket name comes out empty, either as a bare "mox:/" prefix or as a
// put-lifecycle run with no --bucket-name.
const std::string kBucketEmptyHint = "\n提示: 您输入的 Bucket Name 不能为空！\n\n";
// The whole output when a config file path does not exist; put-bucket-acl and put-lifecycle both
// print this same text.
const std::string kFileMissingHint =
    "\n提示: 您指定的本地文件不存在，请检查您指定的路径是否存在, 如果存在,请检查是否有权限读取！\n\n";

// An ACL grant as the record writer shows it: no resource lists here, and a
// condition that is always written.
std::string Grant(const std::string& id, const std::vector<std::string>& permissions, bool last) {
  // Starts one grant at the four-space depth where grants sit inside the accessControlList array,
  // so AclOutput can join the grants without re-indenting them.
  std::string out =
      "    {\n"
      "      \"grantee\": [\n"
      "        {\n"
      "          \"id\": \"" + id + "\"\n"
      "        }\n"
      "      ],\n"
      "      \"permission\": [\n";
  // Every permission except the last gets a comma: {"READ", "LIST"} gives a "READ" line ending in
  // "," and a "LIST" line ending in a plain line break.
  for (size_t i = 0; i < permissions.size(); ++i) {
    out += "        \"" + permissions[i] + "\"" + (i + 1 < permissions.size() ? ",\n" : "\n");
  }
  // Each grant read back from the service carries this condition block with null members, even
  // when it was set from a file that had no condition.
  out +=
      "      ],\n"
      "      \"condition\": {\n"
      "        \"ipAddress\": null,\n"
      "        \"referer\": {\n"
      "          \"stringLike\": null,\n"
      "          \"stringEquals\": null\n"
      "        }\n"
      "      }\n"
      "    }";
  // The last grant ends with "\n" before the closing "  ]"; every earlier grant ends with ",\n".
  // Passing last=true on any grant but the final one gives a document that no real output matches.
  return out + (last ? "\n" : ",\n");
}

// Wraps already-built Grant strings in the full get-bucket-acl document with its owner block; the
// grants appear in the order given.
std::string AclOutput(const std::vector<std::string>& grants, const std::string& owner) {
  std::string out = "{\n  \"accessControlList\": [\n";
  for (const auto& g : grants) out += g;
  // get-bucket-acl output ends in "}\n", unlike the put-bucket-acl echo of a file, which stops at
  // "}".
  return out + "  ],\n  \"owner\": {\n    \"id\": \"" + owner + "\"\n  }\n}\n";
}

// Each test gets its own environment with both buckets created and an empty request log, so
// Requests() and env_.Log() show only the test's own traffic.
class MoxApiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.MakeBucket(kBucket);
    env_.MakeBucket(kLogBucket);
    // Clears the log after the buckets are made, so their creation requests never show up in the
    // expected request lists.
    env_.ClearLog();
  }

  // Takes args by value so "moxapi" can be put in front without changing the caller's vector;
  // args[0] is the subcommand name that the failure messages print.
  RunResult Rirazo(std::vector<std::string> args) {
    args.insert(args.begin(), "moxapi");
    return env_.Run(args);
  }

  // Runs a command that must succeed and returns its standard output.
  std::string Ok(const std::vector<std::string>& args) {
    // Both checks are non-fatal, so a failing command still returns its output and the caller's
    // own EXPECT_EQ shows the difference too; args must not be empty, because args[0] is read.
    RunResult r = Rirazo(args);
    EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    return r.out;
  }

  // "METHOD path?query" of each request since the last clear, leaving out the
  // region queries of endpoint switching.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& e : env_.Log()) {
      // Queries starting with "location" are the region look-ups made when rirazo switches to a
      // bucket's endpoint; leaving them out keeps the expected lists the same whether or not a
      // look-up took place.
      if (e.query.starts_with("location")) continue;
      // An empty query gives "METHOD path" alone; otherwise the raw query follows a "?", so a
      // query of "acl=" gives "PUT /cfg-bucket?acl=".
      out.push_back(e.method + " " + e.path + (e.query.empty() ? "" : "?" + e.query));
    }
    return out;
  }

  // Writes under the temporary HOME and returns the absolute path to pass as a flag value; writing
  // the same name again replaces the content.
  std::string File(const std::string& name, const std::string& content) {
    test::WriteFile(env_.home() + "/" + name, content);
    return env_.home() + "/" + name;
  }

  test::RirazoEnv env_;
};

// A canned ACL is applied and read back, and then a file's ACL replaces it. Reading back also
// works with the "mox:/" form of the bucket name.
TEST_F(MoxApiE2E, AclCannedAndFromFile) {
  EXPECT_EQ(Ok({"put-bucket-acl", "--bucket-name", kBucket, "--canned", "public-read"}), "");
  // A canned put is a single request, with no read-back after it.
  EXPECT_EQ(Requests(), std::vector<std::string>{"PUT /cfg-bucket?acl="});
  // "public-read" reads back as the owner's FULL_CONTROL grant plus a "*" grant with READ.
  EXPECT_EQ(Ok({"get-bucket-acl", "--bucket-name", std::string("mox:/") + kBucket}),
            AclOutput({Grant("AKIDE2E00001", {"FULL_CONTROL"}, false), Grant("*", {"READ"}, true)}, "AKIDE2E00001"));

  // Two lines with mixed spacing and no owner block; the command echoes them re-indented before
  // sending.
  const std::string document =
      "{\"accessControlList\": [{\"grantee\": [{\"id\": \"AKIDE2E00001\"}], \"permission\": [\"FULL_CONTROL\"]},\n"
      " {\"grantee\":[{\"id\":\"reader\"}],\"permission\":[\"READ\",\"LIST\"]}]}\n";
  // Shown re-indented, in the file's own member order, without a final line break.
  EXPECT_EQ(Ok({"put-bucket-acl", "--bucket-name", kBucket, "--acl-config-file", File("acl.json", document)}),
            "{\n"
            "  \"accessControlList\": [\n"
            "    {\n"
            "      \"grantee\": [\n"
            "        {\n"
            "          \"id\": \"AKIDE2E00001\"\n"
            "        }\n"
            "      ],\n"
            "      \"permission\": [\n"
            "        \"FULL_CONTROL\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"grantee\": [\n"
            "        {\n"
            "          \"id\": \"reader\"\n"
            "        }\n"
            "      ],\n"
            "      \"permission\": [\n"
            "        \"READ\",\n"
            "        \"LIST\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  // The file's grants replace the canned ones completely, and the read-back adds the condition
  // blocks and the owner that the file left out.
  EXPECT_EQ(Ok({"get-bucket-acl", "--bucket-name", kBucket}),
            AclOutput({Grant("AKIDE2E00001", {"FULL_CONTROL"}, false), Grant("reader", {"READ", "LIST"}, true)},
                      "AKIDE2E00001"));
}

TEST_F(MoxApiE2E, LifecyclePutGetDelete) {
  // A single rule using the members the service keeps: id, status, resource, a time condition and
  // a transition action.
  const std::string document =
      R"({"rule":[{"id":"to-cold","status":"enabled","resource":["cfg-bucket/logs/*"],)"
      R"("condition":{"time":{"dateGreaterThan":"$(lastModified)+P7D"}},)"
      R"("action":{"name":"Transition","storageClass":"COLD"}}]})";
  // The same rule as the put echo prints it, in the file's member order with two-space
  // indentation.
  const std::string shown =
      "{\n"
      "  \"rule\": [\n"
      "    {\n"
      "      \"id\": \"to-cold\",\n"
      "      \"status\": \"enabled\",\n"
      "      \"resource\": [\n"
      "        \"cfg-bucket/logs/*\"\n"
      "      ],\n"
      "      \"condition\": {\n"
      "        \"time\": {\n"
      "          \"dateGreaterThan\": \"$(lastModified)+P7D\"\n"
      "        }\n"
      "      },\n"
      "      \"action\": {\n"
      "        \"name\": \"Transition\",\n"
      "        \"storageClass\": \"COLD\"\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}";
  // The put echo has no final line break, while get-lifecycle (next line) prints the same text
  // followed by "\n".
  EXPECT_EQ(Ok({"put-lifecycle", "--bucket-name", kBucket, "--lifecycle-config-file", File("lc.json", document)}),
            shown);
  EXPECT_EQ(Ok({"get-lifecycle", "--bucket-name", kBucket}), shown + "\n");
  EXPECT_EQ(Ok({"delete-lifecycle", "--bucket-name", kBucket}), "");
  // Exactly three requests were made, which shows that the put echo comes from the file and not
  // from a read-back.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"PUT /cfg-bucket?lifecycle=", "GET /cfg-bucket?lifecycle=",
                                                  "DELETE /cfg-bucket?lifecycle="}));

  // After the delete, get-lifecycle exits with status 1 and prints its error on standard output,
  // not standard error.
  RunResult gone = Rirazo({"get-lifecycle", "--bucket-name", kBucket});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "\nError: The bucket cfg-bucket has no lifecycle\n\n");
}

// --template prints a sample rule with placeholder resource text and needs no bucket name.
TEST_F(MoxApiE2E, LifecycleTemplateNeedsNoBucketAndSendsNothing) {
  EXPECT_EQ(Ok({"put-lifecycle", "--template"}),
            "{\n"
            "  \"rule\": [\n"
            "    {\n"
            "      \"id\": \"sample-id\",\n"
            "      \"status\": \"enabled\",\n"
            "      \"resource\": [\n"
            "        \"${bucket_name}/${prefix}/*\"\n"
            "      ],\n"
            "      \"condition\": {\n"
            "        \"time\": {\n"
            "          \"dateGreaterThan\": \"$(lastModified)+P30D\"\n"
            "        }\n"
            "      },\n"
            "      \"action\": {\n"
            "        \"name\": \"Transition\",\n"
            "        \"storageClass\": \"STANDARD_IA\"\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty log shows that not even a region look-up was made.
  EXPECT_TRUE(env_.Log().empty());
}

TEST_F(MoxApiE2E, LoggingPutGetDelete) {
  // A bucket with logging off reports "disabled", an empty prefix and no targetBucket member.
  const std::string disabled = "{\n  \"status\": \"disabled\",\n  \"targetPrefix\": \"\"\n}\n";
  // Every bucket starts out in this disabled state.
  EXPECT_EQ(Ok({"get-logging", "--bucket-name", kBucket}), disabled);
  // --bucket-name is the bucket whose logging is set, --target-bucket where logs go.
  EXPECT_EQ(Ok({"put-logging", "--bucket-name", kBucket, "--target-bucket", std::string("mox:/") + kLogBucket,
                "--target-prefix", "access/"}),
            "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"access/\",\n  \"targetBucket\": \"log-bucket\"\n}\n");
  // Reading back puts targetBucket before targetPrefix, while the put echo above puts targetPrefix
  // first; each command keeps its own order.
  EXPECT_EQ(Ok({"get-logging", "--bucket-name", kBucket}),
            "{\n  \"status\": \"enabled\",\n  \"targetBucket\": \"log-bucket\",\n  \"targetPrefix\": \"access/\"\n}\n");
  // Setting logging on cfg-bucket leaves the target bucket's own logging disabled.
  EXPECT_EQ(Ok({"get-logging", "--bucket-name", kLogBucket}), disabled);
  // delete-logging prints nothing, and reading afterwards gives the disabled shape again.
  EXPECT_EQ(Ok({"delete-logging", "--bucket-name", kBucket}), "");
  EXPECT_EQ(Ok({"get-logging", "--bucket-name", kBucket}), disabled);

  // A target prefix is optional.
  EXPECT_EQ(Ok({"put-logging", "--bucket-name", kBucket, "--target-bucket", kLogBucket}),
            "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"\",\n  \"targetBucket\": \"log-bucket\"\n}\n");
}

// Shows that a lowercase class such as "cold" is accepted and comes back stored as "COLD"; a value
// that is already uppercase passes unchanged.
TEST_F(MoxApiE2E, StorageClassIsSentInUpperCase) {
  EXPECT_EQ(Ok({"put-bucket-storage-class", "--bucket-name", kBucket, "--storage-class", "cold"}), "");
  // This output uses four-space indentation, unlike the two-space JSON of the other commands.
  EXPECT_EQ(Ok({"get-bucket-storage-class", "--bucket-name", kBucket}), "{\n    \"storageClass\": \"COLD\"\n}\n");
  EXPECT_EQ(Ok({"put-bucket-storage-class", "--bucket-name", kBucket, "--storage-class", "STANDARD_IA"}), "");
  EXPECT_EQ(Ok({"get-bucket-storage-class", "--bucket-name", kBucket}),
            "{\n    \"storageClass\": \"STANDARD_IA\"\n}\n");
}

// The commands follow a bucket to its own region's endpoint.
TEST_F(MoxApiE2E, BucketInAnotherRegion) {
  // The second argument puts this bucket in the "gz" region instead of the region the fixture's
  // buckets use.
  env_.MakeBucket("gz-bucket", "gz");
  EXPECT_EQ(Ok({"put-bucket-storage-class", "--bucket-name", "mox:/gz-bucket", "--storage-class", "standard"}), "");
  EXPECT_EQ(Ok({"get-bucket-storage-class", "--bucket-name", "gz-bucket"}), "{\n    \"storageClass\": \"STANDARD\"\n}\n");
  // Every request except the region look-ups must have gone to the gz endpoint; the message names
  // any request that went elsewhere.
  for (const auto& e : env_.Log()) {
    if (!e.query.starts_with("location")) {
      EXPECT_EQ(e.endpoint, "gz") << e.method << " " << e.query;
    }
  }
  // Shows that the "mox:/" prefix and the bare name reach the same bucket.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"PUT /gz-bucket?storageClass=", "GET /gz-bucket?storageClass="}));
}

// Every command that reaches the service with an unknown bucket exits with status 1, prints the
// service error and the hint on standard output, and prints nothing on standard error.
TEST_F(MoxApiE2E, ServiceRefusalShowsMessageAndSuggestion) {
  struct Case {
    std::vector<std::string> args;
    // What the command prints before the error; it is empty except for put-logging, which echoes
    // the configuration it is about to send before the service refuses it.
    std::string shownFirst;
  };
  const Case cases[] = {
      {{"get-bucket-acl", "--bucket-name", "no-such-bucket"}, ""},
      {{"put-bucket-acl", "--bucket-name", "no-such-bucket", "--canned", "private"}, ""},
      {{"get-lifecycle", "--bucket-name", "no-such-bucket"}, ""},
      {{"delete-logging", "--bucket-name", "no-such-bucket"}, ""},
      {{"put-bucket-storage-class", "--bucket-name", "no-such-bucket", "--storage-class", "COLD"}, ""},
      {{"get-bucket-storage-class", "--bucket-name", "no-such-bucket"}, ""},
      {{"put-logging", "--bucket-name", "no-such-bucket", "--target-bucket", kLogBucket},
       "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"\",\n  \"targetBucket\": \"log-bucket\"\n}\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Rirazo(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // The expected output is shownFirst, then "\nError: ..." naming the bucket, then
    // kNoSuchBucketHint, then one more "\n".
    EXPECT_EQ(r.out, c.shownFirst + "\nError: The specified bucket does not exist: no-such-bucket\n" +
                         kNoSuchBucketHint + "\n")
        << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

// Arguments the command refuses are refused before any request is made.
TEST_F(MoxApiE2E, RefusalsSendNothing) {
  // A valid but empty ACL document, used only where another argument makes the command refuse
  // before the file is sent.
  const std::string acl = File("acl.json", R"({"accessControlList":[]})");
  // Broken JSON whose parse error is checked word for word: the unexpected "}" is character 11 of
  // "{\"rule\": [}", hence "column 11".
  const std::string broken = File("broken.json", "{\"rule\": [}");
  // A path that is never created, used for the file-missing hint.
  const std::string missing = env_.home() + "/missing.json";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each case pairs the arguments with the whole standard output expected from them; every case
  // must exit with status 1 and print nothing on standard error.
  const Case cases[] = {
      {{"put-bucket-acl", "--bucket-name", kBucket, "--canned", "private", "--acl-config-file", acl},
       "\nError: Can't put acl from canned and file at the same time\n"
       "提示: 不能同时通过canned ACL和ACL文件来设置bucket的ACL\n\n"},
      {{"put-bucket-acl", "--bucket-name", kBucket, "--canned", "Private"},
       "\nError: usupported canned ACL\n提示: Canned ACL 仅支持 private、public-read、public-read-write三种\n\n"},
      {{"put-bucket-acl", "--bucket-name", kBucket},
       "\n提示: 请指定Bucket 的 ACL配置信息，您可以通过 --canned 指定 canned ACL，或者通过 --acl-config-file "
       "从文件中上传ACL\n\n"},
      {{"put-bucket-acl", "--bucket-name", kBucket, "--acl-config-file", missing}, kFileMissingHint},
      {{"put-bucket-acl", "--bucket-name", "mox:/", "--canned", "private"}, kBucketEmptyHint},
      {{"put-lifecycle", "--bucket-name", kBucket, "--lifecycle-config-file", missing}, kFileMissingHint},
      {{"put-lifecycle", "--bucket-name", kBucket, "--lifecycle-config-file", broken},
       "\nError: parse error at line 1, column 11: syntax error while parsing value - unexpected '}'; expected '[', "
       "'{', or a literal\n\n"},
      {{"put-lifecycle", "--bucket-name", kBucket},
       "\nError: you must specify lifecycle_config_file and bucket_name\n"
       "提示: 请指定要配置生命周期的bucekt name，和生命周期配置文件的地址, 操作示例:\n"
       "zev moxapi put-lifecycle --lifecycle-config-file lifecycle_bj.json --bucket-name bucket1\n\n"},
      {{"put-lifecycle", "--lifecycle-config-file", acl}, kBucketEmptyHint},
      {{"put-logging", "--bucket-name", kBucket, "--target-prefix", "log"},
       "\n提示: 请指定用于保存日志的bucket (Prefix可选)，操作示例:\n"
       "    指定Prefix: zev moxapi put-logging --target-bucket bucket2 --target-prefix log --bucket-name bucket1 \n"
       "    不指定Prefix: zev moxapi put-logging --target-bucket bucket2 --bucket-name bucket1\n\n"},
      {{"put-bucket-storage-class", "--bucket-name", kBucket, "--storage-class", "GLACIER"},
       "\n提示: MOX 当前只支持 STANDARD（标准）， STANDARD_IA（低频）和 COLD（冷存储） 三种存储类型！\n\n"},
      {{"get-bucket-acl", "--bucket-name", std::string("mox:/") + kBucket + "/key"},
       "\n提示: Bucket Name 不应该包含 Object 信息（Bucket Name 只能包含小写字母、数字和“-”，开头结尾为小写字母和数字，"
       "长度在3-63之间）\n\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Rirazo(c.args);
    // args.back() is printed next to the subcommand so that cases sharing a subcommand can be told
    // apart in a failure.
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, "") << c.args[0];
  }
  // Checked once, after every case has run: the whole set made no request at all, and the count is
  // printed if any got through.
  EXPECT_TRUE(env_.Log().empty()) << env_.Log().size() << " requests";
}

// Leaving out --storage-class fails in the command-line parser: status 1, nothing on standard
// output, a "rirazo: error: " message on standard error, and no request made.
TEST_F(MoxApiE2E, MissingRequiredFlagIsACommandLineError) {
  RunResult r = Rirazo({"put-bucket-storage-class", "--bucket-name", kBucket});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("rirazo: error: ")) << r.err;
  EXPECT_TRUE(env_.Log().empty());
}

}  // namespace
}  // namespace rz
