// rm/remove-object: one object, or every object under a prefix.
#include "commands/mox/rm.h"

#include "commands/mox/mox_cli.h"
#include "console/output.h"
#include "listing/delete_dir.h"
#include "service/bucket_objects.h"
#include "service/mox_path.h"
#include "util/prompt.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;

namespace {

// What removal acts on: `isDir` means every object under `objectKey` as a prefix; otherwise the
// single object with that key.
struct removeObjectArgs {
  std::string objectKey;
  std::string bucketName;
  bool isDir = false;
};

class RmCommand : public MoxCli {
 public:
  explicit RmCommand(const MoxCli& shared) : MoxCli(shared) {}

  Outcome<> RemoveObject(const std::string& moxPath, bool yes, bool recursive, bool quiet);

  Outcome<removeObjectArgs> removeObjectPreProcess(const std::string& moxPath, bool recursive);
  // Prints the count of removed objects, also when the removal stopped early.
  Outcome<> removeObjectExecute(const removeObjectArgs& args, bool yes);
};

}  // namespace

// MOX_PATH is required; -r allows prefixes and -y skips the prompt.
std::shared_ptr<RmArgs> addRmCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<RmArgs>();
  auto& rm = mox.AddCommand("rm", "remove objects.").Alias("remove-object").Action([args, &run](cli::ParseContext& ctx) {
    return runMoxOperation(run, ctx, "mox rm", [&a = *args](MoxCli& cli) {
      return RmCommand(cli).RemoveObject(a.moxPath, a.yes, a.recursive, a.quiet);
    });
  });
  rm.AddArg("MOX_PATH", "MOX path start with \"mox:/\"").Required().String(&args->moxPath);
  rm.AddFlag("recursive", "delete objects under subdirs").Short('r').Bool(&args->recursive);
  rm.AddFlag("yes", "delete objects without any prompt").Short('y').Bool(&args->yes);
  rm.AddFlag("quiet", kQuietHelp).Bool(&args->quiet);
  return args;
}

// Quiet is set first so that the count printed at the end follows --quiet.
Outcome<> RmCommand::RemoveObject(const std::string& moxPath, bool yes, bool recursive, bool quiet) {
  console->quiet = quiet;
  auto args = removeObjectPreProcess(moxPath, recursive);
  if (!args) return std::unexpected(args.error());
  return removeObjectExecute(*args, yes);
}

Outcome<removeObjectArgs> RmCommand::removeObjectPreProcess(const std::string& moxPath, bool recursive) {
  // The refusals here show their suggestion alone.
  if (auto checked = checkMoxPath(moxPath); !checked) return std::unexpected(failureOf(checked.error().code));
  // What is deleted is what was named: "mox:/b/ /" must not become the whole bucket.
  auto exact = splitMoxBucketKeyExactly(moxPath);
  // A path that cannot be split exactly is refused with its own failure, so nothing wider than the
  // written path is deleted.
  if (!exact) return std::unexpected(inexactMoxPathFailure(moxPath));
  auto [bucket, key] = *exact;
  if (bucket.empty()) return std::unexpected(failureOf(moxcliBucketNameIsEmpty));
  // With -r, any key becomes a prefix, even an empty one: "mox:/b" with -r covers every object in
  // bucket b.
  if (recursive) return removeObjectArgs{key, bucket, true};
  // Without -r, only a non-empty key not ending in '/' is one object. For example "mox:/b/a.txt"
  // passes, while "mox:/b/dir/" and "mox:/b" are refused with the hint to use -r.
  if (!key.empty() && !key.ends_with('/')) return removeObjectArgs{key, bucket, false};
  return std::unexpected(failureOf(moxcliRmDirMustUseRecursive));
}

Outcome<> RmCommand::removeObjectExecute(const removeObjectArgs& args, bool yes) {
  int64_t deleted = 0;
  Error err;
  // A declined prompt leaves `deleted` at 0 and `err` unset, so the run prints "[0] objects
  // removed" and returns success.
  if (args.isDir) {
    if (yes || util::PromptConfirm("Do you really want to DELETE all objects in %s%s/%s?", kScheme, args.bucketName,
                                   args.objectKey)) {
      std::tie(deleted, err) = listing::multiDeleteDir(*moxClient, args.bucketName, args.objectKey, *console);
    }
  } else if (yes || util::PromptConfirm("Do you really want to DELETE object %s%s/%s?", kScheme, args.bucketName,
                                        args.objectKey)) {
    err = utilDeleteObject(*moxClient, args.bucketName, args.objectKey, *console);
    // A single object counts as removed only when its delete reports no error.
    if (!err) deleted = 1;
  }
  // Printed before the error check, so a failure still shows how many objects went first.
  console->printIfNotQuiet("[%d] objects removed on remote.\n", deleted);
  if (err) return std::unexpected(failureOf(err));
  return {};
}

}  // namespace rz::commands
