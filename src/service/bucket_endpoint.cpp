/*
 * Finds the service endpoint a bucket lives at. GetEndpointOfBucket tries the endpoint cache
 * first, and GetEndpointOfBucketFromCache drops any cached endpoint that IsCurrentEndpoint cannot
 * match to the present settings. On a miss it asks the service for the bucket's region through the
 * given function, maps that region to a host through the settings, and writes the result to the
 * cache. Host comparison goes through HostPart, so scheme, trailing slashes and letter case do not
 * matter.
 */
#include "service/bucket_endpoint.h"

#include <cctype>
#include <string_view>

#include "sdk/mox/service_hosts.h"
#include "util/log.h"

namespace rz::service {

namespace {

std::string HostPart(std::string_view endpoint) {
  if (auto scheme = endpoint.find("://"); scheme != std::string_view::npos) endpoint.remove_prefix(scheme + 3);
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  std::string host;
  for (char c : endpoint) host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

}  // namespace

// The endpoint is current when it matches the configured Domain, the host of the configured
// Region, the host of any region in the server configuration file, the host of any built-in
// region, or a "<region>.<suffix>" name whose region still maps there. Each region goes through
// GetDomainByRegion, so a settings override of that region wins.
bool IsCurrentEndpoint(const conf::Folder& config, const std::string& endpoint) {
  const std::string wanted = HostPart(endpoint);
  // An endpoint that reduces to an empty host never matches, and an empty candidate never counts.
  if (wanted.empty()) return false;
  auto settings = config.settings();
  auto same = [&](const std::string& candidate) { return !candidate.empty() && HostPart(candidate) == wanted; };
  auto mapsTo = [&](const std::string& region) { return same(settings->GetDomainByRegion(region).value); };
  if (same(settings->GetDomain().value)) return true;
  if (mapsTo(settings->GetRegion().value)) return true;
  if (config.serverConfigFileProvider) {
    for (const auto& [region, entry] : config.serverConfigFileProvider->cfg().Domains) {
      if (mapsTo(region)) return true;
    }
  }
  for (const auto& [region, host] : sdk::mox::kDefaultDomains) {
    if (mapsTo(std::string(region))) return true;
  }
  // Any other region the service named: "<region>.<suffix>" while that region
  // still maps there.
  const std::string suffix = "." + std::string(sdk::mox::kCommonDomainSuffix);
  // The length test leaves at least one character of region: "xy.mox.zevcloud.cn" yields region
  // "xy", while the bare suffix with its dot yields nothing.
  if (wanted.size() > suffix.size() && wanted.ends_with(suffix)) {
    return mapsTo(wanted.substr(0, wanted.size() - suffix.size()));
  }
  return false;
}

std::optional<std::string> GetEndpointOfBucketFromCache(const conf::Folder& config, const std::string& bucket) {
  RZ_INFOF("Start to get endpoint of bucket %s from cache", bucket);
  std::optional<std::string> endpoint;
  if (config.endpointCache) endpoint = config.endpointCache->Get(bucket);
  // An entry made under other settings (a Domain since changed, an emulator
  // on another port) would send every call of the bucket to a dead address.
  if (endpoint && !IsCurrentEndpoint(config, *endpoint)) {
    RZ_INFOF("Cached endpoint %s of bucket %s is not one the settings name now; dropped", *endpoint, bucket);
    (void)config.endpointCache->Delete(bucket);
    endpoint.reset();
  }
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
  // An empty region is an error and nothing is cached for it.
  if (region->empty()) return std::unexpected(Error::Message("get a empty region from mox server!"));

  std::string endpoint = config.settings()->GetDomainByRegion(*region).value;
  // The host is cached with a lifetime argument of 3600, so later calls skip the service until the
  // entry is gone or no longer current.
  if (config.endpointCache) config.endpointCache->Write(bucket, endpoint, 3600);
  return endpoint;
}

Result<std::string> GetEndpointOfBucket(const conf::Folder& config, const BucketLocationFunc& getBucketLocation,
                                        const std::string& bucket) {
  // The service is asked only when the cache has no current entry.
  if (auto cached = GetEndpointOfBucketFromCache(config, bucket)) return *std::move(cached);
  return GetEndpointOfBucketFromeMox(config, getBucketLocation, bucket);
}

}  // namespace rz::service
