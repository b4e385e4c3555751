// The steps of a sync apart from the merge: the checks and choices made
// before listing, what each operation becomes and the line that names it,
// which routine each action runs, and the pool that runs them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "platform/files.h"
#include "support/fake_client.h"
#include "support/process.h"
#include "sync/action.h"
#include "sync/execute.h"
#include "sync/plan.h"
#include "sync/sync_driver.h"

namespace rz::sync {

using namespace rz::service;
using namespace rz::listing;
namespace {

using Strings = std::vector<std::string>;

// Derives both sides from the direction and names the buckets sb and db only where a side is MOX.
// Paths and prefixes are left empty.
syncArgs ArgsFor(SyncDirection direction) {
  syncArgs a;
  a.syncType = direction;
  a.srcType = direction == SyncDirection::LocalMox ? SyncSide::Local : SyncSide::Mox;
  a.dstType = direction == SyncDirection::MoxLocal ? SyncSide::Local : SyncSide::Mox;
  a.srcBucketName = a.srcType == SyncSide::Mox ? "sb" : "";
  a.dstBucketName = a.dstType == SyncSide::Mox ? "db" : "";
  return a;
}

// Only the operation and the two paths are set; file details stay null.
syncOpDetail Op(SyncOperation what, std::string srcPath, std::string dstPath) {
  syncOpDetail op;
  op.syncFunc = what;
  op.srcPath = std::move(srcPath);
  op.dstPath = std::move(dstPath);
  return op;
}

TEST(SyncActions, EachOperationHasItsWordAndLine) {
  rz::test::TempDir tmp;
  // A real folder lets planning find that a download destination is a folder.
  const std::string folder = tmp.Sub("taken");
  ASSERT_EQ(rz::platform::MakeFolder(folder), 0);
  struct Case {
    std::string name;
    SyncDirection direction;
    syncOpDetail op;
    std::string word;  // empty: skipped
    std::string line;
  };
  // An empty word means planOperation returns no plan. A download onto the folder becomes an Error
  // action that keeps its line. An upload whose key happens to equal that folder's path is an
  // ordinary upload. A source key ending in "/" is not downloaded but is copied between buckets,
  // and SyncOperation::None plans nothing.
  const std::vector<Case> cases = {
      {"upload", SyncDirection::LocalMox, Op(operateCmdCopy, "/src/a", "photos/a"), "Upload",
       "Upload: /src/a to mox:/db/photos/a"},
      {"download", SyncDirection::MoxLocal, Op(operateCmdCopy, "from/a", "/dst/a"), "Download",
       "Download: mox:/sb/from/a to /dst/a"},
      {"copy", SyncDirection::MoxMox, Op(operateCmdCopy, "from/a", "photos/a"), "Copy",
       "Copy: mox:/sb/from/a to mox:/db/photos/a"},
      {"remove an object", SyncDirection::LocalMox, Op(operateCmdDelete, "", "photos/x"), "Remove",
       "Remove: mox:/db/photos/x"},
      {"delete a local file", SyncDirection::MoxLocal, Op(operateCmdDelete, "", "/dst/x"), "Delete",
       "Delete: /dst/x"},
      {"a download onto a folder keeps its line", SyncDirection::MoxLocal, Op(operateCmdCopy, "from/taken", folder),
       "Error", "Download: mox:/sb/from/taken to " + folder},
      {"a folder onto MOX is no error", SyncDirection::LocalMox, Op(operateCmdCopy, "/src/a", folder), "Upload",
       "Upload: /src/a to mox:/db/" + folder},
      {"a folder marker object is not downloaded", SyncDirection::MoxLocal, Op(operateCmdCopy, "from/dir/", "/dst/dir"),
       "", ""},
      {"a folder marker object is copied between buckets", SyncDirection::MoxMox,
       Op(operateCmdCopy, "from/dir/", "photos/dir/"), "Copy", "Copy: mox:/sb/from/dir/ to mox:/db/photos/dir/"},
      {"an item without operation", SyncDirection::LocalMox, Op(SyncOperation::None, "/src/a", "photos/a"), "", ""},
  };
  for (const auto& c : cases) {
    auto planned = planOperation(c.op, ArgsFor(c.direction));
    if (c.word.empty()) {
      EXPECT_FALSE(planned.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(planned.has_value()) << c.name;
    EXPECT_EQ(actionWord(planned->action), c.word) << c.name;
    EXPECT_EQ(planned->line, c.line) << c.name;
    // Planning keeps the operation's destination path unchanged in every planned case.
    EXPECT_EQ(planned->op.dstPath, c.op.dstPath) << c.name;
  }
}

// Each accepted type must yield a copying strategy of the expected dynamic type, and each refusal
// must carry the same code and text.
TEST(SyncPlan, SyncTypeChoosesTheStrategyForBothSides) {
  struct Case {
    std::string syncType;
    const std::type_info* want;  // null: refused
  };
  const syncArgs a = ArgsFor(SyncDirection::MoxMox);
  auto client = std::make_shared<test::FakeClient>();
  // Matching is exact: a different case, a missing part or a trailing space is refused.
  for (const auto& c : std::vector<Case>{
           {"", &typeid(sizeAndLastModifiedSync)},
           {"time-size", &typeid(sizeAndLastModifiedSync)},
           {"time-size-crc32", &typeid(sizeAndLastModifiedAndCrc32Sync)},
           {"only-crc32", &typeid(crc32Sync)},
           {"Time-Size", nullptr},
           {"crc32", nullptr},
           {"time-size ", nullptr},
       }) {
    auto chosen = chooseAtBothStrategy(c.syncType, a, client, client);
    if (c.want == nullptr) {
      ASSERT_FALSE(chosen.has_value()) << c.syncType;
      EXPECT_EQ(chosen.error().code, "moxcliInvalidSyncType") << c.syncType;
      EXPECT_EQ(chosen.error().err.text(), "Unknown sync type!") << c.syncType;
      continue;
    }
    ASSERT_TRUE(chosen.has_value()) << c.syncType;
    // Dereferencing the pointer makes typeid report the dynamic type of the strategy.
    EXPECT_EQ(typeid(**chosen), *c.want) << c.syncType;
    EXPECT_EQ((*chosen)->genSyncFunc(), operateCmdCopy) << c.syncType;
  }
  // The values completion offers are the ones accepted.
  for (std::string_view listed : kSyncTypes) {
    // Every value in kSyncTypes must be accepted, so the offered list and the parser cannot drift
    // apart.
    EXPECT_TRUE(chooseAtBothStrategy(std::string(listed), a, client, client).has_value()) << listed;
  }
  // Without --delete there is no destination-only strategy; with it the filter may be null.
  EXPECT_EQ(chooseOnlyAtDstStrategy(false, nullptr, a), nullptr);
  auto del = chooseOnlyAtDstStrategy(true, nullptr, a);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(typeid(*del), typeid(deleteDstSync));
}

TEST(SyncPlan, PreProcessNormalisesTheSidesOrRefuses) {
  rz::test::TempDir tmp;
  const std::string dir = tmp.Sub("dir");
  const std::string file = tmp.Sub("file");
  ASSERT_EQ(rz::platform::MakeFolder(dir), 0);
  // A real folder whose name ends in a space, used by the cases that check trailing spaces are
  // kept.
  ASSERT_EQ(rz::platform::MakeFolder(tmp.Sub("sp ")), 0);
#ifndef _WIN32
  // The neighbour a trimmed name would take. Windows itself drops a trailing
  // space from a file name, so there the two are one folder.
  ASSERT_EQ(rz::platform::MakeFolder(tmp.Sub("sp")), 0);
#endif
  // A regular file, used where a folder is required.
  std::ofstream(file) << "x";
  struct Accepted {
    std::string name, src, dst;
    int64_t concurrency;
    SyncDirection direction;
    std::string srcPath, dstPath, srcBucket, srcKey, dstBucket, dstKey;
    int64_t processing;
  };
  for (const auto& c : std::vector<Accepted>{
           {"upload", dir + "//", "mox:/b/p//", 3, SyncDirection::LocalMox, tmp.Sub("dir/"), "mox:/b/p/", "", "", "b", "p/",
            3},
           {"download into a missing folder", "mox://b/p", tmp.Sub("new"), 0, SyncDirection::MoxLocal, "mox://b/p/",
            tmp.Sub("new/"), "b", "p/", "", "", 10},
           {"between buckets", "mox:/a", "mox:/b/q/", 1, SyncDirection::MoxMox, "mox:/a/", "mox:/b/q/", "a", "", "b",
            "q/", 1},
           // White space belongs to a local name: "dir " is not "dir".
           {"from a folder whose name ends in a space", tmp.Sub("sp "), "mox:/b/p/", 1, SyncDirection::LocalMox,
            tmp.Sub("sp /"), "mox:/b/p/", "", "", "b", "p/", 1},
           {"into a folder whose name ends in a space", "mox:/b/p/", tmp.Sub("dst ") + "/", 1, SyncDirection::MoxLocal,
            "mox:/b/p/", tmp.Sub("dst /"), "b", "p/", "", "", 1},
#ifndef _WIN32  // where a trailing space is dropped from every name
           {"into a missing folder whose name is that of a file with spaces", "mox:/b/", file + "  ", 1,
            SyncDirection::MoxLocal, "mox:/b/", file + "  /", "b", "", "", "", 1},
           {"into a folder named one space", "mox:/b/p/", " ", 1, SyncDirection::MoxLocal, "mox:/b/p/", " /", "b",
            "p/", "", "", 1},
#endif
       }) {
    auto pre = syncPreProcess(conf::DefaultServerConfigProvider{}, c.src, c.dst, {}, {}, {}, {}, c.concurrency, false, false);
    ASSERT_TRUE(pre.has_value()) << c.name << ": " << pre.error().err.text();
    const syncArgs& a = **pre;
    EXPECT_EQ(a.syncType, c.direction) << c.name;
    EXPECT_EQ(a.srcType, c.direction == SyncDirection::LocalMox ? SyncSide::Local : SyncSide::Mox) << c.name;
    EXPECT_EQ(a.dstType, c.direction == SyncDirection::MoxLocal ? SyncSide::Local : SyncSide::Mox) << c.name;
    EXPECT_EQ(a.srcPath, c.srcPath) << c.name;
    EXPECT_EQ(a.dstPath, c.dstPath) << c.name;
    EXPECT_EQ(a.srcBucketName, c.srcBucket) << c.name;
    EXPECT_EQ(a.srcObjectKey, c.srcKey) << c.name;
    EXPECT_EQ(a.dstBucketName, c.dstBucket) << c.name;
    EXPECT_EQ(a.dstObjectKey, c.dstKey) << c.name;
    EXPECT_EQ(a.syncProcessingNum, c.processing) << c.name;
    // Every accepted case, whatever its concurrency, gets 10 upload threads.
    EXPECT_EQ(a.multiUploadThreadNum, 10) << c.name;
  }

  struct Refused {
    std::string name, src, dst;
    int64_t concurrency;
    Strings exclude, include;
    std::string code, message;  // message empty: not checked
  };
  // "filter lists first" has both a missing source and a file as destination, yet expects the
  // exclude/include code, so that check comes before the path checks. Concurrency -1 is refused
  // while 0 is accepted, and an empty local destination is refused instead of being read as the
  // root folder.
  for (const auto& c : std::vector<Refused>{
           {"local to local", dir, tmp.Sub("other"), 3, {}, {}, "moxcliSyncLocalToLocal", "can't sync local -> local"},
           {"source missing", tmp.Sub("none"), "mox:/b/", 3, {}, {}, "ClientPathNotExist",
            "file path " + tmp.Sub("none") + " doesn't exist"},
           {"source is a file", file, "mox:/b/", 3, {}, {}, "moxcliSyncUploadSrcMustDir", "SRC must be a local folder."},
           {"destination is a file", "mox:/b/", file, 3, {}, {}, "moxcliSyncDownDstMustDir",
            "DST must be a local folder."},
           {"filter lists first", tmp.Sub("none"), file, 3, {"*.a"}, {"*.b"}, "moxcliSyncEcludeIncludeTog",
            "exclude and includetime cannot be used together"},
           {"one prefix inside the other", "mox:/b/p", "mox:/b/p/q", 3, {}, {}, "moxcliSrcDstOverlap", ""},
           {"negative concurrency", dir, "mox:/b/", -1, {}, {}, "moxcliSyncProcessNumLessZero",
            "concurrency for sync mustgreater than zero"},
           // A name read as another is refused, never trimmed into it.
#ifndef _WIN32  // where "dir " is "dir"
           {"a source folder with a space: the folder without it is not taken", tmp.Sub("dir "), "mox:/b/", 3, {}, {},
            "ClientPathNotExist", "file path " + tmp.Sub("dir ") + " doesn't exist"},
#endif
           {"empty local destination: not the root folder", "mox:/b/", "", 3, {}, {}, "moxcliSyncDownDstMustDir",
            "DST must be a local folder."},
           {"empty local source", "", "mox:/b/", 3, {}, {}, "ClientPathNotExist", "file path  doesn't exist"},
           {"MOX destination with a blank folder", dir, "mox:/b/ /", 3, {}, {}, "moxcliMoxPathIsInvalid",
            "MOX path \"mox:/b/ /\" has white space at an end or an empty or blank segment: it would be read as "
            "mox:/b/, which is not the name given; nothing is done"},
           {"MOX source with a trailing space", "mox:/b/photos ", tmp.Sub("new"), 3, {}, {}, "moxcliMoxPathIsInvalid",
            ""},
           {"MOX destination with an empty segment", dir, "mox:/b/a//c/", 3, {}, {}, "moxcliMoxPathIsInvalid", ""},
       }) {
    // Unlike the accepted cases, the exclude and include lists are passed here.
    auto pre = syncPreProcess(conf::DefaultServerConfigProvider{}, c.src, c.dst, c.exclude, c.include, {}, {}, c.concurrency, false, false);
    ASSERT_FALSE(pre.has_value()) << c.name;
    EXPECT_EQ(pre.error().code, c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(pre.error().err.text(), c.message) << c.name;
    }
  }
}

// Records which routine ran with which arguments.
class RecordingHandler final : public transfer::handlerInterface {
 public:
  // Each routine call appends one formatted line; the test also appends delete calls and printed
  // lines here, so their order is checked too.
  std::vector<std::string> calls;
  // Every routine returns this value; it is an empty Error until a case sets a refusal.
  Error answer;

  // Clients are shown by Who as src, dst or other, followed by the buckets and keys, storage
  // class, source size, mtime, gtime, restart flag and any nobar marker.
  Error Copy(const transfer::CopyRequest& r) override {
    return Record(fmt::format("copy {}->{} {}/{} -> {}/{} {} {} {} {} {}{}", Who(r.srcClient.get()),
                              Who(r.dstClient.get()), r.srcBucket, r.srcKey, r.dstBucket, r.dstKey, r.storageClass,
                              r.source.size, r.source.mtime, r.source.gtime, r.restart, Bar(r.console)));
  }
  Error Download(const transfer::DownloadRequest& r) override {
    return Record(fmt::format("download {} {}/{} -> {} tmp={} yes={} {} {} {} {}{}{}", Who(r.client.get()), r.bucket,
                              r.key, r.dstPath, r.tmpFolder, r.yes, r.source.size, r.source.mtime, r.source.gtime,
                              r.restart, r.target == transfer::DownloadTarget::Exact ? " exact" : "",
                              Bar(r.console)));
  }
  Error Upload(const transfer::UploadRequest& r) override {
    return Record(fmt::format("upload {} {} (reads {}) -> {}/{} {} {} {} {} {}{}", Who(r.client.get()), r.shownPath,
                              r.filePath, r.bucket, r.key, r.storageClass, r.source.size, r.source.mtime,
                              r.source.gtime, r.restart, Bar(r.console)));
  }

  // Set by the test to the two clients' addresses so Who can name them.
  const void* src = nullptr;
  const void* dst = nullptr;

 private:
  // The run's console reaches the request: the context's has no bar.
  static std::string Bar(const console::Console& shown) { return shown.disableBar ? " nobar" : ""; }
  // Compares addresses only; a request whose client is neither becomes "other".
  std::string Who(const void* client) const { return client == src ? "src" : client == dst ? "dst" : "other"; }
  Error Record(std::string call) {
    calls.push_back(std::move(call));
    return answer;
  }
};

TEST(SyncExecute, EachActionRunsItsRoutine) {
  rz::test::TempDir tmp;
  const std::string dst = tmp.Sub("");
  std::ofstream(tmp.Sub("old")) << "x";
  auto entry = std::make_shared<fileDetail>();
  entry->key = "k";
  entry->realPath = "/real/a";
  entry->size = 5;
  entry->mtime = 7;
  entry->gtime = 9;
  // A copy of the entry whose key climbs out of the destination folder; its download must be
  // refused before any routine runs.
  auto climbing = std::make_shared<fileDetail>(*entry);
  climbing->key = "../outside";

  struct Case {
    std::string name;
    SyncDirection direction;
    SyncAction action;
    std::string srcPath, dstPath;
    std::shared_ptr<fileDetail> src;
    Strings calls;      // the routines run and the lines printed, in order
    std::string error;  // empty: succeeds
  };
  // "?" accepts any error text. "COLD" and "/tmpdl" from the context reappear as the storage class
  // and temporary folder, and the download uses the exact target. Remove calls the destination
  // client and then prints its line. Delete prints and removes the file without any client call. A
  // destination folder and a climbing key run nothing.
  const std::vector<Case> cases = {
      {"upload", SyncDirection::LocalMox, SyncAction::Upload, "/src/a", "p/a", entry,
       {"upload dst /src/a (reads /real/a) -> db/p/a COLD 5 7 9 true nobar"}, ""},
      {"download below the folder", SyncDirection::MoxLocal, SyncAction::Download, "from/k", dst + "k", entry,
       {"download dst sb/from/k -> " + dst + "k tmp=/tmpdl yes=true 5 7 9 true exact nobar"}, ""},
      {"a key that climbs out of the folder", SyncDirection::MoxLocal, SyncAction::Download, "from/../outside",
       dst + "../outside", climbing, {}, "?"},
      {"copy", SyncDirection::MoxMox, SyncAction::Copy, "from/a", "p/a", entry,
       {"copy src->dst sb/from/a -> db/p/a COLD 5 7 9 true nobar"}, ""},
      {"remove", SyncDirection::LocalMox, SyncAction::DeleteObject, "", "p/x", nullptr,
       {"DeleteObject on dst db p/x", "Delete object: mox:/db/p/x\n"}, ""},
      {"delete", SyncDirection::MoxLocal, SyncAction::DeleteLocal, "", dst + "old", nullptr,
       {"Delete file: " + dst + "old\n"}, ""},
      {"destination is a folder", SyncDirection::MoxLocal, SyncAction::DestinationIsFolder, "from/k", dst + "k",
       entry, {}, "Sync destination is a folder instead of a file: " + dst + "k"},
  };
  for (const auto& c : cases) {
    auto args = std::make_shared<syncArgs>(ArgsFor(c.direction));
    // A local destination is the temporary folder; otherwise the destination is written as
    // "mox:/db/p/".
    args->dstPath = args->dstType == SyncSide::Local ? dst : "mox:/db/p/";
    auto handler = std::make_shared<RecordingHandler>();
    auto srcClient = std::make_shared<test::FakeClient>();
    auto dstClient = std::make_shared<test::FakeClient>();
    handler->src = srcClient.get();
    handler->dst = dstClient.get();
    // What a step deletes and prints itself goes in the same list.
    dstClient->deleteObject = [&](const std::string& bucket, const std::string& key) {
      handler->calls.push_back("DeleteObject on dst " + bucket + " " + key);
      return Error();
    };
    // Printed text is captured into the same list as the calls; the previous writer is restored
    // right after the operation.
    auto previous = console::SetConsoleWriter([&](std::string_view text) { handler->calls.emplace_back(text); });
    SyncContext ctx{handler, srcClient, dstClient, args, "COLD", "/tmpdl", true, {.disableBar = true}};
    PlannedOperation p;
    p.action = c.action;
    // The operation is always built as a Copy, so which routine runs is decided by the planned
    // action alone.
    p.op = Op(SyncOperation::Copy, c.srcPath, c.dstPath);
    p.op.srcFileInfo = c.src;
    Error err = runSyncOperation(ctx, p);
    console::SetConsoleWriter(std::move(previous));
    EXPECT_EQ(handler->calls, c.calls) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.text();
    } else {
      EXPECT_TRUE(err) << c.name;
      if (c.error != "?") {
        EXPECT_EQ(err.text(), c.error) << c.name;
      }
    }
  }
  // The DeleteLocal case really removed the file from disk.
  EXPECT_FALSE(std::filesystem::exists(tmp.Sub("old")));

  // The routine's own failure is the operation's, and no line claims success.
  auto previous = console::SetConsoleWriter([](std::string_view text) { ADD_FAILURE() << text; });
  for (SyncAction action : {SyncAction::Upload, SyncAction::DeleteObject}) {
    auto args = std::make_shared<syncArgs>(ArgsFor(SyncDirection::LocalMox));
    auto handler = std::make_shared<RecordingHandler>();
    handler->answer = Error::Message("refused");
    auto dstClient = std::make_shared<test::FakeClient>();
    dstClient->deleteObject = [](const std::string&, const std::string&) { return Error::Message("refused"); };
    // There is no source client and the strings are empty; upload and delete only need the
    // destination client and the handler.
    SyncContext ctx{handler, nullptr, dstClient, args, "", "", false, {}};
    PlannedOperation p;
    p.action = action;
    p.op.srcFileInfo = entry;
    // The routine's own error text is passed through unchanged.
    EXPECT_EQ(runSyncOperation(ctx, p).text(), "refused") << static_cast<int>(action);
  }
  console::SetConsoleWriter(std::move(previous));
}

// The first n operations wait at a barrier for one another, so a pool that
// runs fewer than n at once fails here: the wait is long enough for any
// correct pool, and once it has run out nobody waits again, so a wrong pool
// fails after one wait instead of hanging.
class Barrier {
 public:
  // n is the number of parties; it stays fixed for the barrier's life.
  explicit Barrier(int n) : n_(n) {}
  // False when the others did not come in time.
  bool Meet() {
    std::unique_lock lock(mu_);
    if (broken_) return false;
    // The last arrival wakes every waiter; the predicate form also covers spurious wakeups.
    if (++arrived_ >= n_) cv_.notify_all();
    // A timeout breaks the barrier for good, so later callers return false at once instead of
    // waiting another 30 seconds.
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n_; })) broken_ = true;
    return !broken_;
  }

 private:
  const int n_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool broken_ = false;
};

// Runs 21 operations on pools of 1 and 3. It checks that the first n ran together, that no more
// than n ever ran at once, and that every result was counted.
TEST(SyncExecute, PoolRunsNAtOnceButNoMoreAndTalliesEveryResult) {
  for (size_t n : {1u, 3u}) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> started{0};
    std::atomic<int> met{0};
    Barrier barrier(static_cast<int>(n));
    std::mutex seenMu;
    std::vector<std::string> seen;
    executeResult totals;
    {
      // The callback's return value is the operation's success, which Finish adds to the totals.
      OperationPool pool(n, [&](const PlannedOperation& p) {
        const int now = ++running;
        // Raises most to the current count. compare_exchange_weak reloads m on failure, so the
        // loop ends once most is at least now.
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        // Only the first n operations to start meet at the barrier. With n = 1 the single caller
        // is its own last arrival and passes at once.
        if (started++ < static_cast<int>(n) && barrier.Meet()) ++met;
        // The pause keeps operations overlapping long enough for the peak count to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
          std::lock_guard lock(seenMu);
          seen.push_back(p.line);
        }
        --running;
        // Success when the line length is even: lengths 2, 4, …, 20 make 10 successes and 11
        // failures.
        return p.line.size() % 2 == 0;
      });
      for (int i = 0; i < 21; ++i) {
        PlannedOperation p;
        p.line = std::string(static_cast<size_t>(i + 1), 'x');  // even lengths succeed: 10 of 21
        pool.Submit(std::move(p));
      }
      // Finish must wait for every submitted operation before returning the totals, so none is
      // still running afterwards.
      totals = pool.Finish();
      EXPECT_EQ(running.load(), 0) << "Finish returned while an operation ran";
    }
    EXPECT_EQ(met.load(), static_cast<int>(n)) << n << ": the first " << n << " operations never ran together";
    EXPECT_EQ(totals.successed, 10) << n;
    EXPECT_EQ(totals.failed, 11) << n;
    EXPECT_EQ(seen.size(), 21u) << n;
    // Never more than n at once, while the barrier check above shows n at once was reached.
    EXPECT_LE(most.load(), static_cast<int>(n)) << n;
  }
}

}  // namespace
}  // namespace rz::sync
