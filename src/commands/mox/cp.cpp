// cp/copy: the three directions, each a validation step that names the first
// thing wrong with the request and an execution step that walks the source and
// hands every item to the single-object routines of the handler.
#include "commands/mox/cp.h"

#include "commands/mox/cp_stream.h"
#include "console/output.h"
#include "listing/local_file_iterator.h"
#include "listing/local_path.h"
#include "listing/object_list_iterator.h"
#include "service/bucket_objects.h"
#include "service/mox_path.h"
#include "transfer/outage_watch.h"
#include "util/fs.h"
#include "util/log.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {


// Builds the unexpected value that every refusal returns; callers pass an empty code when the
// error came from a lower call rather than from a check here.
std::unexpected<Failure> Refuse(std::string_view code, Error err) {
  return std::unexpected(failureOf(code, std::move(err)));
}

// printf-style formatting into a plain message error.
template <typename... Args>
Error Msg(std::string_view format, const Args&... args) {
  return Error::Message(fmt::sprintf(format, args...));
}

// A batch stops starting transfers once the service has been out of reach for
// several in a row; the line saying so follows the failure lines.
bool GiveUp(OutageWatch& outage, const Error& err) {
  // Every item feeds the watch, successes included (with an empty error), so it can tell
  // consecutive outages from scattered ones.
  outage.Note(err);
  if (!outage.GaveUp()) return false;
  // Printed once: each caller breaks out of its loop on true.
  WriteConsole(OutageWatch::StopLine());
  return true;
}

// The refusal of a download whose source bucket is not there, or of the
// check that could not tell; nothing when it is there.
std::optional<Failure> SrcBucketMissing(const conf::Folder& config, moxClientInterface& client,
                                        const std::string& bucket) {
  auto exists = doesBucketExist(config, client, bucket);
  // A failed existence check is refused with an empty code and the check's own error; .error()
  // turns the unexpected value back into a Failure.
  if (!exists) return Refuse("", exists.error()).error();
  if (!*exists) return Refuse(moxcliSrcBucketNotExist, Msg("bucekt %s don't exist!", bucket)).error();
  return std::nullopt;
}

// An item with no file detail counts as a directory too, so callers may dereference item->file
// only once this returns false.
bool IsDirectoryEntry(const listFileResult& item) { return item.dir || item.isDir || !item.file; }

// The end of a direction: its count line, then a failure when any item failed
// (each was reported on its own line, so nothing more is shown).
Outcome<> Counted(const console::Console& console, const executeResult& result, std::string_view countLine) {
  // The count is printed before the failure check, so a partly failed batch still reports how many
  // objects succeeded.
  console.printIfNotQuiet(countLine, result.successed);
  if (result.failed == 0) return {};
  return std::unexpected(failureOf(""));
}

}  // namespace

// The parser writes into the shared record through the raw pointer before the action runs; the
// returned shared_ptr and the lambda's copy keep the record alive.
std::shared_ptr<CpArgs> addCpCommand(cli::Command& mox, RunContext& run) {
  auto args = std::make_shared<CpArgs>();
  CpArgs* a = args.get();
  auto& cp = mox.AddCommand("cp", "copy objects among local and MOX.").Alias("copy");
  // The record is read through a const reference only after parsing has filled it.
  cp.Action([args, &run](cli::ParseContext& ctx) {
    const CpArgs& r = *args;
    // From the first record on: the command object logs while it is made.
    if (r.dstPath == "-" && isMoxPath(r.srcPath)) log::DefaultLogger().KeepOffStandardOutput();
    // runMoxOperation supplies the shared MoxCli from which the command is built for this single
    // call.
    return runMoxOperation(run, ctx, "mox cp", [&r](MoxCli& cli) {
      return CpCommand(cli).Copy(r.srcPath, r.dstPath, r.storageClass, r.downLoadTmp, r.recursive, r.restart, r.quiet,
                                 r.yes, r.disableBar);
    });
  });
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
  return args;
}

Outcome<> CpCommand::Copy(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                       const std::string& tmpFolder, bool recursive, bool restart, bool quiet, bool yes,
                       bool disableBar) {
  // Set before any validation, so that quiet and the bar setting cover every message that follows.
  console->quiet = quiet;
  console->disableBar = disableBar;
  const bool srcRemote = isMoxPath(srcPath);
  const bool dstRemote = isMoxPath(dstPath);
  // The direction comes from which sides are service paths; "-" on the local side chooses the
  // streaming routines.
  if (srcRemote && dstRemote) return copyBetweenRemote(srcPath, dstPath, storageClass, recursive, restart);
  if (srcRemote) {
    return dstPath == "-" ? copyDownloadToStream(*this, srcPath, recursive)
                          : copyDownload(srcPath, dstPath, tmpFolder, recursive, yes, restart);
  }
  if (dstRemote) {
    return srcPath == "-" ? copyUploadFromStream(*this, dstPath, storageClass)
                          : copyUpload(srcPath, dstPath, storageClass, recursive, restart);
  }
  // Reached only when neither side is a service path.
  return Refuse("", Error::Message("You can use cp/copy to copy files between local file system."));
}

// Service to service

Outcome<> CpCommand::copyBetweenRemote(const std::string& src, const std::string& dst, const std::string& storageClass,
                                    bool recursive, bool restart) {
  auto args = copyRemoteRequestPreProcess(src, dst, storageClass, recursive);
  if (!args) return std::unexpected(args.error());
  // The normalised class from validation is used, not the raw flag text.
  auto result = copyObjectExecute(*args, args->storageClass, restart);
  if (!result) return std::unexpected(result.error());
  return Counted(*console, *result, "[%d] objects remote copied.\n");
}

Outcome<copyBetweenRemoteArgs> CpCommand::copyRemoteRequestPreProcess(const std::string& src, const std::string& dst,
                                                                   const std::string& storageClass, bool recursive) {
  auto [srcBucket, srcKey] = splitMoxBucketKey(src);
  auto [dstBucket, dstKey] = splitMoxBucketKey(dst);
  // Checked before any round trip. An empty normalised class, as tested below, means no class was
  // given.
  auto normalised = getStorageClassFromStr(storageClass);
  if (!normalised) return Refuse(moxcliUnsupportStorageClass, Msg("don't support storage-class %s", storageClass));
  const std::string& cls = *normalised;
  if (srcBucket.empty()) {
    return Refuse(moxcliSrcBucketIsEmpty, Msg("Please check source bucket name"));
  }
  if (dstBucket.empty()) {
    return Refuse(moxcliDstBucketIsEmpty, Msg("Please check destination bucket name"));
  }
  // The source bucket is checked before the destination, one round trip each, so a missing source
  // is reported even if the destination is also missing.
  auto srcExists = doesBucketExist(*config, *moxClient, srcBucket);
  if (!srcExists) return Refuse("", srcExists.error());
  if (!*srcExists) {
    return Refuse(moxcliSrcBucketNotExist, Msg("source bucket %s don't exist!", srcBucket));
  }
  auto dstExists = doesBucketExist(*config, *moxClient, dstBucket);
  if (!dstExists) return Refuse("", dstExists.error());
  if (!*dstExists) {
    return Refuse(moxcliDstBucketNotExist, Msg("destination bucket %s don't exist!", dstBucket));
  }
  copyBetweenRemoteArgs args{srcBucket, srcKey, dstBucket, dstKey, false, cls};
  // A key not ending in '/' is a single object; the destination key is then a target key or a
  // folder, worked out in copyObjectExecute.
  if (!srcKey.empty() && !srcKey.ends_with('/')) return args;
  // An empty or '/'-ended source key is a folder, the whole bucket included; it cannot go to a
  // plain key such as x, only to x/ or the bucket root.
  if (!dstKey.empty() && !dstKey.ends_with('/')) {
    return Refuse(moxcliBathcCopyDstObjectEnd, Msg("Can not copy '%s/%s' to anobject '%s'", srcBucket, srcKey, dstKey));
  }
  if (!recursive) {
    return Refuse(moxcliBathcCopySrcObjectEnd, Msg("Please use -r to copy folder between mox"));
  }
  args.srcIsDir = true;
  // The listing of the source would hold the copies made into it. Only a
  // change of storage class in place goes on: it makes no new keys.
  if (isOverlappingPrefix(srcBucket, srcKey, dstBucket, dstKey) && (srcKey != dstKey || cls.empty())) {
    return Refuse(moxcliSrcDstOverlap, overlapError(fmt::sprintf("%s%s/%s", kScheme, srcBucket, srcKey),
                                                    fmt::sprintf("%s%s/%s", kScheme, dstBucket, dstKey)));
  }
  return args;
}

Outcome<executeResult> CpCommand::copyObjectExecute(const copyBetweenRemoteArgs& args, const std::string& storageClass,
                                                 bool restart) {
  executeResult out;
  OutageWatch outage;
  // The source gets its own client for its bucket, while writes go through the command's
  // moxClient.
  auto srcClient = initMoxClientForBucket(config, "", "", args.srcBucketName);
  if (!srcClient) return Refuse("", srcClient.error());
  // listing is on only for a folder source; every page is read, 1000 keys at a time.
  ObjectListSettings settings{
      .allPages = true, .recursive = true, .listing = args.srcIsDir, .withPrefixObject = false, .pageSize = 1000};
  auto lister = NewObjectListIterator(*srcClient, args.srcBucketName, args.srcObjectKey, "", settings);
  for (;;) {
    auto item = lister->next();
    // A failed listing page ends the whole walk and discards the counters gathered so far.
    if (!item) return Refuse("", item.error());
    if (item->ended) break;
    if (IsDirectoryEntry(*item) || item->file->key.empty()) continue;
    const fileDetail& f = *item->file;
    std::string dstKey = args.dstObjectKey;
    // Target key: empty destination keeps the listed key; '/'-ended appends it (backup/ and x.txt
    // give backup/x.txt); any other key is used as is.
    if (dstKey.empty()) {
      dstKey = f.key;
    } else if (dstKey.ends_with('/')) {
      dstKey += f.key;
    }
    // Class is part of the comparison, so copying an object onto itself goes ahead only as a
    // change of class.
    if (isTheSameBucketAndObject(args.srcBucketName, f.path, args.dstBucketName, dstKey, storageClass,
                                 f.storageClass)) {
      console->printIfNotQuiet("Can not cover object with same object, skip: %s\n", f.key);
      // Counted as failed so that the batch exits non-zero, but it does not feed the outage watch,
      // because continue skips GiveUp.
      ++out.failed;
      continue;
    }
    Error err = handler->Copy({.srcClient = *srcClient,
                               .dstClient = moxClient,
                               .srcBucket = args.srcBucketName,
                               .srcKey = f.path,
                               .dstBucket = args.dstBucketName,
                               .dstKey = dstKey,
                               .storageClass = storageClass,
                               .source = {f.size, f.mtime, f.gtime},
                               .restart = restart,
                               .console = *console});
    if (err) {
      // Written with WriteConsole, not printIfNotQuiet, so item errors show even in quiet mode.
      WriteConsole(fmt::sprintf("Error occurs when copy object %s%s/%s: %s\n", kScheme, args.srcBucketName, f.path,
                                getErrorMsg(err)));
      ++out.failed;
    } else {
      ++out.successed;
    }
    if (GiveUp(outage, err)) break;
  }
  return out;
}

// Service to local

Outcome<> CpCommand::copyDownload(const std::string& src, const std::string& dst, const std::string& tmpFolder,
                               bool recursive, bool yes, bool restart) {
  // Validation refuses before any transfer starts.
  auto args = copyDownloadPreProcess(src, dst, recursive);
  if (!args) return std::unexpected(args.error());
  auto result = copyDownloadExecute(*args, dst, tmpFolder, yes, restart);
  if (!result) return std::unexpected(result.error());
  return Counted(*console, *result, "[%d] objects downloaded.\n");
}

Outcome<copyDownloadArgs> CpCommand::copyDownloadPreProcess(const std::string& src, const std::string& dst,
                                                         bool recursive) {
  auto [bucket, key] = splitMoxBucketKey(src);
  if (bucket.empty()) return Refuse(moxcliSrcBucketIsEmpty, Msg("Please check source bucket name"));
  // one: a non-empty key not ending in '/'; an empty key means the whole bucket.
  const bool one = !key.empty() && !key.ends_with('/');
  // Only an existing directory can be unwritable here; a path that does not exist passes.
  const bool unwritable = util::DoesDirExist(dst) && !util::IsDirWritable(dst);
  // One object's own first read proves its bucket; only its absence sends
  // for the bucket check (copyDownloadExecute), which costs a round trip.
  if (!one || unwritable) {
    // The bucket check runs before the writability refusal, so a missing bucket is reported first.
    if (auto refused = SrcBucketMissing(*config, *moxClient, bucket)) return std::unexpected(*refused);
  }
  if (unwritable) return Refuse(moxcliDirIsNotWritable, Msg("Directory %s is not writable!", dst));
  // A single object skips the existing-file test below, so it may target an existing file path.
  if (one) return copyDownloadArgs{bucket, key, false};
  // A folder source cannot land in an existing regular file.
  if (util::DoesFileExist(dst)) {
    return Refuse(moxcliCantDownloadFilesToFile, Msg("Can not download filesto a file %s", dst));
  }
  if (!recursive) {
    return Refuse(moxcliBatchDownlaodSrcObjectEnd, Msg("Please use -r to download objects"));
  }
  // Reaching here means a folder source with -r.
  return copyDownloadArgs{bucket, key, true};
}

Outcome<executeResult> CpCommand::copyDownloadExecute(const copyDownloadArgs& args, const std::string& dst,
                                                   const std::string& tmpFolder, bool yes, bool restart) {
  executeResult out;
  // The stream destination is handled by copyDownloadToStream, which runs only the validation
  // step, so "-" should never reach here.
  if (dst == "-") return Refuse(moxcliUnsupportMethod, Msg("CLI don't yet support Download to stream"));
  if (!args.srcIsDir) {
    if (Error err = handler->Download({.client = moxClient,
                                       .bucket = args.srcBucketName,
                                       .key = args.srcObjectKey,
                                       .dstPath = dst,
                                       .tmpFolder = tmpFolder,
                                       .restart = restart,
                                       .console = *console,
                                       .yes = yes})) {
      // A 404 may mean a missing key or a missing bucket; the bucket check, deferred from
      // validation, tells them apart, and otherwise the original error is returned with an empty
      // code.
      if (err.IsService() && err.status() == 404) {
        if (auto refused = SrcBucketMissing(*config, *moxClient, args.srcBucketName)) return std::unexpected(*refused);
      }
      return Refuse("", err);
    }
    // A single object either fully succeeds or returns early, so the counts are 1 and 0.
    out.successed = 1;
    return out;
  }
  OutageWatch outage;
  ObjectListSettings settings{
      .allPages = true, .recursive = true, .listing = true, .withPrefixObject = false, .pageSize = 1000};
  auto lister = NewObjectListIterator(moxClient, args.srcBucketName, args.srcObjectKey, "", settings);
  for (;;) {
    auto item = lister->next();
    if (!item) return Refuse("", item.error());
    if (item->ended) break;
    // Keys ending in '/' are folder markers and produce no local file.
    if (IsDirectoryEntry(*item) || item->file->key.empty() || item->file->path.ends_with('/')) continue;
    const fileDetail& f = *item->file;
    // A key must never place a file outside the folder the user named, nor
    // through a link inside it.
    auto local = joinKeyBelowFolder(dst, f.key);
    // A bad key or a link on the path becomes this item's error, counted and reported like a
    // failed download, rather than ending the walk.
    Error err = !local ? local.error() : checkNoLinkBelow(dst, *local);
    if (!err) {
      err = handler->Download({.client = moxClient,
                               .bucket = args.srcBucketName,
                               .key = f.path,
                               .dstPath = *local,
                               .tmpFolder = tmpFolder,
                               .source = {f.size, f.mtime, f.gtime},
                               .restart = restart,
                               .console = *console,
                               .yes = yes,
                               .target = transfer::DownloadTarget::Exact});
    }
    if (err) {
      WriteConsole(fmt::sprintf("Error occurs when download object %s%s/%s: %s\n", kScheme, args.srcBucketName, f.path,
                                getErrorMsg(err)));
      ++out.failed;
    } else {
      ++out.successed;
    }
    // Items rejected by the path checks also feed the outage watch, because err carries them
    // through.
    if (GiveUp(outage, err)) break;
  }
  return out;
}

// Local to service

Outcome<> CpCommand::copyUpload(const std::string& src, const std::string& dst, const std::string& storageClass,
                             bool recursive, bool restart) {
  auto args = copyUploadRequestPreProcess(src, dst, storageClass, recursive);
  if (!args) return std::unexpected(args.error());
  auto result = uploadFileExecute(*args, args->storageClass, restart);
  if (!result) return std::unexpected(result.error());
  return Counted(*console, *result, "[%d] objects uploaded.\n");
}

Outcome<copyUploadArges> CpCommand::copyUploadRequestPreProcess(const std::string& src, const std::string& dst,
                                                             const std::string& storageClass, bool recursive) {
  auto [bucket, key] = splitMoxBucketKey(dst);
  // The bucket is checked before the class and before any local path check.
  if (bucket.empty()) {
    return Refuse(moxcliDstBucketIsEmpty, Msg("Bucket name should not be empty "));
  }
  auto normalised = getStorageClassFromStr(storageClass);
  if (!normalised) return Refuse(moxcliUnsupportStorageClass, Msg("don't support storage-class %s", storageClass));
  const std::string& cls = *normalised;
  // A stream needs a concrete key: empty, or ending in '/', is refused before the bucket round
  // trip.
  if (src == "-") {
    if (key.empty()) return Refuse(moxcliDstObjectKeyIsEmpty, Msg("Object key can not be empty!"));
    if (key.ends_with('/')) {
      return Refuse(moxcliUploadStreamToDir, Msg("Can not upload stream to path"));
    }
    auto exists = doesBucketExist(*config, *moxClient, bucket);
    if (!exists) return Refuse("", exists.error());
    if (!*exists) return Refuse(moxcliDstBucketNotExist, Msg("bucekt %s don't exist!", bucket));
    return copyUploadArges{src, bucket, key, false, cls};
  }
  // The local path is checked before the bucket round trip, so a wrong path costs no request.
  if (!util::DoesPathExist(src)) {
    return Refuse(ClientPathNotExist, Msg("Source path %s does not exist!", src));
  }
  auto exists = doesBucketExist(*config, *moxClient, bucket);
  if (!exists) return Refuse("", exists.error());
  if (!*exists) return Refuse(moxcliDstBucketNotExist, Msg("bucekt %s don't exist!", bucket));
  const bool srcIsDir = util::DoesDirExist(src);
  // A file, with or without -r, is a single upload; a directory without -r is refused.
  if (!recursive || !srcIsDir) {
    if (srcIsDir) return Refuse(moxcliUploadSrcCanntBeDir, Msg("Cannot upload directory %s.", src));
    return copyUploadArges{src, bucket, key, false, cls};
  }
  // Folder keys gain a trailing '/' so that files nest under it: mox:/b/backup with -r uploads
  // into backup/.
  if (!key.empty() && !key.ends_with('/')) key += '/';
  return copyUploadArges{src, bucket, key, true, cls};
}

Outcome<executeResult> CpCommand::uploadFileExecute(const copyUploadArges& args, const std::string& storageClass,
                                                 bool restart) {
  executeResult out;
  OutageWatch outage;
  // The absolute root is what getFinalObjectKeyFromLocalPath strips from each file's path to form
  // its key.
  auto root = util::Abs(args.srcPath);
  if (!root) return Refuse("", root.error());
  auto walker = NewLocalFileIterator(*root, nullptr, true);
  for (;;) {
    auto item = walker->next();
    if (!item) return Refuse("", item.error());
    // An error on the walk itself ends the batch; an error on one file (f.err) only counts that
    // file as failed.
    if (item->err) return Refuse("", item->err);
    if (item->ended) break;
    if (!item->file) continue;
    const fileDetail& f = *item->file;
    if (f.err) {
      // Per-file upload failures go through printIfNotQuiet, so quiet hides them, unlike download
      // and remote-copy errors.
      console->printIfNotQuiet("Failed Upload: %s. Receive error: %s\n", f.path, f.err.text());
      ++out.failed;
      continue;
    }
    const std::string key = getFinalObjectKeyFromLocalPath(*root, f.path, args.dstObjectKey, args.srcIsDir);
    // The bytes are read from realPath, while messages show path as the walk reported it.
    Error err = handler->Upload({.client = moxClient,
                                 .filePath = f.realPath,
                                 .bucket = args.dstBucketName,
                                 .key = key,
                                 .storageClass = storageClass,
                                 .source = {f.size, f.mtime, f.gtime},
                                 .restart = restart,
                                 .console = *console,
                                 .shownPath = f.path});
    if (err) {
      console->printIfNotQuiet("Failed Upload: %s to %s%s/%s. Receive error: %s\n", f.path, kScheme,
                               args.dstBucketName, key, err.text());
      ++out.failed;
    } else {
      ++out.successed;
    }
    // Local read errors (f.err) skip this via continue and so never feed the outage watch.
    if (GiveUp(outage, err)) break;
  }
  return out;
}

}  // namespace rz::commands
