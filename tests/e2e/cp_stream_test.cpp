// cp with "-": an object to standard output and standard input to an object,
// byte for byte, with standard output holding the data alone; answers cut or
// altered on the way make the command fail, never pass.
#include <gtest/gtest.h>

#include <random>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

std::string Seeded(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  return data;
}

constexpr size_t kMiB = 1048576;

struct SizeCase {
  const char* name;
  size_t size;
  size_t partPuts;  // 0: one put of the whole
};

class CpStream : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CpStream, UpAndDownByteIdentical) {
  const SizeCase& c = GetParam();
  RirazoEnv env;
  env.MakeBucket("bkt", "gz");  // not the configured region: the endpoint switches
  const std::string data = Seeded(c.size, static_cast<unsigned>(c.size));

  auto up = env.Run({"mox", "cp", "-", "mox:/bkt/dir/k"}, data);
  ASSERT_EQ(up.status, 0) << up.out << up.err;
  EXPECT_EQ(up.out, "Upload: - to mox:/bkt/dir/k\n[1] objects uploaded.\n");
  EXPECT_EQ(env.LogOf("PUT", "partNumber").size(), c.partPuts);
  if (c.partPuts == 0) {
    EXPECT_EQ(env.LogOf("PUT", "").size(), 1u);
  }
  EXPECT_TRUE(env.GetObject("bkt", "dir/k") == data) << "stored object differs";

  env.ClearLog();
  auto down = env.Run({"mox", "cp", "mox:/bkt/dir/k", "-"});
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out.size(), data.size());
  EXPECT_TRUE(down.out == data) << "standard output holds something else than the object";
  EXPECT_EQ(down.err, "");
  EXPECT_EQ(env.LogOf("GET", "").size(), 1u) << "one request, not ranges";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CpStream,
                         ::testing::Values(SizeCase{"one_MiB", kMiB, 0}, SizeCase{"empty", 0, 0},
                                           SizeCase{"exactly_32_MiB", 32 * kMiB, 0},
                                           SizeCase{"forty_MiB", 40 * kMiB, 4}),
                         [](const auto& info) { return info.param.name; });

// A download to standard output that goes wrong after it began: whatever was
// written stays written, the status is 1 and the reason is on standard error.
TEST(CpStreamFailures, CutOrAlteredAnswersFail) {
  struct Case {
    std::string name, fault, errorPart;
  };
  const std::vector<Case> cases = {
      {"connection_cut", R"({"method":"GET","action":"truncate","truncateAfter":300000})", "failed after"},
      {"short_body", R"({"method":"GET","action":"shortBody","truncateAfter":300000})", "received 300000 bytes of"},
      {"wrong_crc", R"({"method":"HEAD","action":"wrongCrc"})", "CRC-32"},
  };
  RirazoEnv env;
  env.MakeBucket("bkt");
  const std::string data = Seeded(kMiB, 7);
  env.PutObject("bkt", "k", data);
  for (const auto& c : cases) {
    env.ClearFaults();
    env.AddFault(c.fault);
    auto r = env.Run({"mox", "cp", "mox:/bkt/k", "-"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(data.starts_with(r.out)) << c.name << ": standard output holds more than the object's bytes";
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST(CpStreamFailures, ObjectWithoutCrcIsCheckedByLength) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "old", "legacy bytes");
  ASSERT_EQ(env.emulator().Admin("POST", "/legacy", R"({"bucket":"bkt","key":"old"})").status, 200);
  auto r = env.Run({"mox", "cp", "mox:/bkt/old", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "legacy bytes");
}

// Refusals of a download to standard output keep standard output empty.
TEST(CpStreamFailures, RefusalsGoToStandardError) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.PutObject("bkt", "p/a", "a");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"mox", "cp", "mox:/bkt/missing", "-"},
           {"mox", "cp", "-r", "mox:/bkt/p/", "-"},
           {"mox", "cp", "mox:/nob/k", "-"}}) {
    auto r = env.Run(args);
    EXPECT_EQ(r.status, 1) << args[2];
    EXPECT_EQ(r.out, "") << args[2];
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << args[2] << ": " << r.err;
  }
}

// A multipart upload from standard input cannot be resumed: when a part fails
// the upload is aborted and no object appears.
TEST(CpStreamFailures, FailedPartAbortsTheUpload) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  env.AddFault(R"({"method":"PUT","query":["partNumber"],"action":"error","status":403,)"
               R"("code":"AccessDenied","message":"no"})");
  auto r = env.Run({"mox", "cp", "-", "mox:/bkt/k"}, Seeded(40 * kMiB, 3));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: "), std::string::npos) << r.out;
  EXPECT_EQ(env.LogOf("DELETE", "uploadId").size(), 1u) << "the upload is aborted";
  EXPECT_FALSE(env.HasObject("bkt", "k"));
}

// With --debug the records still reach the user, on standard error; standard
// output holds the object alone.
TEST(CpStreamDebug, RecordsGoToStandardError) {
  RirazoEnv env;
  env.MakeBucket("bkt", "gz");
  const std::string data = Seeded(4096, 7);
  env.PutObject("bkt", "k", data);
  auto down = env.Run({"-d", "mox", "cp", "mox:/bkt/k", "-"});
  ASSERT_EQ(down.status, 0) << down.err;
  EXPECT_TRUE(down.out == data) << "standard output holds something else than the object";
  EXPECT_NE(down.err.find("[DEBUG]"), std::string::npos) << down.err;
}

}  // namespace
}  // namespace rz::test
