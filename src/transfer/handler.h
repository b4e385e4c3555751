// The routines the command operations share for objects: bucket existence,
// object metadata and fingerprints, single and batch deletion with the console
// lines they print. cliHandler holds no state, so one instance serves every
// worker of a command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/output.h"
#include "listing/file_detail.h"
#include "service/mox_client_process.h"
#include "transfer/transfers.h"
#include "util/error.h"

namespace rz::transfer {

using DeleteFailure = sdk::mox::DeleteObjectResult;

// How a download reads its local path. A path the user typed may name a folder
// to put the object in under its own name; a path that a listing mapped the
// key to is the file itself, so a folder (or anything but a regular file)
// found there fails the entry instead of taking the object under another name.
enum class DownloadTarget { AsNamed, Exact };

// The handler operations the command objects call. Sizes are bytes, times Unix
// seconds; gtime is when the caller read size and mtime. Size and mtime both 0
// mean "unknown" for a download.
class handlerInterface {
 public:
  virtual ~handlerInterface() = default;
  // One CopyObject up to 100 MiB, else a resumable multipart copy.
  virtual Error CopySuperFile(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                              const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                              const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime,
                              bool restart, const std::string& label) = 0;
  virtual Result<bool> doesBucketExist(service::moxClientInterface& client, const std::string& bucket) = 0;
  // Every object under prefix, 500 keys a request; (deleted, error).
  virtual std::pair<int64_t, Error> multiDeleteDir(service::moxClientInterface& client, const std::string& bucket,
                                                   const std::string& prefix) = 0;
  // Keys that failed with a code other than NoSuchKey are sent once more.
  virtual std::pair<std::vector<DeleteFailure>, Error> multiDeleteObjectsWithRetry(
      service::moxClientInterface& client, const std::vector<std::string>& keys, const std::string& bucket) = 0;
  virtual Error utilDeleteObject(service::moxClientInterface& client, const std::string& bucket,
                                 const std::string& key) = 0;
  // The single-object transfers: each decides by size between one request and
  // the resumable multipart routines and prints its success line.
  virtual Error utilCopyObject(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                               const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                               const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime,
                               bool restart) = 0;
  virtual Error utilDeleteLocalFile(const std::string& path) = 0;
  virtual Error utilDownloadObject(ClientPtr client, const std::string& bucket, const std::string& key,
                                   const std::string& localPath, const std::string& tmpFolder, bool yes, int64_t size,
                                   int64_t mtime, int64_t gtime, bool restart,
                                   DownloadTarget target = DownloadTarget::AsNamed) = 0;
  // filePath is shown to the user, realPath is read.
  virtual Error utilUploadFile(ClientPtr client, const std::string& filePath, const std::string& realPath,
                               const std::string& bucket, const std::string& key, const std::string& storageClass,
                               int64_t size, int64_t mtime, int64_t gtime, bool restart) = 0;
};

class cliHandler final : public handlerInterface {
 public:
  // console: the run's switches, shared with the command object that sets them
  // from its flags before any worker starts.
  explicit cliHandler(std::shared_ptr<const console::Console> console = std::make_shared<console::Console>())
      : console_(std::move(console)) {}

  Error CopySuperFile(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                      const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                      const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime, bool restart,
                      const std::string& label) override;
  // DownloadObject, UploadObject and CopyObject (transfers.h) in the handler's
  // terms.
  Error DownloadSuperFile(ClientPtr client, const std::string& bucket, const std::string& key,
                          const std::string& dstPath, const std::string& label, const std::string& tmpFolder,
                          int64_t size, int64_t mtime, int64_t gtime, bool restart);
  Error UploadSuperFile(ClientPtr client, const std::string& filePath, const std::string& bucket,
                        const std::string& key, const std::string& storageClass, int64_t size, int64_t mtime,
                        int64_t gtime, bool restart, const std::string& label);
  Error utilCopyObject(ClientPtr srcClient, ClientPtr dstClient, const std::string& srcBucket,
                       const std::string& srcKey, const std::string& dstBucket, const std::string& dstKey,
                       const std::string& storageClass, int64_t size, int64_t mtime, int64_t gtime,
                       bool restart) override;
  Error utilDeleteLocalFile(const std::string& path) override;
  Error utilDownloadObject(ClientPtr client, const std::string& bucket, const std::string& key,
                           const std::string& localPath, const std::string& tmpFolder, bool yes, int64_t size,
                           int64_t mtime, int64_t gtime, bool restart,
                           DownloadTarget target = DownloadTarget::AsNamed) override;
  Error utilUploadFile(ClientPtr client, const std::string& filePath, const std::string& realPath,
                       const std::string& bucket, const std::string& key, const std::string& storageClass,
                       int64_t size, int64_t mtime, int64_t gtime, bool restart) override;
  // Known to the bucket endpoint cache, or answering the head request with
  // success or 403: yes. 404: no. Anything else: the error.
  Result<bool> doesBucketExist(service::moxClientInterface& client, const std::string& bucket) override;
  std::pair<int64_t, Error> multiDeleteDir(service::moxClientInterface& client, const std::string& bucket,
                                           const std::string& prefix) override;
  std::pair<std::vector<DeleteFailure>, Error> multiDeleteObjectsWithRetry(service::moxClientInterface& client,
                                                                           const std::vector<std::string>& keys,
                                                                           const std::string& bucket) override;
  Error utilDeleteObject(service::moxClientInterface& client, const std::string& bucket,
                         const std::string& key) override;

  // Lower-case hex MD5 of the inclusive byte ranges (start, end, start, end...).
  Result<std::string> GetObjectMd5(service::moxClientInterface& client, const std::string& bucket,
                                   const std::string& key, const std::vector<int64_t>& ranges);

  // One line per key of the batch (failed or deleted), unless quiet.
  void printDelResult(const std::string& bucket, const std::vector<std::string>& batch,
                      const std::vector<DeleteFailure>& failures);

 private:
  std::shared_ptr<const console::Console> console_;
};


}  // namespace rz::transfer
