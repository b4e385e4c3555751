// The test run's own guard: scripts/test runs the tests in a private network
// namespace with only loopback, so a configuration that names no endpoint, and
// so falls back to the built-in service host, fails at the look-up instead of
// reaching a public host.
#include <ifaddrs.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sdk/mox/service_hosts.h"
#include "support/process.h"

namespace rz {
namespace {

// Where every interface is a loopback one, nothing can leave the machine.
bool OnlyLoopbackInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool only_loopback = true;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (!(a->ifa_flags & IFF_LOOPBACK)) only_loopback = false;
  }
  ::freeifaddrs(list);
  return only_loopback;
}

TEST(NetworkIsolation, BuiltInServiceHostIsNotReachable) {
  const char* network = std::getenv("RZ_NETWORK");
  if (network == nullptr || std::string(network) != "private" || !OnlyLoopbackInterfaces()) {
    GTEST_SKIP() << "needs the private network namespace that scripts/test sets up";
  }
  test::TempDir home;
  std::filesystem::create_directories(home.Sub(".go-zevcli"));
  // Keys but no Domain and no region endpoints.
  test::WriteFile(home.Sub(".go-zevcli/credentials"), "[Defaults]\nAk = AKIDNOEND\nSk = SECRETNOEND\n");
  test::RunOptions options;
  options.cwd = home.path();
  auto r = test::RunRirazo(home.path(), {"mox", "ls"}, options);
  EXPECT_EQ(r.status, 1);
  std::string expected = "Could not resolve host: " + std::string(sdk::mox::kDefaultDomain);
  EXPECT_NE((r.out + r.err).find(expected), std::string::npos) << r.out << r.err;
}

// A first run: nothing configured, so the built-in host is asked. The look-up
// error stays and a hint names the folder and how to configure it.
TEST(NetworkIsolation, FirstRunHintNamesConfigureAndTheFolder) {
  const char* network = std::getenv("RZ_NETWORK");
  if (network == nullptr || std::string(network) != "private" || !OnlyLoopbackInterfaces()) {
    GTEST_SKIP() << "needs the private network namespace that scripts/test sets up";
  }
  struct Case {
    std::string name;
    std::vector<std::string> confArgs;
    std::string folder;  // below home
    std::string command;
  };
  for (const auto& c : std::vector<Case>{
           {"no_folder_at_all", {}, ".go-zevcli", "`rirazo -c` (or `rirazo --configure`)"},
           {"conf_path", {"--conf-path", "elsewhere"}, "elsewhere", "`rirazo -c @/elsewhere` (or `rirazo --configure @/elsewhere`)"},
       }) {
    test::TempDir home;
    std::vector<std::string> args = c.confArgs;
    args.insert(args.end(), {"mox", "ls", "mox:/bkt"});
    test::RunOptions options;
    options.cwd = home.path();
    auto r = test::RunRirazo(home.path(), args, options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find("Could not resolve host: " + std::string(sdk::mox::kDefaultDomain)), std::string::npos)
        << c.name << ": " << r.out;
    std::string command = c.command;
    for (size_t at; (at = command.find('@')) != std::string::npos;) command.replace(at, 1, home.path());
    EXPECT_NE(r.out.find("No service endpoint is configured in " + home.Sub(c.folder) +
                         ", so the built-in service host was asked. Run " + command +
                         " to set the Domain and the keys.\n"),
              std::string::npos)
        << c.name << ": " << r.out;
  }
}

// With a Domain of its own, a failure to connect is no first run: no hint.
TEST(FirstRunHint, NotShownWhenAnEndpointIsConfigured) {
  test::TempDir home;
  std::filesystem::create_directories(home.Sub(".go-zevcli"));
  test::WriteFile(home.Sub(".go-zevcli/config"), "[Defaults]\nDomain = 127.0.0.1:1\nAutoSwitchDomain = no\n");
  test::RunOptions options;
  options.cwd = home.path();
  auto r = test::RunRirazo(home.path(), {"mox", "ls"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Error: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("No service endpoint"), std::string::npos) << r.out;
}

// Nothing configured, but the command refuses before it asks any host: the
// refusal stands alone, without the first-run hint (which says a host was asked).
TEST(FirstRunHint, NotShownForARefusalBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"two local paths", {"mox", "cp", "a", "b"},
       "\nError: You can use cp/copy to copy files between local file system.\n\n"},
      {"no source bucket", {"mox", "cp", "mox:/", "mox:/b/"},
       "\nError: Please check source bucket name\n提示: 请检查源 bucket 名字是否为空！\n\n"},
      {"unknown storage class", {"mox", "sync", "--storage-class", "GLACIER", "mox:/a/", "mox:/b/"},
       "\nError: don't support storage-class GLACIER\n提示: "
       "MOX 当前只支持 STANDARD（标准）， STANDARD_IA（低频）和 COLD（冷存储） 三种存储类型！\n\n"},
  };
  for (const auto& c : cases) {
    test::TempDir home;
    test::RunOptions options;
    options.cwd = home.path();
    auto r = test::RunRirazo(home.path(), c.args, options);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.error) << c.name;
  }
}

}  // namespace
}  // namespace rz
