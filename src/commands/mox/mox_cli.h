// The command object of the `mox` family: one operation per command (ls, mb,
// rb, rm, gen_signed_url, ...) over one service client and the stateless
// handler that carries the shared transfer and delete routines. A failing
// operation ends the program through the abnormal-exit routines; a returning
// one has succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/errors.h"
#include "transfer/handler.h"
#include "service/mox_client_process.h"

namespace rz::commands {

struct genSignedUrlArgs {
  std::string bucketName;
  std::string objectKey;
  int64_t expires = 0;
};

struct removeObjectArgs {
  std::string objectKey;
  std::string bucketName;
  bool isDir = false;
};

// Validated cp requests, one per direction. storageClass is the normalised
// (upper-case) class every request of the copy uses.
struct copyBetweenRemoteArgs {
  std::string srcBucketName;
  std::string srcObjectKey;
  std::string dstBucketName;
  std::string dstObjectKey;
  bool srcIsDir = false;
  std::string storageClass;
};

struct copyDownloadArgs {
  std::string srcBucketName;
  std::string srcObjectKey;
  bool srcIsDir = false;
};

struct copyUploadArges {
  std::string srcPath;
  std::string dstBucketName;
  std::string dstObjectKey;
  bool srcIsDir = false;
  std::string storageClass;
};

// A cp validation step's outcome: the request when the code is service::moxcliSuccess,
// else the code and the error to report.
template <typename T>
struct CopyChecked {
  T value{};
  service::MoxCliErrorCode code;
  Error err;
};

// A cp execution step's outcome: the counters so far, and what stopped it.
struct CopyExecuted {
  listing::executeResult result;
  service::MoxCliErrorCode code;
  Error err;
};

// What a pre-processing step hands on: the value when the code is service::moxcliSuccess.
template <typename T>
struct Checked {
  T value{};
  service::MoxCliErrorCode code;
};

class MoxCli {
 public:
  MoxCli(std::shared_ptr<service::moxClientInterface> client, std::shared_ptr<transfer::handlerInterface> handler)
      : moxClient(std::move(client)), handler(std::move(handler)) {}

  std::shared_ptr<service::moxClientInterface> moxClient;
  std::shared_ptr<transfer::handlerInterface> handler;

  void List(const std::string& moxPath, bool all, bool recursive, bool summarize);
  void MakeBucket(const std::string& moxPath, const std::string& region, bool quiet);
  void RemoveBucket(const std::string& moxPath, bool force, bool yes, bool quiet);
  void RemoveObject(const std::string& moxPath, bool yes, bool recursive, bool quiet);
  // expiresGiven is false when the option was left at its default.
  void GenSignedUrl(const std::string& moxPath, int64_t expires, bool expiresGiven);
  // cp/copy: upload, download or service-side copy by the paths' kinds.
  void Copy(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
            const std::string& tmpFolder, bool recursive, bool restart, bool quiet, bool yes, bool disableBar);
  // sync: makes the destination match the source.
  void Sync(const std::string& srcPath, const std::string& dstPath, const std::string& storageClass,
            const std::string& tmpFolder, const std::string& syncType, const std::vector<std::string>& exclude,
            const std::vector<std::string>& include, const std::vector<std::string>& excludeTime,
            const std::vector<std::string>& includeTime, const std::vector<std::string>& excludeDelete,
            int64_t concurrency, bool del, bool dryrun, bool yes, bool quiet, bool disableBar, bool restart);

  // The steps of the operations above.
  Result<int64_t> listBuckets(bool summarize);
  Error listObjects(const std::string& bucket, const std::string& prefix, bool all, bool recursive, bool summarize);
  Checked<std::string> makeBucketPreProcess(const std::string& moxPath, const std::string& region);
  Checked<std::string> removeBucketPreProcess(const std::string& moxPath);
  std::pair<service::MoxCliErrorCode, Error> removeBucketExecute(const std::string& bucket, bool yes, bool force);
  Checked<removeObjectArgs> removeObjectPreProcess(const std::string& moxPath, bool recursive);
  std::pair<int64_t, Error> removeObjectExecute(const removeObjectArgs& args, bool yes);
  Checked<genSignedUrlArgs> genSignedUrlPreProcess(const std::string& moxPath, int64_t expires, bool expiresGiven);

  std::pair<service::MoxCliErrorCode, Error> copyBetweenRemote(const std::string& src, const std::string& dst,
                                                      const std::string& storageClass, bool recursive, bool restart);
  std::pair<service::MoxCliErrorCode, Error> copyDownload(const std::string& src, const std::string& dst,
                                                 const std::string& tmpFolder, bool recursive, bool yes, bool restart);
  std::pair<service::MoxCliErrorCode, Error> copyUpload(const std::string& src, const std::string& dst,
                                               const std::string& storageClass, bool recursive, bool restart);
  CopyChecked<copyBetweenRemoteArgs> copyRemoteRequestPreProcess(const std::string& src, const std::string& dst,
                                                                 const std::string& storageClass, bool recursive);
  CopyChecked<copyDownloadArgs> copyDownloadPreProcess(const std::string& src, const std::string& dst,
                                                       bool recursive);
  CopyChecked<copyUploadArges> copyUploadRequestPreProcess(const std::string& src, const std::string& dst,
                                                           const std::string& storageClass, bool recursive);
  CopyExecuted copyObjectExecute(const copyBetweenRemoteArgs& args, const std::string& storageClass, bool restart);
  CopyExecuted copyDownloadExecute(const copyDownloadArgs& args, const std::string& dst, const std::string& tmpFolder,
                                   bool yes, bool restart);
  CopyExecuted uploadFileExecute(const copyUploadArges& args, const std::string& storageClass, bool restart);
};

// From the loaded configuration; a failure ends the program with its message.
MoxCli NewMoxCli();

}  // namespace rz::commands
