// Finding the endpoint that serves a bucket: from the bucket endpoint cache of
// the loaded configuration folder, from the service (a region query whose
// answer is mapped to that region's domain and cached for an hour), or the
// cache first and then the service. Safe to call from worker threads.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace rz::service {

// The service's answer to "where is this bucket": its region name. Any client
// that can ask GetBucketLocation fits, e.g.
//   [&](const std::string& b) { return client.GetBucketLocation(b); }
using BucketLocationFunc = std::function<Result<std::string>(const std::string& bucket)>;

std::optional<std::string> GetEndpointOfBucketFromCache(const std::string& bucket);

// Always asks the service; a found endpoint is cached for 3600 seconds. The
// query's error is returned unchanged.
Result<std::string> GetEndpointOfBucketFromeMox(const BucketLocationFunc& getBucketLocation,
                                                const std::string& bucket);

Result<std::string> GetEndpointOfBucket(const BucketLocationFunc& getBucketLocation, const std::string& bucket);

}  // namespace rz::service
