// cp with "-": one object to standard output, or standard input to one object.
// Standard output then carries the object's bytes only; every message of the
// command goes to standard error.
#pragma once

#include <string>

#include "commands/mox/cp.h"

namespace rz::commands {

// mox:/b/k to "-": one GET, written as it arrives; its length, ETag and (where
// the service keeps one) CRC-32 must match the object's metadata, else the
// command fails after what was written, with exit status 1.
service::Outcome<> copyDownloadToStream(CpCommand& cli, const std::string& src, bool recursive);

// "-" to mox:/b/k: one put up to 32 MiB; above, a multipart upload read part by
// part, aborted when it fails, since there is nothing to resume it from.
service::Outcome<> copyUploadFromStream(CpCommand& cli, const std::string& dst, const std::string& storageClass);

}  // namespace rz::commands
