// The system network tools and their text: which program and options each
// measurement runs, how a run's output and failure come back, GBK to UTF-8.
// Fake programs first on PATH stand in for the real tools.
#include "platform/net_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/process.h"

namespace rz::platform {
namespace {

using rz::test::TempDir;

// PATH for one test, put back afterwards.
class PathVariable {
 public:
  explicit PathVariable(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    setenv("PATH", value.c_str(), 1);
  }
  ~PathVariable() {
    if (saved_) setenv("PATH", saved_->c_str(), 1);
    else unsetenv("PATH");
  }

 private:
  std::optional<std::string> saved_;
};

void Script(const TempDir& dir, const std::string& name, const std::string& body) {
  rz::test::WriteFile(dir.Sub(name), "#!/bin/sh\n" + body);
  ::chmod(dir.Sub(name).c_str(), 0755);
}

TEST(NetTools, EachMeasurementUsesThisSystemsOptions) {
  EXPECT_EQ(PingCommand("h", "5").program, "ping");
  EXPECT_EQ(PingCommand("h", "5").args, (std::vector<std::string>{"-c", "5", "h"}));
  EXPECT_EQ(TracertCommand("h", "15").program, "traceroute");
  EXPECT_EQ(TracertCommand("h", "15").args, (std::vector<std::string>{"-m", "15", "h"}));
  EXPECT_EQ(NslookupCommand("h").program, "nslookup");
  EXPECT_EQ(NslookupCommand("h").args, std::vector<std::string>{"h"});
}

TEST(NetTools, RunsTheToolFoundOnPathWithItsArguments) {
  TempDir tools;
  Script(tools, "ping", "echo \"args: $*\"\necho noise >&2\nexit 0\n");
  Script(tools, "traceroute", "echo \"args: $*\"\necho \"no route\" >&2\nexit 3\n");
  PathVariable path(tools.path());

  auto ping = Ping("example.test", "5");
  EXPECT_EQ(ping.output, "args: -c 5 example.test\n");
  EXPECT_EQ(ping.error, "");

  // A failing tool keeps what it printed; its complaint joins the status.
  auto trace = Tracert("example.test", "15");
  EXPECT_EQ(trace.output, "args: -m 15 example.test\n");
  EXPECT_EQ(trace.error, "exit status 3: no route");

  auto lookup = Nslookup("example.test");
  EXPECT_EQ(lookup.output, "");
  EXPECT_EQ(lookup.error, "exec: \"nslookup\": executable file not found in $PATH");
}

TEST(NetTools, AToolThatCannotStartIsMissingOneThatFailsIsNot) {
  TempDir tools;
  Script(tools, "fails", "exit 1\n");
  rz::test::WriteFile(tools.Sub("unrunnable"), "#!/bin/sh\nexit 0\n");  // not executable
  PathVariable path(tools.path());
  struct Case {
    const char* program;
    bool missing;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"absent", true, "exec: \"absent\": executable file not found in $PATH"},
           {"unrunnable", true, "fork/exec unrunnable: Permission denied"},
           {"fails", false, "exit status 1"},
       }) {
    auto run = RunTool({c.program, {}});
    EXPECT_EQ(run.missing, c.missing) << c.program;
    EXPECT_EQ(run.error, c.error) << c.program;
  }
  // A refused host is not a missing tool.
  EXPECT_FALSE(Ping("-f", "5").missing);
}

TEST(NetTools, HostsThatWouldReadAsOptionsAreRefused) {
  TempDir tools;
  Script(tools, "ping", "echo ran\n");
  PathVariable path(tools.path());
  for (const std::string host : {"", "-f", "--flood", "a b", "a\nb"}) {
    auto run = Ping(host, "5");
    EXPECT_EQ(run.output, "") << host;
    EXPECT_EQ(run.error, "invalid host name \"" + host + "\"");
  }
  EXPECT_EQ(Ping("127.0.0.1", "5").output, "ran\n");
}

TEST(NetTools, GbkOutputComesBackAsUtf8) {
  TempDir tools;
  // "你好" in GBK, then plain ASCII.
  Script(tools, "nslookup", "printf '\\304\\343\\272\\303 ok\\n'\n");
  PathVariable path(tools.path());
  EXPECT_EQ(Nslookup("h").output, "你好 ok\n");
}

TEST(NetTools, AToolThatRunsTooLongIsStopped) {
  TempDir tools;
  // Busy with builtins only, so nothing else need be on PATH.
  Script(tools, "slow", "echo started\nwhile :; do :; done\n");
  PathVariable path(tools.path());
  auto run = RunTool({"slow", {}}, std::chrono::milliseconds(300));
  EXPECT_EQ(run.output, "started\n");
  EXPECT_EQ(run.error, "slow: still running after 300 ms, stopped");
}

TEST(NetTools, AToolKilledBySignalSaysSo) {
  TempDir tools;
  Script(tools, "dies", "kill -9 $$\n");
  PathVariable path(tools.path());
  EXPECT_EQ(RunTool({"dies", {}}).error, "signal: Killed");
}

}  // namespace
}  // namespace rz::platform
