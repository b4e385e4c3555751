// Where downloads land. A recursive cp or a sync maps each key to one exact
// local path: a folder found there fails that object (it never goes into the
// folder under another name), and only regular files are ever written, so a
// FIFO, socket or device at the destination fails the entry instead of
// holding the run.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "e2e/rirazo_env.h"

namespace rz::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DownloadTarget : public ::testing::Test {
 protected:
  std::string Home(const std::string& name) const { return env.Path(name); }
  RunResult Run(const Strings& args) {
    // A run held by an open that waits for ever is ended here, and fails.
    RunOptions options;
    options.timeout_seconds = 30;
    return env.RunWith(args, options);
  }
  RirazoEnv env;
};

// Objects d, d/d and d/e: the key d names a file, the keys below it a folder of
// the same name. Whatever order the work comes in, the bytes of d never land in
// d/d.
TEST_F(DownloadTarget, ObjectNamedLikeAFolderNeverGoesIntoIt) {
  env.MakeBucket("bkt");
  env.PutObject("bkt", "p/d", "bytes of d");
  env.PutObject("bkt", "p/d/d", "bytes of d/d");
  env.PutObject("bkt", "p/d/e", "bytes of d/e");
  struct Case {
    const char* name;
    Strings args;          // the destination folder is "dst"
    bool folderBefore;     // dst/d is a folder before the run
    std::string failLine;  // a line of the output
  };
  const std::string dst = Home("dst");
  const std::string isFolder = dst + "/d is a folder, not a file: the object is not written there";
  const Case cases[] = {
      {"cp -r onto the folder", {"mox", "cp", "-r", "mox:/bkt/p/", dst}, true,
       "Error occurs when download object mox:/bkt/p/d: " + isFolder + "\n"},
      {"cp -r -y onto the folder", {"mox", "cp", "-r", "-y", "mox:/bkt/p/", dst}, true,
       "Error occurs when download object mox:/bkt/p/d: " + isFolder + "\n"},
      {"sync onto the folder", {"mox", "sync", "mox:/bkt/p/", dst}, true,
       "Failed Download: mox:/bkt/p/d to " + dst + "/d. Error: Sync destination is a folder instead of a file: " +
           dst + "/d\n"},
      // The file comes first in key order; the keys below it then find a file
      // where their folder would be.
      {"cp -r into a new folder", {"mox", "cp", "-r", "mox:/bkt/p/", dst}, false,
       "Error occurs when download object mox:/bkt/p/d/d: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst);
    fs::create_directories(c.folderBefore ? dst + "/d" : dst);
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.failLine)) << r.out;
    EXPECT_FALSE(fs::exists(dst + "/d/d") && ReadFile(dst + "/d/d") == "bytes of d") << "d was written into d/d";
    if (c.folderBefore) {
      EXPECT_EQ(ReadFile(dst + "/d/e"), "bytes of d/e");
      EXPECT_EQ(ReadFile(dst + "/d/d"), "bytes of d/d");
    } else {
      EXPECT_EQ(ReadFile(dst + "/d"), "bytes of d");
    }
  }
}

// The single-object cp keeps its rule: a folder the user names takes the
// object under its own name.
TEST_F(DownloadTarget, SingleObjectIntoANamedFolder) {
  env.MakeBucket("bkt");
  env.PutObject("bkt", "p/d", "bytes of d");
  fs::create_directories(Home("into"));
  auto r = Run({"mox", "cp", "mox:/bkt/p/d", Home("into")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(Home("into/d")), "bytes of d");
}

// Makes a listening-free socket file at path.
void MakeSocketFile(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
  ::close(fd);
}

bool IsFifo(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO nobody reads, or a socket, where an object would go: the entry fails
// with its line, the run goes on and ends, and the thing stays as it was.
TEST_F(DownloadTarget, OnlyRegularFilesAreWritten) {
  env.MakeBucket("bkt");
  env.PutObject("bkt", "p/x", "bytes of x");
  env.PutObject("bkt", "p/y", "bytes of y");
  struct Case {
    const char* name;
    bool socket;  // else a FIFO, at dst/x
    bool batch;   // dst/y comes down too
    Strings args;
    std::string failLine;
  };
  // Short: a socket path must fit in sun_path.
  const std::string dst = Home("t");
  const std::string notRegular = dst + "/x is not a regular file (a FIFO, socket or device): only regular files are written";
  const Case cases[] = {
      {"sync to a FIFO", false, true, {"mox", "sync", "mox:/bkt/p/", dst},
       "Failed Download: mox:/bkt/p/x to " + dst + "/x. Error: " + notRegular + "\n"},
      {"cp -r -y to a FIFO", false, true, {"mox", "cp", "-r", "-y", "mox:/bkt/p/", dst},
       "Error occurs when download object mox:/bkt/p/x: " + notRegular + "\n"},
      {"cp -y to a FIFO", false, false, {"mox", "cp", "-y", "mox:/bkt/p/x", dst + "/x"}, "\nError: " + notRegular + "\n"},
      {"cp -y into a folder holding a FIFO", false, false, {"mox", "cp", "-y", "mox:/bkt/p/x", dst},
       "\nError: " + notRegular + "\n"},
      {"cp -y to a socket", true, false, {"mox", "cp", "-y", "mox:/bkt/p/x", dst + "/x"}, "\nError: " + notRegular + "\n"},
      {"sync to a socket", true, true, {"mox", "sync", "mox:/bkt/p/", dst},
       "Failed Download: mox:/bkt/p/x to " + dst + "/x. Error: " + notRegular + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst);
    fs::create_directories(dst);
    if (c.socket) {
      MakeSocketFile(dst + "/x");
    } else {
      ASSERT_EQ(::mkfifo((dst + "/x").c_str(), 0644), 0);
    }
    auto r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.failLine)) << r.out;
    EXPECT_EQ(CountOf(r.out, notRegular), 1) << r.out;
    if (!c.socket) {
      EXPECT_TRUE(IsFifo(dst + "/x"));
    }
    // The other object of a batch still comes down.
    if (c.batch) {
      EXPECT_EQ(ReadFile(dst + "/y"), "bytes of y");
    }
  }
}

}  // namespace
}  // namespace rz::test
