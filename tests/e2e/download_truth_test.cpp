// Ranged downloads that a second process would otherwise spoil: two runs with
// different configuration folders (so different breakpoint records) to the
// same destination path. Only one of them may write the file that becomes the
// destination; the other fails at once and leaves it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kMiB = 1048576;

TEST(DownloadTruth, ARunFromAnotherConfigurationFolderIsRefusedAtTheDestination) {
  RirazoEnv env;
  env.MakeBucket("bkt");
  const std::string source = env.Path("seed/obj");
  MakeSeededFile(source, 104857600, 31);
  auto seeded = env.Run({"mox", "cp", "--disable-bar", source, "mox:/bkt/obj"});
  ASSERT_EQ(seeded.status, 0) << seeded.out;
  env.SetExtraDefaults("MultiUploadThreadNum = 1\n");
  // The same settings and keys in a second folder: its records are its own.
  const std::string other = env.Path("other-conf");
  fs::create_directories(other);
  for (const char* name : {"config", "credentials"}) fs::copy_file(env.confFolder() + "/" + name, other + "/" + name);

  env.ClearLog();
  env.AddFault(R"({"method":"GET","bucket":"bkt","keyPrefix":"obj","action":"delay","delayMs":400})");
  auto first = env.Start({"mox", "cp", "--disable-bar", "mox:/bkt/obj", "out/"});
  ASSERT_TRUE(WaitUntil([&] {
    int parts = 0;
    for (const auto& e : env.Log()) parts += e.method == "GET" && !e.range.empty() && e.bytesOut > 2048 ? 1 : 0;
    return parts >= 2;
  }));
  auto second = env.Run({"--conf-path", other, "mox", "cp", "--disable-bar", "-y", "mox:/bkt/obj", "out/"});
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("Another rirazo process is transferring to " + env.Path("out/obj")), std::string::npos)
      << second.out;
  auto r = first->Wait();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(env.Path("out/obj")));
  EXPECT_TRUE(fs::file_size(env.Path("out/obj")) == fs::file_size(source) &&
              ReadFile(env.Path("out/obj")) == ReadFile(source));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(other + "/multiupload_infos/ak", ec) || ec) << "the refused run kept no record";
  for (const auto& e : fs::directory_iterator(env.Path("out"))) {
    EXPECT_EQ(e.path().filename(), "obj") << "left behind: " << e.path();
  }
  fs::remove(source);
  fs::remove(env.Path("out/obj"));
}

}  // namespace
}  // namespace rz::test
