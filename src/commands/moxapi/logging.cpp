// put-logging, get-logging and delete-logging: where a bucket's access logs go.
#include "commands/abnormal_exit.h"
#include "commands/moxapi/mox_api.h"
#include "commands/moxapi/ops.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

namespace mox = sdk::mox;

// Holds the configured bucket and the bucket that receives its logs, both as bare bucket names.
struct putLoggingArgs {
  std::string bucketName;
  std::string targetBucket;
};

// The configured bucket first, then the target; either refusal shows its
// suggestion alone.
Outcome<putLoggingArgs> putLoggingPreProcess(const std::string& targetBucketPath, const std::string& bucketPath) {
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  // An empty target path fails with moxcliPutLogNoTargetBucket instead of the generic empty-bucket
  // code, since --target-bucket is not a required flag.
  auto target = bucketOf(targetBucketPath, moxcliPutLogNoTargetBucket);
  if (!target) return std::unexpected(target.error());
  return putLoggingArgs{std::move(*bucket), std::move(*target)};
}

Outcome<> putLoggingExecute(moxClientInterface& client, const putLoggingArgs& args, const std::string& targetPrefix) {
  WriteConsole("{\n  \"status\": \"enabled\",\n  \"targetPrefix\": " + QuoteJson(targetPrefix) +
               ",\n  \"targetBucket\": " + QuoteJson(args.targetBucket) + "\n}\n");
  // The struct is sent, not the echoed text, so the echo plays no part in the request.
  mox::PutBucketLoggingArgs logging{args.targetBucket, targetPrefix};
  return calledOk(client.PutBucketLoggingFromStruct(args.bucketName, logging));
}

}  // namespace

// srcMoxPath is the target bucket here and dstMoxPath the bucket being configured.
rz::Error MoxApiArgs::putLogging(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi put-logging", *this,
                            [this](MoxApi& api) { return api.PutLogging(srcMoxPath, srcMoxKeyPath, dstMoxPath); });
}

rz::Error MoxApiArgs::getLogging(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi get-logging", *this, [this](MoxApi& api) { return api.GetLogging(srcMoxPath); });
}

rz::Error MoxApiArgs::deleteLogging(cli::ParseContext& ctx) {
  return runMoxApiOperation(ctx, "moxapi delete-logging", *this,
                            [this](MoxApi& api) { return api.DeleteLogging(srcMoxPath); });
}

void addLoggingCommands(cli::Command& moxapi, const std::shared_ptr<MoxApiArgs>& args) {
  MoxApiArgs* a = args.get();
  auto& putLog =
      moxapi.AddCommand("put-logging", "put logging.").Action(bindMoxApiAction(args, &MoxApiArgs::putLogging));
  // Optional at parse time; a missing value is refused in putLoggingPreProcess with its own code.
  putLog.AddFlag("target-bucket", "which bucket will the log put to.").String(&a->srcMoxPath);
  putLog.AddFlag("target-prefix", "which prefix will the log put to.").String(&a->srcMoxKeyPath);
  // Unlike the get and delete commands, the configured bucket lands in dstMoxPath, which leaves
  // srcMoxPath for the target.
  putLog.AddFlag("bucket-name", "bucket you want to put logging for.").Required().String(&a->dstMoxPath);

  auto& getLog =
      moxapi.AddCommand("get-logging", "get logging.").Action(bindMoxApiAction(args, &MoxApiArgs::getLogging));
  getLog.AddFlag("bucket-name", "bucket you want to list logging for.").Required().String(&a->srcMoxPath);

  auto& delLog =
      moxapi.AddCommand("delete-logging", "delete logging.").Action(bindMoxApiAction(args, &MoxApiArgs::deleteLogging));
  delLog.AddFlag("bucket-name", "bucket you want to delete logging for.").Required().String(&a->srcMoxPath);
}

Outcome<> PutLogging(moxClientInterface& client, const std::string& targetBucketPath, const std::string& targetPrefix,
                     const std::string& bucketPath) {
  // Both bucket paths are checked before anything is printed or sent.
  auto args = putLoggingPreProcess(targetBucketPath, bucketPath);
  if (!args) return std::unexpected(args.error());
  return putLoggingExecute(client, *args, targetPrefix);
}

Outcome<> GetLogging(moxClientInterface& client, const std::string& bucketPath) {
  // A bad path is refused with its code alone.
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  auto logging = client.GetBucketLogging(*bucket);
  if (!logging) return std::unexpected(failureOf(logging.error()));
  // Shows the service's logging record as indented JSON.
  printRecord(*logging);
  return {};
}

Outcome<> DeleteLogging(moxClientInterface& client, const std::string& bucketPath) {
  // Silent on success; only a service error is reported.
  auto bucket = bucketOf(bucketPath);
  if (!bucket) return std::unexpected(bucket.error());
  return calledOk(client.DeleteBucketLogging(*bucket));
}

Outcome<> MoxApi::PutLogging(const std::string& targetBucketPath, const std::string& targetPrefix,
                             const std::string& bucketPath) {
  // Forwards to the free function with the held client.
  return commands::PutLogging(*moxClient, targetBucketPath, targetPrefix, bucketPath);
}

Outcome<> MoxApi::GetLogging(const std::string& bucketPath) { return commands::GetLogging(*moxClient, bucketPath); }

Outcome<> MoxApi::DeleteLogging(const std::string& bucketPath) {
  return commands::DeleteLogging(*moxClient, bucketPath);
}

}  // namespace rz::commands
