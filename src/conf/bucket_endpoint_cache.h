// Which endpoint serves a bucket, remembered for an hour in the file
// "bucket_endpoint_cache" of the configuration folder so later runs skip the
// region query. Safe for concurrent use; the file is rewritten only on save()
// and only when an entry was written or deleted since the last save.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>

#include "conf/ini.h"
#include "util/error.h"

namespace rz::conf {

// One entry: "<endpoint>|<expiry in Unix seconds>".
struct BucketToEndpointInfo {
  std::string Endpoint;

  static auto IniKeys() { return std::array{IniKey{"Endpoint", &BucketToEndpointInfo::Endpoint}}; }
  bool operator==(const BucketToEndpointInfo&) const = default;
};

struct BucketToEndpointCache {
  // Bucket name -> entry; names keep their case.
  std::map<std::string, BucketToEndpointInfo> Buckets;

  static auto IniSections() { return std::tuple{IniMapSection{"Buckets", &BucketToEndpointCache::Buckets}}; }
  bool operator==(const BucketToEndpointCache&) const = default;
};

// The current time in seconds since 1970-01-01 UTC; swapped by tests.
using NowSecondsFunc = std::function<int64_t()>;
int64_t SystemNowSeconds();

// The endpoint and expiry of a cache value, or nothing when it is malformed.
std::optional<std::pair<std::string, int64_t>> SplitBucketEndpointValue(const std::string& value);

class BucketToEndpointCacheProvider {
 public:
  explicit BucketToEndpointCacheProvider(std::string storeCachePath, NowSecondsFunc now = SystemNowSeconds)
      : storeCachePath_(std::move(storeCachePath)), now_(std::move(now)) {}
  BucketToEndpointCacheProvider(const BucketToEndpointCacheProvider&) = delete;
  BucketToEndpointCacheProvider& operator=(const BucketToEndpointCacheProvider&) = delete;

  // The endpoint while its expiry is not before now; a malformed or expired
  // entry is deleted on the way.
  std::optional<std::string> Get(const std::string& bucket);
  // Stores endpoint for lifetime seconds (not positive: one hour). False, and
  // nothing stored, for an empty bucket or endpoint.
  bool Write(const std::string& bucket, const std::string& endpoint, int64_t lifetime);
  // Marks the cache changed even when there was no entry. Never fails.
  Error Delete(const std::string& bucket);
  // Writes the file when changed.
  Error save();

  // REQUIRES: no other thread uses the provider.
  void SetNowSeconds(NowSecondsFunc now) { now_ = std::move(now); }

  const std::string& storeCachePath() const { return storeCachePath_; }
  bool dirty() const;
  BucketToEndpointCache cache() const;

 private:
  friend Result<std::shared_ptr<BucketToEndpointCacheProvider>> NewBucketToEndpointCacheProvider(
      const std::string&, NowSecondsFunc);

  std::string storeCachePath_;
  bool dirty_ = false;
  BucketToEndpointCache cache_;
  mutable std::shared_mutex rwmutex_;
  NowSecondsFunc now_;
};

// The provider for the file at path, loaded when the file exists. A load error
// is returned as the reader gave it.
Result<std::shared_ptr<BucketToEndpointCacheProvider>> NewBucketToEndpointCacheProvider(
    const std::string& path, NowSecondsFunc now = SystemNowSeconds);

}  // namespace rz::conf
