/*
 * Checks the emulator's command-line parser, where ParseArgs returns either filled options or an
 * error whose text names the problem, and each test reads one or the other. The tests cover a full
 * line that mixes "--flag value" with "--flag=value", the defaults left when optional flags are
 * absent, a table of refused lines, how --write-config picks its key, the host rewriting
 * ReachableHostPort does, and the exit status of the built program on a bad line.
 */
#include "args.h"
#include "write_config.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace emu {
namespace {

TEST(EmulatorArgs, FullCommandLine) {
  // Both spellings of --region are used here. The key is split at its first colon only, so the
  // secret keeps its own colon (AK:S:K gives AK → "S:K").
  auto o = ParseArgs({"--data", "/tmp/d", "--region", "bj=127.0.0.1:0", "--region=gz=localhost:9001", "--key",
                      "AK:S:K", "--admin", "127.0.0.1:0", "--header-timeout", "2"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->data_dir, "/tmp/d");
  // Regions keep the order they were given, so index 1 is the second one, gz.
  ASSERT_EQ(o->regions.size(), 2u);
  EXPECT_EQ(o->regions[1].name, "gz");
  EXPECT_EQ(o->regions[1].endpoint.host, "localhost");
  EXPECT_EQ(o->regions[1].endpoint.port, 9001);
  EXPECT_EQ(o->keys.at("AK"), "S:K");
  EXPECT_TRUE(o->has_admin);
  EXPECT_EQ(o->header_timeout_seconds, 2);

  // Only the two required flags are given here, so the header timeout falls back to 5 seconds and
  // the thread count to 128.
  auto defaults = ParseArgs({"--data", "d", "--region", "bj=127.0.0.1:0"});
  ASSERT_TRUE(defaults) << defaults.error().text();
  EXPECT_EQ(defaults->header_timeout_seconds, 5);
  EXPECT_EQ(defaults->threads, 128);
}

TEST(EmulatorArgs, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  // Each fragment may sit anywhere in the error text. The header timeout must be a whole number
  // from 1 to 600, so 0, 601 and 1.5 all fail with the same words.
  std::vector<Case> cases = {
      {{"--region", "bj=127.0.0.1:0"}, "--data"},
      {{"--data", "d"}, "--region"},
      {{"--data", "d", "--region", "bj"}, "NAME=HOST:PORT"},
      {{"--data", "d", "--region", "bj=127.0.0.1:70000"}, "invalid port"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--region", "bj=127.0.0.1:0"}, "given twice"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--key", "nocolon"}, "ACCESS_KEY:SECRET_KEY"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--admin", "0.0.0.0:0"}, "loopback"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--bogus"}, "unknown argument"},
      {{"--data"}, "needs a value"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--header-timeout", "0"}, "from 1 to 600"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--header-timeout=601"}, "from 1 to 600"},
      {{"--data", "d", "--region", "bj=127.0.0.1:0", "--header-timeout", "1.5"}, "from 1 to 600"},
  };
  for (const auto& c : cases) {
    auto o = ParseArgs(c.args);
    // ASSERT stops at the first line that is wrongly accepted, and the streamed fragment shows
    // which case that was.
    ASSERT_FALSE(o) << c.message_part;
    EXPECT_NE(o.error().text().find(c.message_part), std::string::npos) << o.error().text();
  }
}

TEST(EmulatorArgs, WriteConfigTakesAFolderAndTheFirstKey) {
  auto o = ParseArgs({"--data", "d", "--region", "bj=127.0.0.1:0", "--key", "ZZ:1", "--key", "AA:2",
                      "--write-config", "conf"});
  ASSERT_TRUE(o) << o.error().text();
  EXPECT_EQ(o->write_config_dir, "conf");
  // "ZZ" comes before "AA" on the line but after it in sorted order, so this proves the key is the
  // first one given.
  EXPECT_EQ(o->first_access_key, "ZZ") << "the first given, not the first in order";
  // --write-config needs at least one --key and a folder name that is not empty ("--write-config="
  // gives none).
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--data", "d", "--region", "bj=127.0.0.1:0", "--write-config", "conf"},
           {"--data", "d", "--region", "bj=127.0.0.1:0", "--key", "A:B", "--write-config="}}) {
    EXPECT_FALSE(ParseArgs(args)) << args.back();
  }
}

TEST(EmulatorWriteConfig, ReachableHostPort) {
  EXPECT_EQ(ReachableHostPort("127.0.0.1", 9000), "127.0.0.1:9000");
  EXPECT_EQ(ReachableHostPort("0.0.0.0", 1), "127.0.0.1:1");
  EXPECT_EQ(ReachableHostPort("::", 2), "[::1]:2");
  EXPECT_EQ(ReachableHostPort("::1", 3), "[::1]:3");
  EXPECT_EQ(ReachableHostPort("localhost", 4), "localhost:4");
}

TEST(EmulatorArgs, ProgramExitsWithStatus2OnBadArguments) {
  // Runs the built program. A --region with no =HOST:PORT must end it with status 2 and a message
  // prefixed "mox-emulator: --region".
  auto r = rz::test::Run(RZ_EMULATOR_BIN, {"--data", "/nonexistent", "--region", "bj"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("mox-emulator: --region"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace emu
