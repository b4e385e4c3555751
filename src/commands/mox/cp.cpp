// cp/copy: the three directions, each a validation step that names the first
// thing wrong with the request and an execution step that walks the source and
// hands every item to the single-object routines of the handler.
#include "commands/abnormal_exit.h"
#include "commands/mox/cp_stream.h"
#include "listing/local_path.h"
#include "service/mox_path.h"
#include "commands/mox/mox_cli.h"
#include "listing/object_list_iterator.h"
#include "console/output.h"
#include "listing/local_file_iterator.h"
#include "util/fs.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;
using namespace rz::transfer;

namespace {

constexpr std::string_view kScheme = "mox:/";

template <typename T>
CopyChecked<T> Refuse(std::string_view code, Error err) {
  return {{}, std::string(code), std::move(err)};
}

template <typename... Args>
Error Msg(std::string_view format, const Args&... args) {
  return Error::Message(fmt::sprintf(format, args...));
}

bool IsDirectoryEntry(const listFileResult& item) { return item.dir || item.isDir || !item.file; }

}  // namespace

void MoxCli::Copy(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
                  const std::string& tmpFolder, bool recursive, bool restart, bool quiet, bool yes,
                  bool disableBar) {
  Quiet = quiet;
  DisableBar = disableBar;
  const bool srcRemote = isMoxPath(srcPath);
  const bool dstRemote = isMoxPath(dstPath);
  std::pair<MoxCliErrorCode, Error> done;
  if (srcRemote && dstRemote) {
    done = copyBetweenRemote(srcPath, dstPath, storageClass, recursive, restart);
  } else if (srcRemote) {
    done = dstPath == "-" ? copyDownloadToStream(*this, srcPath, recursive)
                          : copyDownload(srcPath, dstPath, tmpFolder, recursive, yes, restart);
  } else if (dstRemote) {
    done = srcPath == "-" ? copyUploadFromStream(*this, dstPath, storageClass)
                          : copyUpload(srcPath, dstPath, storageClass, recursive, restart);
  } else {
    zevcliAbnormalExistMsg("You can use cp/copy to copy files between local file system.");
  }
  if (done.first != moxcliSuccess) zevcliAbnormalExistCodeErr(done.first, done.second);
}

// Service to service

std::pair<MoxCliErrorCode, Error> MoxCli::copyBetweenRemote(const std::string& src, const std::string& dst,
                                                            const std::string& storageClass, bool recursive,
                                                            bool restart) {
  auto checked = copyRemoteRequestPreProcess(src, dst, storageClass, recursive);
  if (checked.code != moxcliSuccess) return {checked.code, checked.err};
  auto [result, code, err] = copyObjectExecute(checked.value, checked.value.storageClass, restart);
  if (err) zevcliAbnormalExistCodeErr(code, err);
  printIfNotQuiet("[%d] objects remote copied.\n", result.successed);
  if (result.failed == 0) return {std::string(moxcliSuccess), Error()};
  return {"", Error()};
}

CopyChecked<copyBetweenRemoteArgs> MoxCli::copyRemoteRequestPreProcess(const std::string& src,
                                                                       const std::string& dst,
                                                                       const std::string& storageClass,
                                                                       bool recursive) {
  auto [srcBucket, srcKey] = splitMoxBucketKey(src);
  auto [dstBucket, dstKey] = splitMoxBucketKey(dst);
  auto [cls, clsCode] = getStorageClassFromStr(storageClass);
  if (clsCode != moxcliSuccess) {
    return Refuse<copyBetweenRemoteArgs>(moxcliUnsupportStorageClass,
                                         Msg("don't support storage-class %s", storageClass));
  }
  if (srcBucket.empty()) {
    return Refuse<copyBetweenRemoteArgs>(moxcliSrcBucketIsEmpty, Msg("Please check source bucket name"));
  }
  if (dstBucket.empty()) {
    return Refuse<copyBetweenRemoteArgs>(moxcliDstBucketIsEmpty, Msg("Please check destination bucket name"));
  }
  auto srcExists = handler->doesBucketExist(*moxClient, srcBucket);
  if (!srcExists) return Refuse<copyBetweenRemoteArgs>("", srcExists.error());
  if (!*srcExists) {
    return Refuse<copyBetweenRemoteArgs>(moxcliSrcBucketNotExist, Msg("source bucket %s don't exist!", srcBucket));
  }
  auto dstExists = handler->doesBucketExist(*moxClient, dstBucket);
  if (!dstExists) return Refuse<copyBetweenRemoteArgs>("", dstExists.error());
  if (!*dstExists) {
    return Refuse<copyBetweenRemoteArgs>(moxcliDstBucketNotExist,
                                         Msg("destination bucket %s don't exist!", dstBucket));
  }
  copyBetweenRemoteArgs args{srcBucket, srcKey, dstBucket, dstKey, false, cls};
  if (!srcKey.empty() && !srcKey.ends_with('/')) return {args, std::string(moxcliSuccess), Error()};
  if (!dstKey.empty() && !dstKey.ends_with('/')) {
    return Refuse<copyBetweenRemoteArgs>(moxcliBathcCopyDstObjectEnd,
                                         Msg("Can not copy '%s/%s' to anobject '%s'", srcBucket, srcKey, dstKey));
  }
  if (!recursive) {
    return Refuse<copyBetweenRemoteArgs>(moxcliBathcCopySrcObjectEnd, Msg("Please use -r to copy folder between mox"));
  }
  args.srcIsDir = true;
  // The listing of the source would hold the copies made into it. Only a
  // change of storage class in place goes on: it makes no new keys.
  if (isOverlappingPrefix(srcBucket, srcKey, dstBucket, dstKey) && (srcKey != dstKey || cls.empty())) {
    return Refuse<copyBetweenRemoteArgs>(moxcliSrcDstOverlap,
                                         overlapError(fmt::sprintf("%s%s/%s", kScheme, srcBucket, srcKey),
                                                      fmt::sprintf("%s%s/%s", kScheme, dstBucket, dstKey)));
  }
  return {args, std::string(moxcliSuccess), Error()};
}

CopyExecuted MoxCli::copyObjectExecute(const copyBetweenRemoteArgs& args, const std::string& storageClass,
                                       bool restart) {
  CopyExecuted out;
  auto srcClient = initMoxClientForBucket("", "", args.srcBucketName);
  if (!srcClient) {
    out.err = srcClient.error();
    return out;
  }
  ObjectListSettings settings{.allPages = true,
                              .recursive = true,
                              .listing = args.srcIsDir,
                              .withPrefixObject = false,
                              .pageSize = 1000};
  auto lister = NewObjectListIterator(*srcClient, args.srcBucketName, args.srcObjectKey, "", settings);
  for (;;) {
    auto item = lister->next();
    if (!item) {
      out.err = item.error();
      return out;
    }
    if (item->ended) break;
    if (IsDirectoryEntry(*item) || item->file->key.empty()) continue;
    const fileDetail& f = *item->file;
    std::string dstKey = args.dstObjectKey;
    if (dstKey.empty()) {
      dstKey = f.key;
    } else if (dstKey.ends_with('/')) {
      dstKey += f.key;
    }
    if (isTheSameBucketAndObject(args.srcBucketName, f.path, args.dstBucketName, dstKey, storageClass,
                                 f.storageClass)) {
      printIfNotQuiet("Can not cover object with same object, skip: %s\n", f.key);
      ++out.result.failed;
      continue;
    }
    if (Error err = handler->utilCopyObject(*srcClient, moxClient, args.srcBucketName, f.path, args.dstBucketName,
                                            dstKey, storageClass, f.size, f.mtime, f.gtime, restart)) {
      WriteConsole(fmt::sprintf("Error occurs when copy object %s%s/%s: %s\n", kScheme, args.srcBucketName, f.path,
                                getErrorMsg(err)));
      ++out.result.failed;
      continue;
    }
    ++out.result.successed;
  }
  return out;
}

// Service to local

std::pair<MoxCliErrorCode, Error> MoxCli::copyDownload(const std::string& src, const std::string& dst,
                                                       const std::string& tmpFolder, bool recursive, bool yes,
                                                       bool restart) {
  auto checked = copyDownloadPreProcess(src, dst, recursive);
  if (checked.code != moxcliSuccess) return {checked.code, checked.err};
  auto [result, code, err] = copyDownloadExecute(checked.value, dst, tmpFolder, yes, restart);
  if (err) return {code, err};
  printIfNotQuiet("[%d] objects downloaded.\n", result.successed);
  if (result.failed == 0) return {std::string(moxcliSuccess), Error()};
  return {"", Error()};
}

CopyChecked<copyDownloadArgs> MoxCli::copyDownloadPreProcess(const std::string& src, const std::string& dst,
                                                             bool recursive) {
  auto [bucket, key] = splitMoxBucketKey(src);
  if (bucket.empty()) return Refuse<copyDownloadArgs>(moxcliSrcBucketIsEmpty, Msg("Please check source bucket name"));
  auto exists = handler->doesBucketExist(*moxClient, bucket);
  if (!exists) return Refuse<copyDownloadArgs>("", exists.error());
  if (!*exists) return Refuse<copyDownloadArgs>(moxcliSrcBucketNotExist, Msg("bucekt %s don't exist!", bucket));
  if (util::DoesDirExist(dst) && !util::IsDirWritable(dst)) {
    return Refuse<copyDownloadArgs>(moxcliDirIsNotWritable, Msg("Directory %s is not writable!", dst));
  }
  if (!key.empty() && !key.ends_with('/')) return {{bucket, key, false}, std::string(moxcliSuccess), Error()};
  if (util::DoesFileExist(dst)) {
    return Refuse<copyDownloadArgs>(moxcliCantDownloadFilesToFile, Msg("Can not download filesto a file %s", dst));
  }
  if (!recursive) {
    return Refuse<copyDownloadArgs>(moxcliBatchDownlaodSrcObjectEnd, Msg("Please use -r to download objects"));
  }
  return {{bucket, key, true}, std::string(moxcliSuccess), Error()};
}

CopyExecuted MoxCli::copyDownloadExecute(const copyDownloadArgs& args, const std::string& dst,
                                         const std::string& tmpFolder, bool yes, bool restart) {
  CopyExecuted out;
  if (dst == "-") {
    out.code = std::string(moxcliUnsupportMethod);
    out.err = Msg("CLI don't yet support Download to stream");
    return out;
  }
  if (!args.srcIsDir) {
    out.err = handler->utilDownloadObject(moxClient, args.srcBucketName, args.srcObjectKey, dst, tmpFolder, yes, 0, 0,
                                          0, restart);
    if (!out.err) out.result.successed = 1;
    return out;
  }
  ObjectListSettings settings{
      .allPages = true, .recursive = true, .listing = true, .withPrefixObject = false, .pageSize = 1000};
  auto lister = NewObjectListIterator(moxClient, args.srcBucketName, args.srcObjectKey, "", settings);
  for (;;) {
    auto item = lister->next();
    if (!item) {
      out.err = item.error();
      return out;
    }
    if (item->ended) break;
    if (IsDirectoryEntry(*item) || item->file->key.empty() || item->file->path.ends_with('/')) continue;
    const fileDetail& f = *item->file;
    // A key must never place a file outside the folder the user named, nor
    // through a link inside it.
    auto local = joinKeyBelowFolder(dst, f.key);
    Error err = !local ? local.error() : checkNoLinkBelow(dst, *local);
    if (!err) {
      err = handler->utilDownloadObject(moxClient, args.srcBucketName, f.path, *local, tmpFolder, yes, f.size,
                                        f.mtime, f.gtime, restart);
    }
    if (err) {
      WriteConsole(fmt::sprintf("Error occurs when download object %s%s/%s: %s\n", kScheme, args.srcBucketName,
                                f.path, getErrorMsg(err)));
      ++out.result.failed;
      continue;
    }
    ++out.result.successed;
  }
  return out;
}

// Local to service

std::pair<MoxCliErrorCode, Error> MoxCli::copyUpload(const std::string& src, const std::string& dst,
                                                     const std::string& storageClass, bool recursive, bool restart) {
  auto checked = copyUploadRequestPreProcess(src, dst, storageClass, recursive);
  if (checked.code != moxcliSuccess) return {checked.code, checked.err};
  auto [result, code, err] = uploadFileExecute(checked.value, checked.value.storageClass, restart);
  if (err) return {code, err};
  printIfNotQuiet("[%d] objects uploaded.\n", result.successed);
  if (result.failed == 0) return {std::string(moxcliSuccess), Error()};
  return {"", Error()};
}

CopyChecked<copyUploadArges> MoxCli::copyUploadRequestPreProcess(const std::string& src, const std::string& dst,
                                                                 const std::string& storageClass, bool recursive) {
  auto [bucket, key] = splitMoxBucketKey(dst);
  if (bucket.empty()) {
    return Refuse<copyUploadArges>(moxcliDstBucketIsEmpty, Msg("Bucket name should not be empty "));
  }
  auto [cls, clsCode] = getStorageClassFromStr(storageClass);
  if (clsCode != moxcliSuccess) {
    return Refuse<copyUploadArges>(moxcliUnsupportStorageClass, Msg("don't support storage-class %s", storageClass));
  }
  if (src == "-") {
    if (key.empty()) return Refuse<copyUploadArges>(moxcliDstObjectKeyIsEmpty, Msg("Object key can not be empty!"));
    if (key.ends_with('/')) {
      return Refuse<copyUploadArges>(moxcliUploadStreamToDir, Msg("Can not upload stream to path"));
    }
    auto exists = handler->doesBucketExist(*moxClient, bucket);
    if (!exists) return Refuse<copyUploadArges>("", exists.error());
    if (!*exists) return Refuse<copyUploadArges>(moxcliDstBucketNotExist, Msg("bucekt %s don't exist!", bucket));
    return {{src, bucket, key, false, cls}, std::string(moxcliSuccess), Error()};
  }
  if (!util::DoesPathExist(src)) {
    return Refuse<copyUploadArges>(ClientPathNotExist, Msg("Source path %s does not exist!", src));
  }
  auto exists = handler->doesBucketExist(*moxClient, bucket);
  if (!exists) return Refuse<copyUploadArges>("", exists.error());
  if (!*exists) return Refuse<copyUploadArges>(moxcliDstBucketNotExist, Msg("bucekt %s don't exist!", bucket));
  const bool srcIsDir = util::DoesDirExist(src);
  if (!recursive || !srcIsDir) {
    if (srcIsDir) return Refuse<copyUploadArges>(moxcliUploadSrcCanntBeDir, Msg("Cannot upload directory %s.", src));
    return {{src, bucket, key, false, cls}, std::string(moxcliSuccess), Error()};
  }
  if (!key.empty() && !key.ends_with('/')) key += '/';
  return {{src, bucket, key, true, cls}, std::string(moxcliSuccess), Error()};
}

CopyExecuted MoxCli::uploadFileExecute(const copyUploadArges& args, const std::string& storageClass, bool restart) {
  CopyExecuted out;
  auto root = util::Abs(args.srcPath);
  if (!root) {
    out.err = root.error();
    return out;
  }
  auto walker = NewLocalFileIterator(*root, nullptr, true);
  for (;;) {
    auto item = walker->next();
    if (!item) {
      out.err = item.error();
      return out;
    }
    if (item->err) {
      out.err = item->err;
      return out;
    }
    if (item->ended) break;
    if (!item->file) continue;
    const fileDetail& f = *item->file;
    if (f.err) {
      printIfNotQuiet("Failed Upload: %s. Receive error: %s\n", f.path, f.err.text());
      ++out.result.failed;
      continue;
    }
    const std::string key = getFinalObjectKeyFromLocalPath(*root, f.path, args.dstObjectKey, args.srcIsDir);
    if (Error err = handler->utilUploadFile(moxClient, f.path, f.realPath, args.dstBucketName, key, storageClass,
                                            f.size, f.mtime, f.gtime, restart)) {
      printIfNotQuiet("Failed Upload: %s to %s%s/%s. Receive error: %s\n", f.path, kScheme, args.dstBucketName, key,
                      err.text());
      ++out.result.failed;
      continue;
    }
    ++out.result.successed;
  }
  return out;
}

}  // namespace rz::commands
