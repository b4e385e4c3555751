// The object lister against a scripted client: paging, the prefix object, the
// keys it reports, and the time-out of a consumer that waits too long; and
// against a scripted service, pages whose next marker does not move forward.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/fake_client.h"
#include "listing/object_list_iterator.h"
#include "sdk/loopback_server.h"
#include "sdk/mox/client.h"
#include "listing/filter.h"

namespace rz::listing {

using namespace rz::service;
namespace {

using test::FakeClient;
namespace mox = sdk::mox;

// Only the key varies. The timestamp is in the form the lister parses, and the fixed size keeps
// summaries comparable.
mox::ObjectSummaryType Object(const std::string& key) {
  return {.Key = key, .LastModified = "2018-03-01T08:00:00Z", .ETag = "", .Size = 1, .StorageClass = "STANDARD",
          .Owner = {}};
}

// Keys in pages of two, continued from the marker.
Result<mox::ListObjectsResult> Pages(const std::vector<std::string>& keys, const mox::ListObjectsArgs& args) {
  mox::ListObjectsResult page;
  page.Contents.emplace();
  for (const auto& k : keys) {
    // Assumes keys are sorted and takes the first two strictly after the marker, as the service
    // does.
    if (k > args.Marker && page.Contents->size() < 2) page.Contents->push_back(Object(k));
  }
  // More follows unless the last key is already on this page; an empty page never claims more. For
  // keys a, b, c: marker "" gives a, b with next marker b, and marker b gives c, complete.
  page.IsTruncated = !page.Contents->empty() && page.Contents->back().Key != keys.back();
  if (page.IsTruncated) page.NextMarker = page.Contents->back().Key;
  return page;
}

// Pulls results until an error or the end. Files become "path=key", where key is relative to the
// prefix, and common prefixes become "PRE key". An error is recorded with "error:" and stops the
// drain. When end is given, it receives "truncated" or "complete" from the end info.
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

// With page size 2, the first call returns "dir/" and "dir/a" and the second "dir/b" and
// "dir/c/d", hence two calls. The prefix object "dir/" is held back and reported last with an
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

// A blank relative key names an object of its own; only the key equal to the
// prefix is the prefix object, reported last when asked for and never else.
TEST(ObjectListIterator, BlankRelativeKeysAreObjectsOfTheirOwn) {
  // Relative keys made of spaces, and a trailing space after "b/", are kept untrimmed.
  const std::vector<std::string> keys = {"dir/", "dir/ ", "dir/  ", "dir/a", "dir/b/ "};
  for (const bool withPrefixObject : {true, false}) {
    auto client = std::make_shared<FakeClient>();
    client->listObjects = [&](const mox::ListObjectsArgs& a) { return Pages(keys, a); };
    auto it = NewObjectListIterator(client, "bkt1", "dir/", "",
                                    {.allPages = true, .recursive = true, .listing = true,
                                     .withPrefixObject = withPrefixObject, .pageSize = 2});
    std::vector<std::string> want = {"dir/ = ", "dir/  =  ", "dir/a=a", "dir/b/ =b/ "};
    if (withPrefixObject) want.push_back("dir/=");
    EXPECT_EQ(Drain(*it), want) << withPrefixObject;
  }
}

// Without allPages only one call is made, and the end info passes on the service's claim that more
// keys follow.
TEST(ObjectListIterator, FirstPageOnlyReportsTruncation) {
  auto client = std::make_shared<FakeClient>();
  const std::vector<std::string> keys = {"a", "b", "c"};
  client->listObjects = [&](const mox::ListObjectsArgs& a) { return Pages(keys, a); };
  auto it = NewObjectListIterator(client, "bkt1", "", "", {.allPages = false, .recursive = true, .pageSize = 2});
  std::string end;
  EXPECT_EQ(Drain(*it, &end), (std::vector<std::string>{"a=a", "b=b"}));
  EXPECT_EQ(end, "truncated");
}

// A one-level listing sends "/" as the delimiter. Common prefixes come before files, and the
// folder object equal to the prefix is dropped because withPrefixObject is off.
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

// The bad time is on the second summary, so the first is delivered and the parse failure then ends
// the listing.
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

// The include pattern is matched against the bucket plus key. "*" crosses "/" here, since
// "p/sub/c.jpg" passes while "p/b.txt" and "q/d.jpg" do not.
TEST(ObjectListIterator, AFilterSeesBucketAndKey) {
  auto client = std::make_shared<FakeClient>();
  const std::vector<std::string> keys = {"p/a.jpg", "p/b.txt", "p/sub/c.jpg", "q/d.jpg"};
  client->listObjects = [&](const mox::ListObjectsArgs& a) { return Pages(keys, a); };
  auto include = newSyncFilter({}, {"mox:/bkt1/p/*.jpg"}, {}, {}, false).value();
  auto it = NewObjectListIterator(client, "bkt1", "", "", {.allPages = true, .recursive = true, .pageSize = 2},
                                  include);
  EXPECT_EQ(Drain(*it), (std::vector<std::string>{"p/a.jpg=p/a.jpg", "p/sub/c.jpg=p/sub/c.jpg"}));
  // A pattern broken where matching reaches it ends the listing.
  auto broken = newSyncFilter({"bkt1/p/["}, {}, {}, {}, false).value();
  auto it2 = NewObjectListIterator(client, "bkt1", "", "", {.allPages = true, .recursive = true, .pageSize = 2},
                                   broken);
  // The very first key reaches the broken pattern, so the error is all that comes out.
  EXPECT_EQ(Drain(*it2), (std::vector<std::string>{"error:syntax error in pattern"}));
}

// One listing page as the service writes it.
struct Page {
  std::vector<std::string> keys;
  bool truncated = false;
  // An empty marker leaves the field out of the JSON entirely.
  std::string nextMarker = "";
  std::vector<std::string> prefixes = {};
};

// Decodes %XX escapes into bytes, enough to read back the markers the client sent in its queries.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Writes a page in the service's JSON shape: the bucket name, the truncation flag, the contents,
// and the next marker and common prefixes when present.
std::string PageJson(const Page& p) {
  nlohmann::json j = {{"name", "bkt1"}, {"isTruncated", p.truncated}, {"contents", nlohmann::json::array()}};
  if (!p.nextMarker.empty()) j["nextMarker"] = p.nextMarker;
  for (const auto& k : p.keys) {
    j["contents"].push_back(
        {{"key", k}, {"lastModified", "2018-03-01T08:00:00Z"}, {"size", 1}, {"storageClass", "STANDARD"}});
  }
  // Pushing onto the absent field turns it into an array, so the field exists only when there are
  // prefixes.
  for (const auto& prefix : p.prefixes) j["commonPrefixes"].push_back({{"prefix", prefix}});
  return j.dump();
}

// Markers must move strictly forward from page to page; a service that
// repeats one, goes back, or names none while saying more follows would make
// every lister (ls -a, rm -r, rb -f, cp -r, sync) go round for ever.
TEST(ObjectListIterator, PagesMustAdvanceTheMarker) {
  // Every stop message starts with this text.
  const std::string stuck = "listing of bucket bkt1 stopped: ";
  struct Case {
    std::string name;
    // The start marker is the first marker sent, so the first page's next marker must pass it too.
    std::string startMarker;
    bool recursive;
    // Markers compare as unsigned bytes. A next marker starting with a byte above 0x7F comes after
    // "", and a later "b" does not come after it, whereas signed chars would order them the other
    // way.
    std::vector<Page> pages;
    std::vector<std::string> seen;
    // One entry per request, holding the marker it carried; the count shows how many pages were
    // fetched before the stop.
    std::vector<std::string> markersSent;
  } cases[] = {
      {"repeats its marker", "", true,
       {{{"a", "b"}, true, "b"}, {{"a", "b"}, true, "b"}},
       {"a=a", "b=b", "a=a", "b=b",
        "error:" + stuck + "the service's next marker \"b\" does not come after marker \"b\""},
       {"", "b"}},
      {"goes back", "", true,
       {{{"a", "b"}, true, "b"}, {{"c"}, true, "a"}},
       {"a=a", "b=b", "c=c", "error:" + stuck + "the service's next marker \"a\" does not come after marker \"b\""},
       {"", "b"}},
      {"names no next marker", "", true,
       {{{"a"}, true, ""}},
       {"a=a", "error:" + stuck + "the service says more keys follow marker \"\" but names no next marker"},
       {""}},
      {"does not pass the start marker", "m", true,
       {{{"n"}, true, "m"}},
       {"n=n", "error:" + stuck + "the service's next marker \"m\" does not come after marker \"m\""},
       {"m"}},
      {"byte order, not signed chars", "", true,
       {{{"a"}, true, "\xc3\xa9"}, {{"z"}, true, "b"}},
       {"a=a", "z=z", "error:" + stuck + "the service's next marker \"b\" does not come after marker \"\xc3\xa9\""},
       {"", "\xc3\xa9"}},
      {"advancing pages end normally", "", true,
       {{{"a", "b"}, true, "b"}, {{"c"}, false, ""}},
       {"a=a", "b=b", "c=c"},
       {"", "b"}},
      {"one level continues after a common prefix", "", false,
       {{{"a"}, true, "d/", {"d/"}}, {{"e"}, false, ""}},
       {"PRE d/", "a=a", "e=e"},
       {"", "d/"}},
  };
  // A fresh server per case serves the queued pages in order. The client's sleep does nothing, so
  // any wait it takes returns at once.
  for (const auto& c : cases) {
    rz::test::LoopbackServer server;
    for (const auto& p : c.pages) server.Push(rz::test::Reply::Status(200, "OK", PageJson(p)));
    auto client = sdk::mox::NewClient("AK", "SK", server.endpoint()).value();
    client->Zev().Sleep = [](std::chrono::milliseconds) {};
    auto it = NewObjectListIterator(client, "bkt1", "", c.startMarker,
                                    {.allPages = true, .recursive = c.recursive, .pageSize = 1000});
    // A page's items are delivered before its next marker is checked, so "repeats its marker"
    // shows a and b twice before the error.
    EXPECT_EQ(Drain(*it), c.seen) << c.name;
    std::vector<std::string> sent;
    for (const auto& r : server.Requests()) {
      std::string marker;
      std::string query = r.Query();
      // Splits the query at "&" and keeps the last "marker=" piece; a request without one records
      // "".
      for (size_t at = 0; at <= query.size();) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(at, end - at);
        if (piece.starts_with("marker=")) marker = PercentDecode(piece.substr(7));
        at = end + 1;
      }
      sent.push_back(marker);
    }
    EXPECT_EQ(sent, c.markersSent) << c.name;
  }
}

// A 200 answer that is not a listing page must not pass for the last page:
// the listing stops with an error instead of ending early.
TEST(ObjectListIterator, AnAnswerThatIsNotAListingPageIsAnError) {
  // Every reply in this test must fail with this text plus a reason in parentheses.
  const std::string odd = "error:listing of bucket bkt1 stopped: the service's answer is not a listing page ";
  struct Case {
    std::string name;
    std::string secondPage;
    std::string why;
  } cases[] = {
      {"empty object", "{}", "(no \"isTruncated\" flag)"},
      {"error object", R"({"code":"InternalError","message":"try again"})", "(no \"isTruncated\" flag)"},
      {"null", "null", "(not a JSON object)"},
      {"array", "[]", "(not a JSON object)"},
      {"flag of the wrong type", R"({"name":"bkt1","isTruncated":"false"})", "(no \"isTruncated\" flag)"},
      {"no bucket", R"({"isTruncated":false})", "(it does not name the bucket)"},
      {"another bucket", R"({"name":"bkt2","isTruncated":false})", "(it does not name the bucket)"},
      {"another prefix", R"({"name":"bkt1","prefix":"x/","isTruncated":false})", "(it names another prefix)"},
  };
  for (const auto& c : cases) {
    rz::test::LoopbackServer server;
    // The first page is valid and promises more after "b", so a and b arrive before the odd second
    // reply is judged.
    server.Push(rz::test::Reply::Status(200, "OK", PageJson({{"a", "b"}, true, "b"})));
    server.Push(rz::test::Reply::Status(200, "OK", c.secondPage));
    auto client = sdk::mox::NewClient("AK", "SK", server.endpoint()).value();
    client->Zev().Sleep = [](std::chrono::milliseconds) {};
    auto it = NewObjectListIterator(client, "bkt1", "", "", {.allPages = true, .recursive = true, .pageSize = 1000});
    EXPECT_EQ(Drain(*it), (std::vector<std::string>{"a=a", "b=b", odd + c.why})) << c.name;
  }
  // Keys are read without regard to case, as the records are.
  rz::test::LoopbackServer server;
  // Capitalised field names are accepted. A complete page with no contents ends the listing with
  // nothing seen.
  server.Push(rz::test::Reply::Status(200, "OK", R"({"Name":"bkt1","IsTruncated":false,"contents":[]})"));
  auto client = sdk::mox::NewClient("AK", "SK", server.endpoint()).value();
  auto it = NewObjectListIterator(client, "bkt1", "", "", {.allPages = true, .recursive = true, .pageSize = 1000});
  EXPECT_EQ(Drain(*it), std::vector<std::string>{});
}

// The fake call blocks until released, so the consumer's wait is what runs out.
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
  // timeout is a public field; setting it before the first next makes that wait 1 ms.
  it->timeout = std::chrono::milliseconds(1);
  auto r = it->next();
  ASSERT_FALSE(r);
  // The exact time-out text is part of what callers see.
  EXPECT_EQ(r.error().text(), "Get Object list time out!");
  {
    std::lock_guard lock(mu);
    // Releases the blocked call so it can return once the test has its answer.
    release = true;
  }
  cv.notify_all();
}

}  // namespace
}  // namespace rz::listing
