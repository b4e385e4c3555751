#include "service/bucket_endpoint.h"

#include "conf/bucket_endpoint_cache.h"
#include "conf/config.h"
#include "util/log.h"

namespace rz::service {

namespace {

// Before a configuration folder is loaded there is no cache and the built-in
// region table answers.
std::string DomainOfRegion(const std::string& region) {
  if (auto chain = conf::ServerConfigProvider()) return chain->GetDomainByRegion(region).value;
  return conf::DefaultServerConfigProvider().GetDomainByRegion(region).value;
}

}  // namespace

std::optional<std::string> GetEndpointOfBucketFromCache(const std::string& bucket) {
  RZ_INFOF("Start to get endpoint of bucket %s from cache", bucket);
  std::optional<std::string> endpoint;
  if (auto cache = conf::BucketEndpointCacheProvider()) endpoint = cache->Get(bucket);
  if (endpoint) {
    RZ_INFOF("Success get endpoint of bucket %s from cache, endpoint is %s", bucket, *endpoint);
  } else {
    RZ_INFOF("Failed to get endpoint of bucket %s from cache", bucket);
  }
  return endpoint;
}

Result<std::string> GetEndpointOfBucketFromeMox(const BucketLocationFunc& getBucketLocation,
                                                const std::string& bucket) {
  RZ_INFOF("Start to get endpoint of bucket %s from mox", bucket);
  Result<std::string> region = getBucketLocation(bucket);
  if (!region) {
    RZ_INFOF("Failed to get endpoint of bucket %s from mox, Error: %s", bucket, region.error().text());
    return std::unexpected(region.error());
  }
  RZ_INFOF("Success get region of bucket %s from mox, region is '%s'", bucket, *region);
  if (region->empty()) return std::unexpected(Error::Message("get a empty region from mox server!"));

  std::string endpoint = DomainOfRegion(*region);
  if (auto cache = conf::BucketEndpointCacheProvider()) cache->Write(bucket, endpoint, 3600);
  return endpoint;
}

Result<std::string> GetEndpointOfBucket(const BucketLocationFunc& getBucketLocation, const std::string& bucket) {
  if (auto cached = GetEndpointOfBucketFromCache(bucket)) return *std::move(cached);
  return GetEndpointOfBucketFromeMox(getBucketLocation, bucket);
}

}  // namespace rz::service
