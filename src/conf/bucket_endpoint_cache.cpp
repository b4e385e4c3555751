/*
 * Keeps a map from bucket to an "endpoint|expiry" value behind a reader-writer lock.
 * NewBucketToEndpointCacheProvider loads it from file, and save writes it back. Get reads under a
 * shared lock, judges the value with no lock held, then removes a stale value under an exclusive
 * lock. Write and Delete change the map and set the dirty flag, which save clears only after a
 * successful write.
 */
#include "conf/bucket_endpoint_cache.h"

#include <chrono>
#include <mutex>

#include "conf/values.h"

namespace rz::conf {

namespace {

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  // An all-blank text trims to empty, which the caller rejects.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

int64_t SystemNowSeconds() {
  // Whole seconds; any fraction is dropped.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<std::pair<std::string, int64_t>> SplitBucketEndpointValue(const std::string& value) {
  const std::string_view text = TrimSpace(value);
  if (text.empty()) return std::nullopt;
  const auto bar = text.find('|');
  // Exactly one bar is accepted: both "a|b|1" and "host" fail.
  if (bar == std::string_view::npos || text.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view endpoint = text.substr(0, bar);
  if (endpoint.empty()) return std::nullopt;
  const auto expiry = ParseDecimalInteger(text.substr(bar + 1));
  // " host|100 " gives {"host", 100}. A negative or non-decimal expiry makes the entry malformed.
  if (!expiry || *expiry < 0) return std::nullopt;
  return std::pair{std::string(endpoint), *expiry};
}

std::optional<std::string> BucketToEndpointCacheProvider::Get(const std::string& bucket) {
  if (bucket.empty()) return std::nullopt;
  std::string value;
  {
    std::shared_lock lock(rwmutex_);
    auto it = cache_.Buckets.find(bucket);
    if (it == cache_.Buckets.end()) return std::nullopt;
    value = it->second.Endpoint;
  }
  auto split = SplitBucketEndpointValue(value);
  // An expiry equal to now still counts as valid.
  if (split && split->second >= now_()) return std::move(split->first);

  // Only the value we judged goes: a fresh one written meanwhile stays.
  std::unique_lock lock(rwmutex_);
  auto it = cache_.Buckets.find(bucket);
  // Malformed values are removed here as well, not only expired ones.
  if (it != cache_.Buckets.end() && it->second.Endpoint == value) {
    cache_.Buckets.erase(it);
    dirty_ = true;
  }
  return std::nullopt;
}

bool BucketToEndpointCacheProvider::Write(const std::string& bucket, const std::string& endpoint, int64_t lifetime) {
  if (bucket.empty() || endpoint.empty()) return false;
  // With now at 100 and a lifetime of 0, the stored value is "e|3700" for endpoint "e".
  if (lifetime <= 0) lifetime = 3600;
  std::string value = endpoint + "|" + std::to_string(now_() + lifetime);
  std::unique_lock lock(rwmutex_);
  cache_.Buckets[bucket].Endpoint = std::move(value);
  dirty_ = true;
  return true;
}

Error BucketToEndpointCacheProvider::Delete(const std::string& bucket) {
  // An empty name returns success without marking the cache changed.
  if (bucket.empty()) return {};
  std::unique_lock lock(rwmutex_);
  cache_.Buckets.erase(bucket);
  dirty_ = true;
  return {};
}

Error BucketToEndpointCacheProvider::save() {
  // The path is checked before locking. The file is then written while the exclusive lock is held,
  // so no change can land between the write and clearing the flag.
  if (storeCachePath_.empty()) return Error::Message("The path of cache file is emtpy");
  std::unique_lock lock(rwmutex_);
  if (!dirty_) return {};
  Error err = WriteConfig(storeCachePath_, cache_);
  // A failed write leaves the flag set, so the next save tries again.
  if (!err) dirty_ = false;
  return err;
}

bool BucketToEndpointCacheProvider::dirty() const {
  std::shared_lock lock(rwmutex_);
  return dirty_;
}

BucketToEndpointCache BucketToEndpointCacheProvider::cache() const {
  std::shared_lock lock(rwmutex_);
  return cache_;
}

Result<std::shared_ptr<BucketToEndpointCacheProvider>> NewBucketToEndpointCacheProvider(const std::string& path,
                                                                                       NowSecondsFunc now) {
  auto provider = std::make_shared<BucketToEndpointCacheProvider>(path, std::move(now));
  // The lock is held while the file fills the private cache; a missing file leaves the cache
  // empty.
  std::unique_lock lock(provider->rwmutex_);
  // A cache that is there but unreadable fails the load rather than count as
  // empty: the end of the run would otherwise write over it.
  if (Error err = LoadConfig(path, provider->cache_); err && !err.IsNotExist()) return std::unexpected(err);
  lock.unlock();
  return provider;
}

}  // namespace rz::conf
