// The bucket-configuration commands: a bucket's ACL, lifecycle, access logging
// and default storage class. Each validates its arguments before anything is
// sent, makes one call through the client it is given, and prints what the
// command shows; a failure ends the process through the abnormal-exit routines.
#pragma once

#include <string>

#include "sdk/mox/client.h"

namespace rz::commands {

using sdk::mox::moxClientInterface;

// Bucket paths may be "mox:/b", "mox://b" or the bare name, never with a key.

// Exactly one of aclFile (a JSON ACL document, shown and then sent as read)
// and canned ("private", "public-read", "public-read-write").
void PutBucketAcl(moxClientInterface& client, const std::string& aclFile, const std::string& bucketPath,
                  const std::string& canned);
void GetBucketAcl(moxClientInterface& client, const std::string& bucketPath);

// With showTemplate only a sample document is printed and nothing is sent.
void PutLifecycle(moxClientInterface& client, const std::string& lifecycleFile, const std::string& bucketPath,
                  bool showTemplate);
void GetLifecycle(moxClientInterface& client, const std::string& bucketPath);
void DeleteLifecycle(moxClientInterface& client, const std::string& bucketPath);

// Logs of bucketPath go to targetBucketPath under targetPrefix (may be empty).
void PutLogging(moxClientInterface& client, const std::string& targetBucketPath, const std::string& targetPrefix,
                const std::string& bucketPath);
void GetLogging(moxClientInterface& client, const std::string& bucketPath);
void DeleteLogging(moxClientInterface& client, const std::string& bucketPath);

// The class in any letter case; it is sent in upper case.
void PutBucketStorageClass(moxClientInterface& client, const std::string& bucketPath,
                           const std::string& storageClass);
void GetBucketStorageClass(moxClientInterface& client, const std::string& bucketPath);

}  // namespace rz::commands
