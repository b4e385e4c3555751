// Paths that start with a drive: absolute on Windows, whatever the current folder.
#include <gtest/gtest.h>

#include "util/fs.h"

namespace rz::util {
namespace {

TEST(DrivePaths, AreAbsoluteAndCleanedBelowTheirRoot) {
  struct Case {
    std::string in, want;
  };
  for (const auto& c : std::vector<Case>{{"C:\\users\\a", "C:\\users\\a"},
                                         {"c:/users/./a/", "c:\\users\\a"},
                                         {"D:\\a\\..\\b", "D:\\b"},
                                         {"C:\\..\\..", "C:\\"},
                                         {"C:\\", "C:\\"}}) {
    auto got = Abs(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
}

// A path rooted without a drive is on the current folder's drive, as Windows
// itself reads it.
TEST(DrivePaths, ARootWithoutADriveTakesTheCurrentOne) {
  auto cwd = Abs(".");
  ASSERT_TRUE(cwd.has_value());
  ASSERT_GE(cwd->size(), 3u) << *cwd;
  const std::string drive = cwd->substr(0, 2);
  ASSERT_EQ(drive[1], ':') << *cwd;
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"\\tmp\\a", drive + "\\tmp\\a"}, {"/tmp/a/../b/", drive + "\\tmp\\b"}, {"\\", drive + "\\"}}) {
    auto got = Abs(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, want) << in;
  }
}

// A network path keeps its "\\server\share" volume: folding its two leading
// separators into one would name a folder on the current drive instead.
TEST(DrivePaths, ANetworkVolumeStaysARoot) {
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"\\\\nas\\share\\a\\..\\b", "\\\\nas\\share\\b"},
           {"//nas/share/./x/", "\\\\nas\\share\\x"},
           {"\\\\nas\\share", "\\\\nas\\share"},
           {"\\\\nas\\share\\", "\\\\nas\\share\\"},
           {"\\\\nas\\share\\..\\..", "\\\\nas\\share\\"}}) {
    auto got = Abs(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, want) << in;
    EXPECT_EQ(CleanPath(in), want) << in;
  }
}

}  // namespace
}  // namespace rz::util
