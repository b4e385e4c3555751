// A newcomer's way to a working rirazo: the folder that mox-emulator
// --write-config leaves, used as it is, and `rirazo -c` given the emulator's
// address with auto switch on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;

// The key pair that --write-config is expected to put into the credentials file, checked byte for
// byte further down.
constexpr const char* kAk = "AKIDQUICK0001";
constexpr const char* kSk = "QUICKSECRET0001";

// Builds emulator options for regions bj and gz with --write-config pointing at the folder. Two
// keys are given so the test can show that only the first one, kAk and kSk, lands in credentials.
EmulatorOptions WritingConfig(const std::string& folder) {
  EmulatorOptions options;
  options.regions = {"bj", "gz"};
  options.keys = {{kAk, kSk}, {"AKIDOTHER", "OTHERSECRET"}};
  options.extra_args = {"--write-config", folder};
  return options;
}

// Checks that Domain holds the first region's address, that gz gets its own Domains section, and
// that the folder then serves mb, ls, cp and sync when passed with --conf-path and nothing else.
TEST(WriteConfig, FolderWorksAsItIsForLsCpAndSync) {
  TempDir home;
  const std::string conf = home.Sub("emu-conf");
  Emulator emulator(WritingConfig(conf));
  const std::string config = ReadFile(conf + "/config");
  EXPECT_NE(config.find("Domain = " + emulator.HostPort("bj") + "\n"), std::string::npos) << config;
  EXPECT_NE(config.find("[Domains \"gz\"]\nEndpoint = " + emulator.HostPort("gz") + "\n"), std::string::npos)
      << config;
  EXPECT_EQ(ReadFile(conf + "/credentials"), std::string("[Defaults]\nAk = ") + kAk + "\nSk = " + kSk + "\n\n");
  // Zero-initialised, and the ASSERT stops the test before the mode of a failed stat is read.
  struct stat st {};
  ASSERT_EQ(::stat((conf + "/credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret key is the owner's alone";

  // Args arrive by value, so prepending --conf-path leaves the caller's vector alone. Every call
  // then reads the emulator's folder rather than a folder under home.
  auto run = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--conf-path", conf});
    RunOptions options;
    options.cwd = home.path();
    options.stdin_data = input;
    return RunRirazo(home.path(), args, options);
  };
  auto r = run({"mox", "mb", "mox:/quick-bj"});
  ASSERT_EQ(r.status, 0) << r.out;
  // This bucket lives in gz while Domain names bj's address, so the cp and sync below must reach
  // the gz endpoint that the folder lists.
  r = run({"mox", "mb", "mox:/quick-gz", "-r", "gz"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = run({"mox", "ls"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("quick-bj"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("quick-gz"), std::string::npos) << r.out;

  fs::create_directories(home.Sub("tree/sub"));
  WriteFile(home.Sub("tree/a.txt"), "alpha");
  WriteFile(home.Sub("tree/sub/b.txt"), "beta");
  r = run({"mox", "cp", "tree/a.txt", "mox:/quick-gz/a.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = run({"mox", "cp", "mox:/quick-gz/a.txt", "back.txt"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(home.Sub("back.txt")), "alpha");
  // The relative source "tree" resolves against cwd, which is home. The recursive listing shows
  // keys below the given prefix, indented by two spaces.
  r = run({"mox", "sync", "tree", "mox:/quick-gz/tree/"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = run({"mox", "ls", "-r", "mox:/quick-gz/tree/"});
  EXPECT_NE(r.out.find("  sub/b.txt\n"), std::string::npos) << r.out;
}

// Started again (the fixture's restart keeps the ports; a user's PORT 0 would
// not), it rewrites its own folder and drops the endpoint cache of the last run.
TEST(WriteConfig, RestartRewritesItsOwnFolder) {
  TempDir home;
  const std::string conf = home.Sub("emu-conf");
  Emulator emulator(WritingConfig(conf));
  // The value in the expiry slot lies far past the current time, so this entry would still be live
  // if the emulator kept the cache. It uses the same Endpoint|expiry form that WriteCacheEntry
  // writes.
  WriteFile(conf + "/bucket_endpoint_cache", "[Buckets \"x\"]\nEndpoint = 127.0.0.1:1|9999999999\n");
  // A Domains section that the emulator did not write, appended to its own config, must vanish
  // after the restart.
  WriteFile(conf + "/config", ReadFile(conf + "/config") + "[Domains \"old\"]\nEndpoint = 127.0.0.1:1\n\n");
  // Stop and Start run on the same fixture, so the rewritten config names the same ports as
  // before.
  emulator.Stop();
  emulator.Start();
  EXPECT_FALSE(fs::exists(conf + "/bucket_endpoint_cache"));
  EXPECT_EQ(ReadFile(conf + "/config").find("\"old\""), std::string::npos);
}

TEST(WriteConfig, RefusesSomeoneElsesFolderAndNeedsAKey) {
  TempDir home;
  struct Case {
    std::string name, config, credentials;
    std::vector<std::string> extra;
    int status;
    std::string errorPart;
  };
  // A config with only a Domain, as a person would write it, counts as someone else's folder.
  const std::string own = "[Defaults]\nDomain = my.service\n";
  for (const auto& c : std::vector<Case>{
           {"hand_written_config", own, "", {"--key", "A:B"}, 1, "not written by mox-emulator"},
           {"credentials_only", "", "[Defaults]\nAk = mine\n", {"--key", "A:B"}, 1, "not written by mox-emulator"},
           {"no_key", "", "", {}, 2, "--write-config needs a --key"},
       }) {
    // Each case gets its own folder and data directory under one home, so the refusals cannot see
    // each other's files.
    const std::string conf = home.Sub(c.name);
    fs::create_directories(conf);
    if (!c.config.empty()) WriteFile(conf + "/config", c.config);
    if (!c.credentials.empty()) WriteFile(conf + "/credentials", c.credentials);
    // The emulator binary runs directly, not through the fixture, because it is meant to exit.
    // Port 0 on the region keeps the bind from clashing.
    std::vector<std::string> args = {"--data", home.Sub(c.name + "-data"), "--region", "bj=127.0.0.1:0",
                                     "--write-config", conf};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = rz::test::Run(RZ_EMULATOR_BIN, args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << c.name << ": " << r.err;
    // After a refusal the files that were already there must be left byte for byte as written.
    if (!c.config.empty()) {
      EXPECT_EQ(ReadFile(conf + "/config"), c.config) << c.name;
    }
    if (!c.credentials.empty()) {
      EXPECT_EQ(ReadFile(conf + "/credentials"), c.credentials) << c.name;
    }
  }
}

// An IPv6 endpoint, reached through the folder --write-config leaves: the
// presigned URL keeps the bracketed address and carries the bucket in its path.
TEST(WriteConfig, Ipv6EndpointPresignedUrlReadsTheObject) {
  TempDir home;
  const std::string conf = home.Sub("v6-conf");
  EmulatorOptions options;
  options.regions = {"bj"};
  options.admin = false;
  options.keys = {{kAk, kSk}};
  // An extra region v6 on the IPv6 loopback at port 0. --write-config records it with its
  // brackets.
  options.extra_args = {"--region", "v6=[::1]:0", "--write-config", conf};
  std::unique_ptr<Emulator> emulator;
  // The fixture constructor throws when the emulator cannot start. The test is skipped then, since
  // a host may lack ::1.
  try {
    emulator = std::make_unique<Emulator>(options);
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  RunOptions ro;
  ro.cwd = home.path();
  auto r = RunRirazo(home.path(), {"--conf-path", conf, "mox", "mb", "mox:/six-bucket", "-r", "v6"}, ro);
  ASSERT_EQ(r.status, 0) << r.out;
  ro.stdin_data = "over six";
  // The source "-" makes cp read the object from stdin_data.
  r = RunRirazo(home.path(), {"--conf-path", conf, "mox", "cp", "-", "mox:/six-bucket/d/k.txt"}, ro);
  ASSERT_EQ(r.status, 0) << r.out;
  // Cleared so that gen_signed_url gets no input.
  ro.stdin_data.clear();
  r = RunRirazo(home.path(), {"--conf-path", conf, "mox", "gen_signed_url", "mox:/six-bucket/d/k.txt"}, ro);
  ASSERT_EQ(r.status, 0) << r.out;
  // Drops the last character of the output, the newline after the URL.
  const std::string url = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(url.starts_with("http://[::1]:")) << url;
  EXPECT_NE(url.find("/six-bucket/d/k.txt?authorization="), std::string::npos) << url;
  // -g turns off curl's globbing so the brackets pass through literally. --noproxy * keeps proxy
  // variables out. -f makes an HTTP error show as a nonzero status.
  auto got = rz::test::Run("/usr/bin/curl", {"-s", "-f", "-g", "--noproxy", "*", url});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "over six");
}

// `rirazo -c` asks no per-region table: the Domain typed there serves every
// region, instead of the built-in public hosts the user never typed.
TEST(ConfigureDomainOnly, AutoSwitchStaysOnTheTypedDomain) {
  // Were the fault back, the built-in public host would be asked: only where
  // it cannot be reached.
  const char* network = std::getenv("RZ_NETWORK");
  // Only RZ_NETWORK is checked here; the test still needs the emulator on loopback.
  if (network == nullptr || std::string(network) != "private") {
    GTEST_SKIP() << "needs the private network namespace that scripts/test sets up";
  }
  EmulatorOptions options;
  options.regions = {"bj"};
  options.keys = {{kAk, kSk}};
  Emulator emulator(options);
  // The bucket is created through the admin API and owned by kAk, so the configured keys can see
  // it without a separate mb.
  ASSERT_EQ(emulator.Admin("POST", "/buckets", R"({"name":"typed","region":"bj","owner":")" + std::string(kAk) + "\"}")
                .status,
            200);
  TempDir home;
  RunOptions ro;
  ro.cwd = home.path();
  // Ak, Sk, region, domain, auto switch; the rest left as they are.
  ro.stdin_data = std::string(kAk) + "\n" + kSk + "\n\n" + emulator.HostPort("bj") + "\nyes\n";
  // No --conf-path is given, so -c writes the default .go-zevcli folder under home, which the
  // later runs and the cache check read.
  auto r = RunRirazo(home.path(), {"-c"}, ro);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ro.stdin_data.clear();
  WriteFile(home.Sub("up.txt"), "typed domain");
  r = RunRirazo(home.path(), {"mox", "cp", "up.txt", "mox:/typed/up.txt"}, ro);
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunRirazo(home.path(), {"mox", "ls", "mox:/typed"}, ro);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("up.txt"), std::string::npos) << r.out;
  // The cache entry for the bucket records the typed domain's address, not some other host.
  EXPECT_NE(ReadFile(home.Sub(".go-zevcli/bucket_endpoint_cache")).find(emulator.HostPort("bj")), std::string::npos);
}

}  // namespace
}  // namespace rz::test
