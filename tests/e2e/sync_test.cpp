// sync as a user runs it against the emulator, in all three directions: exact
// output and exit status, files on disk, objects in the service, and what
// reached the service according to its request log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

void Put(const std::string& path, const std::string& content, int64_t mtime = 0) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // mtime is in seconds since the epoch and sets both the access and modification times. Zero
  // keeps the time of writing, so tests can date a file before or after the object it is compared
  // with.
  if (mtime != 0) {
    struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    utimes(path.c_str(), times);
  }
}

// What a refused command prints: each part only when there is something to say.
std::string Refusal(const std::string& message, const std::string& suggestion) {
  std::string out;
  if (!message.empty()) out += "\nError: " + message + "\n";
  // With an empty message, the hint line supplies the leading blank line itself. For example,
  // Refusal("syntax error in pattern", "") gives "\nError: syntax error in pattern\n\n".
  if (!suggestion.empty()) out += (out.empty() ? "\n" : "") + std::string("提示: ") + suggestion + "\n";
  return out + "\n";
}

// "?" cannot be in a file name on Windows, where rirazo.exe runs under wine.
std::string Awkward(std::string name) {
  // Only the question marks change, so "c d%#?+.txt" becomes "c d%#!+.txt". Expected lines are
  // built from the same returned name.
  if (test::UnderWine()) std::replace(name.begin(), name.end(), '?', '!');
  return name;
}

// Request ids differ from run to run.
std::string MaskIds(const std::string& text) {
  // Matches from "RequestId: " to the next "]", so any id becomes "RequestId: ID]". The regex is
  // static, so it is compiled once for all calls.
  static const std::regex kId(R"(RequestId: [^\]]*\])");
  return std::regex_replace(text, kId, "RequestId: ID]");
}

// Each test gets a fresh environment with bucket "bkt" made in SetUp. Home gives the absolute path
// that output lines print for a relative name.
class Sync : public ::testing::Test {
 protected:
  void SetUp() override { env.MakeBucket("bkt"); }
  std::string Home(const std::string& rel) const { return env.Path(rel); }
  // Taken when each test starts: times set relative to it stay clear of the
  // objects the test stores, however long the tests before it ran.
  const int64_t kNow = static_cast<int64_t>(std::time(nullptr));
  RirazoEnv env;
};

// ---------------------------------------------------------------- validation

TEST_F(Sync, RefusedBeforeAnythingIsListed) {
  // "src" is a folder with one file, "file" is a plain file, and "dl" is an empty folder: the
  // inputs the refusals below need.
  Put(Home("src/a"), "a");
  Put(Home("file"), "f");
  fs::create_directories(Home("dl"));
  struct Case {
    std::string name;
    Strings args;
    std::string out;
  };
  // Each case holds the arguments after "mox sync" and the exact whole output, as Refusal lays it
  // out.
  const std::vector<Case> cases = {
      {"exclude with include", {"src", "mox:/bkt/", "--exclude", "x", "--include", "y"},
       Refusal("exclude and includetime cannot be used together", "不能同时指定 --exclude 和 --include！")},
      {"missing local source", {"nope", "mox:/bkt/"},
       Refusal("file path nope doesn't exist",
             "您指定的本地路径不存在，请检查您指定的路径是否存在，如果存在，请检查您是否有权限读！")},
      {"source is a file", {"file", "mox:/bkt/"},
       Refusal("SRC must be a local folder.",
             "Sync源端必须为存在的目录，请检查你输入的路径是否是目录，如果是，请检查您是否拥有读权限！")},
      {"destination is a file", {"mox:/bkt/", "file"},
       Refusal("DST must be a local folder.", "Sync 不支持同步单文件， 你可以使用 cp 上传、下载或者复制单个文件！"
                                            "如果指定的路径为文件夹，请您检查您是否有读权限！")},
      {"local to local", {"src", "dl"},
       Refusal("can't sync local -> local",
             "Sync 不支持同步本地文件到本地，你可以使用其他工具（比如 rsync）来本地同步文件！")},
      {"negative concurrency", {"src", "mox:/bkt/", "--concurrency", "-1"},
       Refusal("concurrency for sync mustgreater than zero", "Sync并发数不能小于1， 请你使用 zevcmd -c 重新配置！")},
      {"unknown sync type", {"src", "mox:/bkt/", "--sync-type", "size"},
       Refusal("Unknown sync type!", "Sync 类型必需是 'time-size', 'time-size-crc32' 或 'only-crc32'！")},
      {"unknown storage class", {"src", "mox:/bkt/", "--storage-class", "GLACIER"},
       Refusal("don't support storage-class GLACIER",
             "MOX 当前只支持 STANDARD（标准）， STANDARD_IA（低频）和 COLD（冷存储） 三种存储类型！")},
      {"no destination bucket", {"src", "mox:/"},
       Refusal("Please check destination bucket name", "请检查目的 bucket 名字是否为空！")},
      {"no source bucket", {"mox://", "dl"}, Refusal("Please check source bucket name", "请检查源 bucket 名字是否为空！")},
  };
  // Every refusal exits 1, prints nothing on stderr and sends no write request.
  for (const auto& c : cases) {
    env.ClearLog();
    Strings args = {"mox", "sync"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = env.Run(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(Count(env.Log(), IsWrite), 0) << c.name;
  }
}

TEST_F(Sync, DeleteAsksFirstAndNoEndsQuietly) {
  Put(Home("src/a"), "a");
  env.PutObject("bkt", "p/old", "o");
  struct Case {
    Strings extra;
    std::string question;
  };
  // The cases are plain --delete, --dryrun (the question still comes), and an exclude filter,
  // which asks the filter notice instead of the plain question.
  for (const auto& c : std::vector<Case>{
           {{}, "Do you really want to REMOVE objects do not exist on src but exist on mox:/bkt/p?"},
           {{"--dryrun"}, "Do you really want to REMOVE objects do not exist on src but exist on mox:/bkt/p?"},
           {{"--exclude", "*.tmp"},
            "NOTICE: when filtering policy and delete are used together, RIRAZO will delete the filtered objects on "
            "destination, but them may exist on source, Do you really want to REMOVE the filtered objects?"},
       }) {
    env.ClearLog();
    Strings args = {"mox", "sync", "src", "mox:/bkt/p", "--delete"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Answering "no" exits 1 and prints only the question with " (Y/N)". The empty request log
    // shows that not even a listing reached the service.
    auto r = env.Run(args, "no\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.question + " (Y/N)");
    EXPECT_TRUE(env.Log().empty());
  }
  EXPECT_TRUE(env.HasObject("bkt", "p/old"));
  // Yes to the filter notice is the only question.
  auto r = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--delete", "--exclude", "*.tmp", "--dryrun"}, "y\n");
  // After "y" the dry run announces its upload and removal, asks nothing more, and counts no
  // operation.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "NOTICE: when filtering policy and delete are used together, RIRAZO will delete the filtered objects on "
            "destination, but them may exist on source, Do you really want to REMOVE the filtered objects? (Y/N)"
            "Upload: " + Home("src/a") + " to mox:/bkt/p/a\nRemove: mox:/bkt/p/old\n"
            "Sync done: src/ to mox:/bkt/p/, [0] success, [0] failure\n");
}

// ---------------------------------------------------------------- dry run

TEST_F(Sync, DryRunAnnouncesAndChangesNothing) {
  // "same" is older than its object and has the same size, so it is left alone. "d/newer" is dated
  // an hour ahead with other content, "new" has no object, "p/gone" exists only at the service,
  // and "q/untouched" lies outside the prefix.
  Put(Home("src/new"), "n");
  Put(Home("src/same"), "s", kNow - 3600);
  Put(Home("src/d/newer"), "changed", kNow + 3600);
  env.PutObject("bkt", "p/same", "s");
  env.PutObject("bkt", "p/d/newer", "old");
  env.PutObject("bkt", "p/gone", "g");
  env.PutObject("bkt", "q/untouched", "u");
  Put(Home("dl/stale"), "x");
  env.ClearLog();

  auto up = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--dryrun", "--delete", "--yes"});
  EXPECT_EQ(up.status, 0) << up.out;
  // The upload lists the changed and new files and the removal of "gone". "same" is skipped, and
  // nothing under q/ appears.
  EXPECT_EQ(up.out, "Upload: " + Home("src/d/newer") + " to mox:/bkt/p/d/newer\n"
                    "Remove: mox:/bkt/p/gone\n"
                    "Upload: " + Home("src/new") + " to mox:/bkt/p/new\n"
                    "Sync done: src/ to mox:/bkt/p/, [0] success, [0] failure\n");

  auto down = env.Run({"mox", "sync", "mox:/bkt/p/", "dl/", "--dryrun", "--delete", "--yes"});
  EXPECT_EQ(down.status, 0) << down.out;
  // The download lists every object under p/, since "dl" holds none of them, plus the deletion of
  // the local "stale".
  EXPECT_EQ(down.out, "Download: mox:/bkt/p/d/newer to dl/d/newer\n"
                      "Download: mox:/bkt/p/gone to dl/gone\n"
                      "Download: mox:/bkt/p/same to dl/same\n"
                      "Delete: " + Home("dl/stale") + "\n"
                      "Sync done: mox:/bkt/p/ to dl/, [0] success, [0] failure\n");

  env.MakeBucket("ckt");
  // The copy into the empty bucket is announced without --delete, so it has no removal lines.
  auto copy = env.Run({"mox", "sync", "mox:/bkt/p", "mox:/ckt", "--dryrun"});
  EXPECT_EQ(copy.status, 0) << copy.out;
  EXPECT_EQ(copy.out, "Copy: mox:/bkt/p/d/newer to mox:/ckt/d/newer\n"
                      "Copy: mox:/bkt/p/gone to mox:/ckt/gone\n"
                      "Copy: mox:/bkt/p/same to mox:/ckt/same\n"
                      "Sync done: mox:/bkt/p/ to mox:/ckt/, [0] success, [0] failure\n");

  // --quiet suppresses even the summary line.
  auto quiet = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--dryrun", "--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");

  // Across all four dry runs, no write and no object GET reached the service, and no local file
  // was added or removed.
  EXPECT_EQ(Count(env.Log(), IsWrite), 0);
  EXPECT_EQ(Count(env.Log(), IsObjectGet), 0);
  EXPECT_TRUE(fs::exists(Home("dl/stale")));
  EXPECT_FALSE(fs::exists(Home("dl/same")));
}

// ---------------------------------------------------------------- the three directions

TEST_F(Sync, UploadCopiesMissingAndOlderLeavesTheRest) {
  // Every file is dated two hours back, before the objects the first sync stores, so later runs
  // treat them as unchanged.
  Put(Home("src/a.txt"), "alpha", kNow - 7200);
  Put(Home("src/dir/b.txt"), "bravo", kNow - 7200);
  // Space, percent, hash, question mark and plus are characters that must survive escaping in
  // requests and in output.
  const std::string awkward = Awkward("c d%#?+.txt");
  Put(Home("src/dir/" + awkward), "charlie", kNow - 7200);
  auto first = env.Run({"mox", "sync", "src", "mox:/bkt/p/"});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(OperationLines(first.out), (Strings{"Upload: " + Home("src/a.txt") + " to mox:/bkt/p/a.txt",
                                               "Upload: " + Home("src/dir/b.txt") + " to mox:/bkt/p/dir/b.txt",
                                               "Upload: " + Home("src/dir/" + awkward) + " to mox:/bkt/p/dir/" + awkward,
                                               "Sync done: src/ to mox:/bkt/p/, [3] success, [0] failure"}));

  // One file changed (newer), one added; the unchanged one stays.
  Put(Home("src/dir/b.txt"), "bravo2", kNow + 3600);
  // "e.txt" is new and has no object yet.
  Put(Home("src/e.txt"), "echo", kNow - 7200);
  env.ClearLog();
  auto second = env.Run({"mox", "sync", "src", "mox:/bkt/p/"});
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(OperationLines(second.out), (Strings{"Upload: " + Home("src/dir/b.txt") + " to mox:/bkt/p/dir/b.txt",
                                                "Upload: " + Home("src/e.txt") + " to mox:/bkt/p/e.txt",
                                                "Sync done: src/ to mox:/bkt/p/, [2] success, [0] failure"}));
  // Exactly two PUTs reach the service, so "a.txt" and the awkward name are not sent again.
  EXPECT_EQ(env.LogOf("PUT", "").size(), 2u);

  // A file dated in the future stays newer than its copy until it is dated back.
  Put(Home("src/dir/b.txt"), "bravo2", kNow - 7200);
  env.ClearLog();
  auto third = env.Run({"mox", "sync", "src", "mox:/bkt/p/"});
  // Once dated back, "b.txt" is older than its object, so the third run reports no operation and
  // sends no write.
  EXPECT_EQ(third.out, "Sync done: src/ to mox:/bkt/p/, [0] success, [0] failure\n");
  EXPECT_EQ(Count(env.Log(), IsWrite), 0);
}

TEST_F(Sync, DownloadCopiesMissingAndOlderLeavesTheRest) {
  env.PutObject("bkt", "p/a.txt", "alpha");
  // The zero-byte "p/dir/" key must not become a file or a line of output.
  env.PutObject("bkt", "p/dir/", "");  // a folder marker is passed by silently
  env.PutObject("bkt", "p/dir/b.txt", "bravo");
  env.PutObject("bkt", "other/x", "not synced");
  // The local "b.txt" is a day old, so the object replaces it. "keep.txt" has no object and,
  // without --delete, stays. "other/x" is outside the prefix.
  Put(Home("dl/dir/b.txt"), "stale", kNow - 86400);
  Put(Home("dl/keep.txt"), "mine");

  auto first = env.Run({"mox", "sync", "mox:/bkt/p", "dl"});
  EXPECT_EQ(first.status, 0) << first.out;
  // Only two downloads appear; the folder marker is neither announced nor counted.
  EXPECT_EQ(OperationLines(first.out), (Strings{"Download: mox:/bkt/p/a.txt to " + Home("dl/a.txt"),
                                               "Download: mox:/bkt/p/dir/b.txt to " + Home("dl/dir/b.txt"),
                                               "Sync done: mox:/bkt/p/ to dl/, [2] success, [0] failure"}));
  EXPECT_EQ(ReadFile(Home("dl/a.txt")), "alpha");
  EXPECT_EQ(ReadFile(Home("dl/dir/b.txt")), "bravo");
  EXPECT_EQ(ReadFile(Home("dl/keep.txt")), "mine");
  EXPECT_FALSE(fs::exists(Home("dl/x")));

  env.ClearLog();
  // Trailing slashes on both arguments name the same sync. The second run fetches no object.
  auto second = env.Run({"mox", "sync", "mox:/bkt/p/", "dl/"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "Sync done: mox:/bkt/p/ to dl/, [0] success, [0] failure\n");
  EXPECT_EQ(Count(env.Log(), IsObjectGet), 0);
}

TEST_F(Sync, CopyBetweenPrefixesAndBuckets) {
  env.MakeBucket("ckt", "gz");  // another region: the source gets its own client
  env.PutObject("bkt", "p/a", "1");
  env.PutObject("bkt", "p/s/b", "22");
  auto first = env.Run({"mox", "sync", "mox:/bkt/p/", "mox://ckt/q"});
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(OperationLines(first.out), (Strings{"Copy: mox:/bkt/p/a to mox:/ckt/q/a", "Copy: mox:/bkt/p/s/b to mox:/ckt/q/s/b",
                                               "Sync done: mox:/bkt/p/ to mox://ckt/q/, [2] success, [0] failure"}));
  EXPECT_TRUE(env.HasObject("ckt", "q/s/b"));
  env.ClearLog();
  auto second = env.Run({"mox", "sync", "mox:/bkt/p/", "mox://ckt/q"});
  EXPECT_EQ(second.out, "Sync done: mox:/bkt/p/ to mox://ckt/q/, [0] success, [0] failure\n");
  // The second run finds both copies current and writes nothing.
  EXPECT_EQ(Count(env.Log(), IsWrite), 0);
}

// ---------------------------------------------------------------- delete and filters

TEST_F(Sync, DeleteRemovesOnlyWhatIsMissingAtTheSourceUnderThePrefix) {
  Put(Home("src/keep"), "k", kNow - 7200);
  env.PutObject("bkt", "p/keep", "k");
  env.PutObject("bkt", "p/extra", "e");
  env.PutObject("bkt", "p/sub/extra.log", "e");
  env.PutObject("bkt", "pp/outside", "o");  // shares the text "p" but not the prefix
  env.PutObject("bkt", "outside", "o");

  // The "*" in the --exclude-delete pattern spans "/", so p/sub/extra.log is protected too.
  auto r = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--delete", "--yes", "--exclude-delete", "mox:/bkt/p/*.log"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Only p/extra is deleted. p/keep is present at the source, and keys outside the prefix are
  // never considered.
  EXPECT_EQ(r.out, "Delete object: mox:/bkt/p/extra\nSync done: src/ to mox:/bkt/p/, [1] success, [0] failure\n");
  EXPECT_FALSE(env.HasObject("bkt", "p/extra"));
  EXPECT_TRUE(env.HasObject("bkt", "p/sub/extra.log"));
  EXPECT_TRUE(env.HasObject("bkt", "pp/outside"));
  EXPECT_TRUE(env.HasObject("bkt", "outside"));

  // Without a delete filter everything missing at the source goes.
  r = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--delete", "--yes"});
  // Without the filter, the remaining extra.log goes. "keep" stays because it is present at the
  // source.
  EXPECT_EQ(r.out, "Delete object: mox:/bkt/p/sub/extra.log\nSync done: src/ to mox:/bkt/p/, [1] success, [0] failure\n");
  EXPECT_TRUE(env.HasObject("bkt", "p/keep"));
}

TEST_F(Sync, DeleteOfLocalFilesKeepsProtectedOnes) {
  env.PutObject("bkt", "p/keep", "k");
  // Dated a minute ahead, the local "keep" is newer than its object, so it is not downloaded and
  // no Download line appears.
  Put(Home("dl/keep"), "k", kNow + 60);
  Put(Home("dl/extra.txt"), "e");
  Put(Home("dl/sub/extra.bak"), "e");
  // --exclude-delete is not a source filter: the plain question is asked.
  auto r = env.Run({"mox", "sync", "mox:/bkt/p", "dl", "--delete", "--exclude-delete", "*.bak"}, "yes\n");
  // After "yes", only extra.txt is deleted. "*.bak" protects the file in the subfolder as well.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "Do you really want to REMOVE objects do not exist on mox:/bkt/p but exist on dl? (Y/N)"
            "Delete file: " + Home("dl/extra.txt") + "\nSync done: mox:/bkt/p/ to dl/, [1] success, [0] failure\n");
  EXPECT_FALSE(fs::exists(Home("dl/extra.txt")));
  EXPECT_TRUE(fs::exists(Home("dl/sub/extra.bak")));
  EXPECT_TRUE(fs::exists(Home("dl/keep")));
}

TEST_F(Sync, ExcludeAndIncludePatterns) {
  for (const auto* f : {"a.jpg", "b.tmp", ".svn/entries", "sub/c.jpg", "sub/d.txt", "sub/.svn/x"}) {
    // Each file's content is its own name.
    Put(Home(std::string("src/") + f), f);
  }
  // A pattern that begins with "*" is matched as written, so it names folders
  // with the system's separator; the others are made absolute, which turns "/" into it.
  const std::string any_svn = test::UnderWine() ? "*\\.svn\\*" : "*/.svn/*";
  auto excluded = env.Run({"mox", "sync", "src", "mox:/bkt/ex", "--dryrun", "--exclude", "*.tmp", "--exclude",
                           "./src/.svn/*", "--exclude", any_svn});
  EXPECT_EQ(excluded.status, 0) << excluded.out;
  EXPECT_EQ(excluded.out, "Upload: " + Home("src/a.jpg") + " to mox:/bkt/ex/a.jpg\n"
                          "Upload: " + Home("src/sub/c.jpg") + " to mox:/bkt/ex/sub/c.jpg\n"
                          "Upload: " + Home("src/sub/d.txt") + " to mox:/bkt/ex/sub/d.txt\n"
                          "Sync done: src/ to mox:/bkt/ex/, [0] success, [0] failure\n");

  // An exclude pattern naming a folder without a separator prunes the folder.
  auto pruned = env.Run({"mox", "sync", "src", "mox:/bkt/ex", "--dryrun", "--exclude", "src/sub", "--exclude", "*.tmp",
                         "--exclude", any_svn});
  // Only a.jpg is left: the whole sub folder is pruned, and the other two patterns remove b.tmp
  // and .svn.
  EXPECT_EQ(pruned.out, "Upload: " + Home("src/a.jpg") + " to mox:/bkt/ex/a.jpg\n"
                        "Sync done: src/ to mox:/bkt/ex/, [0] success, [0] failure\n");

  // --include keeps .jpg files in any folder, and this run really uploads them to in/.
  auto included = env.Run({"mox", "sync", "src", "mox:/bkt/in", "--include", "*.jpg"});
  EXPECT_EQ(included.status, 0) << included.out;
  EXPECT_EQ(OperationLines(included.out), (Strings{"Upload: " + Home("src/a.jpg") + " to mox:/bkt/in/a.jpg",
                                                  "Upload: " + Home("src/sub/c.jpg") + " to mox:/bkt/in/sub/c.jpg",
                                                  "Sync done: src/ to mox:/bkt/in/, [2] success, [0] failure"}));

  // Object patterns carry the bucket; the schemes mox:/ and mox:// are alike.
  auto down = env.Run({"mox", "sync", "mox:/bkt/in", "dl", "--dryrun", "--include", "mox://bkt/in/sub/*"});
  // Only sub/c.jpg lies under the included prefix.
  EXPECT_EQ(down.out, "Download: mox:/bkt/in/sub/c.jpg to dl/sub/c.jpg\n"
                      "Sync done: mox:/bkt/in/ to dl/, [0] success, [0] failure\n");
  // "[x" leaves a bracket unclosed. The pattern is rejected after the sync has begun, so the
  // interrupted summary precedes the error, and the error has no hint line.
  auto bad = env.Run({"mox", "sync", "mox:/bkt/in", "dl", "--dryrun", "--include", "mox:/bkt/in/[x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "Sync interrupted: mox:/bkt/in/ to dl/, [0] success, [0] failure\n" +
                         Refusal("syntax error in pattern", ""));
}

// ---------------------------------------------------------------- CRC strategies

TEST_F(Sync, CrcStrategiesAndALegacyObject) {
  // Three files, two hours old, are uploaded by the first sync. "changed" and "same" have equal
  // sizes before and after their edits.
  Put(Home("src/same"), "same content", kNow - 7200);
  Put(Home("src/legacy"), "legacy content", kNow - 7200);
  Put(Home("src/changed"), "changed content", kNow - 7200);
  ASSERT_EQ(env.Run({"mox", "sync", "src", "mox:/bkt/p"}).status, 0);
  // An admin request turns p/legacy into a legacy object in the emulator. Below it is uploaded
  // although its content is unchanged, unlike "same".
  auto legacy = env.emulator().Admin("POST", "/legacy", R"({"bucket":"bkt","key":"p/legacy"})");
  ASSERT_EQ(legacy.status, 200) << legacy.body;
  // Newer local files; only one has other content (of the same size).
  Put(Home("src/same"), "same content", kNow + 3600);
  Put(Home("src/legacy"), "legacy content", kNow + 3600);
  Put(Home("src/changed"), "CHANGED content", kNow + 3600);

  // All three files are newer and equal in size, so the checksum decides. "same" matches and is
  // skipped. One task at a time keeps the two uploads in the order shown.
  auto tsc = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--sync-type", "time-size-crc32", "--concurrency", "1"});
  EXPECT_EQ(tsc.status, 0) << tsc.out;
  EXPECT_EQ(tsc.out, "Upload: " + Home("src/changed") + " to mox:/bkt/p/changed\n"
                     "Upload: " + Home("src/legacy") + " to mox:/bkt/p/legacy\n"
                     "Sync done: src/ to mox:/bkt/p/, [2] success, [0] failure\n");

  // only-crc32 ignores time: an older local file with other content still goes.
  Put(Home("src/same"), "SAME content", kNow - 86400);
  auto crc = env.Run({"mox", "sync", "src", "mox:/bkt/p", "--sync-type", "only-crc32"});
  EXPECT_EQ(crc.status, 0) << crc.out;
  EXPECT_EQ(crc.out, "Upload: " + Home("src/same") + " to mox:/bkt/p/same\n"
                     "Sync done: src/ to mox:/bkt/p/, [1] success, [0] failure\n");
  // Every pair on both sides cost one metadata request.
  env.ClearLog();
  env.Run({"mox", "sync", "src", "mox:/bkt/p", "--sync-type", "only-crc32"});
  // Three HEAD requests arrive, one per file pair.
  EXPECT_EQ(env.LogOf("HEAD", "").size(), 3u);
}

// ---------------------------------------------------------------- failures

TEST_F(Sync, OneFailedUploadAmongMany) {
  // There are twelve files, f10 to f21. Two-digit names make the keyPrefix "p/f15" match exactly
  // one key.
  for (int i = 0; i < 12; ++i) Put(Home("src/f" + std::to_string(10 + i)), "x");
  // The emulator answers the PUT for p/f15 with 403 AccessDenied and lets the others through.
  env.AddFault(R"({"method":"PUT","bucket":"bkt","keyPrefix":"p/f15","action":"error","status":403,)"
               R"("code":"AccessDenied","message":"denied here"})");
  auto r = env.Run({"mox", "sync", "src", "mox:/bkt/p"});
  EXPECT_EQ(r.status, 1);
  const Strings lines = OperationLines(MaskIds(r.out));
  // Masking the request id makes the failed line comparable. Twelve operation lines plus the
  // summary make 13, with the failure expected first.
  ASSERT_EQ(lines.size(), 13u) << r.out;
  EXPECT_EQ(lines[0], "Failed Upload: " + Home("src/f15") +
                          " to mox:/bkt/p/f15. Error: [Code: AccessDenied; Message: denied here; RequestId: ID]");
  EXPECT_EQ(lines.back(), "Sync done: src/ to mox:/bkt/p/, [11] success, [1] failure");
  EXPECT_FALSE(env.HasObject("bkt", "p/f15"));
  // The failure stops nothing else: f15 is missing and f21, the last file, is there.
  EXPECT_TRUE(env.HasObject("bkt", "p/f21"));
}

TEST_F(Sync, ADestinationPathThatIsAFolderFailsThatOperation) {
  env.PutObject("bkt", "p/x", "file");
  env.PutObject("bkt", "p/y", "file");
  // "dl/x" is a folder holding a newer file, and the object p/x would have to replace it.
  Put(Home("dl/x/inside"), "i", kNow + 3600);
  auto r = env.Run({"mox", "sync", "mox:/bkt/p", "dl"});
  EXPECT_EQ(r.status, 1);
  // "y" is downloaded while "x" fails on its own line, and the run exits 1.
  EXPECT_EQ(OperationLines(r.out), (Strings{"Download: mox:/bkt/p/y to " + Home("dl/y"),
                                           "Failed Download: mox:/bkt/p/x to dl/x. Error: Sync destination is a folder instead "
                                           "of a file: dl/x",
                                           "Sync done: mox:/bkt/p/ to dl/, [1] success, [1] failure"}));
  // The folder's content is left as it was.
  EXPECT_EQ(ReadFile(Home("dl/x/inside")), "i");
}

TEST_F(Sync, KeysThatWouldLeaveTheFolderAreNotWritten) {
  // A backslash separates paths only where it is the separator (Windows);
  // elsewhere it is part of a name, in a key as in a file name.
  env.PutObject("bkt", "p/ok", "fine");
  env.PutObject("bkt", "p/..\\escape", "named");
  env.PutObject("bkt", "p/a\\..\\..\\escape2", "named");
  env.PutObject("bkt", "p//abs", "bad");
  env.PutObject("bkt", "p/a/../../../escape3", "bad");
  // A destination two levels deep lets climbing keys land in "inner" or in the home folder, where
  // the checks below look.
  auto r = env.Run({"mox", "sync", "mox:/bkt/p", "inner/dl"});
  EXPECT_EQ(r.status, 1);
  // These two are refused on every platform: "/abs" is absolute once the prefix is removed, and
  // "a/../../../escape3" climbs above dl.
  const Strings refused = {
      "Failed Download: mox:/bkt/p//abs to inner/dl//abs. Error: object key /abs would lead outside inner/dl/",
      "Failed Download: mox:/bkt/p/a/../../../escape3 to inner/dl/a/../../../escape3. Error: object key "
      "a/../../../escape3 would lead outside inner/dl/"};
  Strings expected;
  // Here the backslash is a separator, so both backslash keys climb out as well and fail, for one
  // success and four failures.
  if (test::UnderWine()) {
    // The output's "\\" reads as "/" here, keys included.
    expected = {"Download: mox:/bkt/p/ok to " + Home("inner/dl/ok"),
                "Failed Download: mox:/bkt/p/../escape to inner/dl/../escape. Error: object key ../escape would lead "
                "outside inner/dl/",
                refused[0], refused[1],
                "Failed Download: mox:/bkt/p/a/../../escape2 to inner/dl/a/../../escape2. Error: object key "
                "a/../../escape2 would lead outside inner/dl/",
                "Sync done: mox:/bkt/p/ to inner/dl/, [1] success, [4] failure"};
  } else {
    // Elsewhere the backslash keys are plain names inside dl and download normally, for three
    // successes and two failures.
    expected = {"Download: mox:/bkt/p/..\\escape to " + Home("inner/dl/..\\escape"),
                "Download: mox:/bkt/p/a\\..\\..\\escape2 to " + Home("inner/dl/a\\..\\..\\escape2"),
                "Download: mox:/bkt/p/ok to " + Home("inner/dl/ok"),
                refused[0], refused[1],
                "Sync done: mox:/bkt/p/ to inner/dl/, [3] success, [2] failure"};
    EXPECT_EQ(ReadFile(Home("inner/dl/..\\escape")), "named");
  }
  EXPECT_EQ(OperationLines(r.out), expected) << r.out;
  EXPECT_EQ(ReadFile(Home("inner/dl/ok")), "fine");
  // No escaped file exists in "inner", in the home folder, or at the root.
  EXPECT_FALSE(fs::exists(Home("inner/escape")));
  EXPECT_FALSE(fs::exists(Home("inner/escape2")));
  EXPECT_FALSE(fs::exists(Home("escape3")));
  EXPECT_FALSE(fs::exists(Home("inner/dl/abs")));
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(Sync, MissingBuckets) {
  // The source bucket's client cannot be made: nothing has run yet.
  auto r = env.Run({"mox", "sync", "mox:/nosuch/p", "dl"});
  EXPECT_EQ(r.status, 1);
  // The refusal comes without any "Sync" summary line, since no sync began.
  EXPECT_EQ(r.out, Refusal("The specified bucket does not exist: nosuch",
                           "请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!"));
  // The destination listing fails: the sync stops with its totals.
  Put(Home("src/a"), "a");
  // Here the local source exists, and the failing destination listing ends the run as interrupted
  // with zero totals.
  r = env.Run({"mox", "sync", "src", "mox:/nosuch/p"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("Sync interrupted: src/ to mox:/nosuch/p/, [0] success, [0] failure\n\nError: "))
      << r.out;
  // Neither attempt created "dl".
  EXPECT_FALSE(fs::exists(Home("dl")));
}

// ---------------------------------------------------------------- concurrency

TEST_F(Sync, ConcurrencyZeroTakesTheConfiguredNumber) {
  // With one task at a time the first upload, held back by the service, still
  // finishes first; with several, the others overtake it.
  env.SetExtraDefaults("SyncProcessingNum = 1\n");
  for (int i = 0; i < 4; ++i) Put(Home("src/f" + std::to_string(i)), "x");
  // Each rule delays only f0's PUT, by 800 ms, one rule per destination prefix.
  env.AddFault(R"({"method":"PUT","keyPrefix":"one/f0","action":"delay","delayMs":800})");
  env.AddFault(R"({"method":"PUT","keyPrefix":"four/f0","action":"delay","delayMs":800})");

  auto one = env.Run({"mox", "sync", "src", "mox:/bkt/one", "--concurrency", "0"});
  EXPECT_EQ(one.status, 0) << one.out;
  // With one task at a time, f0 is still announced first despite its delay.
  EXPECT_TRUE(one.out.starts_with("Upload: " + Home("src/f0") + " to mox:/bkt/one/f0\n")) << one.out;

  auto four = env.Run({"mox", "sync", "src", "mox:/bkt/four", "--concurrency", "4"});
  EXPECT_EQ(four.status, 0) << four.out;
  // With four tasks, f0 finishes last, just before the summary.
  EXPECT_TRUE(four.out.ends_with("Upload: " + Home("src/f0") + " to mox:/bkt/four/f0\n"
                                 "Sync done: src/ to mox:/bkt/four/, [4] success, [0] failure\n"))
      << four.out;
}

// ---------------------------------------------------------------- interrupt

TEST_F(Sync, InterruptedThenRunAgainCompletes) {
  // There are 40 files of 0 to 39 bytes.
  for (int i = 0; i < 40; ++i) Put(Home("src/f" + std::to_string(100 + i)), std::string(i, 'z'));
  // Slow enough that the interrupt lands mid-way.
  env.AddFault(R"({"method":"PUT","action":"delay","delayMs":150})");
  // Start runs the command in the background. The interrupt is sent once the first upload line
  // appears.
  auto child = env.Start({"mox", "sync", "src", "mox:/bkt/p", "--concurrency", "2"});
  ASSERT_TRUE(child->WaitForOutput("Upload: "));
  child->Signal(SIGINT);
  auto stopped = child->Wait();
  EXPECT_EQ(stopped.status, 1);
  // An interrupted run prints no "Sync " summary at all.
  EXPECT_EQ(stopped.out.find("Sync "), std::string::npos) << stopped.out;
  const int before = static_cast<int>(env.LogOf("PUT", "").size());
  // Fewer than 40 PUTs shows the interrupt landed before the run ended.
  EXPECT_LT(before, 40);

  env.ClearFaults();
  // Run again without delays, the sync completes. A download back and diff -r then prove the
  // bucket matches the source tree.
  auto again = env.Run({"mox", "sync", "src", "mox:/bkt/p"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(again.out.ends_with("] success, [0] failure\n")) << again.out;
  auto back = env.Run({"mox", "sync", "mox:/bkt/p", "back", "--quiet"});
  EXPECT_EQ(back.status, 0) << back.out;
  auto diff = rz::test::Run("/usr/bin/diff", {"-r", Home("src"), Home("back")});
  EXPECT_EQ(diff.status, 0) << diff.out;
}

// A large file moving when Ctrl+C comes resumes from its breakpoint record.
TEST_F(Sync, InterruptedLargeUploadResumes) {
  // MultiUploadThreadNum = 1 sends one part at a time.
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  {
    // Four parts of the configured 10 MiB; every word differs, so a part put
    // at the wrong place shows.
    fs::create_directories(Home("src"));
    std::ofstream out(Home("src/big"), std::ios::binary);
    // Each write is 1 << 17 eight-byte words, or 1 MiB. Thirty-two writes plus the final 'z' make
    // 32 MiB and one byte, which splits at 10 MiB into four parts, the last of 2 MiB plus one
    // byte.
    std::vector<uint64_t> words(1 << 17);
    for (int64_t at = 0; at < 32; ++at) {
      // Each word depends on both its megabyte and its index, so no two words repeat.
      for (size_t i = 0; i < words.size(); ++i) words[i] = (static_cast<uint64_t>(at) << 20 | i) * 0x9E3779B97F4A7C15ull;
      out.write(reinterpret_cast<const char*>(words.data()), 1 << 20);
    }
    out << 'z';
  }
  Put(Home("src/small"), "s");
  // Counts the part PUTs the service answered with 200.
  auto partsDone = [&] {
    int n = 0;
    for (const auto& e : env.LogOf("PUT", "partNumber")) n += e.status == 200 ? 1 : 0;
    return n;
  };
  // Every part PUT is held 700 ms, so the interrupt falls between parts.
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"delay","delayMs":700})");
  auto child = env.Start({"mox", "sync", "src", "mox:/bkt/p"});
  // Polls every 50 ms, for up to 60 s in all, until two parts are done.
  for (int i = 0; i < 1200 && partsDone() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(partsDone(), 2);
  // Let the client take in the answers the log already shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  child->Signal(SIGINT);
  auto stopped = child->Wait();
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out.find("Sync "), std::string::npos) << stopped.out;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // requests still in flight end
  const int before = partsDone();
  // At most three parts are done, so the resumed run still has work to do.
  ASSERT_LT(before, 4);

  env.ClearFaults();
  env.ClearLog();
  auto again = env.Run({"mox", "sync", "src", "mox:/bkt/p"});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Upload: " + Home("src/big") + " to mox:/bkt/p/big\n"), std::string::npos) << again.out;
  EXPECT_EQ(env.LogOf("POST", "uploads").size(), 0u);  // no new multipart upload
  // At least two parts were done before, so the resumed run sends at most the other two.
  EXPECT_LE(partsDone(), 4 - 2);
  // The reassembled object equals the file byte for byte, showing each part went to its place.
  EXPECT_EQ(env.GetObject("bkt", "p/big"), ReadFile(Home("src/big")));
  EXPECT_EQ(env.GetObject("bkt", "p/small"), "s");
}

// ---------------------------------------------------------------- round trip

TEST_F(Sync, RoundTripOfAFolderTree) {
  // The names hold a space, percent, hash, question mark and plus, plus two names given as UTF-8
  // byte escapes. "a-b", "a.c" and "a0" sit next to "a" in sort order.
  const Strings names = {"plain.txt", "with space.txt", "per%cent", "hash#tag", Awkward("quest?ion"), "plus+sign",
                         "\xc3\xa9t\xc3\xa9.txt", "\xe4\xb8\xad\xe6\x96\x87", "a-b", "a.c", "a0"};
  int files = 0;
  // 30 folders of 70 files each make 2100 files, plus one below make 2101. Every seventh file (f %
  // 7 == 0) is empty, and the others hold f bytes of 'x'. The number d keeps each folder distinct.
  for (int d = 0; d < 30; ++d) {
    const std::string dir = "src/" + names[d % names.size()] + "/" + std::to_string(d) + "/";
    for (int f = 0; f < 70; ++f) {
      Put(Home(dir + names[f % names.size()] + std::to_string(f)), f % 7 == 0 ? "" : std::string(f, 'x'));
      ++files;
    }
  }
  // A folder "a" beside "a-b", "a.c" and "a0": in key order "a-b/" and "a.c/" sort before "a/" and
  // "a0/" after it, so a listing order and a folder walk differ.
  Put(Home("src/a/x"), "folder a beside a-b");
  ++files;

  auto up = env.Run({"mox", "sync", "src", "mox:/bkt/tree", "--quiet"});
  EXPECT_EQ(up.status, 0) << up.out;
  EXPECT_EQ(up.out, "");
  // Exactly one PUT per file shows none was sent twice.
  EXPECT_EQ(static_cast<int>(env.LogOf("PUT", "").size()), files);

  auto down = env.Run({"mox", "sync", "mox:/bkt/tree", "back"});
  EXPECT_EQ(down.status, 0) << down.out.substr(0, 2000);
  // Every file comes back, and diff -r finds the trees equal.
  EXPECT_TRUE(down.out.ends_with("Sync done: mox:/bkt/tree/ to back/, [" + std::to_string(files) +
                                 "] success, [0] failure\n"));
  auto diff = rz::test::Run("/usr/bin/diff", {"-r", Home("src"), Home("back")});
  EXPECT_EQ(diff.status, 0) << diff.out.substr(0, 2000);

  env.ClearLog();
  auto upAgain = env.Run({"mox", "sync", "src", "mox:/bkt/tree"});
  EXPECT_EQ(upAgain.out, "Sync done: src/ to mox:/bkt/tree/, [0] success, [0] failure\n");
  auto downAgain = env.Run({"mox", "sync", "mox:/bkt/tree", "back"});
  EXPECT_EQ(downAgain.out, "Sync done: mox:/bkt/tree/ to back/, [0] success, [0] failure\n");
  // A second run in both directions sends no write and fetches no object.
  EXPECT_EQ(Count(env.Log(), IsWrite), 0);
  EXPECT_EQ(Count(env.Log(), IsObjectGet), 0);
}

}  // namespace
}  // namespace rz::test
