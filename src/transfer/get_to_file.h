// Fetching a whole object into a local file in one request, checked: the bytes
// go to a locked temporary file beside the target while their CRC-32 is
// computed, and only a copy of the object's length that matches its stored
// CRC-32 is renamed into place. On any failure no temporary file is left and
// the target is untouched; a second process downloading the same object to the
// same target is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/mox/client.h"
#include "util/error.h"

namespace rz::transfer {

// storedCrc is the object's CRC-32 as the service reports it (unsigned decimal,
// empty when it keeps none); without it the one the answer names is used.
// size is the object's size as listed or looked up; a body of another length
// fails with LengthMismatch. The check reads the file back from the disk;
// an object without a CRC-32 is checked against its ETag when that is the MD5
// of its bytes, and otherwise unverified (when given) is set true on success.
Error GetObjectToFile(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                      const std::string& target, const std::optional<std::string>& storedCrc = std::nullopt,
                      std::optional<int64_t> size = std::nullopt, bool* unverified = nullptr);

// The error of a download whose data does not match the object's MD5 ETag.
Error Md5Mismatch(const std::string& bucket, const std::string& key, const std::string& got,
                  const std::string& etag);

// The line after the success line of a download that nothing could check.
std::string UnverifiedDownload(const std::string& bucket, const std::string& key);

// Whether etag is the MD5 of the object's bytes (32 hexadecimal digits), as
// for an object stored by one request; a multipart upload's is not.
bool IsMd5ETag(const std::string& etag);

// The lower-case hex MD5 of the first size bytes of fd, read from the disk.
Result<std::string> Md5OfFile(int fd, const std::string& path, int64_t size);

// The error of a download whose data is not as long as the object.
Error LengthMismatch(const std::string& bucket, const std::string& key, int64_t got, int64_t size);

// The value of a stored CRC-32 text; nothing when it is empty or not a
// 32-bit unsigned decimal number (then there is nothing to check against).
std::optional<uint32_t> ParseStoredCrc(const std::string& text);

// The error of a download whose data does not match the object's CRC-32.
Error CrcMismatch(const std::string& bucket, const std::string& key, uint32_t got, uint32_t stored);

// The temporary file beside target that a one-request download writes.
std::string OneRequestTempPath(const std::string& bucket, const std::string& key, const std::string& target);

}  // namespace rz::transfer
