// Completion of what lives on the service: bucket names and keys after "mox:/"
// in the path arguments of the mox commands, and the fixed values of their
// flags. The shell waits while it runs, so it asks once, briefly, and says
// nothing: whatever goes wrong leaves the user with no candidates.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/app.h"
#include "util/error.h"

namespace rz::commands {

// One page of a listing, names only.
struct RemoteListing {
  std::function<Result<std::vector<std::string>>()> buckets;
  // Keys and common prefixes (these end in "/") starting with prefix, cut at
  // the next "/".
  std::function<Result<std::vector<std::string>>(const std::string& bucket, const std::string& prefix)> under;
};

// Candidates for a MOX path being typed, in the form typed ("mox:/" or
// "mox://"; "mox:" counts as "mox:/"): "mox:/bucket/" for the buckets, then
// "mox:/bucket/key" and "mox:/bucket/prefix/" under the bucket, each starting
// with what was typed. Anything else, or a failed listing, gives none.
std::vector<std::string> MoxPathCandidates(const std::string& typed, const RemoteListing& listing);

// The listing through the service that the configuration folder of the line
// names (--conf-path, --configure, else the default one): without retries,
// each request given up after a short time. A folder that does not exist is
// not made; its listing fails.
RemoteListing ServiceListing(const cli::CompletionRequest& request);

// Completion for the mox commands: their MOX_PATH, SRC and DST arguments
// through the service, --storage-class and --sync-type from their values.
void AddMoxCompletion(cli::Command& mox);

}  // namespace rz::commands
