#include "util/fs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/process.h"

namespace rz::util {
namespace {

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    saved_ = old ? old : "";
    setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", saved_.c_str(), 1); }
  test::TempDir home_;
  std::string saved_;
};

TEST_F(HomeFixture, AbsExpandsTildeAndCleans) {
  const std::string h = home_.path();
  struct Case { std::string in, want; };
  for (const auto& c : std::vector<Case>{
           {"~", h}, {"~/a", h + "/a"}, {"~a", h + "/a"}, {"~/a/../b/./c/", h + "/b/c"},
           {"/x//y/../z", "/x/z"}, {"/", "/"}, {"/..", "/"}}) {
    auto got = Abs(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST_F(HomeFixture, AbsOfRelativeUsesCurrentFolder) {
  auto empty = Abs("");
  auto rel = Abs("p/q");
  ASSERT_TRUE(empty && rel);
  EXPECT_EQ(*rel, *empty + "/p/q");
  EXPECT_EQ(empty->front(), '/');
}

TEST(Fs, CleanPath) {
  struct Case { std::string in, want; };
  for (const auto& c : std::vector<Case>{{"", "."}, {"a/b/", "a/b"}, {"../a", "../a"}, {"a/../..", ".."}, {"./", "."}}) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
}

TEST(Fs, TryMkdirAndExistence) {
  test::TempDir dir;
  const std::string nested = dir.Sub("a/b/c");
  EXPECT_FALSE(DoesPathExist(nested));
  EXPECT_FALSE(TryMkdir(nested));
  EXPECT_TRUE(DoesDirExist(nested));
  EXPECT_FALSE(DoesFileExist(nested));
  EXPECT_FALSE(TryMkdir(nested)) << "existing folder is fine";

  const std::string file = dir.Sub("f");
  test::WriteFile(file, "x");
  Error err = TryMkdir(file);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "can not mkdir " + file + " for it has exist a file with same name");
  EXPECT_TRUE(DoesFileExist(file));
  EXPECT_FALSE(DoesDirExist(file));
}

}  // namespace
}  // namespace rz::util
