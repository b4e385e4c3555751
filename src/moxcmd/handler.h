// The routines the command operations share for objects: bucket existence,
// object metadata and fingerprints, single and batch deletion with the console
// lines they print. cliHandler holds no state, so one instance serves every
// worker of a command.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "moxcmd/file_detail.h"
#include "moxcmd/mox_client_process.h"
#include "util/error.h"

namespace rz::moxcmd {

using DeleteFailure = sdk::mox::DeleteObjectResult;

// The handler operations the command objects call.
class handlerInterface {
 public:
  virtual ~handlerInterface() = default;
  virtual Result<bool> doesBucketExist(moxClientInterface& client, const std::string& bucket) = 0;
  // Every object under prefix, 500 keys a request; (deleted, error).
  virtual std::pair<int64_t, Error> multiDeleteDir(moxClientInterface& client, const std::string& bucket,
                                                   const std::string& prefix) = 0;
  // Keys that failed with a code other than NoSuchKey are sent once more.
  virtual std::pair<std::vector<DeleteFailure>, Error> multiDeleteObjectsWithRetry(
      moxClientInterface& client, const std::vector<std::string>& keys, const std::string& bucket) = 0;
  virtual Error utilDeleteObject(moxClientInterface& client, const std::string& bucket, const std::string& key) = 0;
};

class cliHandler final : public handlerInterface {
 public:
  // Known to the bucket endpoint cache, or answering the head request with
  // success or 403: yes. 404: no. Anything else: the error.
  Result<bool> doesBucketExist(moxClientInterface& client, const std::string& bucket) override;
  std::pair<int64_t, Error> multiDeleteDir(moxClientInterface& client, const std::string& bucket,
                                           const std::string& prefix) override;
  std::pair<std::vector<DeleteFailure>, Error> multiDeleteObjectsWithRetry(moxClientInterface& client,
                                                                           const std::vector<std::string>& keys,
                                                                           const std::string& bucket) override;
  Error utilDeleteObject(moxClientInterface& client, const std::string& bucket, const std::string& key) override;

  // Lower-case hex MD5 of the inclusive byte ranges (start, end, start, end...).
  Result<std::string> GetObjectMd5(moxClientInterface& client, const std::string& bucket, const std::string& key,
                                   const std::vector<int64_t>& ranges);

  // One line per key of the batch (failed or deleted), unless Quiet.
  void printDelResult(const std::string& bucket, const std::vector<std::string>& batch,
                      const std::vector<DeleteFailure>& failures);
};

// The object's metadata as a fileDetail; a 404 becomes NoSuchKey "Object don't exist!".
Result<fileDetail> getObjectMeta(moxClientInterface& client, const std::string& bucket, const std::string& key);

}  // namespace rz::moxcmd
