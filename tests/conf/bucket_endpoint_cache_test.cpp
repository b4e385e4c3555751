/*
 * Tests a cache that maps bucket names to endpoints, kept in a sectioned config file where each
 * value reads "endpoint|expiry-seconds". SplitBucketEndpointValue parses that value, and Get
 * checks it against a clock passed in at construction. Write and Delete change entries and set
 * dirty, and save writes the file back only after such a change. NewBucketToEndpointCacheProvider
 * loads the cache from a temporary file, while the folder tests check that LoadFolder attaches the
 * cache and SaveFolder writes it back.
 */
#include "conf/bucket_endpoint_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "conf/config.h"
#include "home_fixture.h"
#include "support/process.h"

namespace rz::conf {
namespace {

namespace fs = std::filesystem;

// Fixed clock for every fixture; expiries are chosen relative to it, so g|1700000100 lies 100
// seconds ahead.
constexpr int64_t kNow = 1700000000;

class CacheTest : public ::testing::Test {
 protected:
  // Writes content to path_ and loads it with a clock that reads now_, so a test can move time
  // after loading by assigning now_; on failure it records the error and returns null.
  std::shared_ptr<BucketToEndpointCacheProvider> Load(const std::string& content) {
    test::WriteFile(path_, content);
    auto loaded = NewBucketToEndpointCacheProvider(path_, [this] { return now_; });
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded ? *loaded : nullptr;
  }

  test::TempDir dir_;
  std::string path_ = dir_.Sub("bucket_endpoint_cache");
  int64_t now_ = kNow;
};

// A value is accepted only if, after trimming, it has exactly one bar, a non-empty endpoint and a
// decimal integer that fits int64; the 20-digit case overflows int64 and is rejected.
TEST(SplitBucketEndpointValueTest, AcceptsOnlyEndpointBarNonNegativeNumber) {
  struct Case {
    std::string value;
    std::optional<std::pair<std::string, int64_t>> want;
  };
  const Case cases[] = {
      {"e.example|1700000000", std::pair<std::string, int64_t>{"e.example", 1700000000}},
      {"  e|0 \t", std::pair<std::string, int64_t>{"e", 0}},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"a|b|1", std::nullopt},
      {"a|-1", std::nullopt},
      {"a|x", std::nullopt},
      {"a|", std::nullopt},
      {"|5", std::nullopt},
      {"a|1.5", std::nullopt},
      {"a|99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitBucketEndpointValue(c.value), c.want) << "value: " << c.value;
}

// An expiry equal to the clock still counts as valid; one second later Get removes the entry and
// marks the cache dirty.
TEST_F(CacheTest, ExpiryIsInclusiveToTheSecond) {
  auto cache = Load("[Buckets \"b\"]\nEndpoint = e1|1700000000\n\n");
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->Get("b"), "e1") << "expiring this very second is still valid";
  EXPECT_FALSE(cache->dirty());

  now_ = kNow + 1;
  EXPECT_EQ(cache->Get("b"), std::nullopt);
  EXPECT_TRUE(cache->dirty());
  EXPECT_TRUE(cache->cache().Buckets.empty()) << "the expired entry is dropped";
}

// Entries that fail to parse are discarded during load, which leaves the cache dirty, so save
// rewrites the file with only the good section.
TEST_F(CacheTest, MalformedEntriesAreDroppedAndTheFileRewrittenWithoutThem) {
  auto cache = Load(
      "[Buckets \"good\"]\nEndpoint = g|1700000100\n\n"
      "[Buckets \"nobar\"]\nEndpoint = x\n\n"
      "[Buckets \"twobars\"]\nEndpoint = a|b|1\n\n"
      "[Buckets \"negative\"]\nEndpoint = a|-1\n\n"
      "[Buckets \"word\"]\nEndpoint = a|x\n\n"
      "[Buckets \"empty\"]\nEndpoint =\n\n");
  ASSERT_TRUE(cache);
  for (const char* bucket : {"nobar", "twobars", "negative", "word", "empty"}) {
    EXPECT_EQ(cache->Get(bucket), std::nullopt) << bucket;
  }
  EXPECT_EQ(cache->Get("good"), "g");
  ASSERT_FALSE(cache->save());
  EXPECT_EQ(test::ReadFile(path_), "[Buckets \"good\"]\nEndpoint = g|1700000100\n\n");
  EXPECT_FALSE(cache->dirty());
}

// Section and key names match regardless of case, but the quoted bucket name keeps its case.
// Because nothing becomes dirty, save leaves comments and spacing exactly as typed.
TEST_F(CacheTest, ReadingValidEntriesLeavesTheFileAlone) {
  const std::string hand_written = "; kept as typed\n[buckets \"B\"]\nendpoint = e|1800000000 # note\n";
  auto cache = Load(hand_written);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->Get("B"), "e");
  EXPECT_EQ(cache->Get("b"), std::nullopt) << "bucket names keep their case";
  EXPECT_EQ(cache->Get("unknown"), std::nullopt);
  EXPECT_EQ(cache->Get(""), std::nullopt);
  ASSERT_FALSE(cache->save());
  EXPECT_EQ(test::ReadFile(path_), hand_written);
}

TEST_F(CacheTest, WriteStoresEndpointAndExpiry) {
  struct Case {
    int64_t lifetime;
    std::string want;
  };
  // The expiry is the clock plus the lifetime, so 10 gives 1700000010; a lifetime of zero or below
  // falls back to 3600 seconds, giving 1700003600.
  const Case cases[] = {{10, "e|1700000010"}, {3600, "e|1700003600"}, {0, "e|1700003600"}, {-5, "e|1700003600"}};
  for (const auto& c : cases) {
    BucketToEndpointCacheProvider cache(path_, [] { return kNow; });
    EXPECT_TRUE(cache.Write("b", "e", c.lifetime));
    EXPECT_EQ(cache.cache().Buckets.at("b").Endpoint, c.want) << "lifetime " << c.lifetime;
    EXPECT_TRUE(cache.dirty());
  }
}

// Rejected writes leave the cache clean, so save does not even create the file.
TEST_F(CacheTest, WriteRefusesEmptyBucketOrEndpoint) {
  BucketToEndpointCacheProvider cache(path_, [] { return kNow; });
  EXPECT_FALSE(cache.Write("b", "", 60));
  EXPECT_FALSE(cache.Write("", "e", 60));
  EXPECT_FALSE(cache.dirty());
  EXPECT_TRUE(cache.cache().Buckets.empty());
  ASSERT_FALSE(cache.save());
  EXPECT_FALSE(fs::exists(path_)) << "nothing changed, nothing written";
}

// The second write to Zeta replaces the first entry, and reloading the saved file yields a cache
// equal to the one in memory.
TEST_F(CacheTest, WriteReplacesAndSaveWritesTheFileForm) {
  BucketToEndpointCacheProvider cache(path_, [this] { return now_; });
  EXPECT_TRUE(cache.Write("Zeta", "old", 60));
  EXPECT_TRUE(cache.Write("Zeta", "z.example", 60));
  EXPECT_TRUE(cache.Write("alpha", "a.example", 100));
  ASSERT_FALSE(cache.save());
  EXPECT_EQ(test::ReadFile(path_),
            "[Buckets \"Zeta\"]\nEndpoint = z.example|1700000060\n\n"
            "[Buckets \"alpha\"]\nEndpoint = a.example|1700000100\n\n");

  auto reloaded = NewBucketToEndpointCacheProvider(path_, [this] { return now_; });
  ASSERT_TRUE(reloaded);
  EXPECT_EQ((*reloaded)->cache(), cache.cache());
}

// Delete returns a falsy result in every case here; an empty name leaves the cache clean, while an
// absent name still marks it dirty.
TEST_F(CacheTest, DeleteAlwaysMarksChanged) {
  auto cache = Load("[Buckets \"b\"]\nEndpoint = e|1800000000\n\n");
  ASSERT_TRUE(cache);
  EXPECT_FALSE(cache->Delete(""));
  EXPECT_FALSE(cache->dirty());
  EXPECT_FALSE(cache->Delete("absent"));
  EXPECT_TRUE(cache->dirty());
  EXPECT_FALSE(cache->Delete("b"));
  ASSERT_FALSE(cache->save());
  EXPECT_EQ(test::ReadFile(path_), "") << "a cache without entries is an empty file";
}

// Without a path, save reports an error instead of writing anything.
TEST_F(CacheTest, SaveWithoutPathFails) {
  BucketToEndpointCacheProvider cache("");
  EXPECT_EQ(cache.save().text(), "The path of cache file is emtpy");
}

// A file that does not exist loads as an empty, clean cache.
TEST_F(CacheTest, MissingFileIsAnEmptyCache) {
  auto loaded = NewBucketToEndpointCacheProvider(dir_.Sub("absent"));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE((*loaded)->cache().Buckets.empty());
  EXPECT_FALSE((*loaded)->dirty());
}

// The cases cover an unknown section, an unknown key, a section without a bucket name and a key
// outside any section; each error begins with the path and "line".
TEST_F(CacheTest, UnknownSectionOrKeyFailsTheLoad) {
  const std::string bad_files[] = {
      "[Domains \"b\"]\nEndpoint = e|1\n",
      "[Buckets \"b\"]\nRegion = bj\n",
      "[Buckets]\nEndpoint = e|1\n",
      "Endpoint = e|1\n",
  };
  for (const auto& content : bad_files) {
    test::WriteFile(path_, content);
    auto loaded = NewBucketToEndpointCacheProvider(path_);
    ASSERT_FALSE(loaded) << content;
    EXPECT_EQ(loaded.error().text().rfind(path_ + ": line ", 0), 0u) << loaded.error().text();
  }
}

using CacheFolderTest = HomeFixture;

// A save after a plain load keeps the file byte for byte; after Delete the file is rewritten
// empty.
TEST_F(CacheFolderTest, TheFolderLoadsTheCacheAndSavesItOnlyWhenChanged) {
  const std::string folder = home() + "/conf";
  fs::create_directories(folder);
  const std::string file = folder + "/bucket_endpoint_cache";
  const std::string content = "[Buckets \"b\"]\nEndpoint = e|4000000000\n\n";
  test::WriteFile(file, content);

  auto loaded = LoadFolder(folder);
  ASSERT_TRUE(loaded);
  auto cache = loaded->endpointCache;
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->storeCachePath(), file);
  EXPECT_EQ(cache->Get("b"), "e");
  SaveFolder(*loaded);
  EXPECT_EQ(test::ReadFile(file), content);

  EXPECT_FALSE(cache->Delete("b"));
  SaveFolder(*loaded);
  EXPECT_EQ(test::ReadFile(file), "");
}

// A failed load names the file, the line and the variable, and leaves the broken file untouched.
TEST_F(CacheFolderTest, BrokenCacheFailsTheLoadAndStaysAsItWas) {
  const std::string bad = home() + "/bad";
  fs::create_directories(bad);
  test::WriteFile(bad + "/bucket_endpoint_cache", "[Buckets \"b\"]\nHost = h\n");
  auto failed = LoadFolder(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            bad + "/bucket_endpoint_cache: line 2: unknown variable \"Host\" in section \"Buckets\"");
  EXPECT_EQ(test::ReadFile(bad + "/bucket_endpoint_cache"), "[Buckets \"b\"]\nHost = h\n");
}

}  // namespace
}  // namespace rz::conf
