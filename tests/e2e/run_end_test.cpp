// How a run that cannot finish ends: on an interrupt or a terminate it says so
// on standard error in every output mode, and when the service cannot be
// reached a batch stops starting transfers after a few failures in a row and
// says why, instead of failing every remaining file one by one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const std::string kInterrupted = "Interrupted: the transfer stopped; run the same command again to resume it.\n";
const std::string kStopped = "Stopped: the service could not be reached 5 times in a row; nothing more was started.\n";

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class RunEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    env.MakeBucket("bkt");
    fs::create_directories(env.Path("src"));
    for (int i = 0; i < 30; ++i) {
      std::ofstream(env.Path("src/f" + std::to_string(100 + i)), std::ios::binary) << std::string(i + 1, 'z');
    }
  }
  RirazoEnv env;
};

// ---------------------------------------------------------------- interrupt

TEST_F(RunEnd, InterruptSaysSoInEveryMode) {
  struct Case {
    const char* name;
    Strings args;
    int signal;
    std::string written;  // where its PUTs go
  };
  const Case cases[] = {
      {"cp -r", {"mox", "cp", "-r", "src", "mox:/bkt/a/"}, SIGINT, "/bkt/a/"},
      {"cp -r --quiet", {"mox", "cp", "-r", "src", "mox:/bkt/b/", "--quiet"}, SIGINT, "/bkt/b/"},
      {"cp -r --disable-bar, terminated", {"mox", "cp", "-r", "src", "mox:/bkt/c/", "--disable-bar"}, SIGTERM,
       "/bkt/c/"},
      {"sync --quiet", {"mox", "sync", "src", "mox:/bkt/d", "--quiet"}, SIGINT, "/bkt/d/"},
      {"sync, terminated", {"mox", "sync", "src", "mox:/bkt/e"}, SIGTERM, "/bkt/e/"},
  };
  // Slow enough that the signal lands mid-way.
  env.AddFault(R"({"method":"PUT","action":"delay","delayMs":200})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.ClearLog();
    auto child = env.Start(c.args);
    // A PUT of this run: the last case's run, killed mid-request, still has
    // one in the emulator's delay, logged only once it ends.
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& e : env.LogOf("PUT", "")) {
        if (e.path.starts_with(c.written)) return true;
      }
      return false;
    }));
    child->Signal(c.signal);
    auto r = child->Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountOf(r.err, kInterrupted), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with(kInterrupted)) << r.err;
    EXPECT_EQ(r.out.find("Interrupted"), std::string::npos) << r.out;
  }
}

// ---------------------------------------------------------------- the service gone

// The emulator stops after the first upload went through: every later one
// fails to connect. One operation at a time, so the count is exact.
TEST_F(RunEnd, StoppedServiceEndsTheSyncAfterFiveFailuresInARow) {
  env.AddFault(R"({"method":"PUT","action":"delay","delayMs":300})");
  auto child = env.Start({"mox", "sync", "src", "mox:/bkt/p", "--concurrency", "1"});
  ASSERT_TRUE(child->WaitForOutput("Upload: "));
  env.emulator().Stop();
  auto r = child->Wait();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(CountOf(r.out, "Failed Upload: "), 5) << r.out;
  EXPECT_EQ(CountOf(r.out, kStopped), 1) << r.out;
  // The reason follows the failures; the summary, as ever, comes last.
  const size_t stopped = r.out.find(kStopped);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_GT(stopped, r.out.rfind("Failed Upload: "));
  const std::string summary = r.out.substr(stopped + kStopped.size());
  EXPECT_TRUE(summary.starts_with("Sync done: src/ to mox:/bkt/p/, [")) << summary;
  EXPECT_TRUE(summary.ends_with("] success, [5] failure\n")) << summary;
}

// Every upload's connection is reset: a batch makes at most five uploads'
// worth of requests, whatever is left of it.
TEST_F(RunEnd, UnreachableServiceStopsABatch) {
  env.AddFault(R"({"method":"PUT","action":"reset"})");
  // What one upload costs with its retries.
  auto one = env.Run({"mox", "cp", "src/f100", "mox:/bkt/one"});
  ASSERT_EQ(one.status, 1) << one.out;
  const size_t perUpload = env.LogOf("PUT", "").size();
  ASSERT_GE(perUpload, 1u);

  struct Case {
    const char* name;
    Strings args;
    std::string failure;  // the start of a failure line
    std::string last;     // the line after the stop line
  };
  const Case cases[] = {
      {"sync", {"mox", "sync", "src", "mox:/bkt/s", "--concurrency", "1"}, "Failed Upload: ",
       "Sync done: src/ to mox:/bkt/s/, [0] success, [5] failure\n"},
      {"cp -r", {"mox", "cp", "-r", "src", "mox:/bkt/c/"}, "Failed Upload: ", "[0] objects uploaded.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.ClearLog();
    auto r = env.Run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(CountOf(r.out, c.failure), 5) << r.out;
    EXPECT_TRUE(r.out.ends_with(kStopped + c.last)) << r.out;
    // The first request of a run may be tried once more than the others.
    EXPECT_LE(env.LogOf("PUT", "").size(), 5 * perUpload);
  }
}

// Failures that reach the service (here a refusal) are not an outage: the
// batch goes on to the end.
TEST_F(RunEnd, RefusalsDoNotStopABatch) {
  env.AddFault(R"({"method":"PUT","action":"error","status":403,"code":"AccessDenied","message":"no"})");
  auto r = env.Run({"mox", "sync", "src", "mox:/bkt/s", "--concurrency", "1"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(CountOf(r.out, "Failed Upload: "), 30) << r.out;
  EXPECT_EQ(r.out.find("Stopped:"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------- a failure on another thread

#ifdef RZ_FAKE_CRYPTO_DIR
// A failure thrown on a lister, walker or worker thread ends the run like one
// on the main thread: the Error line and status 1, never an abort.
TEST_F(RunEnd, AFailureOnAnyThreadEndsWithTheErrorLine) {
  env.PutObject("bkt", "d/a", "aaa");
  env.PutObject("bkt", "d/b", "bbb");
  const std::string cause = "Error: cannot load the crypto library: libcrypto.so.3 has no ";
  struct Case {
    const char* name;
    Strings args;
  };
  const Case cases[] = {
      {"ls a bucket", {"mox", "ls", "mox:/bkt"}},
      {"ls -r a prefix", {"mox", "ls", "-r", "mox:/bkt/d/"}},
      {"sync down", {"mox", "sync", "mox:/bkt/d/", "down"}},
      {"sync up", {"mox", "sync", "src", "mox:/bkt/up/"}},
      {"cp -r down", {"mox", "cp", "-r", "mox:/bkt/d/", "down2"}},
      {"cp -r up", {"mox", "cp", "-r", "src", "mox:/bkt/up2/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.env.emplace_back("LD_LIBRARY_PATH", RZ_FAKE_CRYPTO_DIR);
    auto r = env.RunWith(c.args, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(cause), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with("!\n")) << r.out;
  }
  EXPECT_FALSE(fs::exists(env.Path("down/a")));
  EXPECT_FALSE(env.HasObject("bkt", "up/f100"));
}
#endif

}  // namespace
}  // namespace rz::test
