// Checks on a bucket and deleting its objects, with the console lines the
// commands print for each deleted or failed key.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "conf/config.h"
#include "console/output.h"
#include "sdk/mox/client.h"
#include "util/error.h"

namespace rz::service {

using DeleteFailure = sdk::mox::DeleteObjectResult;

// Known to the bucket endpoint cache, or answering the head request with
// success or 403: yes. 404: no. Anything else: the error.
Result<bool> doesBucketExist(const conf::Folder& config, sdk::mox::moxClientInterface& client,
                             const std::string& bucket);

// One multi-delete of keys; those that failed with a code other than
// NoSuchKey are sent once more. The keys that stay failed, or the error of a
// request (then the first answer's failures).
std::pair<std::vector<DeleteFailure>, Error> multiDeleteObjectsWithRetry(sdk::mox::moxClientInterface& client,
                                                                         const std::vector<std::string>& keys,
                                                                         const std::string& bucket);

// One line per key of the batch, in listing (sorted) order, failed or deleted;
// nothing when quiet.
void printDelResult(const console::Console& console, const std::string& bucket,
                    const std::vector<std::string>& batch, const std::vector<DeleteFailure>& failures);

// One object, and its line once it is gone.
Error utilDeleteObject(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                       const console::Console& console);

}  // namespace rz::service
