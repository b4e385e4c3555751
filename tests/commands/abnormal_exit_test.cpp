/*
 * Checks how a command's failed Outcome becomes the text and exit status shown when a run ends,
 * and the error-code tables behind that text. Return drives ReturnCommandResult through a
 * one-command cli::Application and reads what app.ended() holds, so the main table is checked both
 * through the parser and directly through AbnormalExitText. Further tests cover the access-denied
 * rule, how a code and message are taken from an Error, which codes have suggestions, exact
 * suggestion texts, and Console::printIfNotQuiet writing through a captured ConsoleWriter.
 */
#include "commands/abnormal_exit.h"

#include <gtest/gtest.h>

#include <functional>

#include "service/errors.h"
#include "cli/app.h"
#include "console/output.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
namespace {

// A command's result handed back through the parser, as a run's action does:
// the end it asks for, if any.
struct Ended {
  // Text carried by the ended run; stays empty when the run did not end.
  std::string out;
  int status = -1;  // -1: the run goes on
};

// Builds a fresh application whose only command, run, hands done to ReturnCommandResult with an
// empty conf::Folder, then parses {"run"}. The parse is expected to succeed even when the command
// failed, because the end shows up only in app.ended(). Its text and status are copied, so a run
// that goes on returns empty out and status -1.
Ended Return(const Outcome<>& done) {
  cli::Application app("t", "A tool.");
  // Captures done by reference, which holds because Parse runs the action before Return returns.
  app.AddCommand("run", "Run it.").Action([&](cli::ParseContext& ctx) { return ReturnCommandResult(ctx, done, conf::Folder{}); });
  Ended got;
  auto parsed = app.Parse({"run"});
  EXPECT_TRUE(parsed.has_value());
  if (app.ended()) got = {app.ended()->text, app.ended()->status};
  return got;
}

// Wraps a bare Failure as the error side of an Outcome<> so table cases can be written as plain
// failures.
Ended Return(Failure failure) { return Return(std::unexpected(std::move(failure))); }

// Shared hint texts; every comparison is whole-string equality, so these must match the suggestion
// tables byte for byte.
const std::string kNoSuchBucketHint =
    "请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!";
const std::string kClientHint = "客户端执行失败，请您检查你输入的参数是否正确，然后重试！";
const std::string kRateHint = "您的请求频率过高， MOX限制了您的部分请求， 请您降低您的请求频率！";
const std::string kDeniedHint =
    "请求被服务端拒绝啦！请确认如下几点：\n"
    "    1. 您对要操作的bucket是否有权限， 如果Bucket不是公共读或公共写，请您检查您的请求是否设置了AK/SK；\n"
    "    2. 您的账户是否欠费；\n"
    "    3. 参数是否正确；\n"
    "    4. 如果你是通过URL下载，请检查URL是否正确，是否带了认证信息(如果是公共读可以不带认证信息)。\n";
const std::string kSrcMissingHint =
    "源端 bucket 不存在， 请您检查：\n    1. bucket name 是否拼写正确;\n    2. endpoint 是是否正确。";
const std::string kDstMissingHint =
    "目的端 bucket 不存在， 请您检查：\n    1. bucket name 是否拼写正确;\n    2. endpoint 是是否正确。";

// Each expected text is a newline, then an "Error: <message>" line when the failure carries an
// error, then a "提示: <hint>" line when a suggestion exists, then a closing newline. If neither
// line exists, nothing is printed. A service error's own code chooses the hint even when a command
// code is also given. The percent cases show the message is never used as a format string.
TEST(AbnormalExitTest, OutputLayoutAndStatus) {
  struct Case {
    const char* name;
    Failure failure;
    std::string want;
  };
  const Case cases[] = {
      {"service error: its own code picks the suggestion",
       failureOf(moxcliBucketNameIsEmpty,
                                    Error::Service("NoSuchBucket", "The specified bucket does not exist.", "r1", 404)),
       "\nError: The specified bucket does not exist.\n提示: " + kNoSuchBucketHint + "\n\n"},
      {"service error without command code",
       failureOf(Error::Service("NoSuchBucket", "gone", "r1", 404)),
       "\nError: gone\n提示: " + kNoSuchBucketHint + "\n\n"},
      {"client error",
       failureOf(Error::Client("dial tcp 127.0.0.1:1: connection refused")),
       "\nError: dial tcp 127.0.0.1:1: connection refused\n提示: " + kClientHint + "\n\n"},
      {"plain error keeps the command code",
       failureOf(moxcliMoxPathIsInvalid, Error::Message("Invaild MOX path: /x")),
       "\nError: Invaild MOX path: /x\n提示: "
       "请您检查是否输入了无效的Mox路径！MOX路径可以是bucket 也可以是 bucket + object, Mox路径必须以 mox:/开始。\n"
       "例如: mox:/bucket, mox:/bucket/object。\n\n"},
      {"unknown code: message only",
       failureOf("NoSuchThing", Error::Message("it broke")),
       "\nError: it broke\n\n"},
      {"unknown service code",
       failureOf(Error::Service("Teapot", "short and stout", "r2", 418)),
       "\nError: short and stout\n\n"},
      {"code only", failureOf(moxcliRmDirMustUseRecursive),
       "\n提示: 如果您要删除文件夹请加上  -r例如：zevcmd mox rm mox:/bucket -r  或 zevcmd mox rm mox:/bucket/dir/ -r\n\n"},
      {"percent in an error is printed unchanged",
       failureOf(Error::Message("100% done %s %d")),
       "\nError: 100% done %s %d\n\n"},
      {"percent in a message is printed unchanged", failureOf(Error::Message("50%s off")), "\nError: 50%s off\n\n"},
      {"cancelled prompt prints nothing", failureOf(moxcliOperationCancel), ""},
      {"batch with failures prints nothing", failureOf("", Error()), ""},
      {"BucketNotEmpty shows the command table's hint",
       failureOf(Error::Service("BucketNotEmpty", "not empty", "r3", 409)),
       "\nError: not empty\n提示: 你要删除的Bucket 不为空!, 您可以加上参数 -f 强制删除bucket.\n"
       "例如： zevcmd mox rb mox:/bucket -f\n\n"},
      {"source bucket missing", failureOf(moxcliSrcBucketNotExist),
       "\n提示: " + kSrcMissingHint + "\n\n"},
      {"destination bucket missing", failureOf(moxcliDstBucketNotExist),
       "\n提示: " + kDstMissingHint + "\n\n"},
  };
  // Both routes must give the same text, so the run ends with exactly what AbnormalExitText
  // returns for the failure.
  for (const auto& c : cases) {
    Ended got = Return(c.failure);
    EXPECT_EQ(got.out, c.want) << c.name;
    // Status is 1 for every failure, including the ones that print nothing.
    EXPECT_EQ(got.status, 1) << c.name;
    EXPECT_EQ(AbnormalExitText(c.failure), c.want) << c.name;
  }
}

// A flag's action after the command words runs after the command: only when
// the command succeeded, since a failed one ends the run.
TEST(AbnormalExitTest, AFailedCommandEndsTheLineASucceededOneGoesOn) {
  struct Case {
    const char* name;
    Outcome<> done;
    int status;
    bool flagRan;
  };
  // Status -1 stands for app.ended() being empty, meaning the run goes on. A silent failure still
  // ends the run with 1 and still keeps the later flag from running.
  const Case cases[] = {
      {"succeeded", Outcome<>(), -1, true},
      {"failed", std::unexpected(failureOf(Error::Message("no"))), 1, false},
      {"failed silently", std::unexpected(failureOf(moxcliOperationCancel)), 1, false},
  };
  for (const auto& c : cases) {
    cli::Application app("t", "A tool.");
    bool flagRan = false;
    // Records whether the flag's action ran.
    app.AddFlag("after", "Acts after the command.").Action([&](cli::ParseContext&) -> rz::Error {
      flagRan = true;
      return {};
    }).Bool(nullptr);
    app.AddCommand("run", "Run it.").Action([&](cli::ParseContext& ctx) { return ReturnCommandResult(ctx, c.done, conf::Folder{}); });
    auto parsed = app.Parse({"run", "--after"});
    // Parse still returns the command word for failed commands; the end is reported separately
    // through ended().
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(*parsed, "run") << c.name;
    EXPECT_EQ(app.ended() ? app.ended()->status : -1, c.status) << c.name;
    EXPECT_EQ(flagRan, c.flagRan) << c.name;
  }
}

// The AccessDenied suggestion depends on the error's message: the rate-limit message gets
// kRateHint, any other denial gets kDeniedHint, and with no error value there is no suggestion.
TEST(AbnormalExitTest, AccessDeniedRule) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  const Case cases[] = {
      {"rate limited", Error::Service("AccessDenied", "Your request rate is too high", "r", 403), kRateHint},
      {"any other denial", Error::Service("AccessDenied", "Access Denied", "r", 403), kDeniedHint},
      {"no error value", Error(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(getCliSuggetions(AccessDenied, c.err), c.want) << c.name;

  Ended got = Return(failureOf(Error::Service("AccessDenied", "Access Denied", "r", 403)));
  EXPECT_EQ(got.out, "\nError: Access Denied\n提示: " + kDeniedHint + "\n\n");
  // AccessDenied given as a bare command code has neither a message nor a suggestion, so the whole
  // output is empty.
  Ended bare = Return(failureOf(AccessDenied));
  EXPECT_EQ(bare.out, "") << "AccessDenied without an error has no suggestion";
}

// getCodeAndMsgFromError keeps a service error's own code and maps a client error to
// CleintZevError. For no error or a file-system error it falls back to the code passed in. The
// message, like getErrorMsg, is the error's text, and is empty when there is no error.
TEST(ErrorCodesTest, CodeAndMessageOfAnError) {
  struct Case {
    const char* name;
    Error err;
    std::string code, message, errorMsg;
  };
  const Case cases[] = {
      {"none", Error(), "moxcliInternalError", "", ""},
      {"service", Error::Service("NoSuchKey", "no key", "r", 404), "NoSuchKey", "no key", "no key"},
      {"client", Error::Client("bad url"), "CleintZevError", "bad url", "bad url"},
      {"file system", Error::FileSystem("open x: denied"), "moxcliInternalError", "open x: denied",
       "open x: denied"},
  };
  for (const auto& c : cases) {
    auto [code, message] = getCodeAndMsgFromError(moxcliInternalError, c.err);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(getErrorMsg(c.err), c.errorMsg) << c.name;
  }
}

TEST(ErrorCodesTest, SuggestionTablesCoverTheCodesTheCommandsRaise) {
  // Codes that must end silently have no entry; every other named code has one.
  for (std::string_view silent : {moxcliSuccess, moxcliOperationCancel, moxcliGetUplaodThreadNumFailed,
                                  moxcliGetUploadProcessingNumFailed}) {
    // Silent codes give an empty suggestion, which is what lets their failures print nothing.
    EXPECT_EQ(getCliSuggetions(silent, Error()), "") << silent;
  }
  for (std::string_view code :
       {moxcliUnsupportMethod, moxcliBucketNameIsEmpty, moxcliObjectKeyIsEmpty, moxcliMoxPathIsInvalid,
        moxcliBucketNameContainObjectName, moxcliInternalError, moxcliUnsupportStorageClass, moxcliSrcBucketIsEmpty,
        moxcliDstBucketIsEmpty, moxcliSrcBucketNotExist, moxcliDstBucketNotExist, moxcliSrcObjectIsEmpty,
        moxcliBathcCopyDstObjectEnd, moxcliBathcCopySrcObjectEnd, moxcliBatchDownlaodSrcObjectEnd,
        moxcliCopyCoverSelf, moxcliCantDownloadFilesToFile, moxcliDirIsNotWritable, moxcliUploadSrcCanntBeDir,
        moxcliDstObjectKeyIsEmpty, moxcliUploadStreamToDir, moxcliRmDirMustUseRecursive, moxcliExpireLessNegativeOne,
        moxcliSyncExcludeIncludeTimeTog, moxcliSyncEcludeIncludeTog, moxcliSyncUploadSrcMustDir,
        moxcliSyncDownDstMustDir, moxcliSyncLocalToLocal, moxcliSyncProcessNumLessZero, moxcliInvalidSyncType,
        moxcliPutLifecycleNoConfigAndBucket, moxcliPutLogNoTargetBucket, moxcliStorageClasssIsEmpty,
        moxcliPutAclCannedFileSameTime, moxcliPutAclCannedDontSupport, moxcliPutAclCannedFileBothEmpty,
        ClientPathNotExist, ClientLocalFileNotExist, ClientOpenLocalFileFailed, ClientFollowSymlinkFailed,
        ClientInitMoxClientFailed, CleintZevError, InvalidBucketName, InvalidArgument, NoSuchBucket, NoSuchKey,
        BucketNotEmpty}) {
    // Each listed code needs a suggestion of its own, since no error value is passed to pick one.
    EXPECT_NE(getCliSuggetions(code, Error()), "") << code;
  }
}

// Exact texts are checked, including a trailing blank, embedded quotes and indented lines.
// Suggetions(BucketNotEmpty) yields only the first line, while the output table above shows
// getCliSuggetions returning the longer text with the -f example.
TEST(ErrorCodesTest, TextsWithTrailingSpaceOrQuotesAreKeptExactly) {
  EXPECT_EQ(getCliSuggetions(moxcliUploadSrcCanntBeDir, Error()),
            "如果您要上传文件夹，请加上 -r。\n例如：zevcmd mox cp ./dir/ mox:/bucket/dir/ -r ");
  EXPECT_EQ(getCliSuggetions(moxcliBathcCopyDstObjectEnd, Error()), "源端 object key 必须以 \"/\" 结束!");
  EXPECT_EQ(getCliSuggetions(moxcliPutLogNoTargetBucket, Error()),
            "请指定用于保存日志的bucket (Prefix可选)，操作示例:\n"
            "    指定Prefix: zev moxapi put-logging --target-bucket bucket2 --target-prefix log --bucket-name bucket1 \n"
            "    不指定Prefix: zev moxapi put-logging --target-bucket bucket2 --bucket-name bucket1");
  EXPECT_EQ(Suggetions("AccessDeniedBySourceUrl", Error()),
            "您配置了镜像回源，但是当我们获取您指定的url的时候，源站拒绝了我们的请求， 请确认您对源站是否有权限.\n"
            "说明:\n    1. 目前不支持对图片服务相关GetObject请求进行镜像回源。\n"
            "    2. MOX在进行镜像回源时，不会携带原请求中的QueryString。\n");
  EXPECT_EQ(Suggetions(BucketNotEmpty, Error()), "你要删除的Bucket 不为空!");
}

// printIfNotQuiet formats printf-style. An argument containing %d is printed as is, and a quiet
// console prints nothing.
TEST(OutputTest, PrintIfNotQuietHonoursTheFlag) {
  std::string out;
  // SetConsoleWriter returns the writer it replaces; that writer is put back before the
  // expectation so later output goes to it again.
  ConsoleWriter old = SetConsoleWriter([&](std::string_view text) { out.append(text); });
  const console::Console shown;
  const console::Console quiet{.quiet = true};
  shown.printIfNotQuiet("Remove bucket: %s\n", "b%d");
  quiet.printIfNotQuiet("Remove bucket: %s\n", "hidden");
  shown.printIfNotQuiet("[%d] objects removed on remote.\n", 0);
  SetConsoleWriter(std::move(old));
  EXPECT_EQ(out, "Remove bucket: b%d\n[0] objects removed on remote.\n");
}

}  // namespace
}  // namespace rz::commands
