/*
 * Tests the emulator's Store: key order, prefix, delimiter and paging in listings, keys that never
 * become file names, metadata that names one data file, bucket error codes, and two stress tests
 * of commits racing deletes. Commit and Put both go through NewStaging, Append and CommitObject.
 * Commit returns failures so worker threads can count them, while Put asserts. Snapshot records
 * each object's etag, extent files and bytes read back, so a store can be compared with itself
 * after reopening. Each reopening first resets store_, so the old instance is gone before
 * Store::Open reads the same data folder.
 */
#include "storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "support/process.h"

namespace emu {
namespace {

// Commits data as the object key; its etag is the data, so a snapshot can tell
// whose bytes an object holds.
rz::Result<ObjectMeta> Commit(Store& store, const std::string& bucket, const std::string& key,
                              const std::string& data) {
  auto staging = store.NewStaging();
  if (!staging) return std::unexpected(staging.error());
  if (!staging->Append(data.data(), data.size())) return std::unexpected(rz::Error::Message("append"));
  ObjectMeta m;
  m.key = key;
  m.size = static_cast<int64_t>(data.size());
  // The etag is the data itself, so after a race the snapshot shows which commit won, for example
  // "r3t1-0".
  m.etag = data;
  // A fixed crc32; the reopening tests check that 7 survives a restart.
  m.crc32 = 7;
  return store.CommitObject(bucket, m, *staging);
}

// A commit pause of uneven length, so that commits overtake each other between their steps.
void Jitter() {
  // The counter is per thread, so each thread pauses 100, 200, 50, 150 and then 0 microseconds in
  // turn: turn 1 gives 7 % 5 = 2 steps of 50, turn 2 gives 14 % 5 = 4, and the cycle repeats.
  thread_local unsigned turn = 0;
  std::this_thread::sleep_for(std::chrono::microseconds(50 * (++turn * 7 % 5)));
}

// Every object of every bucket: "bucket/key" -> etag, data files and the bytes read back.
std::map<std::string, std::string> Snapshot(Store& store) {
  std::map<std::string, std::string> out;
  for (const auto& b : store.Buckets()) {
    // A page limit this large should return each bucket whole; the next line fails the test if the
    // page is still truncated.
    auto page = store.List(b.name, "", "", "", 100000);
    EXPECT_TRUE(page && !page->truncated);
    if (!page) continue;
    for (const auto& o : page->contents) {
      std::string files;
      // Extent file names are part of the snapshot, so two snapshots differ when an object points
      // at other data files, even with the same etag.
      for (const auto& e : *o.extents) files += e.file + ";";
      std::string bytes(static_cast<size_t>(o.size), '\0');
      auto opened = store.OpenObject(b.name, o.key);
      // A failed open or a short read becomes a marker value, so the comparison shows a mismatch
      // instead of stopping the loop.
      if (!opened || opened->data.ReadAt(0, bytes.data(), bytes.size()) != o.size) bytes = "<unreadable>";
      out[b.name + "/" + o.key] = o.etag + " " + files + " " + bytes;
    }
  }
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed clock makes every time the store records the same in each run; the race tests reopen
    // with the same clock.
    auto s = Store::Open(dir_.Sub("data"), [] { return int64_t{1496304000}; });
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    BucketMeta b;
    b.name = "b1";
    b.owner = "AK";
    b.region = "bj";
    // CreateBucket returns an error value that is false on success.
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
  // Byte order, not case or locale order: "B" (0x42) comes before "a" (0x61), and the key whose
  // first byte is 0xC3 comes after "c".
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
  // With delimiter "/" the three keys under "a/" collapse into one common prefix. A prefix counts
  // as one entry toward max, so case 6 returns "B" plus "a/" and sets next_marker to "a/".
  // Resuming from marker "a/" skips every key under it and yields "b" and "c". A marker equal to
  // the last key gives an empty page that is not truncated.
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
  // MarkLegacy makes the object look as if it had no crc32; after reopening, Head shows crc32
  // unset.
  ASSERT_FALSE(store_->MarkLegacy("b1", "dir/a"));
  // No path under the temp folder may contain the key's text, showing that keys are never used as
  // file names.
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
  // KeyFileStem gives the file name under which a key's metadata JSON is stored.
  const auto meta_path = objects / (KeyFileStem("old") + ".json");
  std::ifstream in(meta_path);
  auto json = nlohmann::json::parse(in);
  in.close();
  ASSERT_EQ(json["extents"].size(), 1u);
  // Rewrites the metadata into the older shape: one "dataFile" entry holding the first extent's
  // file, with no extents.
  json["dataFile"] = json["extents"][0]["file"];
  json.erase("extents");
  std::ofstream(meta_path) << json.dump();
  // The store must be closed before reopening so the rewritten JSON is read rather than the
  // in-memory state.
  store_.reset();

  auto reopened = Store::Open(dir_.Sub("data"));
  ASSERT_TRUE(reopened);
  auto opened = (*reopened)->OpenObject("b1", "old");
  ASSERT_TRUE(opened) << opened.error().text();
  char buf[64] = {};
  // "legacy bytes" has 12 bytes, so reading from offset 7 returns 5 even though buf has room for
  // 64.
  ASSERT_EQ(opened->data.ReadAt(7, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_EQ(opened->meta.crc32, 7u);
}

TEST_F(StoreTest, BucketRules) {
  BucketMeta again;
  again.name = "b1";
  EXPECT_EQ(store_->CreateBucket(again).code(), "BucketAlreadyExists");
  Put("k", "x");
  // A bucket holding an object cannot be deleted; once the object is gone, deletion succeeds and a
  // second attempt reports NoSuchBucket.
  EXPECT_EQ(store_->DeleteBucket("b1").code(), "BucketNotEmpty");
  ASSERT_FALSE(store_->DeleteObject("b1", "k"));
  EXPECT_EQ(store_->DeleteObject("b1", "k").code(), "NoSuchKey");
  EXPECT_FALSE(store_->DeleteBucket("b1"));
  EXPECT_EQ(store_->DeleteBucket("b1").code(), "NoSuchBucket");
}

// Commits run their file work outside the store's lock; commits and deletes of
// one key must still leave the same object on disk as in memory.
TEST_F(StoreTest, RacingCommitsAndDeletesLeaveDiskAndMemoryAlike) {
  struct Case {
    std::string name;
    int keys;
    int writers, deleters;  // threads, each doing two operations per round
  };
  const std::vector<Case> cases = {
      {"one key", 1, 4, 0},
      {"many keys", 6, 4, 0},
      {"one key, deleted meanwhile", 1, 2, 2},
      {"many keys, deleted meanwhile", 3, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One bucket per case, race0 to race3, so the cases do not see each other's objects.
    const std::string bucket = "race" + std::to_string(&c - cases.data());
    BucketMeta b;
    b.name = bucket;
    b.owner = "AK";
    b.region = "bj";
    ASSERT_FALSE(store_->CreateBucket(b));
    // Each round ends in a state of its own, checked against a restart: later
    // commits would mend a disagreement of an earlier round.
    for (int round = 0; round < 25; ++round) {
      SCOPED_TRACE(round);
      // The pause is set again each round because store_ is a new instance after every reopening.
      store_->SetCommitPause(Jitter);
      std::atomic<int> failures{0};
      // All threads wait at the latch so their operations start together.
      std::latch go(c.writers + c.deleters);
      std::vector<std::thread> threads;
      for (int t = 0; t < c.writers + c.deleters; ++t) {
        threads.emplace_back([&, t] {
          go.arrive_and_wait();
          for (int i = 0; i < 2; ++i) {
            // Thread t touches keys t and t+1 modulo the key count. With one key every thread hits
            // k0; with more keys, neighbouring threads share a key.
            const std::string key = "k" + std::to_string((t + i) % c.keys);
            if (t < c.writers) {
              if (!Commit(*store_, bucket, key, "r" + std::to_string(round) + "t" + std::to_string(t) + "-" +
                                                    std::to_string(i))) {
                ++failures;
              }
            } else if (auto err = store_->DeleteObject(bucket, key); err && err.code() != "NoSuchKey") {
              ++failures;
            }
          }
        });
      }
      for (auto& t : threads) t.join();
      EXPECT_EQ(failures, 0);

      auto before = Snapshot(*store_);
      store_.reset();  // drains the discarded files
      auto reopened = Store::Open(dir_.Sub("data"), [] { return int64_t{1496304000}; });
      ASSERT_TRUE(reopened) << reopened.error().text();
      store_ = std::move(*reopened);
      // Equal snapshots before and after the restart show that the disk holds the same objects as
      // memory did.
      ASSERT_EQ(Snapshot(*store_), before);
    }
  }
}

// A bucket deleted while commits into it are in flight: either the deletion
// finds the object and refuses, or the commit fails; nothing stays behind that
// a bucket of the same name would take up later.
TEST_F(StoreTest, BucketDeletedWhileCommitsRun) {
  BucketMeta b;
  b.name = "short";
  b.owner = "AK";
  b.region = "bj";
  const auto folder = std::filesystem::path(dir_.Sub("data")) / "buckets" / "short";
  // Set once, because store_ lives through every round of this test.
  store_->SetCommitPause(Jitter);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    ASSERT_FALSE(store_->CreateBucket(b));
    // gone tells the workers to stop once the bucket has been deleted.
    std::atomic<bool> gone{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        // Each thread takes its object away again, so the bucket empties now and then.
        for (int i = 0; !gone; ++i) {
          const std::string key = "k" + std::to_string(t);
          auto committed = Commit(*store_, "short", key, "t" + std::to_string(t) + "-" + std::to_string(i));
          if (!committed) {
            // After the bucket is deleted, commits fail with NoSuchBucket; any other error counts
            // as a failure.
            if (committed.error().code() != "NoSuchBucket") ++failures;
            continue;
          }
          auto err = store_->DeleteObject("short", key);
          // Only this thread uses its key, so the only accepted error is NoSuchBucket from a
          // deletion that won the race.
          if (err && err.code() != "NoSuchBucket") ++failures;
        }
      });
    }
    // Retries until the deletion succeeds; a refusal is allowed only as BucketNotEmpty.
    while (true) {
      auto err = store_->DeleteBucket("short");
      if (!err) break;
      ASSERT_EQ(err.code(), "BucketNotEmpty");
    }
    gone = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Once the deletion has succeeded and every commit has finished, no folder may remain for the
    // bucket.
    EXPECT_FALSE(std::filesystem::exists(folder)) << "left behind by a commit";
  }
  // A bucket of the same name starts empty, now and after a restart.
  ASSERT_FALSE(store_->CreateBucket(b));
  store_.reset();
  auto reopened = Store::Open(dir_.Sub("data"), [] { return int64_t{1496304000}; });
  ASSERT_TRUE(reopened) << reopened.error().text();
  auto page = (*reopened)->List("short", "", "", "", 1000);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->contents.empty());
}

}  // namespace
}  // namespace emu
