/*
 * Tests the moxapi bucket operations (ACL, lifecycle, logging, storage class) against a recording
 * client, together with the JSON indenter and quoter they print with. The FakeClient subclass
 * turns each overridden call into one text line and answers it with a scripted Error or record.
 * RunOp swaps the console writer to capture what an operation prints, appends the run's
 * end-of-failure text when the operation fails, and folds the base fake's unscripted calls into
 * the same lines. The fixture writes JSON files to a temporary folder in SetUp so the put commands
 * read real files. Table-driven cases then check refusals, successful puts, printed records and
 * service failures by exact output, status and call lines.
 */
#include "commands/moxapi/ops.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/fake_client.h"
#include "commands/abnormal_exit.h"
#include "commands/moxapi/json_indent.h"
#include "console/output.h"
#include "support/process.h"

namespace rz::commands {

using namespace rz::console;
namespace {

namespace mox = sdk::mox;

// Records every bucket-configuration call as one line and answers it with the
// scripted results; the base fake counts any other call, which RunOp reports
// as an "unexpected <name>" line.
class FakeClient : public test::FakeClient {
 public:
  // Because this member has the same name as the base's member, client.calls in the tests means
  // these lines. The base's tally of name and count stays reachable as test::FakeClient::calls,
  // and ReportUnexpected drains it.
  std::vector<std::string> calls;  // hides the base's count of unscripted calls
  // The record and answer helpers test an Error in a condition. A default Error lets every call
  // succeed, as the success tables rely on, and a set one makes each call fail after it has been
  // recorded.
  Error fail;  // returned by every call when set
  // These are the scripted records that the getters return when fail is not set.
  // GetCommandsPrintTheRecord fills them before its cases run.
  mox::GetBucketAclResult acl;
  mox::GetBucketLifecycleResult lifecycle;
  mox::GetBucketLoggingResult logging;
  std::string storageClass;

  Error PutBucketAclFromCanned(const std::string& b, const std::string& canned) override {
    return record("PutBucketAclFromCanned " + b + " " + canned);
  }
  Error PutBucketAclFromString(const std::string& b, const std::string& json) override {
    return record("PutBucketAclFromString " + b + " " + json);
  }
  Result<mox::GetBucketAclResult> GetBucketAcl(const std::string& b) override {
    return answer("GetBucketAcl " + b, acl);
  }
  Error PutBucketLifecycleFromString(const std::string& b, const std::string& json) override {
    return record("PutBucketLifecycleFromString " + b + " " + json);
  }
  Result<mox::GetBucketLifecycleResult> GetBucketLifecycle(const std::string& b) override {
    return answer("GetBucketLifecycle " + b, lifecycle);
  }
  Error DeleteBucketLifecycle(const std::string& b) override { return record("DeleteBucketLifecycle " + b); }
  // The logging struct is recorded only by its target bucket and prefix. An empty prefix therefore
  // leaves a trailing space, as in "PutBucketLoggingFromStruct b1 b2 ".
  Error PutBucketLoggingFromStruct(const std::string& b, const mox::PutBucketLoggingArgs& args) override {
    return record("PutBucketLoggingFromStruct " + b + " " + args.TargetBucket + " " + args.TargetPrefix);
  }
  Result<mox::GetBucketLoggingResult> GetBucketLogging(const std::string& b) override {
    return answer("GetBucketLogging " + b, logging);
  }
  Error DeleteBucketLogging(const std::string& b) override { return record("DeleteBucketLogging " + b); }
  Error PutBucketStorageclass(const std::string& b, const std::string& cls) override {
    return record("PutBucketStorageclass " + b + " " + cls);
  }
  Result<std::string> GetBucketStorageclass(const std::string& b) override {
    return answer("GetBucketStorageclass " + b, storageClass);
  }

  // Moves the base's count of unscripted calls into the call lines.
  void ReportUnexpected() {
    // Each unscripted name is repeated once per count. A base entry of X with count 2 becomes two
    // "unexpected X" lines, so a check that calls is empty, or a comparison with an exact vector,
    // catches any call the fake did not script.
    for (const auto& [name, count] : test::FakeClient::calls) {
      for (int i = 0; i < count; ++i) calls.push_back("unexpected " + name);
    }
    // Clearing the tally means a client reused across several RunOp calls, as in
    // GetCommandsPrintTheRecord, does not report the same unscripted call twice.
    test::FakeClient::calls.clear();
  }

 private:
  // The line is stored before fail is returned, so a failing call still counts. The
  // service-failure test relies on this when it expects exactly one line.
  Error record(std::string call) {
    calls.push_back(std::move(call));
    return fail;
  }
  template <class T>
  Result<T> answer(std::string call, const T& value) {
    // A set error becomes the unexpected side of the Result. Otherwise the caller gets a copy of
    // the scripted record.
    if (Error err = record(std::move(call))) return std::unexpected(err);
    return value;
  }
};

// Holds everything a user would see from one operation, plus its status.
struct Ran {
  std::string out;
  int status = 0;  // 0: the operation succeeded
};

using Op = std::function<service::Outcome<>(moxClientInterface&)>;

// Runs op against client with console output captured; a failure it returns
// is shown the way the run shows a command's failure at its end.
Ran RunOp(FakeClient& client, const Op& op) {
  // SetConsoleWriter hands back the previous writer. It is put back before the return, because the
  // installed lambda refers to got, a local that ends when RunOp returns.
  Ran got;
  ConsoleWriter old_writer = SetConsoleWriter([&](std::string_view text) { got.out.append(text); });
  // A failed Outcome is rendered by AbnormalExitText exactly as the run prints a command's failure
  // at its end. The status is set to 1, matching the expectations of the refusal and failure
  // tables.
  if (auto done = op(client); !done) {
    got.out.append(AbnormalExitText(done.error()));
    got.status = 1;
  }
  // This runs after the operation so that every call it made, scripted or not, is in client.calls
  // when the test looks.
  client.ReportUnexpected();
  SetConsoleWriter(std::move(old_writer));
  return got;
}

// These are the expected hint texts shared by the tables. Some start with a line break and some do
// not. kInvalidPathHint, for example, follows an "Error:" line directly, and get and delete cases
// put "\n" in front of it themselves.
const std::string kBucketEmptyHint = "\n提示: 您输入的 Bucket Name 不能为空！\n\n";
const std::string kContainsObjectHint =
    "\n提示: Bucket Name 不应该包含 Object 信息（Bucket Name 只能包含小写字母、数字和“-”，开头结尾为小写字母和数字，"
    "长度在3-63之间）\n\n";
const std::string kInvalidPathHint =
    "提示: 请您检查是否输入了无效的Mox路径！MOX路径可以是bucket 也可以是 bucket + object, Mox路径必须以 mox:/开始。\n"
    "例如: mox:/bucket, mox:/bucket/object。\n\n";
const std::string kFileMissingHint =
    "\n提示: 您指定的本地文件不存在，请检查您指定的路径是否存在, 如果存在,请检查是否有权限读取！\n\n";
const std::string kNoSuchBucketHint =
    "提示: 请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!\n\n";

// Where a folder named for a file is refused: POSIX opens it and fails the
// read, Windows fails the open.
#ifdef _WIN32
const std::string kFolderRefusedAt = "open ";
#else
// The prefix is joined with folder_ and ": Is a directory" in the case that names a folder as the
// ACL file.
const std::string kFolderRefusedAt = "read ";
#endif
// This is written to acl_ in SetUp. It is expected to be sent byte for byte, while kAclIndented
// below is what gets printed, with no final line break.
const std::string kAclCompact = R"({"accessControlList":[{"grantee":[{"id":"*"}],"permission":["READ"]}]})";
const std::string kAclIndented =
    "{\n"
    "  \"accessControlList\": [\n"
    "    {\n"
    "      \"grantee\": [\n"
    "        {\n"
    "          \"id\": \"*\"\n"
    "        }\n"
    "      ],\n"
    "      \"permission\": [\n"
    "        \"READ\"\n"
    "      ]\n"
    "    }\n"
    "  ]\n"
    "}";
// The inner and trailing line breaks show that the lifecycle file is sent exactly as read. Only
// the printed copy, kLifecycleIndented, is re-laid out.
const std::string kLifecycleText =
    "{ \"rule\": [ {\"id\": \"r1\", \"status\": \"enabled\", \"resource\": [],\n"
    "  \"action\": {\"name\": \"DeleteObject\"}} ] }\n";
const std::string kLifecycleIndented =
    "{\n"
    "  \"rule\": [\n"
    "    {\n"
    "      \"id\": \"r1\",\n"
    "      \"status\": \"enabled\",\n"
    "      \"resource\": [],\n"
    "      \"action\": {\n"
    "        \"name\": \"DeleteObject\"\n"
    "      }\n"
    "    }\n"
    "  ]\n"
    "}";
// Printed by put-lifecycle when template is set, with no call sent, whatever file and bucket are
// also given.
const std::string kTemplate =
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
    "}";

// Documents on disk for the put commands.
class MoxApiOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rz::test::WriteFile(acl_, kAclCompact);
    rz::test::WriteFile(lifecycle_, kLifecycleText);
    rz::test::WriteFile(broken_, "{\"rule\": [\n  {\"id\": }\n]}");
    rz::test::WriteFile(acl_wrong_shape_, R"({"accessControlList": 5})");
    rz::test::WriteFile(lifecycle_wrong_shape_, R"({"rule": {"id": "r1"}})");
    std::filesystem::create_directory(folder_);
  }

  // dir_ must be declared before the paths. Members are initialized in declaration order, and each
  // path's initializer calls dir_.Sub.
  rz::test::TempDir dir_;
  const std::string acl_ = dir_.Sub("acl.json");
  const std::string lifecycle_ = dir_.Sub("lifecycle.json");
  const std::string broken_ = dir_.Sub("broken.json");
  const std::string acl_wrong_shape_ = dir_.Sub("acl-shape.json");
  const std::string lifecycle_wrong_shape_ = dir_.Sub("lifecycle-shape.json");
  const std::string folder_ = dir_.Sub("folder");
  const std::string missing_ = dir_.Sub("missing.json");
};

// Every refusal ends with status 1 before anything is sent.
TEST_F(MoxApiOpsTest, RefusalsSendNothing) {
  // Both the ACL and the lifecycle malformed-file cases expect this one text, built from broken_'s
  // column-10 error.
  const std::string brokenError =
      "\nError: parse error at line 2, column 10: syntax error while parsing value - unexpected '}'; expected '[', "
      "'{', or a literal\n\n";
  struct Case {
    const char* name;
    Op op;
    std::string want;
  };
  // The order of the checks is pinned case by case. For the ACL, the path check comes first, then
  // the bucket, then the conflict between canned and file, even when the file is missing and the
  // canned name is invalid. Canned names are compared with their case ("Private" is refused),
  // while storage classes are not. For logging, the configured bucket is checked before the
  // target. A bucket of " / " counts as empty.
  const Case cases[] = {
      // put-bucket-acl, checks in their order
      {"acl: path starting with /", [&](auto& c) { return PutBucketAcl(c, acl_, "/b1", "private"); },
       "\nError: Invaild MOX path: /b1, MOX path must start with mox:/ or mox://\n" + kInvalidPathHint},
      {"acl: no bucket", [&](auto& c) { return PutBucketAcl(c, acl_, "mox://", ""); }, kBucketEmptyHint},
      {"acl: bucket with key", [&](auto& c) { return PutBucketAcl(c, acl_, "mox:/b1/k", ""); }, kContainsObjectHint},
      {"acl: canned and file", [&](auto& c) { return PutBucketAcl(c, acl_, "mox:/b1", "private"); },
       "\nError: Can't put acl from canned and file at the same time\n"
       "提示: 不能同时通过canned ACL和ACL文件来设置bucket的ACL\n\n"},
      {"acl: canned and missing file", [&](auto& c) { return PutBucketAcl(c, missing_, "b1", "bogus"); },
       "\nError: Can't put acl from canned and file at the same time\n"
       "提示: 不能同时通过canned ACL和ACL文件来设置bucket的ACL\n\n"},
      {"acl: canned in another case", [&](auto& c) { return PutBucketAcl(c, "", "b1", "Private"); },
       "\nError: usupported canned ACL\n提示: Canned ACL 仅支持 private、public-read、public-read-write三种\n\n"},
      {"acl: neither", [&](auto& c) { return PutBucketAcl(c, "", "b1", ""); },
       "\n提示: 请指定Bucket 的 ACL配置信息，您可以通过 --canned 指定 canned ACL，或者通过 --acl-config-file "
       "从文件中上传ACL\n\n"},
      {"acl: missing file", [&](auto& c) { return PutBucketAcl(c, missing_, "b1", ""); }, kFileMissingHint},
      {"acl: folder for a file", [&](auto& c) { return PutBucketAcl(c, folder_, "b1", ""); },
       "\nError: " + kFolderRefusedAt + folder_ + ": Is a directory\n\n"},
      {"acl: malformed JSON", [&](auto& c) { return PutBucketAcl(c, broken_, "b1", ""); }, brokenError},
      {"acl: JSON of another shape", [&](auto& c) { return PutBucketAcl(c, acl_wrong_shape_, "b1", ""); },
       "\nError: json: cannot unmarshal number into array\n\n"},
      // put-lifecycle
      {"lifecycle: no bucket", [&](auto& c) { return PutLifecycle(c, lifecycle_, "", false); }, kBucketEmptyHint},
      {"lifecycle: path starting with /", [&](auto& c) { return PutLifecycle(c, lifecycle_, "/b1", false); },
       "\nError: Invaild MOX path: /b1, MOX path must start with mox:/ or mox://\n" + kInvalidPathHint},
      {"lifecycle: no file", [&](auto& c) { return PutLifecycle(c, "", "b1", false); },
       "\nError: you must specify lifecycle_config_file and bucket_name\n"
       "提示: 请指定要配置生命周期的bucekt name，和生命周期配置文件的地址, 操作示例:\n"
       "zev moxapi put-lifecycle --lifecycle-config-file lifecycle_bj.json --bucket-name bucket1\n\n"},
      {"lifecycle: missing file", [&](auto& c) { return PutLifecycle(c, missing_, "b1", false); }, kFileMissingHint},
      {"lifecycle: malformed JSON", [&](auto& c) { return PutLifecycle(c, broken_, "b1", false); }, brokenError},
      {"lifecycle: rule is not a list", [&](auto& c) { return PutLifecycle(c, lifecycle_wrong_shape_, "b1", false); },
       "\nError: json: cannot unmarshal object into array\n\n"},
      // put-logging: the configured bucket first, then the target
      {"logging: no bucket", [&](auto& c) { return PutLogging(c, "", "", "mox:/"); }, kBucketEmptyHint},
      {"logging: no target bucket", [&](auto& c) { return PutLogging(c, "", "log", "b1"); },
       "\n提示: 请指定用于保存日志的bucket (Prefix可选)，操作示例:\n"
       "    指定Prefix: zev moxapi put-logging --target-bucket bucket2 --target-prefix log --bucket-name bucket1 \n"
       "    不指定Prefix: zev moxapi put-logging --target-bucket bucket2 --bucket-name bucket1\n\n"},
      {"logging: target with key", [&](auto& c) { return PutLogging(c, "mox:/b2/logs", "", "b1"); }, kContainsObjectHint},
      {"logging: target starting with /", [&](auto& c) { return PutLogging(c, "/b2", "", "b1"); }, "\n" + kInvalidPathHint},
      {"logging: bucket with key", [&](auto& c) { return PutLogging(c, "b2", "", "b1/x"); }, kContainsObjectHint},
      // put-bucket-storage-class
      {"storage class: empty", [&](auto& c) { return PutBucketStorageClass(c, "b1", ""); },
       "\n提示: Storage class（存储类型）为空， 请指定storage class. MOX 当前支持 STANDARD（标准），STANDARD_IA（低频）"
       "和 COLD（冷存储） 三种存储类型！\n\n"},
      {"storage class: unknown", [&](auto& c) { return PutBucketStorageClass(c, "b1", "GLACIER"); },
       "\n提示: MOX 当前只支持 STANDARD（标准）， STANDARD_IA（低频）和 COLD（冷存储） 三种存储类型！\n\n"},
      {"storage class: no bucket", [&](auto& c) { return PutBucketStorageClass(c, "", "COLD"); }, kBucketEmptyHint},
      // the bucket check of the get and delete commands shows the suggestion only
      {"get acl: path starting with /", [&](auto& c) { return GetBucketAcl(c, "/b1"); }, "\n" + kInvalidPathHint},
      {"get acl: bucket with key", [&](auto& c) { return GetBucketAcl(c, "mox:/b1/k/"); }, kContainsObjectHint},
      {"get lifecycle: no bucket", [&](auto& c) { return GetLifecycle(c, "mox:/"); }, kBucketEmptyHint},
      {"delete lifecycle: no bucket", [&](auto& c) { return DeleteLifecycle(c, ""); }, kBucketEmptyHint},
      {"get logging: no bucket", [&](auto& c) { return GetLogging(c, " / "); }, kBucketEmptyHint},
      {"delete logging: bucket with key", [&](auto& c) { return DeleteLogging(c, "b1/k"); }, kContainsObjectHint},
      {"get storage class: no bucket", [&](auto& c) { return GetBucketStorageClass(c, "mox://"); }, kBucketEmptyHint},
  };
  // Each case gets a fresh client, so no call from an earlier case can make a later calls-empty
  // check pass or fail.
  for (const auto& c : cases) {
    FakeClient client;
    Ran got = RunOp(client, c.op);
    EXPECT_EQ(got.out, c.want) << c.name;
    EXPECT_EQ(got.status, 1) << c.name;
    // gtest evaluates the streamed message only when the check fails. At that point calls is not
    // empty, so front() has an element.
    EXPECT_TRUE(client.calls.empty()) << c.name << ": sent " << client.calls.front();
  }
}

TEST_F(MoxApiOpsTest, PutCommandsShowAndSend) {
  struct Case {
    const char* name;
    Op op;
    std::string want;
    std::vector<std::string> calls;
  };
  // An ACL file is printed re-indented and sent compact as read. The template prints and sends
  // nothing else, even with a broken file and a bad path. The logging prefix is printed as a JSON
  // string with <, & and > escaped, but sent raw. A storage class in any case is sent in upper
  // case, so "Standard_ia" becomes STANDARD_IA.
  const Case cases[] = {
      {"canned ACL prints nothing", [](auto& c) { return PutBucketAcl(c, "", "mox:/b1", "public-read"); }, "",
       {"PutBucketAclFromCanned b1 public-read"}},
      {"ACL file shown re-indented, sent as read", [&](auto& c) { return PutBucketAcl(c, acl_, "mox://b1/", ""); },
       kAclIndented, {"PutBucketAclFromString b1 " + kAclCompact}},
      {"lifecycle file shown re-indented, sent as read", [&](auto& c) { return PutLifecycle(c, lifecycle_, "b1", false); },
       kLifecycleIndented, {"PutBucketLifecycleFromString b1 " + kLifecycleText}},
      {"template without bucket", [](auto& c) { return PutLifecycle(c, "", "", true); }, kTemplate, {}},
      {"template looks at nothing else", [&](auto& c) { return PutLifecycle(c, broken_, "/bad/path", true); }, kTemplate,
       {}},
      {"logging with prefix",
       [](auto& c) { return PutLogging(c, "mox:/b2", "log/", "b1"); },
       "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"log/\",\n  \"targetBucket\": \"b2\"\n}\n",
       {"PutBucketLoggingFromStruct b1 b2 log/"}},
      {"logging without prefix",
       [](auto& c) { return PutLogging(c, "b2", "", "mox://b1"); },
       "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"\",\n  \"targetBucket\": \"b2\"\n}\n",
       {"PutBucketLoggingFromStruct b1 b2 "}},
      {"logging prefix is quoted as JSON",
       [](auto& c) { return PutLogging(c, "b2", "a\"<&>\\", "b1"); },
       "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"a\\\"\\u003c\\u0026\\u003e\\\\\",\n"
       "  \"targetBucket\": \"b2\"\n}\n",
       {"PutBucketLoggingFromStruct b1 b2 a\"<&>\\"}},
      {"lower-case class is sent in upper case", [](auto& c) { return PutBucketStorageClass(c, "b1", "cold"); }, "",
       {"PutBucketStorageclass b1 COLD"}},
      {"mixed-case class", [](auto& c) { return PutBucketStorageClass(c, "mox:/b1", "Standard_ia"); }, "",
       {"PutBucketStorageclass b1 STANDARD_IA"}},
      {"delete lifecycle prints nothing", [](auto& c) { return DeleteLifecycle(c, "mox:/b1"); }, "",
       {"DeleteBucketLifecycle b1"}},
      {"delete logging prints nothing", [](auto& c) { return DeleteLogging(c, "b1"); }, "", {"DeleteBucketLogging b1"}},
  };
  // A fresh client per case means the exact vector comparison sees only this case's calls.
  for (const auto& c : cases) {
    FakeClient client;
    Ran got = RunOp(client, c.op);
    EXPECT_EQ(got.out, c.want) << c.name;
    EXPECT_EQ(got.status, 0) << c.name;
    EXPECT_EQ(client.calls, c.calls) << c.name;
  }
}

TEST_F(MoxApiOpsTest, GetCommandsPrintTheRecord) {
  FakeClient client;
  mox::GrantType grant;
  grant.Grantee = std::vector<mox::GranteeType>{{"u<1>"}};
  grant.Permission = std::vector<std::string>{"READ", "WRITE"};
  client.acl.AccessControlList = std::vector<mox::GrantType>{grant};
  client.acl.Owner.Id = "owner";
  // Given positionally, the nullopt prints as "resource": null, the empty braces as a condition
  // whose time carries an empty dateGreaterThan, and the action's empty second string is left out
  // of the printed action.
  client.lifecycle.Rule = std::vector<mox::LifecycleRuleType>{{"r1", "enabled", std::nullopt, {}, {"DeleteObject", ""}}};
  // Only the status is set. The expected output shows the target prefix written as "" and the
  // target bucket absent.
  client.logging.Status = "disabled";
  client.storageClass = "STANDARD_IA";

  struct Case {
    const char* name;
    Op op;
    std::string want;
    std::string call;
  };
  // The storage-class record is printed with four spaces of indent, while the others use two. Each
  // expected text ends with one line break.
  const Case cases[] = {
      {"acl: record keys, conditions always written, HTML-safe texts",
       [](auto& c) { return GetBucketAcl(c, "mox:/b1"); },
       "{\n"
       "  \"accessControlList\": [\n"
       "    {\n"
       "      \"grantee\": [\n"
       "        {\n"
       "          \"id\": \"u\\u003c1\\u003e\"\n"
       "        }\n"
       "      ],\n"
       "      \"permission\": [\n"
       "        \"READ\",\n"
       "        \"WRITE\"\n"
       "      ],\n"
       "      \"condition\": {\n"
       "        \"ipAddress\": null,\n"
       "        \"referer\": {\n"
       "          \"stringLike\": null,\n"
       "          \"stringEquals\": null\n"
       "        }\n"
       "      }\n"
       "    }\n"
       "  ],\n"
       "  \"owner\": {\n"
       "    \"id\": \"owner\"\n"
       "  }\n"
       "}\n",
       "GetBucketAcl b1"},
      {"lifecycle: empty storage class left out",
       [](auto& c) { return GetLifecycle(c, "b1"); },
       "{\n"
       "  \"rule\": [\n"
       "    {\n"
       "      \"id\": \"r1\",\n"
       "      \"status\": \"enabled\",\n"
       "      \"resource\": null,\n"
       "      \"condition\": {\n"
       "        \"time\": {\n"
       "          \"dateGreaterThan\": \"\"\n"
       "        }\n"
       "      },\n"
       "      \"action\": {\n"
       "        \"name\": \"DeleteObject\"\n"
       "      }\n"
       "    }\n"
       "  ]\n"
       "}\n",
       "GetBucketLifecycle b1"},
      {"logging: disabled has no target bucket but a target prefix",
       [](auto& c) { return GetLogging(c, "mox://b1"); },
       "{\n  \"status\": \"disabled\",\n  \"targetPrefix\": \"\"\n}\n", "GetBucketLogging b1"},
      {"storage class: three lines, four spaces",
       [](auto& c) { return GetBucketStorageClass(c, "b1"); },
       "{\n    \"storageClass\": \"STANDARD_IA\"\n}\n", "GetBucketStorageclass b1"},
  };
  // The single client is shared by every case, so its lines are cleared first. The comparison then
  // expects exactly the one call that the case names.
  for (const auto& c : cases) {
    client.calls.clear();
    Ran got = RunOp(client, c.op);
    EXPECT_EQ(got.out, c.want) << c.name;
    EXPECT_EQ(got.status, 0) << c.name;
    EXPECT_EQ(client.calls, std::vector<std::string>{c.call}) << c.name;
  }
}

// A refused call ends with the service's message and the suggestion for its
// code; what a put showed before sending stays on the screen.
TEST_F(MoxApiOpsTest, ServiceFailuresEndWithMessageAndSuggestion) {
  // The service's message forms the Error line, and the NoSuchBucket code picks kNoSuchBucketHint.
  // Every case in the table shares this ending.
  const std::string failure = "\nError: The specified bucket does not exist.\n" + kNoSuchBucketHint;
  struct Case {
    const char* name;
    Op op;
    std::string shownFirst;
  };
  // shownFirst is what a put prints before it sends: the re-indented file or the logging JSON. The
  // expected output is that text followed by the failure.
  const Case cases[] = {
      {"put canned acl", [](auto& c) { return PutBucketAcl(c, "", "b1", "private"); }, ""},
      {"put acl file", [&](auto& c) { return PutBucketAcl(c, acl_, "b1", ""); }, kAclIndented},
      {"get acl", [](auto& c) { return GetBucketAcl(c, "b1"); }, ""},
      {"put lifecycle", [&](auto& c) { return PutLifecycle(c, lifecycle_, "b1", false); }, kLifecycleIndented},
      {"get lifecycle", [](auto& c) { return GetLifecycle(c, "b1"); }, ""},
      {"delete lifecycle", [](auto& c) { return DeleteLifecycle(c, "b1"); }, ""},
      {"put logging", [](auto& c) { return PutLogging(c, "b2", "", "b1"); },
       "{\n  \"status\": \"enabled\",\n  \"targetPrefix\": \"\",\n  \"targetBucket\": \"b2\"\n}\n"},
      {"get logging", [](auto& c) { return GetLogging(c, "b1"); }, ""},
      {"delete logging", [](auto& c) { return DeleteLogging(c, "b1"); }, ""},
      {"put storage class", [](auto& c) { return PutBucketStorageClass(c, "b1", "COLD"); }, ""},
      {"get storage class", [](auto& c) { return GetBucketStorageClass(c, "b1"); }, ""},
  };
  for (const auto& c : cases) {
    FakeClient client;
    // The fake returns this for each overridden call, including the first one an operation makes.
    client.fail = Error::Service("NoSuchBucket", "The specified bucket does not exist.", "req-1", 404);
    Ran got = RunOp(client, c.op);
    EXPECT_EQ(got.out, c.shownFirst + failure) << c.name;
    EXPECT_EQ(got.status, 1) << c.name;
    // A single recorded call shows that each operation stops at its first refused call.
    EXPECT_EQ(client.calls.size(), 1u) << c.name;
  }

  FakeClient client;
  // A client-side error ends with a generic suggestion instead of the one chosen by a service
  // code.
  client.fail = Error::Client("connection refused");
  Ran got = RunOp(client, [](auto& c) { return PutBucketAcl(c, "", "b1", "private"); });
  EXPECT_EQ(got.out, "\nError: connection refused\n提示: 客户端执行失败，请您检查你输入的参数是否正确，然后重试！\n\n");
  EXPECT_EQ(got.status, 1);
}

// Only the whitespace outside strings changes. Number spellings such as 1.50e3 and -0 stay as they
// are, escapes inside strings are not decoded, members keep their order, empty containers stay as
// [] and {}, and a trailing CRLF is dropped.
TEST(JsonIndentTest, ReindentsWithoutTouchingTokens) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"scalars", " 1.50e3 ", "1.50e3"},
      {"empty containers stay compact", "{ \"a\" : [ ] , \"b\" :{\n} }", "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"strings kept byte for byte",
       R"({"k\"{":"v,[:]\u00e9\\","x":[true,null,-0]})",
       "{\n  \"k\\\"{\": \"v,[:]\\u00e9\\\\\",\n  \"x\": [\n    true,\n    null,\n    -0\n  ]\n}"},
      {"member order kept", R"({"z":1,"a":2})", "{\n  \"z\": 1,\n  \"a\": 2\n}"},
      {"nested arrays", "[[1],[]]", "[\n  [\n    1\n  ],\n  []\n]"},
      {"trailing line break dropped", "{\"a\":\"b\"}\r\n", "{\n  \"a\": \"b\"\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(IndentJson(c.in), c.want) << c.name;
}

TEST(JsonIndentTest, QuotesLikeTheRecordWriter) {
  EXPECT_EQ(QuoteJson(""), "\"\"");
  EXPECT_EQ(QuoteJson("a<b>&c"), "\"a\\u003cb\\u003e\\u0026c\"");
  EXPECT_EQ(QuoteJson("q\"\\\n\t"), "\"q\\\"\\\\\\n\\t\"");
  EXPECT_EQ(QuoteJson("日志/"), "\"日志/\"");
}

}  // namespace
}  // namespace rz::commands
