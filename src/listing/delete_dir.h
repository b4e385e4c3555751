// Deleting every object under a prefix: a complete listing read in pages of
// 500 keys, each page deleted in one multi-delete and reported line by line.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "console/output.h"
#include "sdk/mox/client.h"
#include "util/error.h"

namespace rz::listing {

// (deleted, error). A listing or a request that fails stops it there, with the
// count so far; keys the service would not delete make it fail once every page
// is done.
std::pair<int64_t, Error> multiDeleteDir(sdk::mox::moxClientInterface& client, const std::string& bucket,
                                         const std::string& prefix, const console::Console& console);

}  // namespace rz::listing
