// The requests a ranged download sends in series around its parts. Over a
// link with a long round trip each one before the first part or after the
// last costs that round trip, so they are counted from the emulator's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSize = 104857600;  // the smallest object that comes down in parts

// A part is a ranged read longer than the fingerprint's reads of the ends (1 KiB).
bool IsPart(const LogEntry& e) { return e.method == "GET" && !e.range.empty() && e.bytesOut > 2048; }

struct Around {
  std::vector<std::string> before;  // "METHOD path?query range", in order
  std::vector<std::string> after;
  int parts = 0;
};

Around AroundParts(const std::vector<LogEntry>& log) {
  Around out;
  size_t first = log.size(), last = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (!IsPart(log[i])) continue;
    ++out.parts;
    first = std::min(first, i);
    last = i;
  }
  for (size_t i = 0; i < log.size(); ++i) {
    if (i >= first && i <= last) continue;
    const LogEntry& e = log[i];
    (i < first ? out.before : out.after).push_back(e.method + " " + e.path + "?" + e.query + " " + e.range);
  }
  return out;
}

std::string Lines(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& line : v) s += line + "\n";
  return s;
}

struct Case {
  const char* name;
  bool autoSwitchDomain;
  bool cached;       // the bucket's endpoint is in the cache already
  bool interrupted;  // an earlier run failed on its third part and left a record
};

TEST(DownloadRequests, AtMostTwoBeforeTheFirstPartAndNoneAfterTheLast) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  const std::string source = env.Path("seed/obj");
  MakeSeededFile(source, kSize, 17);
  auto seeded = env.Run({"mox", "cp", "--disable-bar", source, "mox:/bkt/obj"});
  ASSERT_EQ(seeded.status, 0) << seeded.out;
  const std::string want = ReadFile(source);
  fs::remove(source);

  const Case cases[] = {
      {"no endpoint switching", false, false, false},
      {"endpoint switching, bucket cached", true, true, false},
      {"resumed after a failed part", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.WriteConfig(c.autoSwitchDomain);
    env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
    fs::remove(env.cacheFile());
    if (c.cached) env.WriteCacheEntry("bkt", "bj");
    const std::string out = env.Path("out");
    fs::remove_all(out);
    fs::create_directories(out);
    if (c.interrupted) {
      // The probe, the tail and two parts go through; the third part is refused.
      env.AddFault(R"({"method":"GET","bucket":"bkt","nth":5,"action":"error","status":403,"code":"AccessDenied"})");
      auto failed = env.Run({"mox", "cp", "--disable-bar", "-y", "mox:/bkt/obj", "out/"});
      ASSERT_EQ(failed.status, 1) << failed.out;
      env.ClearFaults();
    }
    env.ClearLog();
    auto r = env.Run({"mox", "cp", "--disable-bar", "-y", "mox:/bkt/obj", "out/"});
    ASSERT_EQ(r.status, 0) << r.out;
    const Around around = AroundParts(env.Log());
    EXPECT_GT(around.parts, 0);
    if (c.interrupted) {
      EXPECT_LT(around.parts, 10) << "the record's parts are kept";
    }
    EXPECT_LE(around.before.size(), 2u) << Lines(around.before);
    EXPECT_TRUE(around.after.empty()) << Lines(around.after);
    EXPECT_TRUE(fs::file_size(out + "/obj") == static_cast<uintmax_t>(kSize) && ReadFile(out + "/obj") == want);
  }
  fs::remove_all(env.Path("out"));
}

// A replaced object is still caught when its first KiB came before the
// replacement and its last after: the ETags of the two answers disagree.
TEST(DownloadRequests, AnObjectReplacedAfterItsFirstReadFailsTheDownload) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  const std::string source = env.Path("seed/obj");
  for (const auto& [key, seed] : {std::pair{"obj", 5u}, std::pair{"other", 6u}}) {
    MakeSeededFile(source, kSize, seed);
    auto seeded = env.Run({"mox", "cp", "--disable-bar", source, std::string("mox:/bkt/") + key});
    ASSERT_EQ(seeded.status, 0) << seeded.out;
  }
  fs::remove(source);
  // The read of the last KiB waits; meanwhile a server-side copy, which
  // moves no data, puts the other object in its place.
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"obj","nth":2,"action":"delay","delayMs":3000})");
  env.ClearLog();
  auto reader = env.Start({"mox", "cp", "--disable-bar", "-y", "mox:/bkt/obj", "out/"});
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : env.Log()) {
      if (e.method == "GET" && e.range == "bytes=0-1023") return true;
    }
    return false;
  }));
  auto replaced = env.Run({"mox", "cp", "mox:/bkt/other", "mox:/bkt/obj"});
  ASSERT_EQ(replaced.status, 0) << replaced.out;
  auto r = reader->Wait();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("changed during its download"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(env.Path("out/obj")));
}

}  // namespace
}  // namespace rz::test
