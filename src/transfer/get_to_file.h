// Fetching a whole object into a local file in one request. The bytes land in
// a temporary file beside the target, are checked against the object's stored
// CRC-32 (when the service keeps one) and its length, and only then replace
// the target; a failed fetch leaves the target as it was.
#pragma once

#include <string>

#include "sdk/mox/client.h"
#include "util/error.h"

namespace rz::transfer {

Error GetObjectToFile(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                      const std::string& target);

// The error for a finished download whose CRC-32 differs from the stored one.
Error Crc32Mismatch(const std::string& bucket, const std::string& key, const std::string& stored, uint32_t actual);

}  // namespace rz::transfer
