// Finding the endpoint that serves a bucket: from the bucket endpoint cache of
// the run's configuration folder, from the service (a region query whose
// answer is mapped to that region's domain and cached for an hour), or the
// cache first and then the service. Safe to call from worker threads.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "conf/config.h"
#include "util/error.h"

namespace rz::service {

// The service's answer to "where is this bucket": its region name. Any client
// that can ask GetBucketLocation fits, e.g.
//   [&](const std::string& b) { return client.GetBucketLocation(b); }
using BucketLocationFunc = std::function<Result<std::string>(const std::string& bucket)>;

// True when the settings map the Domain or some region to endpoint (scheme and
// letter case aside): only such a cache entry is still trusted.
bool IsCurrentEndpoint(const conf::Folder& config, const std::string& endpoint);

// The cached endpoint while the settings still lead there; an entry they no
// longer lead to is deleted and nothing is returned.
std::optional<std::string> GetEndpointOfBucketFromCache(const conf::Folder& config, const std::string& bucket);

// Always asks the service; a found endpoint is cached for 3600 seconds. The
// query's error is returned unchanged.
Result<std::string> GetEndpointOfBucketFromeMox(const conf::Folder& config, const BucketLocationFunc& getBucketLocation,
                                                const std::string& bucket);

Result<std::string> GetEndpointOfBucket(const conf::Folder& config, const BucketLocationFunc& getBucketLocation,
                                        const std::string& bucket);

}  // namespace rz::service
