// `rirazo -c` over a settings file the loader refuses: the dialogue repairs it
// and the next command runs with every other setting and the credentials kept.
#include <gtest/gtest.h>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

TEST(ConfRepair, DialogueRepairsARefusedNumberAndCommandsRunAgain) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.PutObject("bkt1", "a.txt", "hello");
  env.SetExtraDefaults("MultiUploadThreadNum = 0\n");
  const std::string config = env.confFolder() + "/config";

  auto refused = env.Run({"mox", "ls", "mox:/bkt1"});
  ASSERT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("in " + config + ": [Defaults] MultiUploadThreadNum = 0\n"), std::string::npos)
      << refused.out;

  // Enter for every question but the thread number.
  auto repaired = env.Run({"-c"}, "\n\n\n\n\n\n\n3\n\n\n");
  EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
  EXPECT_NE(repaired.out.find("Default multi upload thread num [10]: "), std::string::npos) << repaired.out;

  auto listed = env.Run({"mox", "ls", "mox:/bkt1"});
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("a.txt"), std::string::npos) << listed.out;
  const std::string text = ReadFile(config);
  EXPECT_NE(text.find("MultiUploadThreadNum = 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Domain = " + env.emulator().HostPort("bj") + "\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace rz::test
