// --debug takes effect where it stands: before the command words it logs the
// command's work; after them it is applied only once the command has run.
#include <gtest/gtest.h>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

TEST(DebugSwitch, PlacementDecidesWhetherTheCommandIsLogged) {
  RirazoEnv env;
  env.MakeBucket("dbg-bucket");

  auto before = env.Run({"-d", "mox", "ls"});
  ASSERT_EQ(before.status, 0) << before.out << before.err;
  EXPECT_NE(before.out.find("[DEBUG] "), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("dbg-bucket"), std::string::npos) << before.out;
  // The secret key never reaches the log, even at DEBUG.
  EXPECT_EQ(before.out.find(kEnvSk), std::string::npos);

  auto after = env.Run({"mox", "ls", "-d"});
  ASSERT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_EQ(after.out.find("[DEBUG]"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("[INFO]"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("dbg-bucket"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace rz::test
