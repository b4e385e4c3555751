/*
 * Guards paged bucket listing. CheckListingPage vets a raw answer before it is decoded, requiring
 * a JSON object with a boolean isTruncated, the bucket's own name, and a matching prefix if one is
 * named. NextListingMarker picks the marker for the next request after a truncated page, and
 * refuses when none is given or when it does not move forward, so a listing loop cannot repeat
 * pages forever.
 */
#include "sdk/mox/listing.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sdk/http/uri.h"

namespace rz::sdk::mox {

Result<std::string> NextListingMarker(const std::string& bucket, const std::string& marker,
                                      const ListObjectsResult& page) {
  // A truncated page that names no next marker would make the next request repeat the same page.
  if (page.NextMarker.empty()) {
    return std::unexpected(Error::Client(fmt::format(
        "listing of bucket {} stopped: the service says more keys follow marker \"{}\" but names no next marker",
        bucket, marker)));
  }
  // std::string compares bytes as unsigned values: the service's key order.
  if (page.NextMarker <= marker) {
    // Must be strictly greater. For example, with marker "b", a next marker of "a" or "b" is
    // refused and "ba" is accepted.
    return std::unexpected(Error::Client(
        fmt::format("listing of bucket {} stopped: the service's next marker \"{}\" does not come after marker \"{}\"",
                    bucket, page.NextMarker, marker)));
  }
  return page.NextMarker;
}

namespace {

// Keys are matched without regard to case, as the records are read.
const nlohmann::json* Field(const nlohmann::json& object, std::string_view key) {
  // Unlike Find in json.cpp there is no exact-match pass: the first key that matches without
  // regard to case, in the object's order, wins.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (http::EqualFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

}  // namespace

Error CheckListingPage(std::string_view text, const std::string& bucket, const std::string& prefix) {
  auto refuse = [&](std::string_view why) {
    return Error::Client(fmt::format("listing of bucket {} stopped: the service's answer is not a listing page ({})",
                                     bucket, why));
  };
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return refuse("not a JSON object");
  const nlohmann::json* truncated = Field(doc, "isTruncated");
  if (truncated == nullptr || !truncated->is_boolean()) return refuse("no \"isTruncated\" flag");
  const nlohmann::json* name = Field(doc, "name");
  // The name must equal the bucket exactly, so an answer for another bucket is refused.
  if (name == nullptr || !name->is_string() || name->get<std::string>() != bucket) {
    return refuse("it does not name the bucket");
  }
  const nlohmann::json* named = Field(doc, "prefix");
  // An absent or null prefix is accepted. Any other value must be a string equal to the requested
  // prefix.
  if (named != nullptr && !named->is_null() && (!named->is_string() || named->get<std::string>() != prefix)) {
    return refuse("it names another prefix");
  }
  return {};
}

}  // namespace rz::sdk::mox
