// A bucket endpoint cache written under other settings: an emulator since
// restarted on other ports, or another service altogether. Commands on the
// bucket must not be sent there, and the entry must not outlive the run.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

// Gives a cache section whose endpoint stays valid for ten hours (36000 s), so the run would use
// it if it trusted the cache. For bucket "bkt1", endpoint "h:p" and time T it yields "[Buckets
// \"bkt1\"]\nEndpoint = h:p|T+36000\n".
std::string EntryFor(const std::string& bucket, const std::string& endpoint) {
  const int64_t expiry = static_cast<int64_t>(std::time(nullptr)) + 36000;
  return "[Buckets \"" + bucket + "\"]\nEndpoint = " + endpoint + "|" + std::to_string(expiry) + "\n";
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  // Proves the command did its work on the right service.
  std::string wantKey;  // present in the bucket afterwards
};

const std::vector<Command>& Commands() {
  // Built once and shared by both tests: a listing, a single upload and an upload sync, all on
  // bkt1.
  static const std::vector<Command> commands{
      {"ls", {"mox", "ls", "mox:/bkt1"}, "a.txt"},
      {"cp", {"mox", "cp", "src/f.txt", "mox:/bkt1/up/f.txt"}, "up/f.txt"},
      {"sync", {"mox", "sync", "src", "mox:/bkt1/s/", "--yes"}, "s/f.txt"},
  };
  return commands;
}

TEST(StaleEndpointCache, EntryOfARestartedEmulatorIsReplaced) {
  std::string dead;
  {
    // The address is taken from an environment that is destroyed when the block ends.
    RirazoEnv gone;
    dead = gone.emulator().HostPort("bj");
  }
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "a.txt", "hello");
  std::filesystem::create_directories(env.Path("src"));
  WriteFile(env.Path("src/f.txt"), "local bytes");
  for (const auto& c : Commands()) {
    SCOPED_TRACE(c.name);
    // Rewritten before each command, since the previous run must have replaced it.
    WriteFile(env.cacheFile(), EntryFor("bkt1", dead));
    auto r = env.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(env.HasObject("bkt1", c.wantKey));
    const std::string cache = ReadFile(env.cacheFile());
    // The stale address must be gone from the cache once the run ends.
    EXPECT_EQ(cache.find(dead), std::string::npos) << cache;
  }
}

TEST(StaleEndpointCache, EntryNamingAnotherServiceIsNotUsed) {
  RirazoEnv other;
  other.MakeBucket("bkt1");
  other.PutObject("bkt1", "elsewhere.txt", "not ours");
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "a.txt", "hello");
  std::filesystem::create_directories(env.Path("src"));
  WriteFile(env.Path("src/f.txt"), "local bytes");
  for (const auto& c : Commands()) {
    SCOPED_TRACE(c.name);
    // Clears the other service's log per command, so the empty-log check covers only this run.
    other.ClearLog();
    WriteFile(env.cacheFile(), EntryFor("bkt1", other.emulator().HostPort("bj")));
    auto r = env.Run(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(env.HasObject("bkt1", c.wantKey));
    // A listing served by the other service would show elsewhere.txt.
    EXPECT_EQ(r.out.find("elsewhere.txt"), std::string::npos) << r.out;
    EXPECT_TRUE(other.Log().empty()) << "a request went to the other service";
    EXPECT_EQ(ReadFile(env.cacheFile()).find(other.emulator().HostPort("bj")), std::string::npos);
  }
  // The upload must not have reached the other service's bucket.
  EXPECT_FALSE(other.HasObject("bkt1", "up/f.txt"));
}

}  // namespace
}  // namespace rz::test
