#include "service/bucket_endpoint.h"

#include "util/log.h"

namespace rz::service {

std::optional<std::string> GetEndpointOfBucketFromCache(const conf::Folder& config, const std::string& bucket) {
  RZ_INFOF("Start to get endpoint of bucket %s from cache", bucket);
  std::optional<std::string> endpoint;
  if (config.endpointCache) endpoint = config.endpointCache->Get(bucket);
  if (endpoint) {
    RZ_INFOF("Success get endpoint of bucket %s from cache, endpoint is %s", bucket, *endpoint);
  } else {
    RZ_INFOF("Failed to get endpoint of bucket %s from cache", bucket);
  }
  return endpoint;
}

Result<std::string> GetEndpointOfBucketFromeMox(const conf::Folder& config, const BucketLocationFunc& getBucketLocation,
                                                const std::string& bucket) {
  RZ_INFOF("Start to get endpoint of bucket %s from mox", bucket);
  Result<std::string> region = getBucketLocation(bucket);
  if (!region) {
    RZ_INFOF("Failed to get endpoint of bucket %s from mox, Error: %s", bucket, region.error().text());
    return std::unexpected(region.error());
  }
  RZ_INFOF("Success get region of bucket %s from mox, region is '%s'", bucket, *region);
  if (region->empty()) return std::unexpected(Error::Message("get a empty region from mox server!"));

  std::string endpoint = config.settings()->GetDomainByRegion(*region).value;
  if (config.endpointCache) config.endpointCache->Write(bucket, endpoint, 3600);
  return endpoint;
}

Result<std::string> GetEndpointOfBucket(const conf::Folder& config, const BucketLocationFunc& getBucketLocation,
                                        const std::string& bucket) {
  if (auto cached = GetEndpointOfBucketFromCache(config, bucket)) return *std::move(cached);
  return GetEndpointOfBucketFromeMox(config, getBucketLocation, bucket);
}

}  // namespace rz::service
