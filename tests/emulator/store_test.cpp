#include "storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace emu {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.Sub("data"), [] { return int64_t{1496304000}; });
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    BucketMeta b;
    b.name = "b1";
    b.owner = "AK";
    b.region = "bj";
    ASSERT_FALSE(store_->CreateBucket(b));
  }
  void Put(const std::string& key, const std::string& data) {
    auto staging = store_->NewStaging();
    ASSERT_TRUE(staging);
    ASSERT_TRUE(staging->Append(data.data(), data.size()));
    ObjectMeta m;
    m.key = key;
    m.size = static_cast<int64_t>(data.size());
    m.etag = "e";
    m.crc32 = 7;
    ASSERT_TRUE(store_->CommitObject("b1", m, *staging));
  }
  std::vector<std::string> Keys(const ListPage& p) {
    std::vector<std::string> out;
    for (const auto& o : p.contents) out.push_back(o.key);
    return out;
  }

  rz::test::TempDir dir_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, ListsInByteOrderWithPrefixDelimiterAndPaging) {
  for (const char* k : {"b", "a/2", "a/1", "\xC3\xA9", "a/x/1", "B", "c"}) Put(k, "x");
  auto all = store_->List("b1", "", "", "", 1000);
  ASSERT_TRUE(all);
  EXPECT_EQ(Keys(*all), (std::vector<std::string>{"B", "a/1", "a/2", "a/x/1", "b", "c", "\xC3\xA9"}));
  EXPECT_FALSE(all->truncated);

  struct Case {
    std::string prefix, delimiter, marker;
    int max;
    std::vector<std::string> keys, prefixes;
    bool truncated;
    std::string next;
  };
  std::vector<Case> cases = {
      {"a/", "", "", 1000, {"a/1", "a/2", "a/x/1"}, {}, false, ""},
      {"", "/", "", 1000, {"B", "b", "c", "\xC3\xA9"}, {"a/"}, false, ""},
      {"a/", "/", "", 1000, {"a/1", "a/2"}, {"a/x/"}, false, ""},
      {"", "", "", 2, {"B", "a/1"}, {}, true, "a/1"},
      {"", "", "a/1", 2, {"a/2", "a/x/1"}, {}, true, "a/x/1"},
      {"", "/", "", 2, {"B"}, {"a/"}, true, "a/"},
      {"", "/", "a/", 2, {"b", "c"}, {}, true, "c"},
      {"", "", "\xC3\xA9", 5, {}, {}, false, ""},
      {"zz", "", "", 5, {}, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix + "|" + c.delimiter + "|" + c.marker + "|" + std::to_string(c.max));
    auto page = store_->List("b1", c.prefix, c.delimiter, c.marker, c.max);
    ASSERT_TRUE(page);
    EXPECT_EQ(Keys(*page), c.keys);
    EXPECT_EQ(page->common_prefixes, c.prefixes);
    EXPECT_EQ(page->truncated, c.truncated);
    EXPECT_EQ(page->next_marker, c.next);
  }
}

TEST_F(StoreTest, KeysNeverBecomePathsAndSurviveReopening) {
  Put("../../escape", "data1");
  Put("dir/a", "data2");
  ASSERT_FALSE(store_->MarkLegacy("b1", "dir/a"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().string().find("escape"), std::string::npos) << e.path();
  }
  store_.reset();
  auto reopened = Store::Open(dir_.Sub("data"));
  ASSERT_TRUE(reopened);
  auto head = (*reopened)->Head("b1", "../../escape");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size, 5);
  EXPECT_EQ(head->crc32, 7u);
  auto legacy = (*reopened)->Head("b1", "dir/a");
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->crc32.has_value());
  EXPECT_EQ((*reopened)->Bucket("b1")->region, "bj");
}

// Data folders written before objects had extents name one whole data file.
TEST_F(StoreTest, ReadsObjectsThatNameOneDataFile) {
  Put("old", "legacy bytes");
  const auto objects = std::filesystem::path(dir_.Sub("data")) / "buckets" / "b1" / "objects";
  const auto meta_path = objects / (KeyFileStem("old") + ".json");
  std::ifstream in(meta_path);
  auto json = nlohmann::json::parse(in);
  in.close();
  ASSERT_EQ(json["extents"].size(), 1u);
  json["dataFile"] = json["extents"][0]["file"];
  json.erase("extents");
  std::ofstream(meta_path) << json.dump();
  store_.reset();

  auto reopened = Store::Open(dir_.Sub("data"));
  ASSERT_TRUE(reopened);
  auto opened = (*reopened)->OpenObject("b1", "old");
  ASSERT_TRUE(opened) << opened.error().text();
  char buf[64] = {};
  ASSERT_EQ(opened->data.ReadAt(7, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_EQ(opened->meta.crc32, 7u);
}

TEST_F(StoreTest, BucketRules) {
  BucketMeta again;
  again.name = "b1";
  EXPECT_EQ(store_->CreateBucket(again).code(), "BucketAlreadyExists");
  Put("k", "x");
  EXPECT_EQ(store_->DeleteBucket("b1").code(), "BucketNotEmpty");
  ASSERT_FALSE(store_->DeleteObject("b1", "k"));
  EXPECT_EQ(store_->DeleteObject("b1", "k").code(), "NoSuchKey");
  EXPECT_FALSE(store_->DeleteBucket("b1"));
  EXPECT_EQ(store_->DeleteBucket("b1").code(), "NoSuchBucket");
}

}  // namespace
}  // namespace emu
