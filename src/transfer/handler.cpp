#include "transfer/handler.h"

#include <cerrno>

#include "platform/files.h"
#include "listing/object_list_iterator.h"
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
  return err.IsService() &&
         (err.code() == "NoSuchUpload" || err.code() == "InvalidPart" || err.code() == "InvalidPartOrder");
}

// Only regular files are written: a folder where an exact target should be,
// and a FIFO, socket or device anywhere (opening one for writing may wait for
// ever for a reader), fail the download.
Error NotARegularFile(const std::string& target, platform::FileType type, DownloadTarget rule) {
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
  auto fd = platform::OpenFile(target, platform::kOpenWrite | platform::kOpenAppend | platform::kOpenNonBlock);
  if (!fd) return Error::Message("Download abort for covering on a existing file not writeable.");
  auto st = platform::StatusOfOpen(*fd);
  platform::CloseFile(*fd);
  if (!st) return Error::Message("Download abort for covering on a existing file not writeable.");
  if (Error err = NotARegularFile(target, st->type, rule)) return err;
  if (st->type != platform::FileType::Regular) {
    return Error::Message("Download abort for covering on a existing file not writeable.");
  }
  return {};
}

// A multipart upload or copy the service lost as a whole is started afresh once.
template <typename Request>
Error AfreshOnceIfLost(Error (*routine)(const Environment&, const Request&), const Environment& env,
                       const Request& request) {
  Error err = routine(env, request);
  if (!UploadStateLost(err)) return err;
  Request again = request;
  again.restart = true;
  again.label = "Retry " + request.label;
  return routine(env, again);
}

}  // namespace

Error cliHandler::Upload(const UploadRequest& request) {
  if (FileGoesUpInOneRequest(request.source.size)) {
    if (Error err = PutFileChecked(*request.client, request.filePath, request.bucket, request.key,
                                   request.storageClass)) {
      return err;
    }
  } else if (Error err = AfreshOnceIfLost(UploadObject, env_, request)) {
    return err;
  }
  const std::string& shown = request.shownPath.empty() ? request.filePath : request.shownPath;
  request.console.printIfNotQuiet("Upload: %s to %s%s/%s\n", shown, kScheme, request.bucket, request.key);
  return {};
}

Error cliHandler::Download(const DownloadRequest& request) {
  const std::string& key = request.key;
  const DownloadTarget targetRule = request.target;
  const std::string name = getObjectNameFromObjectKey(key);
  // "." and ".." would name the folder itself or its parent, not a file in it.
  if (name.empty() || name == "." || name == ".." || !isSafeRelativeKey(name)) {
    return Error::Message(fmt::sprintf("Object name error %s", key));
  }
  const std::string& sep = util::OsPathSeparator();
  const std::string osPath = replaceToOsPath(request.dstPath);
  const bool endsWithSep = osPath.ends_with(sep);
  auto abs = util::Abs(osPath);
  if (!abs) return abs.error();

  std::string target;
  if (targetRule == DownloadTarget::Exact) {
    // Another task of the same run may make a folder here at any moment (for
    // the keys below this one); the rename into place then fails rather than
    // the object going in under another name.
    target = *abs;
    if (!util::DoesPathExist(target)) {
      auto [dir, file] = splitPathAndFile(target);
      if (Error err = util::TryMkdir(dir)) return err;
    }
  } else if (util::DoesDirExist(*abs)) {
    target = *abs + sep + name;
  } else if (util::DoesFileExist(*abs)) {
    if (endsWithSep) return Error::Message(fmt::sprintf("Can't download file, because file %s exists", *abs));
    target = *abs;
  } else if (endsWithSep) {
    if (Error err = util::TryMkdir(*abs)) return err;
    target = *abs + sep + name;
  } else {
    auto [dir, file] = splitPathAndFile(*abs);
    if (Error err = util::TryMkdir(dir)) return err;
    target = *abs;
  }

  if (auto st = platform::StatusOf(target, platform::Follow::Links)) {
    if (Error err = NotARegularFile(target, st->type, targetRule)) return err;
    if (!request.yes && !util::PromptConfirm("Will you cover the existing file %s?", target)) {
      return Error::Message("Download abort for existing file.");
    }
    if (Error err = OpensForWriting(target, targetRule)) return err;
  }

  DownloadRequest exact = request;
  exact.dstPath = target;
  if (exact.source.size == 0 && exact.source.mtime == 0) {
    // A read of the first KiB tells the size as a look-up would, and a large
    // download starts its fingerprint with it.
    auto probe = ProbeObject(env_, *request.client, request.bucket, key);
    if (!probe) return probe.error();
    exact.source = probe->source;
    exact.probe = std::move(*probe);
  }

  bool unverified = false;
  exact.unverified = &unverified;
  Error err = ObjectComesDownInOneRequest(exact.source.size)
                  ? GetObjectToFile(*request.client, request.bucket, key, target, std::nullopt, exact.source.size,
                                    &unverified)
                  : DownloadObject(env_, exact);
  if (err) {
    // A folder made at the target meanwhile is why the rename failed: say so.
    if (auto st = platform::StatusOf(target, platform::Follow::Links)) {
      if (Error folder = NotARegularFile(target, st->type, targetRule)) return folder;
    }
    return err;
  }
  if (request.unverified != nullptr) *request.unverified = unverified;
  request.console.printIfNotQuiet("Download: %s%s/%s to %s\n", kScheme, request.bucket, key, target);
  if (unverified) request.console.printIfNotQuiet("%s", UnverifiedDownload(request.bucket, key));
  return {};
}

Error cliHandler::Copy(const CopyRequest& request) {
  if (ObjectIsCopiedInOneRequest(request.source.size)) {
    sdk::mox::CopyObjectArgs args;
    args.StorageClass = request.storageClass;
    auto copied = request.dstClient->CopyObject(request.dstBucket, request.dstKey, request.srcBucket, request.srcKey,
                                                &args);
    if (!copied) return copied.error();
  } else if (Error err = AfreshOnceIfLost(CopyObject, env_, request)) {
    return err;
  }
  request.console.printIfNotQuiet("Copy: %s%s/%s to %s%s/%s\n", kScheme, request.srcBucket, request.srcKey, kScheme,
                                  request.dstBucket, request.dstKey);
  return {};
}

}  // namespace rz::transfer
