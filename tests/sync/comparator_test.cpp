// The comparator over in-memory listers: which operations come out, in which
// order, for each strategy and with or without --delete; entries that vanish
// or fail; where copies go; and that the destination is not read further than
// needed.
#include "sync/comparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fake_client.h"
#include "support/process.h"
#include "listing/filter.h"
#include "util/fs.h"

namespace rz::sync {

using namespace rz::service;
using namespace rz::listing;
namespace {

using Strings = std::vector<std::string>;

// Listing turns each value into a different kind of result. None gives a readable file. Vanished,
// Unreadable and PassedBy give a file whose detail carries an error. ListFails gives a result with
// no file at all, which VectorLister hands back as a failed call.
enum class Fault { None, Vanished, Unreadable, PassedBy, ListFails };

// Defaults of mtime 100 and size 1 make entries written by key alone equal under time-size, so
// such cases show only the additions and deletions.
struct Entry {
  Entry(std::string key, int64_t mtime = 100, int64_t size = 1, std::string crc = "", Fault fault = Fault::None)
      : key(std::move(key)), mtime(mtime), size(size), crc(std::move(crc)), fault(fault) {}
  std::string key;
  int64_t mtime;
  int64_t size;
  std::string crc;  // the stored CRC of an object ("missing": no metadata at all)
  Fault fault;
};

// Hands out prepared results and counts how many were asked for.
class VectorLister final : public fileListIterator {
 public:
  // The read counter is shared, so the test can still read it after the comparator has taken
  // ownership of the lister.
  VectorLister(std::vector<listFileResult> items, std::shared_ptr<std::atomic<int>> reads)
      : items_(std::move(items)), reads_(std::move(reads)) {}
  // Every call is counted, including one past the end. A result whose error text is exactly
  // "listing failed" comes back as an error of the call itself. Any other prepared result,
  // including one whose file detail carries an error, is returned as a value.
  Result<listFileResult> next() override {
    ++*reads_;
    // A comparator that asks again after the ended result gets an error here instead of blocking,
    // so such a call shows up in the case's output.
    if (pos_ >= items_.size()) return std::unexpected(Error::Message("read past the end"));
    auto r = items_[pos_++];
    if (r.err && r.err.text() == "listing failed") return std::unexpected(r.err);
    return r;
  }

 private:
  std::vector<listFileResult> items_;
  size_t pos_ = 0;
  std::shared_ptr<std::atomic<int>> reads_;
};

// Object metadata with the CRC a case gives, for any bucket and key.
class CrcClient final : public test::FakeClient {
 public:
  std::map<std::string, std::string> crcs;  // "bucket/key" -> CRC; missing: NoSuchKey
  // Metadata is found by "bucket/key", so a key absent from crcs fails as a 404 NoSuchKey service
  // error. The cases expect that error to be reported as "no such object" for that entry alone.
  Result<sdk::mox::GetObjectMetaResult> GetObjectMeta(const std::string& bucket, const std::string& key) override {
    auto it = crcs.find(bucket + "/" + key);
    if (it == crcs.end()) return std::unexpected(Error::Service("NoSuchKey", "gone", "r1", 404));
    sdk::mox::GetObjectMetaResult meta;
    meta.LastModified = "Mon, 02 Jan 2006 15:04:05 GMT";
    meta.Crc32 = it->second;
    return meta;
  }
};

// One side of a case. The root is prefixed verbatim to every key, both in the listing paths and in
// the CRC map.
struct Side {
  SyncSide type;
  std::string root;    // local folder (ending in "/") or key prefix
  std::string bucket;  // for "mox"
};

// No separator is inserted, so a root must end in "/" or be empty, as with the bucket root.
std::string PathOf(const Side& side, const std::string& key) { return side.root + key; }

// Produces one result per entry in the given order, then a single ended result. An empty entry
// list therefore still yields the end marker.
std::vector<listFileResult> Listing(const Side& side, const std::vector<Entry>& entries) {
  std::vector<listFileResult> out;
  for (const auto& e : entries) {
    listFileResult r;
    // A listing failure carries only the error and no file detail.
    if (e.fault == Fault::ListFails) {
      r.err = Error::Message("listing failed");
      out.push_back(r);
      continue;
    }
    auto f = std::make_shared<fileDetail>();
    f->path = PathOf(side, e.key);
    // A failed entry still says which name it is, as the walk reports it.
    f->key = e.key;
    // Only this error is built with the second argument true. The cases expect a vanished entry to
    // fail alone, while an unreadable one stops the merge.
    if (e.fault == Fault::Vanished) {
      f->err = Error::FileSystem("stat " + f->path + ": No such file or directory", true);
    } else if (e.fault == Fault::Unreadable) {
      f->err = Error::FileSystem("open " + f->path + ": Permission denied");
    } else if (e.fault == Fault::PassedBy) {
      f->err = Error::FileSystem("not a regular file: " + f->path + "; not read");
    } else {
      // Only entries without an error get a realPath, an mtime and a size; failed entries keep the
      // detail's defaults.
      f->realPath = f->path;
      f->mtime = e.mtime;
      f->size = e.size;
    }
    r.file = f;
    out.push_back(r);
  }
  listFileResult end;
  end.ended = true;
  out.push_back(end);
  return out;
}

// The checks run in order: ended, then error, then delete. Every other operation is described as a
// copy, whatever its syncFunc.
std::string Describe(const syncOpDetail& op) {
  if (op.ended) return "end";
  if (op.err) return "error " + op.err.text();
  if (op.syncFunc == operateCmdDelete) return "delete " + op.dstPath;
  return "copy " + op.srcPath + " -> " + op.dstPath;
}

struct Case {
  std::string name;
  Side src, dst;
  std::vector<Entry> srcEntries, dstEntries;
  std::string syncType;  // "time-size", "time-size-crc32", "only-crc32"
  bool del = false;
  Strings excludeDelete;
  Strings want;
  // The count includes every result taken, including the end marker. With destination a, b, c and
  // source a, the comparator takes a, b, c and the end with --delete, which is 4 reads. With a, b,
  // c, d and no --delete it stops after a and b, which is 2 reads.
  int dstReads = -1;  // how many destination results were taken; -1: not checked
};

// A local path written with "/", as the program writes it on this system:
// with the system's separator (mox paths keep "/" everywhere).
std::string Os(std::string path) {
  // Only the first character of the system separator is used for the replacement.
  std::ranges::replace(path, '/', util::OsPathSeparator()[0]);
  return path;
}

// Source paths are written with "/" as given; only local destination roots pass through Os.
const Side kLocal{SyncSide::Local, "/src/", ""};
const Side kLocalDst{SyncSide::Local, Os("/dst/"), ""};
const Side kMoxSrc{SyncSide::Mox, "from/", "sb"};
const Side kMoxDst{SyncSide::Mox, "photos/", "db"};
// An empty prefix puts every key at the top of bucket db.
const Side kBucketRoot{SyncSide::Mox, "", "db"};

// Each case builds fresh sides, strategies and listers, then drains the comparator and compares
// the described operations with the expected ones. Destination reads are checked only where a case
// gives a count.
TEST(Comparator, OperationsInOrder) {
  // A real folder lets the CRC strategies read local files. The "gone" entry has no file on disk,
  // so reading its CRC fails.
  rz::test::TempDir tmp;
  const Side localCrc{SyncSide::Local, tmp.Sub(""), ""};
  {
    // Each temporary stream is closed at the end of its statement, so both files hold their
    // content before any case reads them. Both files hold the same bytes, so "other" differs only
    // in the CRC stored at the destination.
    std::ofstream(tmp.Sub("same")) << "hello";  // CRC-32 907060870
    std::ofstream(tmp.Sub("other")) << "hello";
  }
  // Listings are in byte order: "a-b" precedes "a/x" because '-' sorts before '/'. Under time-size
  // only a newer source or an equal time with a different size is copied. "older" has size 5
  // against 1 but mtime 100 against 300, so it stays. With --delete, an unread source entry keeps
  // its destination twin and every key below it: a, a/x, b and b/y/z stay, while a-b and bz are
  // deleted.
  const std::vector<Case> cases = {
      {"folder sorts after a-b against an empty destination", kLocal, kMoxDst, {{"a-b"}, {"a/x"}}, {}, "time-size",
       false, {}, {"copy /src/a-b -> photos/a-b", "copy /src/a/x -> photos/a/x", "end"}},
      {"to the bucket root", kLocal, kBucketRoot, {{"b/a.jpg"}}, {}, "", false, {},
       {"copy /src/b/a.jpg -> b/a.jpg", "end"}},
      {"download into a folder", kMoxSrc, kLocalDst, {{"b/a.jpg"}}, {}, "", false, {},
       {"copy from/b/a.jpg -> " + Os("/dst/b/a.jpg"), "end"}},
      {"time-size: same, newer, older, other size", kLocal, kMoxDst,
       {{"eq", 100, 1}, {"newer", 200, 1}, {"older", 100, 5}, {"size", 100, 2}},
       {{"eq", 100, 1}, {"newer", 100, 1}, {"older", 300, 1}, {"size", 100, 1}}, "time-size", false, {},
       {"copy /src/newer -> photos/newer", "copy /src/size -> photos/size", "end"}},
      {"only at each side, interleaved, with delete", kLocal, kMoxDst, {{"a"}, {"c"}, {"e"}},
       {{"b"}, {"c"}, {"d"}, {"f"}}, "time-size", true, {},
       {"copy /src/a -> photos/a", "delete photos/b", "delete photos/d", "copy /src/e -> photos/e", "delete photos/f",
        "end"}},
      {"only at the destination without delete: nothing", kLocal, kMoxDst, {{"a"}, {"c"}}, {{"b"}, {"c"}}, "", false,
       {}, {"copy /src/a -> photos/a", "end"}},
      {"source ends first without delete: destination not read further", kLocal, kMoxDst, {{"a"}},
       {{"a"}, {"b"}, {"c"}, {"d"}}, "", false, {}, {"end"}, 2},
      {"source ends first with delete: the rest is deleted", kLocal, kMoxDst, {{"a"}}, {{"a"}, {"b"}, {"c"}}, "", true,
       {}, {"delete photos/b", "delete photos/c", "end"}, 4},
      {"empty source with delete", kLocal, kMoxDst, {}, {{"x"}}, "", true, {}, {"delete photos/x", "end"}},
      {"destination ends first", kLocal, kMoxDst, {{"a"}, {"b"}, {"c"}}, {{"a"}}, "", true, {},
       {"copy /src/b -> photos/b", "copy /src/c -> photos/c", "end"}},
      {"exclude-delete protects matching entries", kLocal, kMoxDst, {}, {{"keep.log"}, {"x/drop.tmp"}}, "", true,
       {"mox:/db/photos/*.log"}, {"delete photos/x/drop.tmp", "end"}},
      {"a vanished destination entry fails alone; the same source entry goes on", kLocal, kMoxDst, {{"b"}},
       {{"a", 100, 1, "", Fault::Vanished}, {"b", 50}}, "", false, {},
       {"error stat photos/a: No such file or directory", "copy /src/b -> photos/b", "end"}},
      {"a vanished source entry fails alone", kLocal, kMoxDst, {{"a", 100, 1, "", Fault::Vanished}, {"b"}}, {}, "",
       false, {}, {"error stat /src/a: No such file or directory", "copy /src/b -> photos/b", "end"}},
      {"any other entry error stops the merge", kLocal, kMoxDst, {{"a", 100, 1, "", Fault::Unreadable}, {"b"}}, {}, "",
       false, {}, {"error open /src/a: Permission denied"}},
      {"a listing failure stops the merge", kLocal, kMoxDst, {{"a"}, {"b", 0, 0, "", Fault::ListFails}}, {}, "",
       false, {}, {"copy /src/a -> photos/a", "error listing failed"}},
      {"only-crc32: equal, different, none stored at the source", kMoxSrc, kMoxDst,
       {{"eq", 100, 1, "11"}, {"diff", 100, 1, "11"}, {"none", 100, 1, ""}},
       {{"eq", 900, 9, "11"}, {"diff", 100, 1, "22"}, {"none", 100, 1, ""}}, "only-crc32", false, {},
       {"copy from/diff -> photos/diff", "copy from/none -> photos/none", "end"}},
      {"time-size-crc32: newer with the same CRC stays, without a stored CRC copies", kMoxSrc, kMoxDst,
       {{"same", 200, 1, "7"}, {"legacy", 200, 1, ""}, {"older", 50, 3, ""}, {"equal", 100, 1, ""}},
       {{"same", 100, 1, "7"}, {"legacy", 100, 1, ""}, {"older", 100, 1, ""}, {"equal", 100, 1, ""}},
       "time-size-crc32", false, {}, {"copy from/legacy -> photos/legacy", "end"}},
      {"a local file gone before its CRC is read fails that entry alone", localCrc, kMoxDst,
       {{"gone", 100, 5}, {"same", 100, 5}}, {{"gone", 100, 5, "1"}, {"same", 100, 5, "1"}}, "only-crc32", false, {},
       {"error open " + tmp.Sub("gone") + ": No such file or directory", "copy " + tmp.Sub("same") + " -> photos/same",
        "end"}},
      {"an object gone before its CRC is read fails that entry alone", kMoxSrc, kMoxDst,
       {{"a", 100, 1, "missing"}, {"b", 100, 1, "5"}}, {{"a", 100, 1, "5"}, {"b", 100, 1, "6"}}, "only-crc32", false,
       {}, {"error mox:/sb/from/a: no such object", "copy from/b -> photos/b", "end"}},
      {"a source entry there but unread keeps its destination entry and all below it", kLocal, kMoxDst,
       {{"a", 100, 1, "", Fault::Vanished}, {"b", 100, 1, "", Fault::PassedBy}, {"c"}},
       {{"a"}, {"a-b"}, {"a/x"}, {"b"}, {"b/y/z"}, {"bz"}, {"c"}}, "", true, {},
       {"error stat /src/a: No such file or directory", "error not a regular file: /src/b; not read",
        "delete photos/a-b", "delete photos/bz", "end"}},
      {"an unread source folder keeps what lies below it at the destination", kLocal, kMoxDst,
       {{"d/", 100, 1, "", Fault::PassedBy}}, {{"d/x"}, {"d/y/z"}, {"e"}}, "", true, {},
       {"error not a regular file: /src/d/; not read", "delete photos/e", "end"}},
      {"a failed source entry that names no key keeps every later destination entry", kLocal, kMoxDst,
       {{"", 100, 1, "", Fault::PassedBy}}, {{"x"}}, "", true, {},
       {"error not a regular file: /src/; not read", "end"}},
      {"temporary download files and destination locks at a local destination are left alone", kMoxSrc, kLocalDst,
       {{"k"}},
       {{"d/rirazo.temp.0123456789abcdef0123456789abcdef", 100, 1, "", Fault::Vanished},
        {"k"},
        {"rirazo.lock.0123456789abcdef0123456789abcdef"},
        {"rirazo.lock.x"},
        {"rirazo.temp.0123456789ABCDEF0123456789ABCDEF"},
        {"rirazo.temp.0123456789abcdef0123456789abcdef"},
        {"rirazo.temp.x"}},
       "", true, {},
       {"delete " + Os("/dst/rirazo.lock.x"), "delete " + Os("/dst/rirazo.temp.0123456789ABCDEF0123456789ABCDEF"),
        "delete " + Os("/dst/rirazo.temp.x"), "end"}},
      {"a temporary name at a MOX destination is an object like any other", kLocal, kMoxDst, {},
       {{"rirazo.temp.0123456789abcdef0123456789abcdef"}}, "", true, {},
       {"delete photos/rirazo.temp.0123456789abcdef0123456789abcdef", "end"}},
      {"local file CRC", localCrc, kMoxDst, {{"other", 100, 5}, {"same", 100, 5}},
       {{"other", 100, 5, "1"}, {"same", 100, 5, "907060870"}}, "only-crc32", false, {},
       {"copy " + tmp.Sub("other") + " -> photos/other", "end"}},
  };
  for (const auto& c : cases) {
    auto info = std::make_shared<syncArgs>();
    info->srcType = c.src.type;
    info->dstType = c.dst.type;
    info->srcBucketName = c.src.bucket;
    info->dstBucketName = c.dst.bucket;
    info->dstPath = c.dst.type == SyncSide::Local ? c.dst.root : "mox:/" + c.dst.bucket + "/" + c.dst.root;
    // Only a MOX destination has an object key prefix; copies to it go to that prefix plus the
    // entry's key.
    info->dstObjectKey = c.dst.type == SyncSide::Mox ? c.dst.root : "";
    info->syncProcessingNum = 2;

    auto srcClient = std::make_shared<CrcClient>();
    auto dstClient = std::make_shared<CrcClient>();
    for (const auto& e : c.srcEntries) {
      // Source CRCs are registered only for MOX sources and only when not marked "missing". A
      // "missing" object then fails its metadata lookup, and local sources have their CRC read
      // from disk.
      if (e.crc != "missing" && c.src.type == SyncSide::Mox) srcClient->crcs[c.src.bucket + "/" + PathOf(c.src, e.key)] = e.crc;
    }
    // Every destination entry is registered, even with an empty CRC, so destination lookups never
    // fail.
    for (const auto& e : c.dstEntries) dstClient->crcs[c.dst.bucket + "/" + PathOf(c.dst, e.key)] = e.crc;

    // An empty or unknown syncType falls back to size-and-time, as do "" and "time-size".
    std::shared_ptr<syncStrategyInfterface> both;
    if (c.syncType == "only-crc32") {
      both = std::make_shared<crc32Sync>(c.src.type, c.dst.type, c.src.bucket, c.dst.bucket, srcClient, dstClient);
    } else if (c.syncType == "time-size-crc32") {
      both = std::make_shared<sizeAndLastModifiedAndCrc32Sync>(c.src.type, c.dst.type, c.src.bucket, c.dst.bucket,
                                                               srcClient, dstClient);
    } else {
      both = std::make_shared<sizeAndLastModifiedSync>();
    }
    // Without --delete this stays null, so entries found only at the destination produce no
    // operation.
    std::shared_ptr<syncStrategyInfterface> onlyDst;
    if (c.del) {
      // A null filter means nothing is protected. value() assumes the patterns parse, and the last
      // argument says whether the destination is local.
      auto filter = c.excludeDelete.empty() ? nullptr
                                            : newSyncFilter(c.excludeDelete, {}, {}, {}, c.dst.type == SyncSide::Local).value();
      onlyDst = std::make_shared<deleteDstSync>(filter, c.dst.type, c.dst.bucket);
    }
    auto srcReads = std::make_shared<std::atomic<int>>(0);
    auto dstReads = std::make_shared<std::atomic<int>>(0);
    Strings got;
    {
      // alwaysSync serves for entries found only at the source; the Strategies test shows it
      // answers true whenever there is a source entry and no destination entry.
      auto cmp = NewComparator(both, std::make_shared<alwaysSync>(), onlyDst, info,
                               std::make_unique<VectorLister>(Listing(c.src, c.srcEntries), srcReads),
                               std::make_unique<VectorLister>(Listing(c.dst, c.dstEntries), dstReads));
      for (;;) {
        auto op = cmp->next();
        // Every call must succeed; entry and listing errors arrive inside the operation, not as a
        // failed call.
        ASSERT_TRUE(op.has_value()) << c.name << ": " << op.error().text();
        got.push_back(Describe(*op));
        // An entry-only error is recorded and the loop continues, as in the vanished cases. Any
        // other error, like the end, is the last operation of the case.
        if (op->ended || (op->err && !isEntryOnlyError(op->err))) break;
      }
      // After its last operation the queue is closed: nothing more, no waiting.
      auto after = cmp->next();
      ASSERT_TRUE(after.has_value()) << c.name;
      EXPECT_TRUE(after->ended) << c.name;
    }
    // The comparator has already been destroyed at the end of the block above, so the comparison
    // runs after its thread is gone.
    EXPECT_EQ(got, c.want) << c.name;
    if (c.dstReads >= 0) {
      EXPECT_EQ(dstReads->load(), c.dstReads) << c.name;
    }
  }
}

// Checks that operations carry the file details they were chosen from, not just their paths.
TEST(Comparator, OperationsCarryTheirEntries) {
  auto info = std::make_shared<syncArgs>();
  info->srcType = SyncSide::Local;
  info->dstType = SyncSide::Mox;
  info->dstObjectKey = "p/";
  info->syncProcessingNum = 1;
  auto reads = std::make_shared<std::atomic<int>>(0);
  // Both listers share one counter, because reads are not checked here.
  auto cmp = NewComparator(std::make_shared<sizeAndLastModifiedSync>(), std::make_shared<alwaysSync>(),
                           std::make_shared<deleteDstSync>(nullptr, SyncSide::Mox, "b"), info,
                           std::make_unique<VectorLister>(Listing(kLocal, {{"k", 200, 3}, {"n"}}), reads),
                           std::make_unique<VectorLister>(Listing(kMoxDst, {{"k", 100, 3}, {"o"}}), reads));
  // "k" is newer at the source (200 against 100), so it is copied, and the copy carries both
  // details. The destination detail keeps the listing's "photos/k" path.
  auto both = cmp->next();
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->syncFunc, operateCmdCopy);
  ASSERT_TRUE(both->srcFileInfo && both->dstFileInfo);
  EXPECT_EQ(both->srcFileInfo->mtime, 200);
  EXPECT_EQ(both->dstFileInfo->path, "photos/k");
  auto copy = cmp->next();
  ASSERT_TRUE(copy.has_value());
  // A source-only entry's destination is built from dstObjectKey "p/" plus its key, not from the
  // destination listing's "photos/" root.
  EXPECT_EQ(copy->dstPath, "p/n");
  EXPECT_EQ(copy->dstFileInfo, nullptr);
  auto del = cmp->next();
  ASSERT_TRUE(del.has_value());
  EXPECT_EQ(del->syncFunc, operateCmdDelete);
  // A delete has no source, so its source path is empty and it carries only the destination
  // detail.
  EXPECT_EQ(del->srcPath, "");
  EXPECT_EQ(del->srcFileInfo, nullptr);
  ASSERT_TRUE(del->dstFileInfo);
  EXPECT_EQ(del->dstFileInfo->key, "o");
}

// Destroying the comparator after one operation must stop it before it has read all 100 source
// entries and the destination's end.
TEST(Comparator, DroppedEarlyStopsItsThreadAndListers) {
  auto info = std::make_shared<syncArgs>();
  info->dstType = SyncSide::Mox;
  info->syncProcessingNum = 1;
  std::vector<Entry> many;
  // Numbering from 1000 keeps every key the same length, so byte order matches numeric order.
  for (int i = 0; i < 100; ++i) many.push_back({"k" + std::to_string(1000 + i)});
  auto reads = std::make_shared<std::atomic<int>>(0);
  {
    auto cmp = NewComparator(std::make_shared<sizeAndLastModifiedSync>(), std::make_shared<alwaysSync>(), nullptr,
                             info, std::make_unique<VectorLister>(Listing(kLocal, many), reads),
                             std::make_unique<VectorLister>(Listing(kMoxDst, {}), reads));
    ASSERT_TRUE(cmp->next().has_value());
  }  // the comparing thread is blocked on a full queue here
  // The counter also holds the destination reads, so fewer than 100 leaves at least one source
  // entry unread.
  EXPECT_LT(reads->load(), 100);
}

TEST(Comparator, DeducedDestinations) {
  struct Case {
    SyncSide dstType;
    std::string dstPath, dstObjectKey, key, want;
  };
  // Chooses the expected result of the backslash case for the system the test runs on.
  const bool backslashSeparates = util::OsPathSeparator() == "\\";
  for (const auto& c : std::vector<Case>{
           {SyncSide::Mox, "mox:/b/photos/", "photos/", "b/a.jpg", "photos/b/a.jpg"},
           {SyncSide::Mox, "mox:/b/", "", "b/a.jpg", "b/a.jpg"},
           {SyncSide::Mox, "mox:/b/x/y/", "x/y/", "k", "x/y/k"},
           // Every key keeps its name: a leading "/" and empty segments too.
           {SyncSide::Mox, "mox:/b/", "", "/x", "/x"},
           {SyncSide::Mox, "mox:/b/", "", "//x", "//x"},
           {SyncSide::Mox, "mox:/b/p/", "p/", "a//b", "p/a//b"},
           {SyncSide::Mox, "mox:/b/p/", "p/", "/x", "p//x"},
           {SyncSide::Mox, "mox:/b/", "", " ", " "},
           {SyncSide::Local, Os("/dst/"), "", "b/a.jpg", Os("/dst/b/a.jpg")},
           // The root folder, not the current one.
           {SyncSide::Local, Os("/"), "", "k", Os("/k")},
           {SyncSide::Local, Os("/dst/"), "", "a/b/c", Os("/dst/a/b/c")},
           // A backslash is part of a name where "/" alone separates paths, and
           // a separator where it is the system's own.
           {SyncSide::Local, Os("/dst/"), "", "a\\b/c", backslashSeparates ? "\\dst\\a\\b\\c" : "/dst/a\\b/c"},
       }) {
    syncArgs info;
    info.dstType = c.dstType;
    info.dstPath = c.dstPath;
    info.dstObjectKey = c.dstObjectKey;
    fileDetail f;
    f.key = c.key;
    // Only the destination type, path and prefix, and the entry's key, take part in the result.
    EXPECT_EQ(deduceDstFullPath(info, f), c.want) << c.dstPath << " + " << c.key;
  }
}

TEST(Strategies, DeleteAndAlways) {
  fileDetail s, d;
  s.path = "src";
  d.path = "photos/x.log";
  alwaysSync always;
  // alwaysSync answers true for a source with no destination and false for a destination alone.
  EXPECT_TRUE(*always.shouldSync(&s, nullptr));
  EXPECT_FALSE(*always.shouldSync(nullptr, &d));
  deleteDstSync plain(nullptr, SyncSide::Mox, "b");
  EXPECT_EQ(plain.genSyncFunc(), operateCmdDelete);
  // The plain delete strategy only acts when there is a destination entry and no source entry.
  EXPECT_FALSE(*plain.shouldSync(&s, &d));
  EXPECT_FALSE(*plain.shouldSync(nullptr, nullptr));
  EXPECT_TRUE(*plain.shouldSync(nullptr, &d));
  auto filter = newSyncFilter({"mox:/b/photos/*.log"}, {}, {}, {}, false).value();
  // The pattern is matched against "mox:/" plus the bucket plus the entry's path. Bucket b gives
  // "mox:/b/photos/x.log", which is protected; bucket "other" does not match.
  EXPECT_FALSE(*deleteDstSync(filter, SyncSide::Mox, "b").shouldSync(nullptr, &d));
  EXPECT_TRUE(*deleteDstSync(filter, SyncSide::Mox, "other").shouldSync(nullptr, &d));
  // An unclosed bracket is accepted when the filter is built. The error appears only when a delete
  // is checked against it.
  auto broken = newSyncFilter({"b/photos/[x"}, {}, {}, {}, false).value();
  auto err = deleteDstSync(broken, SyncSide::Mox, "b").shouldSync(nullptr, &d);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "syntax error in pattern");
}

TEST(Strategies, AnObjectGoneSinceTheListingFailsItsEntryOnly) {
  auto client = std::make_shared<test::FakeClient>();
  crc32Sync crc(SyncSide::Mox, SyncSide::Local, "b", "", client, nullptr);
  fileDetail s, d;
  s.path = "p/k";
  d.path = "/nowhere/k";
  // A 404 refusal turns into "no such object" naming the source as "mox:/bucket/path", even when
  // the error code is empty.
  client->getObjectMeta = [] { return std::unexpected(Error::Service("", "", "id", 404)); };
  auto gone = crc.shouldSync(&s, &d);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "mox:/b/p/k: no such object");
  EXPECT_TRUE(isEntryOnlyError(gone.error()));
  // Any other refusal still stops the merge.
  client->getObjectMeta = [] { return std::unexpected(Error::Service("InternalError", "boom", "id", 500)); };
  auto failed = crc.shouldSync(&s, &d);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(isEntryOnlyError(failed.error()));
}

}  // namespace
}  // namespace rz::sync
