// rb/remove-bucket: one bucket, with everything in it when forced.
#include "commands/mox/rb.h"

#include "commands/mox/mox_cli.h"
#include "conf/bucket_endpoint_cache.h"
#include "console/output.h"
#include "listing/delete_dir.h"
#include "service/mox_path.h"
#include "util/prompt.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

// Copies the shared command object, so removal uses the run's client, console and configuration.
class RbCommand : public MoxCli {
 public:
  explicit RbCommand(const MoxCli& shared) : MoxCli(shared) {}

  Outcome<> RemoveBucket(const std::string& moxPath, bool force, bool yes, bool quiet);

  Outcome<std::string> removeBucketPreProcess(const std::string& moxPath);
  Outcome<> removeBucketExecute(const std::string& bucket, bool yes, bool force);
};

}  // namespace

// -f and -y are independent: -y skips either prompt, and -f adds the removal of the bucket's
// contents.
std::shared_ptr<RbArgs> addRbCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<RbArgs>();
  auto& rb = mox.AddCommand("rb", "remove bucket.").Alias("remove-bucket").Action([args, &run](cli::ParseContext& ctx) {
    return runMoxOperation(run, ctx, "mox rb", [&a = *args](MoxCli& cli) {
      return RbCommand(cli).RemoveBucket(a.moxPath, a.force, a.yes, a.quiet);
    });
  });
  rb.AddArg("BUCKET_NAME", "bucket name you want to delete.").Required().String(&args->moxPath);
  rb.AddFlag("force", "delete bucket and ALL objects in it.").Short('f').Bool(&args->force);
  rb.AddFlag("yes", "delete bucket without any prompt").Short('y').Bool(&args->yes);
  rb.AddFlag("quiet", kQuietHelp).Bool(&args->quiet);
  return args;
}

// The bucket's entry leaves the endpoint cache only after the bucket itself was deleted, so a
// refused or failed removal keeps it. A configuration without a cache skips that step.
Outcome<> RbCommand::RemoveBucket(const std::string& moxPath, bool force, bool yes, bool quiet) {
  console->quiet = quiet;
  auto bucket = removeBucketPreProcess(moxPath);
  if (!bucket) return std::unexpected(bucket.error());
  if (auto done = removeBucketExecute(*bucket, yes, force); !done) return done;
  if (config->endpointCache) config->endpointCache->Delete(*bucket);
  console->printIfNotQuiet("Remove bucket: %s\n", *bucket);
  return {};
}

Outcome<std::string> RbCommand::removeBucketPreProcess(const std::string& moxPath) {
  // Unlike mb and rm, there is no checkMoxPath here; only an empty name or one starting with "/"
  // is refused before the split.
  if (moxPath.empty() || moxPath.starts_with("/")) return std::unexpected(failureOf(InvalidBucketName));
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return std::unexpected(failureOf(moxcliBucketNameIsEmpty));
  if (!key.empty()) return std::unexpected(failureOf(moxcliBucketNameContainObjectName));
  return bucket;
}

Outcome<> RbCommand::removeBucketExecute(const std::string& bucket, bool yes, bool force) {
  // With -f, every object under the empty prefix, that is the whole bucket, is deleted first. A
  // failure there returns before DeleteBucket, so the bucket stays.
  if (force) {
    if (!yes &&
        !util::PromptConfirm("Do you really want to REMOVE bucket %s%s and all objects in it?", kScheme, bucket)) {
      return std::unexpected(failureOf(moxcliOperationCancel));
    }
    auto [deleted, err] = listing::multiDeleteDir(*moxClient, bucket, "", *console);
    if (err) return std::unexpected(failureOf(err));
  } else if (!yes && !util::PromptConfirm("Do you really want to REMOVE bucket %s%s?", kScheme, bucket)) {
    return std::unexpected(failureOf(moxcliOperationCancel));
  }
  if (Error err = moxClient->DeleteBucket(bucket)) return std::unexpected(failureOf(err));
  return {};
}

}  // namespace rz::commands
