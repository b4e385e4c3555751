// rb/remove-bucket: one bucket, with everything in it when forced.
#include "commands/mox/mox_cli.h"
#include "conf/bucket_endpoint_cache.h"
#include "console/output.h"
#include "listing/delete_dir.h"
#include "service/mox_path.h"
#include "util/prompt.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

rz::Error MoxArgs::rmoveBucket(cli::ParseContext&) {
  return runMoxOperation("mox rb", *this, [this](MoxCli& cli) { return cli.RemoveBucket(moxPath, force, yes, quiet); });
}

void addRbCommand(cli::Command& mox, const std::shared_ptr<MoxArgs>& args) {
  auto& rb =
      mox.AddCommand("rb", "remove bucket.").Alias("remove-bucket").Action(bindMoxAction(args, &MoxArgs::rmoveBucket));
  rb.AddArg("BUCKET_NAME", "bucket name you want to delete.").Required().String(&args->moxPath);
  rb.AddFlag("force", "delete bucket and ALL objects in it.").Short('f').Bool(&args->force);
  rb.AddFlag("yes", "delete bucket without any prompt").Short('y').Bool(&args->yes);
  rb.AddFlag("quiet", kQuietHelp).Bool(&args->quiet);
}

Outcome<> MoxCli::RemoveBucket(const std::string& moxPath, bool force, bool yes, bool quiet) {
  console->quiet = quiet;
  auto bucket = removeBucketPreProcess(moxPath);
  if (!bucket) return std::unexpected(bucket.error());
  if (auto done = removeBucketExecute(*bucket, yes, force); !done) return done;
  if (auto cache = conf::BucketEndpointCacheProvider()) cache->Delete(*bucket);
  console->printIfNotQuiet("Remove bucket: %s\n", *bucket);
  return {};
}

Outcome<std::string> MoxCli::removeBucketPreProcess(const std::string& moxPath) {
  if (moxPath.empty() || moxPath.starts_with("/")) return std::unexpected(failureOf(InvalidBucketName));
  auto [bucket, key] = splitMoxBucketKey(moxPath);
  if (bucket.empty()) return std::unexpected(failureOf(moxcliBucketNameIsEmpty));
  if (!key.empty()) return std::unexpected(failureOf(moxcliBucketNameContainObjectName));
  return bucket;
}

Outcome<> MoxCli::removeBucketExecute(const std::string& bucket, bool yes, bool force) {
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
