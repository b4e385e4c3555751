// The three directions of cp as steps: each hands its failure back to the
// command's entry (never ends the process itself), and a walk that stops early
// shows no count line, whichever the direction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commands/abnormal_exit.h"
#include "commands/mox/cp.h"
#include "commands/run_context.h"
#include "conf/config.h"
#include "console/output.h"
#include "support/emulator.h"
#include "support/process.h"

namespace rz::commands {

using namespace rz::console;
using namespace rz::service;
namespace {

// An emulator with a source and a destination bucket, and a configuration
// folder that reaches it directly (no endpoint look-ups).
class CopyStepsTest : public ::testing::Test {
 protected:
  // Points the home variable at a temporary directory and writes a config whose domain is the
  // emulator, with automatic domain switching and https off, plus credentials. It loads that
  // folder into run_.config, then creates both buckets and a one-file upload directory.
  void SetUp() override {
    // Held in an optional so it is set only after home_ exists; because it is declared after
    // home_, it is undone before the directory is removed.
    homeVariable_.emplace(test::HomeVariable(), home_.path());
    const std::string folder = home_.Sub("conf");
    std::filesystem::create_directories(folder);
    test::WriteFile(folder + "/config", "[Defaults]\nDomain = " + emulator_.HostPort("bj") +
                                            "\nRegion = bj\nAutoSwitchDomain = no\nHttps = no\n");
    test::WriteFile(folder + "/credentials", "[Defaults]\nAk = AKIDTEST0001\nSk = SECRETTEST0001\n");
    run_.config = std::make_shared<const conf::Folder>(conf::LoadFolderOrFail(folder));
    for (const char* bucket : {"src-bkt", "dst-bkt"}) {
      // Buckets are made through the emulator's admin endpoint, and each request must answer 200.
      ASSERT_EQ(emulator_.Admin("POST", "/buckets", std::string(R"({"name":")") + bucket + "\"}").status, 200);
    }
    std::filesystem::create_directories(home_.Sub("up"));
    test::WriteFile(home_.Sub("up/f1"), "one");
  }

  test::TempDir home_;
  std::optional<test::ScopedEnv> homeVariable_;
  test::Emulator emulator_;
  RunContext run_;
};

struct Ran {
  std::string out;
  Outcome<> outcome;
};

// Swaps in a writer that appends to got.out, runs the step, then restores the previous writer, so
// everything the step prints is captured.
Ran RunStep(const std::function<Outcome<>()>& step) {
  Ran got;
  ConsoleWriter oldWriter = SetConsoleWriter([&](std::string_view text) { got.out.append(text); });
  got.outcome = step();
  SetConsoleWriter(std::move(oldWriter));
  return got;
}

TEST_F(CopyStepsTest, EveryDirectionHandsBackItsFailure) {
  auto built = NewMoxCli(run_);
  ASSERT_TRUE(built.has_value()) << built.error().err.text();
  CpCommand cli(*built);
  // No progress bar is drawn, so the captured output can be compared exactly.
  cli.console->disableBar = true;
  const std::string downloads = home_.Sub("down");
  std::filesystem::create_directories(downloads);

  struct Case {
    const char* name;
    std::string fault;  // a rule for the emulator's admin endpoint
    std::function<Outcome<>()> step;
    std::string serviceCode;  // of the failure's error; empty: none
    std::string out;          // what the step printed; "*" stands for a request id
  };
  // Answers every GET on src-bkt with 403 AccessDenied, failing the source listing that remote
  // copy and download both start with.
  const std::string listingRefused =
      R"({"method":"GET","bucket":"src-bkt","action":"error","status":403,"code":"AccessDenied","message":"no listing"})";
  // In the upload case the item's failure and the zero count are printed, yet the step still
  // fails, with an empty code and no error value.
  const Case cases[] = {
      {"remote copy: the listing fails", listingRefused,
       [&] { return cli.copyBetweenRemote("mox:/src-bkt/p/", "mox:/dst-bkt/q/", "", true, false); }, "AccessDenied",
       ""},
      {"download: the listing fails", listingRefused,
       [&] { return cli.copyDownload("mox:/src-bkt/p/", downloads, "", true, true, false); }, "AccessDenied", ""},
      {"upload: an item fails, the batch goes on to its count",
       R"({"method":"PUT","bucket":"dst-bkt","action":"error","status":403,"code":"AccessDenied","message":"no upload"})",
       [&] { return cli.copyUpload(home_.Sub("up"), "mox:/dst-bkt/", "", true, false); }, "",
       "Failed Upload: " + home_.Sub("up/f1") +
           " to mox:/dst-bkt/f1. Receive error: [Code: AccessDenied; Message: no upload; RequestId: *]\n"
           "[0] objects uploaded.\n"},
  };
  for (const auto& c : cases) {
    // Faults are cleared first, so each case sees only its own rule.
    ASSERT_EQ(emulator_.Admin("DELETE", "/faults").status, 200);
    ASSERT_EQ(emulator_.Admin("POST", "/faults", c.fault).status, 200) << c.name;
    Ran got = RunStep(c.step);
    ASSERT_FALSE(got.outcome.has_value()) << c.name;
    const Failure& failure = got.outcome.error();
    // No case attaches a command code to the failure it hands back.
    EXPECT_EQ(failure.code, "") << c.name << ": " << failure.err.text();
    EXPECT_EQ(failure.err.IsService() ? failure.err.code() : "", c.serviceCode) << c.name;
    // The failure carries an error exactly when a service code is expected.
    EXPECT_EQ(static_cast<bool>(failure.err), !c.serviceCode.empty()) << c.name;
    // A "*" splits the expected text. The output must start with the part before it, end with the
    // part after it, and be longer than the whole pattern, so the request id takes at least two
    // characters.
    const size_t star = c.out.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(got.out, c.out) << c.name;
    } else {
      EXPECT_TRUE(got.out.starts_with(c.out.substr(0, star)) && got.out.ends_with(c.out.substr(star + 1)) &&
                  got.out.size() > c.out.size())
          << c.name << ": " << got.out;
    }
  }
}

}  // namespace
}  // namespace rz::commands
