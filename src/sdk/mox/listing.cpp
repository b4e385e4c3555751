#include "sdk/mox/listing.h"

#include <fmt/format.h>

namespace rz::sdk::mox {

Result<std::string> NextListingMarker(const std::string& bucket, const std::string& marker,
                                      const ListObjectsResult& page) {
  if (page.NextMarker.empty()) {
    return std::unexpected(Error::Client(fmt::format(
        "listing of bucket {} stopped: the service says more keys follow marker \"{}\" but names no next marker",
        bucket, marker)));
  }
  // std::string compares bytes as unsigned values: the service's key order.
  if (page.NextMarker <= marker) {
    return std::unexpected(Error::Client(
        fmt::format("listing of bucket {} stopped: the service's next marker \"{}\" does not come after marker \"{}\"",
                    bucket, page.NextMarker, marker)));
  }
  return page.NextMarker;
}

}  // namespace rz::sdk::mox
