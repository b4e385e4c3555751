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
// fails with LengthMismatch.
Error GetObjectToFile(sdk::mox::moxClientInterface& client, const std::string& bucket, const std::string& key,
                      const std::string& target, const std::optional<std::string>& storedCrc = std::nullopt,
                      std::optional<int64_t> size = std::nullopt);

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
