// The three routines over real HTTP against mox-emulator (127.0.0.1 only):
// a multipart upload, a ranged download checked against the service's CRC-32,
// a part-by-part copy, and a download whose range is cut off and then resumed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "transfer/transfers.h"
#include "sdk/mox/client.h"
#include "support/emulator.h"
#include "transfer/transfer_fixture.h"
#include "util/digest.h"

namespace rz::transfer::test {
namespace {

constexpr int64_t kSize = 104857601;  // 11 ranges of 10 MiB down, 3 part copies

class EmulatorTransfer : public TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    settings->partSizeMiB = 10;
    settings->threads = 4;
    auto made = sdk::mox::NewClient("AKIDTEST0001", "SECRETTEST0001", emulator.Endpoint("bj"));
    ASSERT_TRUE(made.has_value());
    client = *made;
    ASSERT_TRUE(client->PutBucket("bkt").has_value());
  }
  int Requests(const std::string& method) {
    auto log = nlohmann::json::parse(emulator.Admin("GET", "/log").body);
    int n = 0;
    for (const auto& e : log["entries"]) n += e["method"] == method ? 1 : 0;
    return n;
  }

  rz::test::Emulator emulator;
  std::shared_ptr<sdk::mox::moxClientInterface> client;
};

TEST_F(EmulatorTransfer, UploadDownloadAndCopyComeBackByteForByte) {
  const std::string src = dir.Sub("src.bin");
  const std::string data = Pattern(kSize, 3);
  WriteFile(src, data);
  ASSERT_FALSE(UploadObject(env, {client, src, "bkt", "big", "", {kSize, 1600000000, now.load()}, false, "U"}));
  EXPECT_EQ(Requests("PUT"), 1 + 11) << "the bucket and eleven parts";

  const std::string down = dir.Sub("down.bin");
  ASSERT_FALSE(DownloadObject(env, {client, "bkt", "big", down, "", {kSize, 1600000000, now.load()}, false, "D"}));
  EXPECT_TRUE(ReadFile(down) == data);

  ASSERT_FALSE(
      CopyObject(env, {client, client, "bkt", "big", "bkt", "copy", "", {kSize, 1600000000, now.load()}, false, "C"}));
  auto meta = client->GetObjectMeta("bkt", "copy");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->ContentLength, kSize);
  EXPECT_EQ(meta->Crc32, std::to_string(digest::Crc32(data)));
  EXPECT_TRUE(RecordFiles().empty());
}

TEST_F(EmulatorTransfer, ACutOffRangeIsAnErrorAndTheNextRunResumes) {
  const std::string data = Pattern(kSize, 4);
  const std::string src = dir.Sub("src.bin");
  WriteFile(src, data);
  ASSERT_FALSE(UploadObject(env, {client, src, "bkt", "big", "", {kSize, 1600000000, now.load()}, false, "U"}));

  // One worker: the fifth GET is the third part, after the two fingerprint ranges and the first two parts;
  // it is cut off on each of its four attempts.
  settings->threads = 1;
  for (int nth : {5, 6, 7, 8}) {
    auto added = emulator.Admin("POST", "/faults",
                                R"({"method":"GET","bucket":"bkt","nth":)" + std::to_string(nth) +
                                    R"(,"action":"truncate","truncateAfter":1000})");
    ASSERT_EQ(added.status, 200) << added.body;
  }
  const std::string down = dir.Sub("down.bin");
  EXPECT_TRUE(DownloadObject(env, {client, "bkt", "big", down, "", {kSize, 1600000000, now.load()}, false, "D"}));
  EXPECT_FALSE(Exists(down));
  EXPECT_FALSE(RecordFiles().empty()) << "the record keeps the parts that came";

  emulator.Admin("DELETE", "/faults");
  ASSERT_FALSE(DownloadObject(env, {client, "bkt", "big", down, "", {kSize, 1600000000, now.load()}, false, "D"}));
  EXPECT_TRUE(ReadFile(down) == data);
  EXPECT_TRUE(RecordFiles().empty());
}

}  // namespace
}  // namespace rz::transfer::test
