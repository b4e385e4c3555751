// The network tools on Windows: found as NAME.exe along PATH, words passed
// through the C runtime's quoting intact, both output pipes drained, the time
// limit kept. A fake tool (fake_net_tool.exe, beside this program) stands in
// for each real one.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net_tools.h"
#include "scratch.h"

namespace rz::platform {
namespace {

using test::ScopedEnv;
using test::ScratchDir;

std::filesystem::path FakeTool() {
  wchar_t self[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  return std::filesystem::path(self).parent_path() / "fake_net_tool.exe";
}

// A folder of fake tools by the given names, alone on PATH.
class FakeTools {
 public:
  explicit FakeTools(const std::vector<std::string>& names) : path_("PATH", dir_.Sub("")) {
    for (const auto& name : names) std::filesystem::copy_file(FakeTool(), test::FromUtf8(dir_.Sub(name)));
  }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  ScopedEnv path_;
};

std::string Bracketed(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += "[" + w + "]\n";
  return out;
}

TEST(NetToolsWindows, RunsTheToolFoundOnPathWithItsArguments) {
  FakeTools tools({"ping.exe", "tracert.exe"});
  auto ping = Ping("example.test", "5");
  EXPECT_EQ(ping.output, Bracketed({"-n", "5", "example.test"}));
  EXPECT_EQ(ping.error, "");

  // A failing tool keeps what it printed; its complaint joins the status.
  ScopedEnv code("RZ_FAKE_EXIT", "3");
  ScopedEnv said("RZ_FAKE_STDERR", "no route");
  auto trace = Tracert("example.test", "15");
  EXPECT_EQ(trace.output, Bracketed({"-h", "15", "example.test"}));
  EXPECT_EQ(trace.error, "exit status 3: no route");
  EXPECT_FALSE(trace.missing);

  auto lookup = Nslookup("example.test");
  EXPECT_EQ(lookup.output, "");
  EXPECT_EQ(lookup.error, "exec: \"nslookup\": executable file not found in %PATH%");
  EXPECT_TRUE(lookup.missing);
}

// Every word reaches the tool as one word, however it is made.
TEST(NetToolsWindows, WordsArriveIntactThroughTheCommandLineTable) {
  FakeTools tools({"echo.exe"});
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"plain", "two words", ""},
           {"a\"b", "\"", "\"quoted\"", "a\" \"b"},
           {"dir\\", "C:\\Program Files\\", "a\\\\\"b", "\\\\server\\share x\\\\"},
           {"tab\there", "&& echo injected", "|", "%PATH%", "^"},
           {"你好", "中 文"},
       }) {
    auto run = RunTool({"echo", words});
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.output, Bracketed(words));
  }
}

// Only NAME.exe in an absolute PATH folder is run: not a batch file, which
// cmd.exe would read by its own rules, nor a program in a relative folder.
TEST(NetToolsWindows, OnlyAnExecutableInAnAbsoluteFolderIsRunTable) {
  ScratchDir dir;
  std::filesystem::create_directories(test::FromUtf8(dir.Sub("rel")));
  std::filesystem::copy_file(FakeTool(), test::FromUtf8(dir.Sub("rel/ping.exe")));
  std::filesystem::copy_file(FakeTool(), test::FromUtf8(dir.Sub("abs.exe")));
  std::filesystem::create_directories(test::FromUtf8(dir.Sub("folder.exe")));
  std::ofstream(test::FromUtf8(dir.Sub("batch.bat"))) << "@echo ran\r\n";
  std::ofstream(test::FromUtf8(dir.Sub("script.cmd"))) << "@echo ran\r\n";
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    std::string path;
    std::string program;
    bool runs;
  };
  for (const auto& c : std::vector<Case>{
           {dir.Sub(""), "abs", true},
           {dir.Sub(""), "abs.exe", true},
           {dir.Sub("") + ";" + dir.Sub("rel"), "ping", true},
           {"\"" + dir.Sub("rel") + "\"", "ping", true},
           {"rel", "ping", false},
           {".", "abs", false},
           {dir.Sub(""), "batch", false},
           {dir.Sub(""), "script", false},
           {dir.Sub(""), "batch.bat", false},
           {dir.Sub(""), "script.cmd", false},
           {dir.Sub(""), "folder", false},
           {"", "abs", false},
       }) {
    ScopedEnv path("PATH", c.path);
    auto run = RunTool({c.program, {"x"}});
    EXPECT_EQ(run.output, c.runs ? "[x]\n" : "") << c.path << " " << c.program;
    EXPECT_EQ(run.missing, !c.runs) << c.path << " " << c.program;
    if (!c.runs) {
      EXPECT_EQ(run.error, "exec: \"" + c.program + "\": executable file not found in %PATH%");
    }
  }
  std::filesystem::current_path(before);
  // A program named with its folder needs no PATH.
  ScopedEnv path("PATH", std::nullopt);
  EXPECT_EQ(RunTool({dir.Sub("abs.exe"), {"y"}}).output, "[y]\n");
}

TEST(NetToolsWindows, GbkOutputComesBackAsUtf8) {
  FakeTools tools({"nslookup.exe"});
  ScopedEnv gbk("RZ_FAKE_GBK", "1");
  EXPECT_EQ(Nslookup("h").output, "[h]\n你好 ok\n");
}

// More on standard error than a pipe holds, before anything on standard
// output: both pipes must be read at once.
TEST(NetToolsWindows, AToolFillingItsErrorPipeIsNotStalled) {
  const size_t kFlood = 8192;  // KiB, more than wine's pipes take in without a reader
  FakeTools tools({"ping.exe"});
  ScopedEnv flood("RZ_FAKE_FLOOD", std::to_string(kFlood));
  ScopedEnv code("RZ_FAKE_EXIT", "1");
  auto run = RunTool({"ping", {"a"}}, std::chrono::seconds(60));
  EXPECT_EQ(run.output, "[a]\n");
  EXPECT_EQ(run.error.substr(0, 16), "exit status 1: e");
  EXPECT_EQ(run.error.size(), std::string("exit status 1: ").size() + kFlood * 1024);
}

TEST(NetToolsWindows, AToolThatRunsTooLongIsStopped) {
  FakeTools tools({"slow.exe"});
  ScopedEnv sleep("RZ_FAKE_SLEEP_MS", "60000");
  auto run = RunTool({"slow", {"started"}}, std::chrono::milliseconds(300));
  EXPECT_EQ(run.output, "[started]\n");
  EXPECT_EQ(run.error, "slow: still running after 300 ms, stopped");
}

TEST(NetToolsWindows, HostsThatWouldReadAsOptionsAreRefused) {
  FakeTools tools({"ping.exe"});
  for (const std::string host : {"", "-f", "--flood", "a b", "a\nb"}) {
    auto run = Ping(host, "5");
    EXPECT_EQ(run.output, "") << host;
    EXPECT_EQ(run.error, "invalid host name \"" + host + "\"");
  }
  EXPECT_EQ(Ping("127.0.0.1", "5").output, Bracketed({"-n", "5", "127.0.0.1"}));
}

}  // namespace
}  // namespace rz::platform
