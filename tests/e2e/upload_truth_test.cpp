// Uploads that end well only when the object holds the file's bytes, against
// the emulator: a file changed while its one request goes up is sent again,
// and a completion whose answer is cut off is neither lost nor redone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void WriteBytes(const std::string& path, int64_t size, char fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string chunk(1 << 20, fill);
  for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size())) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size()))));
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class UploadTruth : public ::testing::Test {
 protected:
  void SetUp() override { env.MakeBucket("bkt"); }

  int Count(const std::string& method, const std::string& queryPart) {
    return static_cast<int>(env.LogOf(method, queryPart).size());
  }
  // How many requests the fault rule with this id has seen arrive.
  int Matched(int id) {
    auto answer = env.emulator().Admin("GET", "/faults");
    for (const auto& rule : nlohmann::json::parse(answer.body).at("rules")) {
      if (rule.value("id", -1) == id) return rule.value("matched", 0);
    }
    return 0;
  }

  RirazoEnv env;
};

// The file is rewritten while its PUT waits at the service: whichever bytes
// that PUT carries, the run ends only once the object holds the file as it
// is now.
TEST_F(UploadTruth, AFileChangedDuringItsOneRequestIsSentAgain) {
  const std::string path = env.Path("small.bin");
  WriteBytes(path, 3 << 20, 'a');
  const int rule = env.AddFault(R"({"method":"PUT","keyPrefix":"small","nth":1,"action":"delay","delayMs":1500})");
  auto child = env.Start({"mox", "cp", "--disable-bar", "small.bin", "mox:/bkt/small.bin"});
  ASSERT_TRUE(WaitUntil([&] { return Matched(rule) >= 1; }));
  WriteBytes(path, 3 << 20, 'b');
  fs::last_write_time(path, fs::last_write_time(path) + 2s);
  auto r = child->Wait();
  EXPECT_EQ(r.status, 0) << r.out;
  int puts = 0;
  for (const auto& e : env.LogOf("PUT", "")) puts += e.path == "/bkt/small.bin" ? 1 : 0;
  EXPECT_EQ(puts, 2);
  EXPECT_EQ(env.GetObject("bkt", "small.bin"), ReadFile(path));
}

// The service completes the upload but the answer breaks off: the completion
// is asked again, finds the upload gone and the object holding the bytes
// sent, and the run ends well without sending the file a second time.
TEST_F(UploadTruth, ACutAnswerToTheCompletionIsNotAFailure) {
  const std::string path = env.Path("big.bin");
  WriteBytes(path, 33554433, 'c');
  env.AddFault(R"({"method":"POST","query":["uploadId"],"nth":1,"action":"truncate","truncateAfter":0})");
  auto r = env.Run({"mox", "cp", "--disable-bar", "big.bin", "mox:/bkt/big.bin"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count("POST", "uploads"), 1) << "one multipart upload";
  EXPECT_EQ(Count("PUT", "partNumber"), 4) << "every part once";
  EXPECT_EQ(env.GetObject("bkt", "big.bin"), ReadFile(path));
}

}  // namespace
}  // namespace rz::test
