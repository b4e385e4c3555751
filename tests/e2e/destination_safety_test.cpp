// What sync and recursive cp must never do to data around their destination:
// act through links below a local destination, run with a source and a
// destination that overlap, map two keys to one local file, or give up a whole
// sync for one object that vanished. Each case runs the real binary against
// the emulator and compares what lies around the destination before and after.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/rirazo_env.h"
#include "service/errors.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Creates the parent folders, writes content, truncating any earlier file, and when mtime is
// non-zero sets both access and modification times to that many seconds. A zero mtime leaves the
// times of the write.
void Put(const std::string& path, const std::string& content, int64_t mtime = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (mtime != 0) {
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), times);
  }
}

// Builds the whole stdout of a refused command: a blank line, "Error: " with the message, a
// suggestion line only when getCliSuggetions gives a non-empty text for code, then a closing blank
// line. With no suggestion, message "m" gives "\nError: m\n\n".
std::string ErrorOut(const std::string& message, const std::string& code) {
  std::string out = "\nError: " + message + "\n";
  if (std::string s = service::getCliSuggetions(code, Error()); !s.empty()) out += "提示: " + s + "\n";
  return out + "\n";
}


// Ends every link refusal message, in both the sync lines and the cp -r lines.
const std::string kThroughLink = ": nothing below the destination is written or deleted through a link";

// ---------------------------------------------------------------- links below the destination

// P/dst holds a link to its sibling folder P/outside, one to its parent P and
// one to a file in P/outside; the objects name paths through each of them.
class LinksBelowDestination : public ::testing::Test {
 protected:
  // Of the five objects only sy/keep.txt maps to a plain path in the destination. The others map
  // through dst/linked, dst/up or onto the file link dst/flink.
  void SetUp() override {
    env.MakeBucket("bkt");
    for (const auto& [key, content] : std::vector<std::pair<std::string, std::string>>{
             {"sy/keep.txt", "keep"},
             {"sy/linked/precious.txt", "overwritten"},
             {"sy/linked/new.txt", "new"},
             {"sy/up/sibling.txt", "overwritten"},
             {"sy/flink", "overwritten"}}) {
      env.PutObject("bkt", key, content);
    }
  }

  // Rebuilds P from nothing, because an earlier case may have downloaded keep.txt or deleted
  // stale.txt. The links are relative: dst/linked reaches P/outside, dst/up reaches P itself, so
  // up/sibling.txt would land on P/sibling.txt, and P/dstlink reaches P/dst.
  void MakeTree() {
    fs::remove_all(env.Path("P"));
    Put(env.Path("P/outside/precious.txt"), "precious");
    Put(env.Path("P/outside/deep/d.txt"), "deep");
    Put(env.Path("P/sibling.txt"), "sibling");
    Put(env.Path("P/dst/stale.txt"), "stale");
    fs::create_symlink("../outside", env.Path("P/dst/linked"));
    fs::create_symlink("..", env.Path("P/dst/up"));
    fs::create_symlink("../outside/precious.txt", env.Path("P/dst/flink"));
    fs::create_directory_symlink("dst", env.Path("P/dstlink"));
  }

  // Everything the runs may not touch: all of P but the two files the runs
  // download and delete in the destination itself.
  std::map<std::string, std::string> Untouchable() {
    // dst/keep.txt does not exist before a run, so erasing it then changes nothing; after a run
    // both erased entries are checked on their own.
    auto all = TreeSnapshot(env.Path("P"));
    all.erase("dst/keep.txt");
    all.erase("dst/stale.txt");
    return all;
  }

  RirazoEnv env;
};

TEST_F(LinksBelowDestination, SyncNeverWritesOrDeletesThroughThem) {
  struct Case {
    std::string name;
    std::string dst;  // as typed; the folder itself may be a link
    Strings extra;
    // True when --delete is passed, so stale.txt must go and counts as one more success.
    bool deletes;
  };
  // The third case names the destination through P/dstlink; its download still lands in P/dst,
  // which the check on P/dst/keep.txt shows.
  for (const auto& c : std::vector<Case>{{"plain", "P/dst", {}, false},
                                         {"with delete", "P/dst", {"--delete", "--yes"}, true},
                                         {"through a named link", "P/dstlink", {"--delete", "--yes"}, true}}) {
    MakeTree();
    const auto before = Untouchable();
    Strings args = {"mox", "sync", "mox:/bkt/sy/", c.dst};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = env.Run(args);
    // Four entries fail while the rest succeed, so the run exits 1.
    EXPECT_EQ(r.status, 1) << c.name;
    const std::string d = c.dst;
    // Successful downloads print the path from env.Path, while failures print the destination as
    // typed.
    Strings expected = {
        "Download: mox:/bkt/sy/keep.txt to " + env.Path(d + "/keep.txt"),
        "Failed Download: mox:/bkt/sy/flink to " + d + "/flink. Error: " + d + "/flink is a link" + kThroughLink,
        "Failed Download: mox:/bkt/sy/linked/new.txt to " + d + "/linked/new.txt. Error: " + d +
            "/linked/new.txt passes through the link " + d + "/linked" + kThroughLink,
        "Failed Download: mox:/bkt/sy/linked/precious.txt to " + d + "/linked/precious.txt. Error: " + d +
            "/linked/precious.txt passes through the link " + d + "/linked" + kThroughLink,
        "Failed Download: mox:/bkt/sy/up/sibling.txt to " + d + "/up/sibling.txt. Error: " + d +
            "/up/sibling.txt passes through the link " + d + "/up" + kThroughLink,
    };
    // The delete line is added before the sort, so it takes its sorted place among the per-object
    // lines.
    if (c.deletes) expected.push_back("Delete file: " + env.Path(d + "/stale.txt"));
    // The summary stays last after the sort. Plain counts keep.txt as one success; with --delete
    // stale.txt makes two. The four failures are flink, linked/new.txt, linked/precious.txt and
    // up/sibling.txt.
    std::sort(expected.begin(), expected.end());
    expected.push_back("Sync done: mox:/bkt/sy/ to " + d + "/, [" + (c.deletes ? "2" : "1") +
                       "] success, [4] failure");
    EXPECT_EQ(OperationLines(r.out), expected) << c.name << "\n" << r.out;
    // Link targets, the links themselves and everything else in P must be as they were before the
    // run.
    EXPECT_EQ(Untouchable(), before) << c.name;
    EXPECT_EQ(ReadFile(env.Path("P/dst/keep.txt")), "keep") << c.name;
    // stale.txt survives exactly when --delete was not given.
    EXPECT_EQ(fs::exists(env.Path("P/dst/stale.txt")), !c.deletes) << c.name;
  }
}

TEST_F(LinksBelowDestination, RecursiveCopyNeverWritesThroughThem) {
  MakeTree();
  const auto before = Untouchable();
  // Unlike sync, the output is compared whole and in key order below. Only keep.txt counts as
  // downloaded.
  auto r = env.Run({"mox", "cp", "-r", "-y", "mox:/bkt/sy/", "P/dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Error occurs when download object mox:/bkt/sy/flink: P/dst/flink is a link" + kThroughLink + "\n" +
                "Download: mox:/bkt/sy/keep.txt to " + env.Path("P/dst/keep.txt") + "\n" +
                "Error occurs when download object mox:/bkt/sy/linked/new.txt: P/dst/linked/new.txt passes through "
                "the link P/dst/linked" + kThroughLink + "\n" +
                "Error occurs when download object mox:/bkt/sy/linked/precious.txt: P/dst/linked/precious.txt passes "
                "through the link P/dst/linked" + kThroughLink + "\n" +
                "Error occurs when download object mox:/bkt/sy/up/sibling.txt: P/dst/up/sibling.txt passes through "
                "the link P/dst/up" + kThroughLink + "\n" +
                "[1] objects downloaded.\n");
  EXPECT_EQ(Untouchable(), before);
  EXPECT_EQ(ReadFile(env.Path("P/dst/keep.txt")), "keep");
}

// ---------------------------------------------------------------- overlapping prefixes

TEST(OverlappingPrefixes, RefusedBeforeAnythingIsListedOrWritten) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.MakeBucket("other");
  // ab/w shares the text "a" with the prefix a/ but lies outside it; it is used again once the
  // refusals are done.
  for (const std::string key : {"a/x", "a/y", "a/sub/z", "ab/w"}) env.PutObject("bkt", key, "v:" + key);
  const std::string hint = std::string(service::moxcliSrcDstOverlap);
  auto refusal = [&](const std::string& src, const std::string& dst) {
    return ErrorOut("SRC " + src + " and DST " + dst +
                        " overlap: they must not be the same, nor one inside the other.",
                    hint);
  };
  struct Case {
    Strings args;
    std::string out;
  };
  // Each kind of overlap is covered: a destination inside the source, a source inside the
  // destination, identical prefixes and the whole bucket, for sync with and without --delete and
  // for cp -r.
  const std::vector<Case> cases = {
      {{"sync", "mox:/bkt/a/sub/", "mox:/bkt/a/", "--delete", "--yes"}, refusal("mox:/bkt/a/sub/", "mox:/bkt/a/")},
      {{"sync", "mox:/bkt/a/", "mox:/bkt/a/sub/"}, refusal("mox:/bkt/a/", "mox:/bkt/a/sub/")},
      {{"sync", "mox:/bkt/a", "mox://bkt/a/"}, refusal("mox:/bkt/a/", "mox://bkt/a/")},
      {{"sync", "mox:/bkt", "mox:/bkt/a", "--delete", "--yes"}, refusal("mox:/bkt/", "mox:/bkt/a/")},
      {{"cp", "-r", "mox:/bkt/a/", "mox:/bkt/a/sub/"}, refusal("mox:/bkt/a/", "mox:/bkt/a/sub/")},
      {{"cp", "-r", "mox:/bkt/a/sub/", "mox:/bkt/a/"}, refusal("mox:/bkt/a/sub/", "mox:/bkt/a/")},
      {{"cp", "-r", "mox:/bkt/a/", "mox:/bkt/a/"}, refusal("mox:/bkt/a/", "mox:/bkt/a/")},
      {{"cp", "-r", "mox:/bkt/", "mox:/bkt/"}, refusal("mox:/bkt/", "mox:/bkt/")},
  };
  for (const auto& c : cases) {
    // The log is cleared per case, so the request check below sees only this run.
    env.ClearLog();
    Strings args = {"mox"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = env.Run(args);
    // For example "sync mox:/bkt/a/sub/ mox:/bkt/a/", naming the failing case.
    const std::string name = c.args[0] + " " + c.args[1] + " " + c.args[2];
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, c.out) << name;
    // At most the buckets were looked up: nothing listed, nothing written.
    for (const auto& e : env.Log()) {
      // Only HEAD, or a GET whose query asks for the bucket location, may appear. Any listing, PUT
      // or DELETE fails the case.
      EXPECT_TRUE(e.method == "HEAD" || (e.method == "GET" && e.query.find("location") != std::string::npos))
          << name << ": " << e.method << " " << e.path << "?" << e.query;
    }
  }
  for (const std::string key : {"a/x", "a/y", "a/sub/z", "ab/w"}) EXPECT_EQ(env.GetObject("bkt", key), "v:" + key);
  // a/sub/x is the key that copying a/x into a/sub/ would have created.
  EXPECT_FALSE(env.HasObject("bkt", "a/sub/x"));

  // Prefixes that only share text, another bucket, and a change of storage
  // class in place are not overlaps.
  auto side = env.Run({"mox", "sync", "mox:/bkt/a/", "mox:/bkt/ab/"});
  EXPECT_EQ(side.status, 0) << side.out;
  // ab/sub/z can only come from a/sub/z, so the sync really copied.
  EXPECT_TRUE(env.HasObject("bkt", "ab/sub/z"));
  auto across = env.Run({"mox", "cp", "-r", "mox:/bkt/a/", "mox:/other/a/"});
  EXPECT_EQ(across.status, 0) << across.out;
  // The same source and destination is accepted when a storage class is given. The object keeps
  // its bytes and only its class changes.
  auto inPlace = env.Run({"mox", "cp", "-r", "mox:/bkt/a/", "mox:/bkt/a/", "--storage-class", "COLD"});
  EXPECT_EQ(inPlace.status, 0) << inPlace.out;
  EXPECT_EQ(env.StorageClassOf("bkt", "a/sub/z"), "COLD");
  EXPECT_EQ(env.GetObject("bkt", "a/sub/z"), "v:a/sub/z");
}

// ---------------------------------------------------------------- keys and local paths

TEST(KeysAndLocalPaths, RerunOfADownloadSyncMovesAndDeletesNothing) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  // Locally p//q would collapse to p/q and x/./y to x/y, so neither key has a local path of its
  // own. Both fail on every run.
  env.PutObject("bkt", "dd/p//q", "double slash");
  env.PutObject("bkt", "dd/x/./y", "dot segment");
  env.PutObject("bkt", "dd/ok", "ok");
  // A backslash is an ordinary character in a POSIX file name. The upload sync creates the key
  // dd/back\slash, which the download must map back to one local file.
  Put(env.Path("src/back\\slash"), "backslash");
  auto up = env.Run({"mox", "sync", "src", "mox:/bkt/dd/"});
  ASSERT_EQ(up.status, 0) << up.out;
  ASSERT_TRUE(env.HasObject("bkt", "dd/back\\slash"));

  const std::string failedKeys =
      "Failed Download: mox:/bkt/dd/p//q to ddl/p//q. Error: object key p//q has no local path of its own; it is "
      "not downloaded\n"
      "Failed Download: mox:/bkt/dd/x/./y to ddl/x/./y. Error: object key x/./y has no local path of its own; it "
      "is not downloaded\n";
  for (int run = 1; run <= 3; ++run) {
    env.ClearLog();
    // With --delete the failing keys must not cause anything local to be removed. --concurrency 1
    // lets the first run's output be compared whole.
    auto r = env.Run({"mox", "sync", "mox:/bkt/dd/", "ddl", "--delete", "--yes", "--concurrency", "1"});
    EXPECT_EQ(r.status, 1) << run;
    if (run == 1) {
      EXPECT_EQ(r.out, "Download: mox:/bkt/dd/back\\slash to " + env.Path("ddl/back\\slash") + "\nDownload: " +
                           "mox:/bkt/dd/ok to " + env.Path("ddl/ok") + "\n" + failedKeys +
                           "Sync done: mox:/bkt/dd/ to ddl/, [2] success, [2] failure\n");
    } else {
      EXPECT_EQ(r.out, failedKeys + "Sync done: mox:/bkt/dd/ to ddl/, [0] success, [2] failure\n") << run;
      // From the second run on the two files are up to date, so no object is fetched.
      EXPECT_EQ(Count(env.Log(), IsObjectGet), 0) << run;
    }
    // A download sync with local deletes never writes to the bucket.
    EXPECT_EQ(Count(env.Log(), IsWrite), 0) << run;
    // Each value is the entry type and content. Nothing else, such as ddl/p/q or ddl/x/y, may
    // appear.
    EXPECT_EQ(TreeSnapshot(env.Path("ddl")), (std::map<std::string, std::string>{{"back\\slash", "file backslash"},
                                                                             {"ok", "file ok"}}))
        << run;
  }
}

// ---------------------------------------------------------------- an object that vanishes

TEST(VanishedObject, FailsItsEntryAndTheSyncGoesOn) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  // All three files are stamped two hours back. src/c is later rewritten with the same stamp, so
  // only its content sets it apart.
  const int64_t past = static_cast<int64_t>(std::time(nullptr)) - 7200;
  for (const std::string name : {"a", "b", "c"}) Put(env.Path("src/" + name), "content " + name, past);
  // These three syncs put up/, down/ and dl/ in step with src before c changes.
  ASSERT_EQ(env.Run({"mox", "sync", "src", "mox:/bkt/up/"}).status, 0);
  ASSERT_EQ(env.Run({"mox", "sync", "src", "mox:/bkt/down/"}).status, 0);
  ASSERT_EQ(env.Run({"mox", "sync", "mox:/bkt/down/", "dl"}).status, 0);
  // Content that differs, so that the entry after the vanished one moves.
  Put(env.Path("src/c"), "changed c", past);
  // The remote down/c changes too, so the download direction also has c to move after b.
  env.PutObject("bkt", "down/c", "changed c");

  struct Case {
    Strings args;
    std::string vanishing;
    std::string out;
  };
  // a is equal on both sides and prints nothing. b fails as vanished and c is transferred, giving
  // one success and one failure.
  const std::vector<Case> cases = {
      {{"src", "mox:/bkt/up"}, "up/b",
       "Failed: mox:/bkt/up/b: no such object. It may have been deleted!\n"
       "Upload: " + env.Path("src/c") + " to mox:/bkt/up/c\n"
       "Sync done: src/ to mox:/bkt/up/, [1] success, [1] failure\n"},
      {{"mox:/bkt/down", "dl"}, "down/b",
       "Failed: mox:/bkt/down/b: no such object. It may have been deleted!\n"
       "Download: mox:/bkt/down/c to " + env.Path("dl/c") + "\n"
       "Sync done: mox:/bkt/down/ to dl/, [1] success, [1] failure\n"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's fault, so only this case's key vanishes.
    env.ClearFaults();
    // A HEAD on the key makes it disappear. The check after the run confirms the object is gone.
    env.AddFault(R"({"method":"HEAD","bucket":"bkt","keyPrefix":")" + c.vanishing + R"(","action":"vanish"})");
    Strings args = {"mox", "sync"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // only-crc32 lets content decide what moves. One worker handles b before c, which fixes the
    // output order.
    args.insert(args.end(), {"--sync-type", "only-crc32", "--concurrency", "1"});
    auto r = env.Run(args);
    EXPECT_EQ(r.status, 1) << c.vanishing;
    EXPECT_EQ(r.out, c.out) << c.vanishing;
    EXPECT_FALSE(env.HasObject("bkt", c.vanishing));
  }
  // c reached both sides even though the entry before it failed.
  EXPECT_EQ(env.GetObject("bkt", "up/c"), "changed c");
  EXPECT_EQ(ReadFile(env.Path("dl/c")), "changed c");
}

}  // namespace
}  // namespace rz::test
