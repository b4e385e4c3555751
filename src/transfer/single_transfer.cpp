// The single-object transfers of the handler: one request for small objects,
// the resumable multipart routines for large ones, and the success line.

#include <cerrno>

#include "platform/files.h"
#include "listing/object_list_iterator.h"
#include "transfer/handler.h"
#include "listing/local_path.h"
#include "service/mox_path.h"
#include "console/output.h"
#include "transfer/get_to_file.h"
#include "transfer/routine_support.h"
#include "transfer/transfers.h"
#include "util/fs.h"
#include "util/prompt.h"

namespace rz::transfer {

using namespace rz::console;
using namespace rz::service;
using namespace rz::listing;

namespace {

// The service lost or refused the multipart upload as a whole: a fresh start may succeed.
bool UploadStateLost(const Error& err) {
  // These service codes mean the upload id or its parts list is unusable. The callers then try
  // once more with restart set, which drops the breakpoint record.
  return err.IsService() &&
         (err.code() == "NoSuchUpload" || err.code() == "InvalidPart" || err.code() == "InvalidPartOrder");
}

// Only regular files are written: a folder where an exact target should be,
// and a FIFO, socket or device anywhere (opening one for writing may wait for
// ever for a reader), fail the download.
Error NotARegularFile(const std::string& target, platform::FileType type, DownloadTarget rule) {
  // A folder fails only under the Exact rule. Under the other rules a folder at the path means the
  // object goes in under its name inside it.
  if (type == platform::FileType::Folder && rule == DownloadTarget::Exact) {
    return Error::Message(fmt::sprintf("%s is a folder, not a file: the object is not written there", target));
  }
  if (type == platform::FileType::Other) {
    return Error::Message(
        fmt::sprintf("%s is not a regular file (a FIFO, socket or device): only regular files are written", target));
  }
  return {};
}

// Opened without waiting, so that a FIFO put there since the look cannot hold
// the run, and checked again through the open descriptor.
Error OpensForWriting(const std::string& target, DownloadTarget rule) {
  // Append mode keeps the existing contents intact, since this open only tests writability.
  // Non-blocking mode makes opening a FIFO with no reader fail at once instead of waiting.
  auto fd = platform::OpenFile(target, platform::kOpenWrite | platform::kOpenAppend | platform::kOpenNonBlock);
  if (!fd) return Error::Message("Download abort for covering on a existing file not writeable.");
  auto st = platform::StatusOfOpen(*fd);
  // The descriptor is closed right after the status is taken, because the real write happens
  // elsewhere later.
  platform::CloseFile(*fd);
  if (!st) return Error::Message("Download abort for covering on a existing file not writeable.");
  if (Error err = NotARegularFile(target, st->type, rule)) return err;
  // This catches any type other than Regular that NotARegularFile let through, such as a folder
  // under the non-Exact rules.
  if (st->type != platform::FileType::Regular) {
    return Error::Message("Download abort for covering on a existing file not writeable.");
  }
  return {};
}

}  // namespace

Error cliHandler::UploadSuperFile(ClientPtr client, const std::string& filePath, const std::string& bucket,
                                  const std::string& key, const std::string& storageClass, int64_t size,
                                  int64_t mtime, int64_t gtime, bool restart, const std::string& label) {
  return UploadObject(
      {std::move(client), filePath, bucket, key, storageClass, {size, mtime, gtime}, restart, label, *console_});
}

Error cliHandler::DownloadSuperFile(ClientPtr client, const std::string& bucket, const std::string& key,
                                    const std::string& dstPath, const std::string& label,
                                    const std::string& tmpFolder, int64_t size, int64_t mtime, int64_t gtime,
                                    bool restart) {
  return DownloadObject(
      {std::move(client), bucket, key, dstPath, tmpFolder, {size, mtime, gtime}, restart, label, *console_});
}

Error cliHandler::CopySuperFile(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                                const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                                const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime,
                                bool restart, const std::string& label) {
  return CopyObject({std::move(srcClient), std::move(dstClient), srcBucket, srcKey, dstBucket, dstKey, storageClass,
                     {size, mtime, gtime}, restart, label, *console_});
}

Result<std::string> cliHandler::GetObjectMd5(moxClientInterface& client, const std::string& bucket,
                                             const std::string& key, const std::vector<int64_t>& ranges) {
  return transfer::GetObjectMd5(client, bucket, key, ranges);
}

Error cliHandler::utilUploadFile(ClientPtr client, const std::string& filePath, const std::string& realPath,
                                 const std::string& bucket, const std::string& key, const std::string& storageClass,
                                 int64_t size, int64_t mtime, int64_t gtime, bool restart) {
  // Small files go in a single checked put with no breakpoint record. Larger ones go through the
  // resumable multipart routine.
  if (FileGoesUpInOneRequest(size)) {
    if (Error err = PutFileChecked(*client, realPath, bucket, key, storageClass)) return err;
  } else {
    UploadRequest request{client, realPath, bucket, key, storageClass, {size, mtime, gtime},
                          restart, "Uploading", *console_};
    Error err = UploadObject(request);
    // Only a lost upload state gets a second try. It starts afresh under a different bar label.
    // Any other error, or a second failure, is returned.
    if (UploadStateLost(err)) {
      request.restart = true;
      request.label = "Retry Uploading";
      err = UploadObject(request);
    }
    if (err) return err;
  }
  // The line names filePath as the caller gave it, not realPath, which is the path actually read.
  console_->printIfNotQuiet("Upload: %s to %s%s/%s\n", filePath, kScheme, bucket, key);
  return {};
}

Error cliHandler::utilDownloadObject(ClientPtr client, const std::string& bucket, const std::string& key,
                                     const std::string& localPath, const std::string& tmpFolder, bool yes,
                                     int64_t size, int64_t mtime, int64_t gtime, bool restart,
                                     DownloadTarget targetRule) {
  const std::string name = getObjectNameFromObjectKey(key);
  // "." and ".." would name the folder itself or its parent, not a file in it.
  if (name.empty() || name == "." || name == ".." || !isSafeRelativeKey(name)) {
    return Error::Message(fmt::sprintf("Object name error %s", key));
  }
  const std::string& sep = util::OsPathSeparator();
  const std::string osPath = replaceToOsPath(localPath);
  // A trailing separator means the caller wants a folder, even one that does not exist yet.
  const bool endsWithSep = osPath.ends_with(sep);
  auto abs = util::Abs(osPath);
  if (!abs) return abs.error();

  std::string target;
  if (targetRule == DownloadTarget::Exact) {
    // Another task of the same run may make a folder here at any moment (for
    // the keys below this one); the rename into place then fails rather than
    // the object going in under another name.
    target = *abs;
    // Only the parent folder is made. The target itself is written by the download.
    if (!util::DoesPathExist(target)) {
      auto [dir, file] = splitPathAndFile(target);
      if (Error err = util::TryMkdir(dir)) return err;
    }
  } else if (util::DoesDirExist(*abs)) {
    // Example: localPath "dl" naming an existing folder and key "a/b.txt" give target dl/b.txt.
    target = *abs + sep + name;
  } else if (util::DoesFileExist(*abs)) {
    // A path naming an existing file but ending in a separator contradicts itself and is refused.
    if (endsWithSep) return Error::Message(fmt::sprintf("Can't download file, because file %s exists", *abs));
    target = *abs;
  } else if (endsWithSep) {
    // Example: "dl/" where nothing exists creates dl and downloads to dl/<name>.
    if (Error err = util::TryMkdir(*abs)) return err;
    target = *abs + sep + name;
  } else {
    auto [dir, file] = splitPathAndFile(*abs);
    if (Error err = util::TryMkdir(dir)) return err;
    target = *abs;
  }

  // Checks run only when something already exists at the target: its type, the overwrite prompt
  // unless yes is set, and whether it opens for writing.
  if (auto st = platform::StatusOf(target, platform::Follow::Links)) {
    if (Error err = NotARegularFile(target, st->type, targetRule)) return err;
    if (!yes && !util::PromptConfirm("Will you cover the existing file %s?", target)) {
      return Error::Message("Download abort for existing file.");
    }
    if (Error err = OpensForWriting(target, targetRule)) return err;
  }

  // Zero size and zero mtime together are taken to mean the caller did not know them, so the
  // object's metadata is fetched. gtime comes from the same call.
  if (size == 0 && mtime == 0) {
    auto meta = getObjectMeta(*client, bucket, key);
    if (!meta) return meta.error();
    size = meta->size;
    mtime = meta->mtime;
    gtime = meta->gtime;
  }

  bool unverified = false;
  // The size decides between one ranged get straight into the file and the resumable multipart
  // download. Both can report that the data could not be verified.
  Error err = ObjectComesDownInOneRequest(size)
                  ? GetObjectToFile(*client, bucket, key, target, std::nullopt, size, &unverified)
                  : DownloadObject({client, bucket, key, target, tmpFolder, {size, mtime, gtime}, restart,
                                    "Downloading", *console_, &unverified});
  if (err) {
    // A folder made at the target meanwhile is why the rename failed: say so.
    if (auto st = platform::StatusOf(target, platform::Follow::Links)) {
      if (Error folder = NotARegularFile(target, st->type, targetRule)) return folder;
    }
    return err;
  }
  console_->printIfNotQuiet("Download: %s%s/%s to %s\n", kScheme, bucket, key, target);
  // An unverified download still succeeds, and a note follows the success line.
  if (unverified) console_->printIfNotQuiet("%s", UnverifiedDownload(bucket, key));
  return {};
}

Error cliHandler::utilCopyObject(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                                 const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                                 const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime,
                                 bool restart) {
  // Small objects are copied by the service in one call, keeping their storage class. Larger ones
  // go through the resumable multipart copy.
  if (ObjectIsCopiedInOneRequest(size)) {
    sdk::mox::CopyObjectArgs args;
    args.StorageClass = storageClass;
    auto copied = dstClient->CopyObject(dstBucket, dstKey, srcBucket, srcKey, &args);
    if (!copied) return copied.error();
  } else {
    CopyRequest request{srcClient, dstClient, srcBucket, srcKey, dstBucket, dstKey, storageClass,
                        {size, mtime, gtime}, restart, "Copying", *console_};
    Error err = CopyObject(request);
    // As with uploads, a lost upload state gets one fresh start, and any other error is returned.
    if (UploadStateLost(err)) {
      request.restart = true;
      request.label = "Retry Copying";
      err = CopyObject(request);
    }
    if (err) return err;
  }
  console_->printIfNotQuiet("Copy: %s%s/%s to %s%s/%s\n", kScheme, srcBucket, srcKey, kScheme, dstBucket, dstKey);
  return {};
}

Error cliHandler::utilDeleteLocalFile(const std::string& path) {
  // Folders are refused here, so only file entries are removed.
  if (util::DoesDirExist(path)) return Error::Message(fmt::sprintf("%s is directory", path));
  if (const int err = platform::RemoveFile(path); err != 0) return Error::FromErrno("remove", path, err);
  console_->printIfNotQuiet("Delete file: %s\n", path);
  return {};
}

}  // namespace rz::transfer
