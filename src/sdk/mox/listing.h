// Paging through an object listing: where the next page starts. The service
// lists keys in ascending byte order, so a page that says more follows must
// name a next marker strictly after the marker it was asked from; any other
// answer would repeat pages for ever, and every lister stops on it instead.
#pragma once

#include <string>

#include "sdk/mox/model.h"
#include "util/error.h"

namespace rz::sdk::mox {

// The marker for the page after page, a truncated page of bucket asked from
// marker. A client error when page names no next marker, or one that is not
// greater than marker in byte order.
Result<std::string> NextListingMarker(const std::string& bucket, const std::string& marker,
                                      const ListObjectsResult& page);

}  // namespace rz::sdk::mox
