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

#include "conf/service_hosts.h"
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
  std::string expected = "Could not resolve host: " + std::string(conf::kDefaultDomain);
  EXPECT_NE((r.out + r.err).find(expected), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace rz
