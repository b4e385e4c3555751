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

}  // namespace
}  // namespace rz::util
