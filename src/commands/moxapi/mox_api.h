// The command object of the `moxapi` family: the one service client through
// which its bucket configuration operations (ACL, lifecycle, logging, storage
// class) talk to the service. Built once per run, on the first command.
#pragma once

#include <memory>
#include <utility>

#include "service/mox_client_process.h"

namespace rz::commands {

class MoxApi {
 public:
  explicit MoxApi(std::shared_ptr<service::moxClientInterface> client) : moxClient(std::move(client)) {}

  // The wrapper when auto switch domain is on, else the facade itself.
  std::shared_ptr<service::moxClientInterface> moxClient;

  // Bucket configuration operations.

  // ---- The bucket configuration commands (moxapi_ops.h) through moxClient.
  void PutBucketAcl(const std::string& aclFile, const std::string& bucketPath, const std::string& canned);
  void GetBucketAcl(const std::string& bucketPath);
  void PutLifecycle(const std::string& lifecycleFile, const std::string& bucketPath, bool showTemplate);
  void GetLifecycle(const std::string& bucketPath);
  void DeleteLifecycle(const std::string& bucketPath);
  void PutLogging(const std::string& targetBucketPath, const std::string& targetPrefix, const std::string& bucketPath);
  void GetLogging(const std::string& bucketPath);
  void DeleteLogging(const std::string& bucketPath);
  void PutBucketStorageClass(const std::string& bucketPath, const std::string& storageClass);
  void GetBucketStorageClass(const std::string& bucketPath);
};

// From the loaded configuration; a failure ends the program with its message.
MoxApi NewMoxApi();

}  // namespace rz::commands
