/*
 * Tests the file-system helpers on a POSIX system: Abs with tilde expansion and cleaning,
 * CleanPath, TryMkdir and the existence checks, the writability probes, GetSizeOfFile, and
 * ReadSortedDirNames, which orders folders as if their names ended in a separator. HomeFixture
 * points HOME at a fresh temporary folder for each test and sets the saved value back afterwards,
 * so tilde results are known in advance. TempDir, WriteFile and ReadFile from support/process.h
 * supply scratch folders and files.
 */
#include "util/fs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.h"

namespace rz::util {
namespace {

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // An unset HOME is saved as an empty string.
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
  // "~a" is read like "~/a", and ".." directly under the root stays at the root, so "/.." cleans
  // to "/".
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
  // The empty path resolves to the current folder, and a relative path is joined onto it.
  EXPECT_EQ(*rel, *empty + "/p/q");
  EXPECT_EQ(*empty, std::filesystem::current_path().string());
}

TEST(Fs, CleanPath) {
  struct Case { std::string in, want; };
  // Cleaning keeps a leading ".." it cannot resolve, so "a/../.." becomes "..", and an empty
  // result becomes ".".
  for (const auto& c : std::vector<Case>{{"", "."}, {"a/b/", "a/b"}, {"../a", "../a"}, {"a/../..", ".."}, {"./", "."}}) {
    EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  }
}

TEST(Fs, TryMkdirAndExistence) {
  test::TempDir dir;
  const std::string nested = dir.Sub("a/b/c");
  EXPECT_FALSE(DoesPathExist(nested));
  // TryMkdir creates the missing parents as well and returns no error when the folder already
  // exists.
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

TEST(Fs, WritableChecks) {
  test::TempDir dir;
  const std::string file = dir.Sub("f");
  test::WriteFile(file, "keep");

  EXPECT_TRUE(IsDirWritable(dir.path()));
  EXPECT_TRUE(IsDirWritable(dir.path() + "/")) << "trailing separator";
  EXPECT_FALSE(IsDirWritable(dir.Sub("missing")));
  EXPECT_FALSE(IsDirWritable(file));
  // The directory probe leaves behind no file of its own: only f remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "probe file removed";

  // The probe leaves the file's content as it was.
  EXPECT_TRUE(IsFileWritable(file));
  EXPECT_EQ(test::ReadFile(file), "keep");
  EXPECT_FALSE(IsFileWritable(dir.path()));
  EXPECT_FALSE(IsFileWritable(dir.Sub("missing")));
  EXPECT_FALSE(DoesPathExist(dir.Sub("missing"))) << "not created";

  // Skipped for root, which can write despite the mode bits; the folder's mode goes back to 0700
  // so the temporary folder can be removed.
  if (geteuid() != 0) {  // root writes anywhere
    ::chmod(file.c_str(), 0400);
    EXPECT_FALSE(IsFileWritable(file));
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(IsDirWritable(dir.path()));
    ::chmod(dir.path().c_str(), 0700);
  }
}

TEST(Fs, GetSizeOfFile) {
  test::TempDir dir;
  test::WriteFile(dir.Sub("f"), "12345");
  const std::string target = dir.Sub("f");
  ASSERT_EQ(::symlink(target.c_str(), dir.Sub("link").c_str()), 0);

  EXPECT_EQ(GetSizeOfFile(dir.Sub("f")), 5);
  // The link's own size is the length of the target path it stores, which shows GetSizeOfFile does
  // not follow the link.
  EXPECT_EQ(GetSizeOfFile(dir.Sub("link")), static_cast<int64_t>(target.size())) << "the link itself";

  auto d = GetSizeOfFile(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), "Can't get size of directory");

  auto missing = GetSizeOfFile(dir.Sub("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
}

class SortedDir : public ::testing::Test {
 protected:
  // Creates the given folders and empty files inside dir_.
  void Make(const std::vector<std::string>& dirs, const std::vector<std::string>& files) {
    for (const auto& d : dirs) std::filesystem::create_directory(dir_.Sub(d));
    for (const auto& f : files) test::WriteFile(dir_.Sub(f), "");
  }
  test::TempDir dir_;
};

TEST_F(SortedDir, FoldersSortAsIfEndingInSeparator) {
  struct Case {
    std::vector<std::string> dirs, files, want;
  };
  // Folders compare as if they ended in "/", which sorts before "." ("x.y" before "x/") and after
  // "-"; in these cases a folder gets the trailing "/" in the output only when another name starts
  // with its name, so "p.q.r" comes before "p.q/", which comes before "p/".
  const std::vector<Case> cases = {
      {{"x"}, {"x.y"}, {"x.y", "x/"}},
      {{"x"}, {"xz"}, {"x/", "xz"}},
      {{"a"}, {"a-b", "a.txt"}, {"a-b", "a.txt", "a/"}},
      {{"d"}, {"c", "e"}, {"c", "d", "e"}},          // a folder nothing extends stays plain
      {{}, {"b", "a.txt", "a"}, {"a", "a.txt", "b"}},  // files never move
      {{"p", "p.q"}, {"p.q.r"}, {"p.q.r", "p.q/", "p/"}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& d : c.dirs) std::filesystem::create_directory(dir.Sub(d));
    for (const auto& f : c.files) test::WriteFile(dir.Sub(f), "");
    auto names = ReadSortedDirNames(dir.path());
    ASSERT_TRUE(names) << names.error().text();
    EXPECT_EQ(*names, c.want) << testing::PrintToString(c.files);
  }
}

TEST_F(SortedDir, EmptyAndMissingFolders) {
  auto empty = ReadSortedDirNames(dir_.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty()) << "no . or ..";

  auto missing = ReadSortedDirNames(dir_.Sub("none"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
}

TEST_F(SortedDir, SortInPlaceLooksUpFoldersUnderTheGivenPath) {
  Make({"k"}, {});
  std::vector<std::string> names = {"k0", "k"};
  // Which names are folders is looked up under the given path, so the same list sorts differently
  // when k is no folder there.
  sortFileNamsWithMoxPathSeparator(dir_.path(), names);
  EXPECT_EQ(names, (std::vector<std::string>{"k/", "k0"}));
  names = {"k0", "k"};
  sortFileNamsWithMoxPathSeparator(dir_.Sub("elsewhere"), names);
  EXPECT_EQ(names, (std::vector<std::string>{"k", "k0"})) << "k is no folder there";
}

}  // namespace
}  // namespace rz::util
