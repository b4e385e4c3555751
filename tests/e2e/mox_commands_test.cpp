// ls, mb, rb, rm and gen_signed_url as a user runs them against the emulator:
// exact standard output, standard error and exit status, and what reached the
// service according to its request log.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

// Listing lines carry the time an object was stored; the rest is exact.
std::string MaskTimes(const std::string& text) {
  // Matches a date and clock time written as four digits, two, two, then hh:mm:ss. Being static,
  // the regex is compiled once per process rather than on every call.
  static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
  // Every match becomes "TIME", so a listing compares equal no matter when its objects were
  // stored. All other characters, column padding included, stay as printed.
  return std::regex_replace(text, kTime, "TIME");
}

// The expected start of a common-prefix line, up to where the prefix name begins. It holds no
// time, so MaskTimes leaves it as it is. The first run of 19 blanks is exactly as wide as a date
// and time the pattern above matches.
const std::string kPreLine = "  " + std::string(19, ' ') + " " + std::string(11, ' ') + "  " +
                             std::string(12, ' ') + "PRE" + "  ";

// Builds the line an object gets once its time is masked. For ObjectLine(5, "STANDARD", "a.txt")
// it gives "  TIME", a space, 14 blanks and "5", two spaces, "   STANDARD" padded to 11, two
// spaces, then "a.txt" and a newline.
std::string ObjectLine(int64_t size, const std::string& storageClass, const std::string& key) {
  // snprintf cuts a longer line at 255 characters rather than writing past the buffer. The keys
  // used in these tests are short.
  char buf[256];
  // The cast to long long matches %lld whichever type int64_t is on the platform.
  std::snprintf(buf, sizeof buf, "  TIME %15lld  %11s  %s\n", static_cast<long long>(size), storageClass.c_str(),
                key.c_str());
  return buf;
}

int CountOf(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search restarts one past the start of each match, so overlapping matches count: "aa" in
  // "aaa" counts 2. An empty needle counts text.size() + 1.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- ls

TEST(Ls, BucketsWithRegionAndTotal) {
  RirazoEnv env;
  env.MakeBucket("bkt1", "bj");
  env.MakeBucket("bkt2", "gz");
  // With no path, ls lists buckets, each with its region. The lines come out in name order here.
  auto r = env.Run({"mox", "ls"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(MaskTimes(r.out), "  TIME       bj  bkt1\n  TIME       gz  bkt2\n");
  EXPECT_EQ(r.err, "");

  // "list" is accepted for ls and "mox:/" names the same bucket listing. -s adds the Total Buckets
  // line.
  r = env.Run({"mox", "list", "mox:/", "-s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(MaskTimes(r.out), "  TIME       bj  bkt1\n  TIME       gz  bkt2\n Total Buckets: 2\n");
}

// gtest builds a new fixture for every test, so each one starts from a fresh environment. It has
// four keys of 5, 0, 10 and 3 bytes, one of them the empty folder object "dir/".
class LsObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    env.MakeBucket("bkt1");
    env.PutObject("bkt1", "a.txt", "hello");
    env.PutObject("bkt1", "dir/", "");
    env.PutObject("bkt1", "dir/b.txt", "0123456789");
    env.PutObject("bkt1", "dir/sub/c.txt", "abc");
  }
  RirazoEnv env;
};

TEST_F(LsObjects, OneLevelShowsPrefixesAndObjects) {
  auto r = env.Run({"mox", "ls", "mox:/bkt1"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Everything under dir/ folds into one PRE line, printed before the objects, and a.txt is the
  // only object at the top level.
  EXPECT_EQ(MaskTimes(r.out), kPreLine + "dir/\n" + ObjectLine(5, "STANDARD", "a.txt"));
}

TEST_F(LsObjects, PrefixSkipsItsOwnFolderObject) {
  auto r = env.Run({"mox", "ls", "mox:/bkt1/dir/", "-s"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The folder object "dir/" itself is left out, so only b.txt counts: 1 object and 10 bytes, with
  // sub/ as the one prefix.
  EXPECT_EQ(MaskTimes(r.out), kPreLine + "sub/\n" + ObjectLine(10, "STANDARD", "b.txt") +
                                  "Total PRE(s): 1\nTotal Object(s): 1\nTotal Size Of Objects(byte): 10\n");
}

TEST_F(LsObjects, RecursiveListsEveryKeyWithTotals) {
  auto r = env.Run({"mox", "ls", "-r", "-s", "mox:/bkt1"});
  EXPECT_EQ(r.status, 0) << r.out;
  // With -r there are no PRE lines, and every key is listed in key order, "dir/" included at size
  // 0. The totals are 4 objects and 5 + 0 + 10 + 3 = 18 bytes.
  EXPECT_EQ(MaskTimes(r.out), ObjectLine(5, "STANDARD", "a.txt") + ObjectLine(0, "STANDARD", "dir/") +
                                  ObjectLine(10, "STANDARD", "dir/b.txt") + ObjectLine(3, "STANDARD", "dir/sub/c.txt") +
                                  "Total PRE(s): 0\nTotal Object(s): 4\nTotal Size Of Objects(byte): 18\n");
}

TEST(LsPaging, FirstPageThenMoreUnlessAll) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  // Going by the lines checked below, these keys are k00000 to k01000, each holding one byte.
  env.PutObjects("bkt1", "k", 1001);

  auto r = env.Run({"mox", "ls", "mox:/bkt1"});
  EXPECT_EQ(r.status, 0);
  // Only object lines contain the storage class followed by the key prefix, so the "more......"
  // marker and totals are not counted.
  EXPECT_EQ(CountOf(r.out, "STANDARD  k"), 1000);
  // On failure only the last 200 characters are printed; the output here is far longer than that.
  EXPECT_TRUE(r.out.ends_with("  k00999\nmore......\n")) << r.out.substr(r.out.size() - 200);

  env.ClearLog();
  // -a follows every page instead of stopping after the first, so no "more......" marker appears.
  r = env.Run({"mox", "ls", "-a", "-s", "mox:/bkt1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(CountOf(r.out, "STANDARD  k"), 1001);
  EXPECT_EQ(r.out.find("more......"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("  k01000\nTotal PRE(s): 0\nTotal Object(s): 1001\nTotal Size Of Objects(byte): 1001\n"));
  // Two pages: the second starts at the first page's marker.
  auto pages = env.LogOf("GET", "maxKeys=1000");
  ASSERT_EQ(pages.size(), 2u);
  // The second page is asked for from the last key of the first page, k00999.
  EXPECT_NE(pages[1].query.find("marker=k00999"), std::string::npos) << pages[1].query;
}

// ---------------------------------------------------------------- mb

TEST(Mb, InConfiguredRegion) {
  RirazoEnv env;
  auto r = env.Run({"mox", "mb", "mox:/bkt1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Make bucket: bkt1 in region bj\n");
  auto puts = env.LogOf("PUT", "");
  ASSERT_EQ(puts.size(), 1u);
  // The endpoint field of a log entry names the emulator region that got the request.
  EXPECT_EQ(puts[0].endpoint, "bj");

  // The bucket may be given without "mox:/", and --quiet leaves standard output empty on success.
  r = env.Run({"mox", "make-bucket", "bkt2", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Mb, OtherRegionSwitchesEndpoint) {
  RirazoEnv env;
  // With automatic domain switching on, which is the environment's default, -r gz sends the PUT to
  // the gz endpoint.
  auto r = env.Run({"mox", "mb", "bkt1", "-r", "gz"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "Make bucket: bkt1 in region gz\n");
  auto puts = env.LogOf("PUT", "");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].endpoint, "gz");
}

TEST(Mb, AutoSwitchOffAsksBeforeUsingTheDefaultRegion) {
  RirazoEnv env(RirazoEnvOptions{.autoSwitchDomain = false});
  // The prompt ends without a newline. The answer read from standard input is not echoed, so
  // whatever the command prints next follows it directly.
  const std::string prompt =
      "Option 'auto switch domain' is turned off,default region bj will be used instead of gz, do you want to "
      "continue? (Y/N)";

  // Answering no ends the run with status 1 before any bucket request is sent.
  auto r = env.Run({"mox", "mb", "bkt1", "-r", "gz"}, "n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, prompt);
  EXPECT_TRUE(env.LogOf("PUT", "").empty());

  // Answering yes makes the bucket in the default region bj, not gz, and the message names bj.
  r = env.Run({"mox", "mb", "bkt1", "-r", "gz"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, prompt + "Make bucket: bkt1 in region bj\n");
  auto puts = env.LogOf("PUT", "");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].endpoint, "bj");
}

// ---------------------------------------------------------------- rb

struct RbCase {
  const char* name;
  // Extra arguments appended after "mox rb mox:/bkt1".
  std::vector<std::string> flags;
  // Text fed to standard input as the answer to the prompt.
  std::string answer;
  bool withObject;
  int status;
  std::string out;
  // Whether the bucket should be gone from both the endpoint cache file and a later bucket
  // listing.
  bool removed;
};

// gtest finds this PrintTo through argument-dependent lookup and prints a failing case by its name
// instead of its raw bytes.
void PrintTo(const RbCase& c, std::ostream* os) { *os << c.name; }

class Rb : public ::testing::TestWithParam<RbCase> {};

TEST_P(Rb, AsksRemovesAndForgetsTheEndpoint) {
  const auto& c = GetParam();
  RirazoEnv env;
  env.MakeBucket("bkt1");
  if (c.withObject) env.PutObject("bkt1", "a", "1");
  // Seeds a cache entry for the bucket, so the test can check that a removal also drops it.
  env.WriteCacheEntry("bkt1", "bj");

  std::vector<std::string> args = {"mox", "rb", "mox:/bkt1"};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  auto r = env.Run(args, c.answer);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  const std::string cache = ReadFile(env.cacheFile());
  // The cache should lose every mention of bkt1 exactly when the bucket is removed.
  EXPECT_EQ(cache.find("bkt1") == std::string::npos, c.removed) << cache;
  EXPECT_EQ(env.Run({"mox", "ls"}).out.find("bkt1") == std::string::npos, c.removed);
}

// "y", "yes", "n" and "no" are all accepted answers. The last case skips the question with -y and
// silences output with --quiet. The name generator uses each case's name, so names must be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Answers, Rb,
    ::testing::Values(
        RbCase{"empty_yes", {}, "y\n", false, 0, "Do you really want to REMOVE bucket mox:/bkt1? (Y/N)Remove bucket: bkt1\n",
               true},
        RbCase{"empty_no", {}, "n\n", false, 1, "Do you really want to REMOVE bucket mox:/bkt1? (Y/N)", false},
        RbCase{"force_yes",
               {"-f"},
               "yes\n",
               true,
               0,
               "Do you really want to REMOVE bucket mox:/bkt1 and all objects in it? (Y/N)Delete object: mox:/bkt1/a\n"
               "Remove bucket: bkt1\n",
               true},
        RbCase{"force_no", {"-f"}, "no\n", true, 1,
               "Do you really want to REMOVE bucket mox:/bkt1 and all objects in it? (Y/N)", false},
        RbCase{"force_without_prompt", {"-f", "-y", "--quiet"}, "", true, 0, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RbErrors, NotEmptyNamesTheForceOption) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "a", "1");
  // -y skips the question, so the removal request is actually sent and the service's not-empty
  // error comes back.
  auto r = env.Run({"mox", "rb", "bkt1", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\nError: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "\n提示: 你要删除的Bucket 不为空!, 您可以加上参数 -f 强制删除bucket.\n例如： zevcmd mox rb mox:/bucket -f\n\n"))
      << r.out;
}

TEST(RbErrors, PathChecksBeforeAnyRequest) {
  RirazoEnv env;
  // A path starting with "/" but not "mox:/" is refused, and so is one that carries an object key.
  auto r = env.Run({"mox", "rb", "/bkt1", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n提示: 你指定的bucket name格式不正确， 请检查bucket name是否写对！\n\n");
  r = env.Run({"mox", "rb", "mox:/bkt1/key", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\n提示: Bucket Name 不应该包含 Object 信息（Bucket Name 只能包含小写字母、数字和“-”，开头结尾为小写字母和"
            "数字，长度在3-63之间）\n\n");
  // An empty request log shows that both path checks happen before anything is sent.
  EXPECT_TRUE(env.Log().empty());
}

// ---------------------------------------------------------------- rm

TEST(Rm, OneObject) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "a.txt", "1");
  auto r = env.Run({"mox", "rm", "mox:/bkt1/a.txt"}, "y\n");
  EXPECT_EQ(r.status, 0);
  // The prompt, the per-object line and the closing count line follow each other with no separator
  // besides the prompt's missing newline.
  EXPECT_EQ(r.out,
            "Do you really want to DELETE object mox:/bkt1/a.txt? (Y/N)Delete object: mox:/bkt1/a.txt\n"
            "[1] objects removed on remote.\n");
  EXPECT_FALSE(env.HasObject("bkt1", "a.txt"));
}

TEST(Rm, FolderNeedsRecursive) {
  RirazoEnv env;
  // No bucket is made, so the same hint for a folder path and for a bucket path without -r comes
  // from the path alone. Each char pointer is copied into a std::string.
  for (const std::string path : {"mox:/bkt1/dir/", "mox:/bkt1"}) {
    auto r = env.Run({"mox", "rm", path, "-y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "\n提示: 如果您要删除文件夹请加上  -r例如：zevcmd mox rm mox:/bucket -r  或 zevcmd mox rm mox:/bucket/dir/ "
              "-r\n\n");
  }
}

TEST(Rm, PrefixOf1001ObjectsInBatchesOf500) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  // With the folder object "big/" added below, 1002 keys share the prefix; "keep" lies outside it
  // and must survive.
  env.PutObjects("bkt1", "big/", 1001);
  env.PutObject("bkt1", "big/", "");
  env.PutObject("bkt1", "keep", "1");
  env.ClearLog();

  auto r = env.Run({"mox", "rm", "-r", "-y", "mox:/bkt1/big/"});
  EXPECT_EQ(r.status, 0) << r.out.substr(0, 300);
  EXPECT_EQ(CountOf(r.out, "Delete object: mox:/bkt1/big/"), 1002);
  // Deletion starts at the first generated key, big/00000, and the shorter "big/" folder object
  // comes last.
  EXPECT_TRUE(r.out.starts_with("Delete object: mox:/bkt1/big/00000\n"));
  EXPECT_TRUE(r.out.ends_with("Delete object: mox:/bkt1/big/\n[1002] objects removed on remote.\n"));

  // 1002 keys of equal length but the last: bodies of 500, 500 and 2 keys.
  auto batches = env.LogOf("POST", "delete");
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].bytesIn, batches[1].bytesIn);
  // A body with 2 keys is under a hundredth of one with 500, given that the per-request overhead
  // is small.
  EXPECT_LT(batches[2].bytesIn * 100, batches[0].bytesIn);
  EXPECT_TRUE(env.HasObject("bkt1", "keep"));
  EXPECT_FALSE(env.HasObject("bkt1", "big/"));
}

TEST(Rm, PrefixSplitsExactly500And500And1) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObjects("bkt1", "p", 1001);
  env.ClearLog();
  auto r = env.Run({"mox", "rm", "-r", "-y", "--quiet", "mox:/bkt1/p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  auto batches = env.LogOf("POST", "delete");
  ASSERT_EQ(batches.size(), 3u);
  // Same-length keys: b = overhead + n * perKey, so 500/500/1 is the only split
  // with equal first bodies and a difference divisible by 499.
  const int64_t b0 = batches[0].bytesIn, b2 = batches[2].bytesIn;
  EXPECT_EQ(b0, batches[1].bytesIn);
  ASSERT_EQ((b0 - b2) % 499, 0);
  const int64_t perKey = (b0 - b2) / 499;
  EXPECT_GT(perKey, 0);
  // The overhead left over must be positive per the check above, and under two keys' worth of
  // bytes.
  EXPECT_LT(b2 - perKey, perKey * 2);  // the overhead is a little JSON
}

struct KeyFaultCase {
  const char* name;
  std::string code;
  // A positive value is the number of times the key fails before the emulator lets it through.
  int limit;         // 0: the key fails every time
  int requests;      // multi-delete requests seen
  int status;
  // Compared with the end of standard output, not the whole of it.
  std::string tail;  // end of standard output
};

void PrintTo(const KeyFaultCase& c, std::ostream* os) { *os << c.name; }

class RmKeyFailures : public ::testing::TestWithParam<KeyFaultCase> {};

TEST_P(RmKeyFailures, RetryOnceUnlessNoSuchKey) {
  const auto& c = GetParam();
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "dir/a", "1");
  env.PutObject("bkt1", "dir/b", "1");
  env.PutObject("bkt1", "dir/c", "1");
  // Fails only the key starting with dir/b inside multi-delete POSTs, using the given error code.
  // The code is spliced into the JSON text as is.
  env.AddFault(R"({"method":"POST","query":["delete"],"keyPrefix":"dir/b","action":"keyError","code":")" + c.code +
               R"(","message":"refused","limit":)" + std::to_string(c.limit) + "}");
  env.ClearLog();

  auto r = env.Run({"mox", "rm", "-r", "-y", "mox:/bkt1/dir/"});
  EXPECT_EQ(r.status, c.status);
  // dir/a is deleted and printed before the faulted key, whatever happens to dir/b.
  EXPECT_TRUE(r.out.starts_with("Delete object: mox:/bkt1/dir/a\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
  EXPECT_EQ(env.LogOf("POST", "delete").size(), static_cast<size_t>(c.requests));
}

// NoSuchKey is reported after one request with no retry. Any other code is retried exactly once:
// that takes two requests, and only a second failure is reported, with status 1 and a count of 2.
INSTANTIATE_TEST_SUITE_P(
    Codes, RmKeyFailures,
    ::testing::Values(
        KeyFaultCase{"no_such_key_reported_not_retried", "NoSuchKey", 0, 1, 1,
                     "Failed delete object: mox:/bkt1/dir/b\nDelete object: mox:/bkt1/dir/c\n"
                     "[2] objects removed on remote.\n\nError: Failed to delete some objects\n\n"},
        KeyFaultCase{"other_code_retried_once_and_deleted", "InternalError", 1, 2, 0,
                     "Delete object: mox:/bkt1/dir/b\nDelete object: mox:/bkt1/dir/c\n"
                     "[3] objects removed on remote.\n"},
        KeyFaultCase{"other_code_failing_twice_is_reported", "InternalError", 0, 2, 1,
                     "Failed delete object: mox:/bkt1/dir/b\nDelete object: mox:/bkt1/dir/c\n"
                     "[2] objects removed on remote.\n\nError: Failed to delete some objects\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- endpoints

TEST(EndpointSwitching, SecondRegionReachedAfterOneRegionQuery) {
  RirazoEnv env;
  // The bucket lives in gz while the configured Domain leads to bj.
  env.MakeBucket("gzb1", "gz");
  env.PutObject("gzb1", "a", "1");
  env.ClearLog();

  auto r = env.Run({"mox", "ls", "mox:/gzb1"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(MaskTimes(r.out), ObjectLine(1, "STANDARD", "a"));
  auto log = env.Log();
  ASSERT_EQ(log.size(), 2u);
  // The first request asks the bucket's location, and the listing itself goes straight to gz.
  EXPECT_EQ(log[0].query, "location=");
  EXPECT_EQ(log[1].endpoint, "gz");
  EXPECT_EQ(log[1].status, 200);
  // The gz host:port is now stored in the endpoint cache file.
  EXPECT_NE(ReadFile(env.cacheFile()).find(env.emulator().HostPort("gz")), std::string::npos);

  // The cached endpoint is used straight away by the next run.
  env.ClearLog();
  r = env.Run({"mox", "ls", "mox:/gzb1"});
  EXPECT_EQ(r.status, 0);
  log = env.Log();
  // The second run uses the cached endpoint, so it makes exactly one request with no location
  // query.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].endpoint, "gz");
}

TEST(EndpointSwitching, StaleCacheEntryIsRefreshedAndTriedOnceMore) {
  RirazoEnv env;
  env.MakeBucket("gzb1", "gz");
  env.WriteCacheEntry("gzb1", "bj");
  env.ClearLog();

  auto r = env.Run({"mox", "ls", "mox:/gzb1"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto log = env.Log();
  // The stale bj entry fails first. Then come one location query and one successful retry at gz,
  // three requests in all.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].endpoint, "bj");
  EXPECT_NE(log[0].status, 200);
  EXPECT_EQ(log[1].query, "location=");
  EXPECT_EQ(log[2].endpoint, "gz");
  EXPECT_EQ(log[2].status, 200);
  const std::string cache = ReadFile(env.cacheFile());
  EXPECT_NE(cache.find(env.emulator().HostPort("gz")), std::string::npos) << cache;
  // The bj entry is replaced rather than kept next to the new gz one.
  EXPECT_EQ(cache.find(env.emulator().HostPort("bj")), std::string::npos) << cache;
}

TEST(EndpointSwitching, InvalidArgumentIsNotRetried) {
  RirazoEnv env;
  env.MakeBucket("gzb1", "gz");
  env.WriteCacheEntry("gzb1", "gz");
  // Every request for gzb1 fails with 400 InvalidArgument, even though the cache already points at
  // the right region.
  env.AddFault(R"({"bucket":"gzb1","action":"error","status":400,"code":"InvalidArgument","message":"bad arg"})");
  env.ClearLog();

  auto r = env.Run({"mox", "ls", "mox:/gzb1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\nError: bad arg\n提示: 请检查你的输入的参数是否正确！\n\n");
  auto log = env.Log();
  ASSERT_EQ(log.size(), 1u);
  // A single request and no location query: this error does not trigger an endpoint lookup or a
  // second try.
  EXPECT_EQ(log[0].query.find("location"), std::string::npos);
}

TEST(EndpointSwitching, OffSendsEverythingToTheConfiguredDomain) {
  RirazoEnv env(RirazoEnvOptions{.autoSwitchDomain = false});
  env.MakeBucket("gzb1", "gz");
  env.ClearLog();
  auto r = env.Run({"mox", "ls", "mox:/gzb1"});
  EXPECT_EQ(r.status, 1);
  auto log = env.Log();
  ASSERT_EQ(log.size(), 1u);
  // With switching off, the one request goes to bj and fails, no location query follows, and no
  // cache file is written.
  EXPECT_EQ(log[0].endpoint, "bj");
  EXPECT_FALSE(std::filesystem::exists(env.cacheFile()));
}

// ---------------------------------------------------------------- error output

TEST(ErrorOutput, ServiceErrorWithSuggestion) {
  RirazoEnv env;
  auto r = env.Run({"mox", "ls", "mox:/nosuch1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\nError: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(
      "\n提示: 请检查您指定的 bucket 是否存在，如果存在，请您确认bucket name是否拼写正确、endpoint是否正确!\n\n"))
      << r.out;
  // Blank line, Error line, suggestion line and blank line come to four newlines, so the service
  // message must be a single line.
  EXPECT_EQ(CountOf(r.out, "\n"), 4);
  EXPECT_EQ(r.err, "");
}

TEST(ErrorOutput, ClientErrorUsesCleintZevErrorSuggestion) {
  RirazoEnv env;
  // Every GET has its connection reset, including the retries.
  env.AddFault(R"({"method":"GET","action":"reset"})");
  auto r = env.Run({"mox", "ls"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\nError: execute http request failed! Retried 3 times, error: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n提示: 客户端执行失败，请您检查你输入的参数是否正确，然后重试！\n\n")) << r.out;
  // One attempt plus the three retries the message names.
  EXPECT_EQ(env.Log().size(), 4u);
}

TEST(ErrorOutput, MessageWithPercentIsPrintedUnchanged) {
  RirazoEnv env;
  env.AddFault(R"({"method":"GET","action":"error","status":403,"code":"Refused","message":"100% %s %d refused"})");
  auto r = env.Run({"mox", "ls"});
  EXPECT_EQ(r.status, 1);
  // A code with no suggestion of its own gets just the Error line, and the percent signs are not
  // treated as format directives.
  EXPECT_EQ(r.out, "\nError: 100% %s %d refused\n\n");
}

TEST(ErrorOutput, CancelledPromptPrintsNothingMore) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "a", "1");
  auto r = env.Run({"mox", "rm", "mox:/bkt1/a"}, "n\n");
  // rm reports the count of a declined deletion and succeeds; rb fails silently.
  EXPECT_EQ(r.status, 0);
  // The declined rm prints a count of zero and exits 0; the declined rb exits 1 after the prompt
  // alone.
  EXPECT_EQ(r.out, "Do you really want to DELETE object mox:/bkt1/a? (Y/N)[0] objects removed on remote.\n");
  r = env.Run({"mox", "rb", "bkt1"}, "no\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Do you really want to REMOVE bucket mox:/bkt1? (Y/N)");
  EXPECT_TRUE(env.HasObject("bkt1", "a"));
}

// With standard input at its end (/dev/null, a closed pipe, a job without a
// terminal) the question counts as no. Its line is ended, so what the command
// prints next does not run into it, and standard error says how the command
// at hand goes without the question.
TEST(ErrorOutput, UnansweredPromptEndsItsLineAndSaysHowToSkipIt) {
  // The hint shared by the commands that accept -y; sync names only --yes, and mb names neither.
  const std::string yesY = "--yes (-y) answers it without asking";
  struct Case {
    std::vector<std::string> args;
    bool autoSwitchDomain;
    int status;
    std::string out;  // from its start; "HOME" stands for the home folder
    std::string hint;
  } cases[] = {
      {{"mox", "rm", "mox:/bkt1/a"}, true, 0,
       "Do you really want to DELETE object mox:/bkt1/a? (Y/N)\n[0] objects removed on remote.\n", yesY},
      {{"mox", "rm", "-r", "mox:/bkt1/"}, true, 0,
       "Do you really want to DELETE all objects in mox:/bkt1/? (Y/N)\n[0] objects removed on remote.\n", yesY},
      {{"mox", "rb", "bkt1"}, true, 1, "Do you really want to REMOVE bucket mox:/bkt1? (Y/N)\n", yesY},
      {{"mox", "rb", "-f", "bkt1"}, true, 1,
       "Do you really want to REMOVE bucket mox:/bkt1 and all objects in it? (Y/N)\n", yesY},
      {{"mox", "cp", "mox:/bkt1/a", "here.txt"}, true, 1, "Will you cover the existing file HOME/here.txt? (Y/N)\n",
       yesY},
      {{"mox", "sync", "dir", "mox:/bkt1/", "--delete"}, true, 1,
       "Do you really want to REMOVE objects do not exist on dir but exist on mox:/bkt1/? (Y/N)\n",
       "--yes answers it without asking"},
      {{"mox", "sync", "dir", "mox:/bkt1/", "--delete", "--exclude", "*.tmp"}, true, 1,
       "NOTICE: when filtering policy and delete are used together, RIRAZO will delete the filtered objects on "
       "destination, but them may exist on source, Do you really want to REMOVE the filtered objects? (Y/N)\n",
       "--yes answers it without asking"},
      {{"mox", "mb", "bkt2", "--region", "gz"}, false, 1,
       "Option 'auto switch domain' is turned off,default region bj will be used instead of gz, do you want to "
       "continue? (Y/N)\n",
       "mb has no --yes; it asks only when --region names another region than the settings and AutoSwitchDomain "
       "is no"},
  };
  for (const auto& c : cases) {
    // A fresh environment per case, since several of the commands would change the bucket or the
    // local files.
    RirazoEnv env(RirazoEnvOptions{.autoSwitchDomain = c.autoSwitchDomain});
    env.MakeBucket("bkt1");
    env.PutObject("bkt1", "a", "1");
    std::filesystem::create_directory(env.Path("dir"));
    // A local here.txt holding "mine" makes cp ask before overwriting it.
    std::ofstream(env.Path("here.txt")) << "mine";
    // An empty answer leaves standard input at its end right away.
    auto r = env.Run(c.args, "");
    const std::string shown = testing::PrintToString(c.args);
    std::string out = c.out;
    // Only the first "HOME" is replaced; each expected text has at most one.
    if (auto at = out.find("HOME"); at != std::string::npos) out.replace(at, 4, env.home());
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_TRUE(r.out.starts_with(out)) << shown << "\n" << r.out;
    EXPECT_EQ(r.err, "No answer could be read from standard input, so the answer is no: " + c.hint + ".\n") << shown;
    // Checks that the answer really counted as no: the remote object and the local file are both
    // unchanged.
    EXPECT_TRUE(env.HasObject("bkt1", "a")) << shown;
    EXPECT_EQ(env.GetObject("bkt1", "a"), "1") << shown;
    std::ifstream mine(env.Path("here.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine") << shown;
  }
}

// ---------------------------------------------------------------- endpoints

// A control character in an endpoint used to be cut off by the transport (a
// NUL) or sent on, so the request went elsewhere than the endpoint named. It
// is refused with a clear error and nothing is sent, wherever the endpoint
// came from.
TEST(Endpoints, ControlCharactersAreRefusedBeforeSending) {
  struct Case {
    std::string where;  // "config" (the Domain setting) or "cache" (the bucket's entry)
    std::string tail;   // appended to the emulator's own host:port
    std::string shown;
    std::vector<std::string> args;
  } cases[] = {
      {"config", std::string("\0:1", 3), "\\x00:1", {"mox", "ls"}},
      {"config", std::string("\0:1", 3), "\\x00:1", {"mox", "gen_signed_url", "mox:/bkt1/k"}},
      {"config", "\x01", "\\x01", {"mox", "ls", "mox:/bkt1"}},
      {"config", "\x7f", "\\x7f", {"mox", "ls", "mox:/bkt1"}},
      {"cache", std::string("\0:1", 3), "\\x00:1", {"mox", "ls", "mox:/bkt1"}},
  };
  for (const auto& c : cases) {
    RirazoEnv env;
    env.MakeBucket("bkt1");
    const std::string hostport = env.emulator().HostPort("bj");
    if (c.where == "config") {
      // Read and written in binary mode, so the control bytes pass through the file unchanged.
      std::ifstream in(env.confFolder() + "/config", std::ios::binary);
      std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string line = "Domain = " + hostport + "\n";
      // Requires the environment's config to carry the Domain line exactly as built here.
      ASSERT_NE(config.find(line), std::string::npos);
      config.replace(config.find(line), line.size(), "Domain = " + hostport + c.tail + "\n");
      std::ofstream(env.confFolder() + "/config", std::ios::binary | std::ios::trunc) << config;
    } else {
      // Only an entry the settings still lead to is used: region gz's section
      // names the same endpoint.
      std::ifstream in(env.confFolder() + "/config", std::ios::binary);
      std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string line = "Endpoint = " + env.emulator().HostPort("gz") + "\n";
      ASSERT_NE(config.find(line), std::string::npos);
      // The gz section is pointed at the bj emulator plus the same tail as the cache entry below.
      config.replace(config.find(line), line.size(), "Endpoint = " + hostport + c.tail + "\n");
      std::ofstream(env.confFolder() + "/config", std::ios::binary | std::ios::trunc) << config;
      // A cache entry holds the endpoint, then "|" and an expiry time in seconds. One hour ahead
      // keeps it unexpired for this run.
      std::ofstream(env.cacheFile(), std::ios::binary | std::ios::trunc)
          << "[Buckets \"bkt1\"]\nEndpoint = " << hostport << c.tail << "|"
          << static_cast<int64_t>(std::time(nullptr)) + 3600 << "\n";
    }
    env.ClearLog();
    auto r = env.Run(c.args);
    EXPECT_EQ(r.status, 1) << c.where << " " << c.shown;
    EXPECT_TRUE(r.out.starts_with("\nError: invalid endpoint \"")) << r.out;
    // The error names the endpoint with each control byte written as \xNN, which is what the shown
    // field holds.
    EXPECT_NE(r.out.find(hostport + c.shown + "\": control characters are not allowed\n"), std::string::npos) << r.out;
    // An empty request log shows that the endpoint is checked before anything is sent.
    EXPECT_TRUE(env.Log().empty()) << c.where << " " << c.shown << ": " << env.Log().size() << " requests";
  }
}

// ---------------------------------------------------------------- gen_signed_url

class GenSignedUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    env.MakeBucket("bkt1", "gz");
    env.PutObject("bkt1", "dir/obj.txt", "signed content");
  }
  // An address endpoint carries the bucket in the path; nothing is looked up.
  RunResult Fetch(const std::string& url) {
    // -f turns an HTTP error status into a nonzero curl exit. --noproxy "*" keeps proxy settings
    // from the environment out of the way for every host.
    auto r = rz::test::Run("/usr/bin/curl", {"-s", "-f", "--noproxy", "*", url});
    EXPECT_EQ(r.status, 0) << r.err << url;
    return r;
  }
  RirazoEnv env;
};

TEST_F(GenSignedUrl, DefaultLifeIs1800SecondsAndTheUrlReadsTheObject) {
  auto r = env.Run({"mox", "gen_signed_url", "mox:/bkt1/dir/obj.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(r.out.ends_with("\n"));
  // Drops the one trailing newline, leaving just the URL.
  const std::string url = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(url.starts_with("http://" + env.emulator().HostPort("gz") + "/bkt1/dir/obj.txt?")) << url;
  // The life in seconds appears between encoded slashes in the query, so the default is 1800.
  EXPECT_NE(url.find("%2F1800%2F"), std::string::npos) << url;
  EXPECT_EQ(Fetch(url).out, "signed content");
}

// A host name keeps the bucket as its first label; curl finds *.localhost on
// loopback by itself.
TEST_F(GenSignedUrl, HostNameEndpointNamesTheBucketAsAHost) {
  const std::string gz = "localhost:" + std::to_string(env.emulator().Port("gz"));
  const std::string bj = "localhost:" + std::to_string(env.emulator().Port("bj"));
  // Every endpoint in this config is a host name, so the bucket goes into the host instead of the
  // path.
  WriteFile(env.confFolder() + "/config", "[Defaults]\nDomain = " + bj +
                                              "\nRegion = bj\nAutoSwitchDomain = yes\nHttps = no\n\n"
                                              "[Domains \"bj\"]\nEndpoint = " + bj +
                                              "\n\n[Domains \"gz\"]\nEndpoint = " + gz + "\n\n");
  for (std::string key : {"dir/obj.txt", "dir/a b+c.txt"}) {
    env.PutObject("bkt1", key, "named " + key);
    auto r = env.Run({"mox", "gen_signed_url", "mox:/bkt1/" + key});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string url = r.out.substr(0, r.out.size() - 1);
    // Both keys keep their folder in the path after the bucket's host.
    EXPECT_TRUE(url.starts_with("http://bkt1." + gz + "/dir/")) << url;
    EXPECT_EQ(Fetch(url).out, "named " + key);
  }
}

TEST_F(GenSignedUrl, AddressEndpointSignsTheBucketInThePath) {
  env.PutObject("bkt1", "dir/a b+c.txt", "spaced");
  auto r = env.Run({"mox", "gen_signed_url", "mox:/bkt1/dir/a b+c.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string url = r.out.substr(0, r.out.size() - 1);
  // The space in the key is sent as %20 in the path.
  EXPECT_TRUE(url.starts_with("http://" + env.emulator().HostPort("gz") + "/bkt1/dir/a%20b")) << url;
  EXPECT_EQ(Fetch(url).out, "spaced");
  // The signature covers the path: another object under the same URL is refused.
  std::string other = url;
  // Replaces the 10 characters "/bkt1/dir/" and keeps the same query, and with it the same
  // signature.
  other.replace(other.find("/bkt1/dir/"), 10, "/bkt1/dix/");
  // Without -f, curl exits normally on an error status. -w prints the status code, and the body
  // goes to /dev/null.
  auto refused = rz::test::Run("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*", other});
  EXPECT_EQ(refused.out, "403") << other;
}

TEST_F(GenSignedUrl, MinusOneNeverExpires) {
  auto r = env.Run({"mox", "gen_signed_url", "-e", "-1", "mox:/bkt1/dir/obj.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string url = r.out.substr(0, r.out.size() - 1);
  // A life of -1 is signed as is, and the URL still reads the object.
  EXPECT_NE(url.find("%2F-1%2F"), std::string::npos) << url;
  EXPECT_EQ(Fetch(url).out, "signed content");
}

TEST_F(GenSignedUrl, LivesPast32BitsAreSignedWhole) {
  // 2^32 and 2^31, both past the largest signed 32-bit value, must appear in the URL as their full
  // decimal text.
  for (std::string life : {"4294967296", "2147483648"}) {
    auto r = env.Run({"mox", "gen_signed_url", "-e", life, "mox:/bkt1/dir/obj.txt"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string url = r.out.substr(0, r.out.size() - 1);
    EXPECT_NE(url.find("%2F" + life + "%2Fhost%2F"), std::string::npos) << url;
    EXPECT_EQ(Fetch(url).out, "signed content");
  }
}

TEST_F(GenSignedUrl, RefusalsShowTheirSuggestion) {
  // Both refusals print only the suggestion between blank lines, with no Error line.
  auto r = env.Run({"mox", "gen_signed_url", "-e", "-2", "mox:/bkt1/dir/obj.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n提示: 有效时间支持1-43200间的整数。如果需要永久有效的分享链接，可以将有效时间设为-1\n\n");
  r = env.Run({"mox", "gen_signed_url", "mox:/bkt1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n提示: 您输入的 Object Key 不能为空！\n\n");
}

}  // namespace
}  // namespace rz::test
