#include "commands/moxcli.h"

#include <optional>

#include "commands/mox/mox_cli.h"

namespace rz::commands {

using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {

// The run's command object, built by the first action that needs it.
std::optional<commands::MoxCli>& moxcliClient() {
  static std::optional<commands::MoxCli> client;
  return client;
}

MoxOperationHook& operationHook() {
  static MoxOperationHook hook;
  return hook;
}

// True when a test took the call instead.
bool Intercepted(std::string_view command, const MoxArgs& args) {
  if (!operationHook()) return false;
  operationHook()(command, args);
  return true;
}

commands::MoxCli& initMoxcliClient() {
  if (!moxcliClient()) moxcliClient().emplace(commands::NewMoxCli());
  return *moxcliClient();
}

}  // namespace

void SetMoxOperationHook(MoxOperationHook hook) { operationHook() = std::move(hook); }

// Operations end the run themselves on failure; returning means success.

rz::Error MoxArgs::genSignedUrl(cli::ParseContext&) {
  if (Intercepted("mox gen_signed_url", *this)) return {};
  initMoxcliClient().GenSignedUrl(moxPath, expires, expires != kExpiresNotGiven);
  return {};
}

rz::Error MoxArgs::moxList(cli::ParseContext&) {
  if (Intercepted("mox ls", *this)) return {};
  initMoxcliClient().List(moxPath, all, recursive, summerize);
  return {};
}

rz::Error MoxArgs::moxCopy(cli::ParseContext&) {
  if (Intercepted("mox cp", *this)) return {};
  initMoxcliClient().Copy(srcPath, dstPath, storageClass, downLoadTmp, recursive, restart, quiet, yes, disableBar);
  return {};
}

rz::Error MoxArgs::makeBucket(cli::ParseContext&) {
  if (Intercepted("mox mb", *this)) return {};
  initMoxcliClient().MakeBucket(moxPath, region, quiet);
  return {};
}

rz::Error MoxArgs::rmoveBucket(cli::ParseContext&) {
  if (Intercepted("mox rb", *this)) return {};
  initMoxcliClient().RemoveBucket(moxPath, force, yes, quiet);
  return {};
}

rz::Error MoxArgs::rmoveObject(cli::ParseContext&) {
  if (Intercepted("mox rm", *this)) return {};
  initMoxcliClient().RemoveObject(moxPath, yes, recursive, quiet);
  return {};
}

rz::Error MoxArgs::moxSync(cli::ParseContext&) {
  if (Intercepted("mox sync", *this)) return {};
  // Sync never draws progress bars.
  initMoxcliClient().Sync(srcPath, dstPath, storageClass, downLoadTmp, syncType, exclude, include, excludeTime,
                          includeTime, excludeDelete, concurrency, del, dryrun, yes, quiet, true, restart);
  return {};
}

namespace {

constexpr const char* kQuietHelp = "do not display the operations performed from the specified command";
constexpr const char* kStorageClassHelp = "storage class configuration, should be STANDARD or STANDARD_IA or COLD";
constexpr const char* kDownloadTmpHelp =
    "the path of temporary folder that stores temporary files for breakpoint downloading";

}  // namespace

std::shared_ptr<MoxArgs> BuildMoxParser(cli::Command& mox) {
  auto args = std::make_shared<MoxArgs>();
  args->expires = kExpiresNotGiven;
  MoxArgs* a = args.get();
  auto bind = [args](rz::Error (MoxArgs::*method)(cli::ParseContext&)) {
    return [args, method](cli::ParseContext& ctx) { return ((*args).*method)(ctx); };
  };

  auto& gen = mox.AddCommand("gen_signed_url", "generate signed url with given MOX path.")
                  .Action(bind(&MoxArgs::genSignedUrl));
  gen.AddArg("MOX_PATH", "the MOX path will be used by signed url.").Required().String(&a->moxPath);
  gen.AddFlag("expires",
              "you can specify the expiration time for the signed url, the expirationtime must be equal or greater "
              "than -1, in which -1 means never expires.")
      .Short('e')
      .Int(&a->expires);

  auto& ls = mox.AddCommand("ls", "list buckets or objects.").Alias("list").Action(bind(&MoxArgs::moxList));
  ls.AddArg("MOX_PATH",
            "MOX path start with \"mox:/\". only 1000 objects would be listed if there are more objects in a bucket. ")
      .Default("mox:/")
      .String(&a->moxPath);
  ls.AddFlag("all", "list all objects and subdirs.").Short('a').Bool(&a->all);
  ls.AddFlag("recursive", "list objects under subdirs").Short('r').Bool(&a->recursive);
  ls.AddFlag("summerize", "show summerization").Short('s').Bool(&a->summerize);

  auto& cp = mox.AddCommand("cp", "copy objects among local and MOX.").Alias("copy").Action(bind(&MoxArgs::moxCopy));
  cp.AddArg("SRC",
            "source path, could be either local or MOX path. When source path, could be either local or MOX path.")
      .Required()
      .String(&a->srcPath);
  cp.AddArg("DST",
            "destination path, could be either local or MOX path. When local path is '-', write data to stdout. "
            "source and destination could NOT be both local path or '-'.")
      .Required()
      .String(&a->dstPath);
  cp.AddFlag("recursive", "list objects under subdirs").Short('r').Bool(&a->recursive);
  cp.AddFlag("restart", "restart upload object.").Bool(&a->restart);
  cp.AddFlag("storage-class", kStorageClassHelp).String(&a->storageClass);
  cp.AddFlag("download-tmp-path", kDownloadTmpHelp).String(&a->downLoadTmp);
  cp.AddFlag("quiet", kQuietHelp).Bool(&a->quiet);
  cp.AddFlag("yes", "without any prompt").Short('y').Bool(&a->yes);
  cp.AddFlag("disable-bar", "not display progress bar").Bool(&a->disableBar);

  auto& mb = mox.AddCommand("mb", "make bucket.").Alias("make-bucket").Action(bind(&MoxArgs::makeBucket));
  mb.AddArg("BUCKET_NAME", "bucket name you want to create.").Required().String(&a->moxPath);
  mb.AddFlag("region", "specify the region for the bucket").Short('r').String(&a->region);
  mb.AddFlag("quiet", kQuietHelp).Bool(&a->quiet);

  auto& rb = mox.AddCommand("rb", "remove bucket.").Alias("remove-bucket").Action(bind(&MoxArgs::rmoveBucket));
  rb.AddArg("BUCKET_NAME", "bucket name you want to delete.").Required().String(&a->moxPath);
  rb.AddFlag("force", "delete bucket and ALL objects in it.").Short('f').Bool(&a->force);
  rb.AddFlag("yes", "delete bucket without any prompt").Short('y').Bool(&a->yes);
  rb.AddFlag("quiet", kQuietHelp).Bool(&a->quiet);

  auto& rm = mox.AddCommand("rm", "remove objects.").Alias("remove-object").Action(bind(&MoxArgs::rmoveObject));
  rm.AddArg("MOX_PATH", "MOX path start with \"mox:/\"").Required().String(&a->moxPath);
  rm.AddFlag("recursive", "delete objects under subdirs").Short('r').Bool(&a->recursive);
  rm.AddFlag("yes", "delete objects without any prompt").Short('y').Bool(&a->yes);
  rm.AddFlag("quiet", kQuietHelp).Bool(&a->quiet);

  auto& sync = mox.AddCommand("sync", "synchronize objects between local and MOX or between MOX and MOX.")
                   .Action(bind(&MoxArgs::moxSync));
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
  sync.AddFlag("concurrency", "max concurrency for sync, default value is multi upload number")
      .Int(&a->concurrency);
  sync.AddFlag("restart", "don't transfer from breakpoint.").Bool(&a->restart);

  return args;
}

}  // namespace rz::commands
