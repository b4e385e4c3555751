#include "commands/moxapi/ops.h"

#include <fmt/printf.h>

#include <nlohmann/json.hpp>

#include <string_view>
#include <utility>
#include <vector>

#include "conf/ini.h"
#include "commands/abnormal_exit.h"
#include "service/errors.h"
#include "commands/moxapi/json_indent.h"
#include "commands/moxapi/mox_api.h"
#include "service/mox_path.h"
#include "console/output.h"
#include "sdk/mox/json.h"
#include "util/fs.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

namespace mox = sdk::mox;

constexpr int kAclFromFile = 1;
constexpr int kAclCanned = 2;

struct putBucketAclArgs {
  std::string bucketName;
  std::string acl;  // the file's bytes as read
  int opType = 0;
  std::string canned;
};

struct putLifecycleArgs {
  std::string bucketName;
  std::string lifecycle;  // the file's bytes as read
};

CodeAndError success() { return {std::string(moxcliSuccess), Error()}; }
CodeAndError fail(std::string_view code, Error err = Error()) { return {std::string(code), std::move(err)}; }
bool ok(const CodeAndError& r) { return r.code == moxcliSuccess; }

// A path that names a bucket and nothing below it; emptyCode is raised when it
// names no bucket at all.
CodeAndError checkBucketPath(std::string_view path, std::string& bucket,
                             std::string_view emptyCode = moxcliBucketNameIsEmpty) {
  if (CodeAndError check = checkMoxPath(path); !ok(check)) return check;
  MoxBucketKey split = splitMoxBucketKey(path);
  if (split.bucket.empty()) return fail(emptyCode);
  if (!split.key.empty()) return fail(moxcliBucketNameContainObjectName);
  bucket = std::move(split.bucket);
  return success();
}

// The JSON parser's own account of a syntax error, without its internal tag.
std::string syntaxErrorText(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Checks that text is JSON of the record's shape.
template <class Record>
Error parseDocument(const std::string& text) {
  try {
    const nlohmann::json syntax_only = nlohmann::json::parse(text);
    (void)syntax_only;
  } catch (const nlohmann::json::parse_error& e) {
    return Error::Message(syntaxErrorText(e));
  }
  Record record;
  return mox::FromJson(text, record);
}

// A JSON document from a file the user names; the code is empty for failures
// that carry their own text.
template <class Record>
CodeAndError readDocument(const std::string& path, std::string& content) {
  if (!util::DoesPathExist(path)) return fail(ClientLocalFileNotExist);
  auto read = conf::ini::ReadWholeFile(path);
  if (!read) return fail("", read.error());
  if (Error err = parseDocument<Record>(*read)) return fail("", std::move(err));
  content = std::move(*read);
  return success();
}

template <class Record>
void printRecord(const Record& record) {
  WriteConsole(IndentJson(mox::ToJson(record)) + "\n");
}

std::string lifecycleTemplate() {
  mox::LifecycleRuleType rule;
  rule.Id = "sample-id";
  rule.Status = "enabled";
  rule.Resource = std::vector<std::string>{"${bucket_name}/${prefix}/*"};
  rule.Condition.Time.DateGreaterThan = "$(lastModified)+P30D";
  rule.Action.Name = "Transition";
  rule.Action.StorageClass = "STANDARD_IA";
  mox::GetBucketLifecycleResult doc;
  doc.Rule = std::vector<mox::LifecycleRuleType>{rule};
  return IndentJson(mox::ToJson(doc));
}

// ---- ACL

std::pair<CodeAndError, putBucketAclArgs> putBucketAclPreProcess(const std::string& aclFile,
                                                                 const std::string& bucketPath,
                                                                 const std::string& canned) {
  putBucketAclArgs args;
  if (CodeAndError check = checkBucketPath(bucketPath, args.bucketName); !ok(check)) return {check, args};
  if (!aclFile.empty() && !canned.empty()) {
    return {fail(moxcliPutAclCannedFileSameTime,
                 Error::Message("Can't put acl from canned and file at the same time")),
            args};
  }
  if (!canned.empty()) {
    if (canned != "private" && canned != "public-read" && canned != "public-read-write") {
      return {fail(moxcliPutAclCannedDontSupport, Error::Message("usupported canned ACL")), args};
    }
    args.opType = kAclCanned;
    args.canned = canned;
    return {success(), args};
  }
  if (aclFile.empty()) return {fail(moxcliPutAclCannedFileBothEmpty), args};
  if (CodeAndError read = readDocument<mox::PutBucketAclArgs>(aclFile, args.acl); !ok(read)) return {read, args};
  args.opType = kAclFromFile;
  return {success(), args};
}

void putBucketAclExecute(moxClientInterface& client, const putBucketAclArgs& args) {
  Error err;
  if (args.opType == kAclCanned) {
    err = client.PutBucketAclFromCanned(args.bucketName, args.canned);
  } else {
    WriteConsole(IndentJson(args.acl));
    err = client.PutBucketAclFromString(args.bucketName, args.acl);
  }
  if (err) zevcliAbnormalExistCodeErr("", err);
}

// ---- lifecycle

std::pair<CodeAndError, putLifecycleArgs> putLifecyclePreProcess(const std::string& lifecycleFile,
                                                                 const std::string& bucketPath, bool showTemplate) {
  putLifecycleArgs args;
  if (showTemplate) return {success(), args};
  if (CodeAndError check = checkBucketPath(bucketPath, args.bucketName); !ok(check)) return {check, args};
  if (lifecycleFile.empty()) {
    return {fail(moxcliPutLifecycleNoConfigAndBucket,
                 Error::Message("you must specify lifecycle_config_file and bucket_name")),
            args};
  }
  CodeAndError read = readDocument<mox::GetBucketLifecycleResult>(lifecycleFile, args.lifecycle);
  return {read, args};
}

void putLifecycleExecute(moxClientInterface& client, const putLifecycleArgs& args, bool showTemplate) {
  if (showTemplate) {
    WriteConsole(lifecycleTemplate());
    return;
  }
  WriteConsole(IndentJson(args.lifecycle));
  if (Error err = client.PutBucketLifecycleFromString(args.bucketName, args.lifecycle)) {
    zevcliAbnormalExistCodeErr("", err);
  }
}

// ---- logging

CodeAndError putLoggingPreProcess(const std::string& targetBucketPath, const std::string& bucketPath,
                                  std::string& bucket, std::string& targetBucket) {
  if (CodeAndError check = checkBucketPath(bucketPath, bucket); !ok(check)) return check;
  return checkBucketPath(targetBucketPath, targetBucket, moxcliPutLogNoTargetBucket);
}

void putLoggingExecute(moxClientInterface& client, const std::string& bucket, const std::string& targetBucket,
                       const std::string& targetPrefix) {
  WriteConsole("{\n  \"status\": \"enabled\",\n  \"targetPrefix\": " + QuoteJson(targetPrefix) +
               ",\n  \"targetBucket\": " + QuoteJson(targetBucket) + "\n}\n");
  mox::PutBucketLoggingArgs logging{targetBucket, targetPrefix};
  if (Error err = client.PutBucketLoggingFromStruct(bucket, logging)) zevcliAbnormalExistErr(err);
}

// ---- storage class

CodeAndError putBucketStorageClassPreProcess(const std::string& bucketPath, const std::string& storageClass,
                                             std::string& bucket, std::string& normalised) {
  if (CodeAndError check = checkBucketPath(bucketPath, bucket); !ok(check)) return check;
  if (storageClass.empty()) return fail(moxcliStorageClasssIsEmpty);
  auto [cls, code] = getStorageClassFromStr(storageClass);
  if (code != moxcliSuccess) return fail(code);
  normalised = std::move(cls);
  return success();
}

// The get and delete commands share their shape: a bucket, one call, and on
// success the answer (if any) shown.
std::string bucketOrExit(const std::string& bucketPath) {
  std::string bucket;
  if (CodeAndError check = checkBucketPath(bucketPath, bucket); !ok(check)) zevcliAbnormalExistCode(check.code);
  return bucket;
}

template <class T>
T valueOrExit(Result<T> result) {
  if (!result) zevcliAbnormalExistErr(result.error());
  return std::move(*result);
}

}  // namespace

void PutBucketAcl(moxClientInterface& client, const std::string& aclFile, const std::string& bucketPath,
                  const std::string& canned) {
  auto [check, args] = putBucketAclPreProcess(aclFile, bucketPath, canned);
  if (!ok(check)) zevcliAbnormalExistCodeErr(check.code, check.err);
  putBucketAclExecute(client, args);
}

void GetBucketAcl(moxClientInterface& client, const std::string& bucketPath) {
  const std::string bucket = bucketOrExit(bucketPath);
  printRecord(valueOrExit(client.GetBucketAcl(bucket)));
}

void PutLifecycle(moxClientInterface& client, const std::string& lifecycleFile, const std::string& bucketPath,
                  bool showTemplate) {
  auto [check, args] = putLifecyclePreProcess(lifecycleFile, bucketPath, showTemplate);
  if (!ok(check)) zevcliAbnormalExistCodeErr(check.code, check.err);
  putLifecycleExecute(client, args, showTemplate);
}

void GetLifecycle(moxClientInterface& client, const std::string& bucketPath) {
  const std::string bucket = bucketOrExit(bucketPath);
  printRecord(valueOrExit(client.GetBucketLifecycle(bucket)));
}

void DeleteLifecycle(moxClientInterface& client, const std::string& bucketPath) {
  const std::string bucket = bucketOrExit(bucketPath);
  if (Error err = client.DeleteBucketLifecycle(bucket)) zevcliAbnormalExistErr(err);
}

void PutLogging(moxClientInterface& client, const std::string& targetBucketPath, const std::string& targetPrefix,
                const std::string& bucketPath) {
  std::string bucket, targetBucket;
  if (CodeAndError check = putLoggingPreProcess(targetBucketPath, bucketPath, bucket, targetBucket); !ok(check)) {
    zevcliAbnormalExistCode(check.code);
  }
  putLoggingExecute(client, bucket, targetBucket, targetPrefix);
}

void GetLogging(moxClientInterface& client, const std::string& bucketPath) {
  const std::string bucket = bucketOrExit(bucketPath);
  printRecord(valueOrExit(client.GetBucketLogging(bucket)));
}

void DeleteLogging(moxClientInterface& client, const std::string& bucketPath) {
  const std::string bucket = bucketOrExit(bucketPath);
  if (Error err = client.DeleteBucketLogging(bucket)) zevcliAbnormalExistErr(err);
}

void PutBucketStorageClass(moxClientInterface& client, const std::string& bucketPath,
                           const std::string& storageClass) {
  std::string bucket, normalised;
  if (CodeAndError check = putBucketStorageClassPreProcess(bucketPath, storageClass, bucket, normalised);
      !ok(check)) {
    zevcliAbnormalExistCode(check.code);
  }
  if (Error err = client.PutBucketStorageclass(bucket, normalised)) zevcliAbnormalExistErr(err);
}

void GetBucketStorageClass(moxClientInterface& client, const std::string& bucketPath) {
  const std::string bucket = bucketOrExit(bucketPath);
  const std::string cls = valueOrExit(client.GetBucketStorageclass(bucket));
  WriteConsole(fmt::sprintf("{\n    \"storageClass\": \"%s\"\n}\n", cls));
}

// ---- MoxApi: the same operations through the command object's client.

void MoxApi::PutBucketAcl(const std::string& aclFile, const std::string& bucketPath, const std::string& canned) {
  commands::PutBucketAcl(*moxClient, aclFile, bucketPath, canned);
}
void MoxApi::GetBucketAcl(const std::string& bucketPath) { commands::GetBucketAcl(*moxClient, bucketPath); }
void MoxApi::PutLifecycle(const std::string& lifecycleFile, const std::string& bucketPath, bool showTemplate) {
  commands::PutLifecycle(*moxClient, lifecycleFile, bucketPath, showTemplate);
}
void MoxApi::GetLifecycle(const std::string& bucketPath) { commands::GetLifecycle(*moxClient, bucketPath); }
void MoxApi::DeleteLifecycle(const std::string& bucketPath) { commands::DeleteLifecycle(*moxClient, bucketPath); }
void MoxApi::PutLogging(const std::string& targetBucketPath, const std::string& targetPrefix,
                        const std::string& bucketPath) {
  commands::PutLogging(*moxClient, targetBucketPath, targetPrefix, bucketPath);
}
void MoxApi::GetLogging(const std::string& bucketPath) { commands::GetLogging(*moxClient, bucketPath); }
void MoxApi::DeleteLogging(const std::string& bucketPath) { commands::DeleteLogging(*moxClient, bucketPath); }
void MoxApi::PutBucketStorageClass(const std::string& bucketPath, const std::string& storageClass) {
  commands::PutBucketStorageClass(*moxClient, bucketPath, storageClass);
}
void MoxApi::GetBucketStorageClass(const std::string& bucketPath) {
  commands::GetBucketStorageClass(*moxClient, bucketPath);
}

}  // namespace rz::commands
