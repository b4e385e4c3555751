// A whole command over a configuration folder whose files are there but are no
// readable regular files, or hold a pasted secret: the run ends through the
// start-up handler before any request, in bounded time, quoting no secret.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;

TEST(ConfFiles, UnreadableFileEndsTheRunBeforeAnyRequest) {
  RirazoEnv env;
  env.MakeBucket("bkt1");
  env.WriteCacheEntry("bkt1", "bj");
  enum class Kind { Fifo, LinkLoop, Folder };
  struct Case {
    std::string file;
    Kind kind;
    std::string why;
  };
  const std::vector<Case> cases{
      {"credentials", Kind::Fifo, "not a regular file"},
      {"config", Kind::Fifo, "not a regular file"},
      {"bucket_endpoint_cache", Kind::Fifo, "not a regular file"},
      {"credentials", Kind::LinkLoop, "Too many levels of symbolic links"},
      {"config", Kind::LinkLoop, "Too many levels of symbolic links"},
      {"config", Kind::Folder, "Is a directory"},
  };
  for (const auto& c : cases) {
    const std::string path = env.confFolder() + "/" + c.file;
    const std::string saved = ReadFile(path);
    fs::remove(path);
    switch (c.kind) {
      case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Kind::LinkLoop: fs::create_symlink(c.file, path); break;
      case Kind::Folder: fs::create_directory(path); break;
    }
    env.ClearLog();
    RunOptions options;
    options.timeout_seconds = 30;  // a run that waits on the FIFO is killed and fails here
    auto r = env.RunWith({"mox", "ls", "mox:/bkt1"}, options);
    const std::string prefix = c.file == "bucket_endpoint_cache" ? "" : "load configuration error: ";
    EXPECT_EQ(r.status, 1) << c.file << " " << c.why;
    EXPECT_EQ(r.out, "Error: " + prefix + "open " + path + ": " + c.why + "!\n");
    EXPECT_TRUE(env.Log().empty()) << c.file << " " << c.why << ": no request before the load error";
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "nothing written over " << c.file;
    fs::remove(path);
    WriteFile(path, saved);
  }
  auto r = env.Run({"mox", "ls", "mox:/bkt1"});
  EXPECT_EQ(r.status, 0) << "restored folder works: " << r.out << r.err;
}

TEST(ConfFiles, PastedSecretIsNeverQuoted) {
  RirazoEnv env;
  const std::string secret = "Zq9SeCrEtValue77";
  const std::string path = env.confFolder() + "/credentials";
  WriteFile(path, std::string("[Defaults]\nAk = ") + kEnvAk + "\nSk =\n" + secret + "\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"mox", "ls"}, {"-c"}}) {
    env.ClearLog();
    auto r = env.Run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "Error: load configuration error: " + path + ": line 4: a variable has no \"=\"!\n");
    EXPECT_EQ(r.err.find(secret.substr(0, 4)), std::string::npos) << r.err;
    EXPECT_TRUE(env.Log().empty()) << args[0];
  }
}

}  // namespace
}  // namespace rz::test
