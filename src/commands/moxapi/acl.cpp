// put-bucket-acl and get-bucket-acl: a bucket's access control list, from a
// JSON file or a canned name.
#include "commands/abnormal_exit.h"
#include "commands/moxapi/mox_api.h"
#include "commands/moxapi/ops.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

namespace mox = sdk::mox;

// These values choose the call that putBucketAclExecute makes. putBucketAclPreProcess sets one of
// them on every successful return, so the default 0 never reaches execution.
constexpr int kAclFromFile = 1;
constexpr int kAclCanned = 2;

struct putBucketAclArgs {
  std::string bucketName;
  std::string acl;  // the file's bytes as read
  int opType = 0;
  std::string canned;
};

// The checks run in a fixed order: the bucket path, then both sources given, then the canned name,
// then neither source given. The canned name must match exactly, so "Public-Read" fails with
// moxcliPutAclCannedDontSupport. Unlike the get commands, a bad bucket path keeps its full error
// from checkBucketPath.
Outcome<putBucketAclArgs> putBucketAclPreProcess(const std::string& aclFile, const std::string& bucketPath,
                                                 const std::string& canned) {
  putBucketAclArgs args;
  auto bucket = checkBucketPath(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  args.bucketName = std::move(*bucket);
  if (!aclFile.empty() && !canned.empty()) {
    return std::unexpected(failureOf(moxcliPutAclCannedFileSameTime,
                                     Error::Message("Can't put acl from canned and file at the same time")));
  }
  if (!canned.empty()) {
    if (canned != "private" && canned != "public-read" && canned != "public-read-write") {
      return std::unexpected(failureOf(moxcliPutAclCannedDontSupport, Error::Message("usupported canned ACL")));
    }
    args.opType = kAclCanned;
    args.canned = canned;
    return args;
  }
  if (aclFile.empty()) return std::unexpected(failureOf(moxcliPutAclCannedFileBothEmpty));
  // The file must parse as JSON and fit the PutBucketAclArgs record. Even so, acl keeps the raw
  // bytes rather than a re-serialised record.
  auto read = readDocument<mox::PutBucketAclArgs>(aclFile);
  if (!read) return std::unexpected(read.error());
  args.acl = std::move(*read);
  args.opType = kAclFromFile;
  return args;
}

// Any opType other than kAclCanned takes the file route. That route first echoes the document
// indented and then sends the original text.
Outcome<> putBucketAclExecute(moxClientInterface& client, const putBucketAclArgs& args) {
  if (args.opType == kAclCanned) return calledOk(client.PutBucketAclFromCanned(args.bucketName, args.canned));
  WriteConsole(IndentJson(args.acl));
  return calledOk(client.PutBucketAclFromString(args.bucketName, args.acl));
}

}  // namespace

rz::Error MoxApiArgs::putBucketAcl(cli::ParseContext& ctx) {
  // srcPath is filled by --acl-config-file and srcMoxPath by --bucket-name.
  return runMoxApiOperation(ctx, "moxapi put-bucket-acl", *this,
                            [this](MoxApi& api) { return api.PutBucketAcl(srcPath, srcMoxPath, canned); });
}

rz::Error MoxApiArgs::getBucketAcl(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi get-bucket-acl", *this,
                            [this](MoxApi& api) { return api.GetBucketAcl(srcMoxPath); });
}

void addAclCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args) {
  // Flags write through this raw pointer. The record stays alive because each bound action holds
  // the shared pointer.
  MoxApiArgs* a = args.get();
  auto& putAcl =
      moxapi.AddCommand("put-bucket-acl", "put bucket ACL.").Action(bindMoxApiAction(args, &MoxApiArgs::putBucketAcl));
  // This flag is not required because --canned is the alternative. The either-or rule is enforced
  // in putBucketAclPreProcess, not by the parser.
  putAcl.AddFlag("acl-config-file", "path to acl file in json format.").String(&a->srcPath);
  putAcl.AddFlag("bucket-name", "bucket you want to put acl for.").Required().String(&a->srcMoxPath);
  putAcl
      .AddFlag("canned",
               "set the canned acl of the given bucket, it can be: 'private', 'public-read' or 'public-read-write'")
      .String(&a->canned);

  auto& getAcl =
      moxapi.AddCommand("get-bucket-acl", "get bucket ACL.").Action(bindMoxApiAction(args, &MoxApiArgs::getBucketAcl));
  getAcl.AddFlag("bucket-name", "bucket you want to get acl for.").Required().String(&a->srcMoxPath);
}

Outcome<> PutBucketAcl(moxClientInterface& client, const std::string& aclFile, const std::string& bucketPath,
                       const std::string& canned) {
  auto args = putBucketAclPreProcess(aclFile, bucketPath, canned);
  if (!args) return std::unexpected(args.error());
  return putBucketAclExecute(client, *args);
}

Outcome<> GetBucketAcl(moxClientInterface& client, const std::string& bucketPath) {
  // bucketOf drops the path error's message and keeps only its code.
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  auto acl = client.GetBucketAcl(*bucket);
  if (!acl) return std::unexpected(failureOf(acl.error()));
  // The reply is shown as indented JSON from the record writer, not as the service sent it.
  printRecord(*acl);
  return {};
}

// Forwards to the free function with the held client.
Outcome<> MoxApi::PutBucketAcl(const std::string& aclFile, const std::string& bucketPath, const std::string& canned) {
  return commands::PutBucketAcl(*moxClient, aclFile, bucketPath, canned);
}

Outcome<> MoxApi::GetBucketAcl(const std::string& bucketPath) { return commands::GetBucketAcl(*moxClient, bucketPath); }

}  // namespace rz::commands
