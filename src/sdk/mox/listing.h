// Paging through an object listing: where the next page starts. The service
// lists keys in ascending byte order, so a page that says more follows must
// name a next marker strictly after the marker it was asked from; any other
// answer would repeat pages for ever, and every lister stops on it instead.
#pragma once

#include <string>
#include <string_view>

#include "sdk/mox/model.h"
#include "util/error.h"

namespace rz::sdk::mox {

// The marker for the page after page, a truncated page of bucket asked from
// marker. A client error when page names no next marker, or one that is not
// greater than marker in byte order.
Result<std::string> NextListingMarker(const std::string& bucket, const std::string& marker,
                                      const ListObjectsResult& page);

// A client error unless text, a 200 answer to a listing of bucket under
// prefix, looks like a listing page: a JSON object naming the bucket (and the
// prefix, if it names one) with a true or false "isTruncated". Anything else
// ("{}", an error object) read as a page would end the listing early, and an
// incomplete listing must never pass for a complete one.
Error CheckListingPage(std::string_view text, const std::string& bucket, const std::string& prefix);

}  // namespace rz::sdk::mox
