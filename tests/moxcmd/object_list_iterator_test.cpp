// The object lister against a scripted client: paging, the prefix object, the
// keys it reports, and the time-out of a consumer that waits too long.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "moxcmd/fake_client.h"
#include "moxcmd/object_list_iterator.h"
#include "sync/filter.h"

namespace rz::moxcmd {
namespace {

using test::FakeClient;
namespace mox = sdk::mox;

// A summary whose key alone varies; the other fields are fixed values the lister accepts.
mox::ObjectSummaryType Object(const std::string& key) {
  return {.Key = key, .LastModified = "2018-03-01T08:00:00Z", .ETag = "", .Size = 1, .StorageClass = "STANDARD",
          .Owner = {}};
}

// Keys in pages of two, continued from the marker.
Result<mox::ListObjectsResult> Pages(const std::vector<std::string>& keys, const mox::ListObjectsArgs& args) {
  mox::ListObjectsResult page;
  page.Contents.emplace();
  for (const auto& k : keys) {
    // Keys must be sorted; the page takes the first two strictly after the marker.
    if (k > args.Marker && page.Contents->size() < 2) page.Contents->push_back(Object(k));
  }
  // The page is truncated unless it holds the last key. On keys a, b, c with page size 2, that
  // gives "a, b" and then "c".
  page.IsTruncated = !page.Contents->empty() && page.Contents->back().Key != keys.back();
  if (page.IsTruncated) page.NextMarker = page.Contents->back().Key;
  return page;
}

// Each file reads as "path=key", with the key relative to the prefix, and each common prefix as
// "PRE key". An error is the last entry, marked "error:". The optional end receives the end info's
// truncation flag.
std::vector<std::string> Drain(objectListIterator& it, std::string* end = nullptr) {
  std::vector<std::string> seen;
  for (;;) {
    auto r = it.next();
    if (!r) {
      seen.push_back("error:" + r.error().text());
      return seen;
    }
    if (r->ended) {
      if (end && r->endInfo) *end = r->endInfo->isTruncated ? "truncated" : "complete";
      return seen;
    }
    seen.push_back(r->file ? r->file->path + "=" + r->file->key : "PRE " + r->dir->key);
  }
}

// Four keys at two per page need exactly two calls. The prefix object "dir/" comes last with an
// empty relative key.
TEST(ObjectListIterator, AllPagesRecursiveWithThePrefixObjectLast) {
  auto client = std::make_shared<FakeClient>();
  const std::vector<std::string> keys = {"dir/", "dir/a", "dir/b", "dir/c/d"};
  client->listObjects = [&](const mox::ListObjectsArgs& a) { return Pages(keys, a); };
  auto it = NewObjectListIterator(client, "bkt1", "dir/", "",
                                  {.allPages = true, .recursive = true, .listing = true, .withPrefixObject = true,
                                   .pageSize = 2});
  EXPECT_EQ(Drain(*it), (std::vector<std::string>{"dir/a=a", "dir/b=b", "dir/c/d=c/d", "dir/="}));
  EXPECT_EQ(client->calls["ListObjects"], 2);
}

// A single page is fetched, and the end info reports that the service had more.
TEST(ObjectListIterator, FirstPageOnlyReportsTruncation) {
  auto client = std::make_shared<FakeClient>();
  const std::vector<std::string> keys = {"a", "b", "c"};
  client->listObjects = [&](const mox::ListObjectsArgs& a) { return Pages(keys, a); };
  auto it = NewObjectListIterator(client, "bkt1", "", "", {.allPages = false, .recursive = true, .pageSize = 2});
  std::string end;
  EXPECT_EQ(Drain(*it, &end), (std::vector<std::string>{"a=a", "b=b"}));
  EXPECT_EQ(end, "truncated");
}

// The delimiter "/" must be sent. The prefix object "x/" is skipped, and the common prefix shows
// as "sub/", relative to "x/".
TEST(ObjectListIterator, OneLevelGivesPrefixesAndSkipsFolderObjects) {
  auto client = std::make_shared<FakeClient>();
  client->listObjects = [](const mox::ListObjectsArgs& a) -> Result<mox::ListObjectsResult> {
    EXPECT_EQ(a.Delimiter, "/");
    mox::ListObjectsResult page;
    page.CommonPrefixes = std::vector<mox::PrefixType>{{"x/sub/"}};
    page.Contents = std::vector<mox::ObjectSummaryType>{Object("x/"), Object("x/f")};
    return page;
  };
  auto it = NewObjectListIterator(client, "bkt1", "x/", "", {.recursive = false, .pageSize = 1000});
  EXPECT_EQ(Drain(*it), (std::vector<std::string>{"PRE sub/", "x/f=f"}));
}

// The unparseable time on the second summary ends the listing after the first has been delivered.
TEST(ObjectListIterator, ServiceAndTimeFailuresEndTheListing) {
  auto client = std::make_shared<FakeClient>();
  client->listObjects = [](const mox::ListObjectsArgs&) -> Result<mox::ListObjectsResult> {
    mox::ListObjectsResult page;
    page.Contents = std::vector<mox::ObjectSummaryType>{Object("a"), Object("b")};
    (*page.Contents)[1].LastModified = "yesterday";
    return page;
  };
  auto it = NewObjectListIterator(client, "bkt1", "", "", {.recursive = true});
  auto seen = Drain(*it);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "a=a");
  EXPECT_TRUE(seen[1].starts_with("error:")) << seen[1];
}

// "*" matches across "/": "p/sub/c.jpg" is included and "q/d.jpg" is not.
TEST(ObjectListIterator, AFilterSeesBucketAndKey) {
  auto client = std::make_shared<FakeClient>();
  const std::vector<std::string> keys = {"p/a.jpg", "p/b.txt", "p/sub/c.jpg", "q/d.jpg"};
  client->listObjects = [&](const mox::ListObjectsArgs& a) { return Pages(keys, a); };
  // Here newSyncFilter returns a struct, and the filter is taken from its filter field.
  auto include = newSyncFilter({}, {"mox:/bkt1/p/*.jpg"}, {}, {}, false).filter;
  auto it = NewObjectListIterator(client, "bkt1", "", "", {.allPages = true, .recursive = true, .pageSize = 2},
                                  include);
  EXPECT_EQ(Drain(*it), (std::vector<std::string>{"p/a.jpg=p/a.jpg", "p/sub/c.jpg=p/sub/c.jpg"}));
  // A pattern broken where matching reaches it ends the listing.
  auto broken = newSyncFilter({"bkt1/p/["}, {}, {}, {}, false).filter;
  auto it2 = NewObjectListIterator(client, "bkt1", "", "", {.allPages = true, .recursive = true, .pageSize = 2},
                                   broken);
  EXPECT_EQ(Drain(*it2), (std::vector<std::string>{"error:syntax error in pattern"}));
}

// The fake call waits on the condition variable, so next() can only return through its time-out.
TEST(ObjectListIterator, WaitingTooLongIsATimeOut) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  auto client = std::make_shared<FakeClient>();
  client->listObjects = [&](const mox::ListObjectsArgs&) -> Result<mox::ListObjectsResult> {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return mox::ListObjectsResult{};
  };
  auto it = NewObjectListIterator(client, "bkt1", "", "", {});
  // Set before the first next so the 1 ms limit governs that wait.
  it->timeout = std::chrono::milliseconds(1);
  auto r = it->next();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Get Object list time out!");
  {
    // Releasing the fake call lets it return now that the time-out has been observed.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
}

}  // namespace
}  // namespace rz::moxcmd
