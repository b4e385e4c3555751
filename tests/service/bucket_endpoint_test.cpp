/*
 * Tests how a bucket's endpoint is looked up. The cache read checks both expiry and whether the
 * loaded settings still lead to the stored endpoint. The service query maps the returned region to
 * a host and caches it for an hour, and the combined lookup tries the cache before the service.
 * Each test loads a settings folder whose cache clock reads now_, so expiry times can be checked
 * to the second. The fake region query records every bucket it is asked about and returns answer_.
 * Failed queries must leave the cache untouched, and each step writes an info line in a fixed
 * order.
 */
#include "service/bucket_endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "conf/bucket_endpoint_cache.h"
#include "conf/config.h"
#include "support/process.h"
#include "util/log.h"

namespace rz::service {
namespace {

// Fixed clock for every test: cache entries carry their expiry in seconds, so an expected suffix
// such as "|1700003600" is this value plus the one-hour lifetime of 3600.
constexpr int64_t kNow = 1700000000;

// A fresh configuration folder with a fixed clock, and a fake region query
// that counts its calls.
class EndpointLookupTest : public ::testing::Test {
 protected:
  // The settings file declares a single Domains entry "own", which the tests use as the
  // settings-defined endpoint beside the built-in region table.
  void SetUp() override {
    folder_ = dir_.Sub("conf");
    std::filesystem::create_directories(folder_);
    test::WriteFile(folder_ + "/config", "[Domains \"own\"]\nEndpoint = own.local:9000\n");
    auto loaded = conf::LoadFolder(folder_);
    ASSERT_TRUE(loaded);
    config_ = *std::move(loaded);
    // cache_ shares the provider held by config_, so entries written through cache_ are the ones
    // the lookups under test read from config_.
    cache_ = config_.endpointCache;
    ASSERT_TRUE(cache_);
    // Pointing the cache clock at now_ lets a test move time by assigning now_ instead of
    // sleeping.
    cache_->SetNowSeconds([this] { return now_; });
  }

  // The returned query reads answer_ when it is called, not when it is made, so a test may change
  // answer_ between lookups and still reuse Location().
  BucketLocationFunc Location() {
    return [this](const std::string& bucket) -> Result<std::string> {
      asked_.push_back(bucket);
      return answer_;
    };
  }

  test::TempDir dir_;
  std::string folder_;
  conf::Folder config_;
  std::shared_ptr<conf::BucketToEndpointCacheProvider> cache_;
  int64_t now_ = kNow;
  // "gz" is the default answer, and the built-in region table maps it to a known host.
  Result<std::string> answer_ = "gz";
  std::vector<std::string> asked_;
};

// The three cases cover the region table, a Domains entry in the settings, and the
// name-plus-suffix fallback. Each cached entry is stored as "endpoint|expiry", with expiry kNow +
// 3600 = 1700003600.
TEST_F(EndpointLookupTest, RegionIsMappedToItsDomainAndCachedForAnHour) {
  struct Case {
    std::string region;
    std::string endpoint;
  };
  const Case cases[] = {
      {"gz", "gz.mox.zevcloud.cn"},     // built-in region table
      {"own", "own.local:9000"},        // the settings file's Domains entry wins
      {"mars", "mars.mox.zevcloud.cn"}, // any other region: name plus the common suffix
  };
  for (const auto& c : cases) {
    answer_ = c.region;
    const std::string bucket = "b-" + c.region;
    auto endpoint = GetEndpointOfBucketFromeMox(config_, Location(), bucket);
    ASSERT_TRUE(endpoint) << endpoint.error().text();
    EXPECT_EQ(*endpoint, c.endpoint);
    EXPECT_EQ(cache_->cache().Buckets.at(bucket).Endpoint, c.endpoint + "|1700003600");
  }
  // One query per bucket, in call order, shows that the service-only lookup asks every time and
  // never answers from the cache.
  EXPECT_EQ(asked_, (std::vector<std::string>{"b-gz", "b-own", "b-mars"}));
}

// An entry with a 60-second lifetime is served without a query. A miss asks the service once and
// stores the result, so the cache-only lookup finds it straight after.
TEST_F(EndpointLookupTest, CacheFirstThenTheService) {
  ASSERT_TRUE(cache_->Write("cached", "own.local:9000", 60));
  auto hit = GetEndpointOfBucket(config_, Location(), "cached");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, "own.local:9000");
  EXPECT_TRUE(asked_.empty()) << "a cache hit asks nobody";

  auto miss = GetEndpointOfBucket(config_, Location(), "fresh");
  ASSERT_TRUE(miss);
  EXPECT_EQ(*miss, "gz.mox.zevcloud.cn");
  EXPECT_EQ(GetEndpointOfBucketFromCache(config_, "fresh"), "gz.mox.zevcloud.cn");
  EXPECT_EQ(asked_, (std::vector<std::string>{"fresh"}));
}

// An entry written at kNow with lifetime 60 is still valid at kNow + 60 and gone at kNow + 61. The
// refreshed entry then expires at 1700000061 + 3600 = 1700003661.
TEST_F(EndpointLookupTest, ExpiredEntryGoesToTheServiceAndIsRefreshed) {
  ASSERT_TRUE(cache_->Write("b", "own.local:9000", 60));
  now_ = kNow + 60;
  EXPECT_EQ(GetEndpointOfBucketFromCache(config_, "b"), "own.local:9000");
  now_ = kNow + 61;
  EXPECT_EQ(GetEndpointOfBucketFromCache(config_, "b"), std::nullopt);

  auto endpoint = GetEndpointOfBucket(config_, Location(), "b");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(*endpoint, "gz.mox.zevcloud.cn");
  EXPECT_EQ(cache_->cache().Buckets.at("b").Endpoint, "gz.mox.zevcloud.cn|1700003661");
}

// An entry is trusted only while the settings still lead to its endpoint;
// any other is dropped so the service is asked again.
TEST_F(EndpointLookupTest, EntryTheSettingsNoLongerNameIsDropped) {
  struct Case {
    std::string config;
    std::string endpoint;
    bool kept;
  };
  const Case cases[] = {
      {"[Domains \"own\"]\nEndpoint = own.local:9000\n", "own.local:9000", true},
      {"[Domains \"own\"]\nEndpoint = own.local:9000\n", "http://OWN.local:9000", true},
      {"[Domains \"own\"]\nEndpoint = own.local:9000\n", "own.local:9001", false},
      {"[Domains \"own\"]\nEndpoint = own.local:9000\n", "gz.mox.zevcloud.cn", true},
      {"[Domains \"own\"]\nEndpoint = own.local:9000\n", "mars.mox.zevcloud.cn", true},
      {"[Domains \"own\"]\nEndpoint = own.local:9000\n", "mox.zevcloud.cn", false},
      // the emulator restarted on another port: the Domain moved on
      {"[Defaults]\nDomain = 127.0.0.1:4100\n", "127.0.0.1:4000", false},
      {"[Defaults]\nDomain = 127.0.0.1:4100\n", "127.0.0.1:4100", true},
      // a host of another Domain's service
      {"[Defaults]\nDomain = 127.0.0.1:4100\n", "gz.mox.zevcloud.cn", false},
      {"[Defaults]\nDomain = 127.0.0.1:4100\n[Domains \"gz\"]\nEndpoint = 127.0.0.1:4200\n", "127.0.0.1:4200",
       true},
  };
  // Each case rewrites the settings and reloads them, so the cache check runs against exactly
  // those settings. A rejected entry must also be removed from the cache, not just skipped. The
  // expectations show that scheme and letter case are ignored, that a changed port or a bare
  // suffix is rejected, and that under a Defaults Domain a region-table host is kept only if a
  // Domains entry names it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config + " / " + c.endpoint);
    test::WriteFile(folder_ + "/config", c.config);
    auto loaded = conf::LoadFolder(folder_);
    ASSERT_TRUE(loaded) << loaded.error().text();
    // A reload builds a new cache provider, so its clock has to be pointed at now_ again before
    // Write stamps the entry.
    loaded->endpointCache->SetNowSeconds([this] { return now_; });
    ASSERT_TRUE(loaded->endpointCache->Write("b", c.endpoint, 600));
    auto got = GetEndpointOfBucketFromCache(*loaded, "b");
    EXPECT_EQ(got.has_value(), c.kept);
    EXPECT_EQ(loaded->endpointCache->cache().Buckets.contains("b"), c.kept);
  }
}

// The service-only lookup ignores a fresh cached entry, queries anyway and overwrites the entry
// with the new endpoint.
TEST_F(EndpointLookupTest, ServiceIsAskedEvenWithACacheEntry) {
  ASSERT_TRUE(cache_->Write("b", "old.local", 600));
  auto endpoint = GetEndpointOfBucketFromeMox(config_, Location(), "b");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(*endpoint, "gz.mox.zevcloud.cn");
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_EQ(GetEndpointOfBucketFromCache(config_, "b"), "gz.mox.zevcloud.cn");
}

// An empty region becomes a message error, while service and client errors pass through with kind,
// text and code intact. In every case the cache stays empty and is not marked dirty.
TEST_F(EndpointLookupTest, FailuresAreReturnedAndNothingIsCached) {
  struct Case {
    const char* name;
    Result<std::string> answer;
    Error want;
  };
  const Error denied = Error::Service("AccessDenied", "no", "req-1", 403);
  const Case cases[] = {
      {"empty region", "", Error::Message("get a empty region from mox server!")},
      {"service error", std::unexpected(denied), denied},
      {"client error", std::unexpected(Error::Client("connection refused")), Error::Client("connection refused")},
  };
  for (const auto& c : cases) {
    answer_ = c.answer;
    auto endpoint = GetEndpointOfBucket(config_, Location(), "b");
    ASSERT_FALSE(endpoint) << c.name;
    EXPECT_EQ(endpoint.error().kind(), c.want.kind()) << c.name;
    EXPECT_EQ(endpoint.error().text(), c.want.text()) << c.name;
    EXPECT_EQ(endpoint.error().code(), c.want.code()) << c.name;
    EXPECT_TRUE(cache_->cache().Buckets.empty()) << c.name;
    EXPECT_FALSE(cache_->dirty()) << c.name;
  }
}

// Captures stdout at info level across a combined lookup, a failing service lookup and a cache
// hit, then checks that the expected lines appear in this order.
TEST_F(EndpointLookupTest, LookupsLogEachStepAtInfo) {
  auto& logger = log::DefaultLogger();
  logger.SetHandler(log::HandlerStdout);
  logger.SetLogLevel(log::INFO);
  ::testing::internal::CaptureStdout();
  (void)GetEndpointOfBucket(config_, Location(), "b");
  answer_ = std::unexpected(Error::Client("refused"));
  (void)GetEndpointOfBucketFromeMox(config_, Location(), "c");
  (void)GetEndpointOfBucketFromCache(config_, "b");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The logger is reset before any assertion can end the test early, so later tests do not print
  // to stdout.
  logger.SetHandler(log::HandlerNone);
  logger.SetLogLevel(log::DEBUG);

  const char* in_order[] = {
      "Start to get endpoint of bucket b from cache",
      "Failed to get endpoint of bucket b from cache",
      "Start to get endpoint of bucket b from mox",
      "Success get region of bucket b from mox, region is 'gz'",
      "Start to get endpoint of bucket c from mox",
      "Failed to get endpoint of bucket c from mox, Error: refused",
      "Start to get endpoint of bucket b from cache",
      "Success get endpoint of bucket b from cache, endpoint is gz.mox.zevcloud.cn",
  };
  // Each search starts after the previous match, so the message that appears twice ("Start to get
  // endpoint of bucket b from cache") must really occur twice and in order.
  size_t at = 0;
  for (const char* line : in_order) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << out;
    at += std::string_view(line).size();
  }
}

}  // namespace
}  // namespace rz::service
