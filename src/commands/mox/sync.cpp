// sync: makes a destination (a local folder or a prefix) match a source.
#include "commands/mox/sync.h"

#include <memory>
#include <string>
#include <vector>

#include "commands/mox/mox_cli.h"
#include "console/output.h"
#include "listing/filter.h"
#include "service/errors.h"
#include "service/mox_path.h"
#include "sync/sync_driver.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;
using namespace rz::sync;


namespace {

// Is true when any of the four pattern lists has an entry; only then is a source filter built at
// all.
bool AnyGiven(const std::vector<std::string>& a, const std::vector<std::string>& b, const std::vector<std::string>& c,
              const std::vector<std::string>& d) {
  return !a.empty() || !b.empty() || !c.empty() || !d.empty();
}

// Copies the shared command object, so sync hands the run's configuration, client and handler on
// to the driver.
class SyncCommand : public MoxCli {
 public:
  explicit SyncCommand(const MoxCli& shared) : MoxCli(shared) {}

  // Makes the destination match the source.
  Outcome<> Sync(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                 const std::string& tmpFolder, const std::string& syncType, const std::vector<std::string>& exclude,
                 const std::vector<std::string>& include, const std::vector<std::string>& excludeTime,
                 const std::vector<std::string>& includeTime, const std::vector<std::string>& excludeDelete,
                 int64_t concurrency, bool del, bool dryrun, bool yes, bool quiet, bool disableBar, bool restart);
};

}  // namespace

// The flag bindings write through the raw pointer `a`. The action keeps the record alive by
// holding `args`, which is why the inner lambda can hold only the raw pointer.
std::shared_ptr<SyncArgs> addSyncCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<SyncArgs>();
  SyncArgs* a = args.get();
  auto& sync = mox.AddCommand("sync", "synchronize objects between local and MOX or between MOX and MOX.")
                   .Action([args, &run](cli::ParseContext& ctx) {
                     // The two time-pattern lists are passed empty and the bar is always disabled.
                     // The rest comes from the record as the parser left it.
                     return runMoxOperation(run, ctx, "mox sync", [a = args.get()](MoxCli& cli) {
                       // Sync never draws progress bars, and no flag sets the time patterns.
                       return SyncCommand(cli).Sync(a->srcPath, a->dstPath, a->storageClass, a->downLoadTmp,
                                                    a->syncType, a->exclude, a->include, {}, {}, a->excludeDelete,
                                                    a->concurrency, a->del, a->dryrun, a->yes, a->quiet, true,
                                                    a->restart);
                     });
                   });
  // Both paths are required. Either can be local or MOX; preprocessing decides which side is
  // which.
  sync.AddArg("SRC", "source path, should be MOX path or local path.").Required().String(&a->srcPath);
  sync.AddArg("DST", "destination path, should be MOX path or local path.").Required().String(&a->dstPath);
  sync.AddFlag("exclude",
               "multiple patterns to filter file when sync; the value should be quoted if it contains wildcard(*). "
               "e.g: \n--exclude './.svn/*'; \n--exclude ./path/to/file; \n--exclude '*/file'; \n--exclude "
               "'*.jpg';\n --exclude 'mox:/bucket/path/*'\n*NOTE:* In order to exclude an entire folder, the pattern "
               "must end with wildcard! Such as --exclude 'dir/*'.")
      .Strings(&a->exclude);
  sync.AddFlag("include",
               "multiple patterns to specify the files that needed to synchronized; the value should be quoted if it "
               "contains. e.g:\n --include './.svn/*';\n--include ./path/to/file;\n--include '*/file';\n--include "
               "'*.jpg';\n--include 'mox:/bucket/path/*'\n")
      .Strings(&a->include);
  sync.AddFlag("delete", "delete objects of destination which do not exist in the source").Bool(&a->del);
  // These patterns take effect only together with --delete; without it they are never built into a
  // filter.
  sync.AddFlag("exclude-delete",
               "multiple patterns to filter file when delete objects of destination which do not exist in the "
               "source; the value should be quoted if it contains wildcard(*). e.g: \n--exclude-delete './.svn/*'; "
               "\n--exclude-delete ./path/to/file; \n--exclude-delete '*/file'; \n--exclude-delete '*.jpg';\n "
               "--exclude-delete 'mox:/bucket/path/*'\n*NOTE:* In order to exclude an entire folder, the pattern "
               "must end with wildcard! Such as --exclude 'dir/*'.")
      .Strings(&a->excludeDelete);
  sync.AddFlag("dryrun", "list what will be synced, and what will be deleted(if --delete is specified)")
      .Bool(&a->dryrun);
  sync.AddFlag("yes", "continue doing things with positive confirmations").Bool(&a->yes);
  sync.AddFlag("quiet", kQuietHelp).Bool(&a->quiet);
  sync.AddFlag("storage-class", kStorageClassHelp).String(&a->storageClass);
  // The value is passed to the driver as written, with no check here.
  sync.AddFlag("sync-type",
               "sync-type should be 'time-size' or 'time-size-crc32' or 'only-crc32', the default is  "
               "'time-size':\n  time-size: zevcmd will sync a file when the modification time of the destination     "
               "is early than source or the modification time is the same and the size is differernt; \n  "
               "time-size-crc32: zevcmd will compare then modification time and size of     the same name files as "
               "the time-size mode, but if the result of time-size mode is    need sync this file,  zevcmd will "
               "compare the crc32 of this file;\n\tonly-crc32: zevcmd only compare the crc32 of the same name "
               "files.\n*NOTE:* if zevcmd can't get the crc32 of objects from MOX, zevcmd will away sync these "
               "objects (MOX don't store the crc32 of old objects which are uploaded to MOX before 2018-01),  ")
      .String(&a->syncType);
  sync.AddFlag("download-tmp-path", kDownloadTmpHelp).String(&a->downLoadTmp);
  // Stays 0 unless given; it is passed as is to preprocessing along with the settings.
  sync.AddFlag("concurrency", "max concurrency for sync, default value is multi upload number").Int(&a->concurrency);
  sync.AddFlag("restart", "don't transfer from breakpoint.").Bool(&a->restart);
  return args;
}

Outcome<> SyncCommand::Sync(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                       const std::string& tmpFolder, const std::string& syncType,
                       const std::vector<std::string>& exclude, const std::vector<std::string>& include,
                       const std::vector<std::string>& excludeTime, const std::vector<std::string>& includeTime,
                       const std::vector<std::string>& excludeDelete, int64_t concurrency, bool del, bool dryrun,
                       bool yes, bool quiet, bool disableBar, bool restart) {
  // Both console flags are set before preprocessing and before any worker starts, because each
  // transfer request carries a copy of the console.
  console->quiet = quiet;
  console->disableBar = disableBar;
  // The service takes only the upper-case names: a class in lower case is
  // sent in upper case, an unknown one is refused before anything is asked.
  auto storage = getStorageClassFromStr(storageClass);
  if (!storage) {
    // The failure keeps the code from the storage-class lookup but replaces its text with one that
    // names the rejected value.
    return std::unexpected(
        failureOf(storage.error().code, Error::Message(fmt::sprintf("don't support storage-class %s", storageClass))));
  }
  // Preprocessing gets the settings, both paths, the patterns, the concurrency, --delete and
  // --yes, and yields the sync arguments. `a` refers into that result and is valid while `pre`
  // lives.
  auto pre = syncPreProcess(*config->settings(), srcPath, dstPath, exclude, include, excludeTime, includeTime, concurrency, del, yes);
  if (!pre) return std::unexpected(pre.error());
  const syncArgs& a = **pre;

  std::shared_ptr<const moxFilter> srcFilter;
  if (AnyGiven(exclude, include, excludeTime, includeTime)) {
    // Source patterns are built against the source side: the last argument tells the filter
    // whether that side is local.
    auto built = newSyncFilter(exclude, include, excludeTime, includeTime, a.srcType == SyncSide::Local);
    if (!built) return std::unexpected(built.error());
    srcFilter = *built;
  }
  std::shared_ptr<const moxFilter> deleteFilter;
  // The delete filter is built from exclude-delete alone, with no include or time patterns, and
  // against the destination side, since deletion acts there.
  if (del && !excludeDelete.empty()) {
    auto built = newSyncFilter(excludeDelete, {}, {}, {}, a.dstType == SyncSide::Local);
    if (!built) return std::unexpected(built.error());
    deleteFilter = *built;
  }

  // A filter left null means nothing is filtered on that side. The driver gets the preprocessed
  // arguments itself, not `a`.
  auto run = syncExecute(config, moxClient, handler, srcFilter, deleteFilter, *pre, *storage, tmpFolder, syncType, del, dryrun,
                         restart, *console);
  if (!run) return std::unexpected(run.error());
  // An interruption prints the totals reached so far and returns the interruption's own failure,
  // not the per-file counts.
  if (run->interrupted) {
    console->printIfNotQuiet("Sync interrupted: %s to %s, [%d] success, [%d] failure\n", a.srcPath, a.dstPath,
                             run->totals.successed, run->totals.failed);
    return std::unexpected(*run->interrupted);
  }
  console->printIfNotQuiet("Sync done: %s to %s, [%d] success, [%d] failure\n", a.srcPath, a.dstPath,
                           run->totals.successed, run->totals.failed);
  // Each failure was reported on its own line: the status alone tells.
  if (run->totals.failed > 0) return std::unexpected(failureOf(""));
  return {};
}

}  // namespace rz::commands
