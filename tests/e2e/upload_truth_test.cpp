// Uploads that end well only when the object holds the file's bytes, against
// the emulator: a completion whose answer is cut off is neither lost nor
// redone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

void WriteBytes(const std::string& path, int64_t size, char fill) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string chunk(1 << 20, fill);
  for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size())) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size()))));
  }
}

class UploadTruth : public ::testing::Test {
 protected:
  void SetUp() override { env.MakeBucket("bkt"); }

  int Count(const std::string& method, const std::string& queryPart) {
    return static_cast<int>(env.LogOf(method, queryPart).size());
  }

  RirazoEnv env;
};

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
