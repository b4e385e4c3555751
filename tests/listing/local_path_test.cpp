/*
 * Tests the helpers that map between local paths and object keys: the key an uploaded file ends up
 * with, splitting a path into folder and name, file facts read without following links, a file's
 * CRC-32 as decimal text, joining a key below a download folder under each separator's rules, and
 * refusing paths that pass through a link below a folder. Table tests call one helper per row and
 * name the row on failure. The file-system tests each get a fresh temporary folder from the
 * fixture. The not-exist error is checked against real missing entries and against look-alikes, so
 * only its kind counts, not its wording.
 */
#include "listing/local_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.h"
#include "util/fs.h"

namespace rz::listing {

namespace {

namespace fs = std::filesystem;

// With srcIsDir the file's path relative to root is appended to dstKey. Otherwise root is ignored:
// an empty key or one ending in "/" takes the file's base name, and any other key is used as
// given. A root written with its trailing separator still yields "a/b" for "/home/u/dir/a/b", not
// "/a/b".
TEST(LocalPathTest, FinalObjectKeyOfAnUploadedFile) {
  struct Case {
    const char* name;
    std::string root, file, dstKey;
    bool srcIsDir;
    std::string want;
  };
  const Case cases[] = {
      {"folder: path below the root", "/home/u/dir", "/home/u/dir/a/b.txt", "dst/", true, "dst/a/b.txt"},
      {"folder: top-level file", "/home/u/dir", "/home/u/dir/b.txt", "dst/", true, "dst/b.txt"},
      {"folder into the bucket root", "/home/u/dir", "/home/u/dir/b.txt", "", true, "b.txt"},
      {"folder: root given with its separator", "/home/u/dir/", "/home/u/dir/a/b", "d/", true, "d/a/b"},
      {"file: empty key takes the name", "/home/u/f.iso", "/home/u/f.iso", "", false, "f.iso"},
      {"file: prefix key gets the name", "/x", "./big.iso", "dir/", false, "dir/big.iso"},
      {"file: key used as given", "/x", "/tmp/a.txt", "renamed.txt", false, "renamed.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getFinalObjectKeyFromLocalPath(c.root, c.file, c.dstKey, c.srcIsDir), c.want) << c.name;
  }
}

// The split happens at the last separator. Repeated separators collapse, so "a//b/" gives folder
// "a/b" and an empty name. A path with no separator has an empty folder, and a file directly under
// the root keeps "/" as its folder.
TEST(LocalPathTest, SplitPathAndFile) {
  struct Case {
    std::string path, dir, file;
  };
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt"},
      {"a/b/c.txt", "a/b", "c.txt"},
      {"c.txt", "", "c.txt"},
      {"/c.txt", "/", "c.txt"},
      {"a//b/", "a/b", ""},
      // White space belongs to the names.
      {"  /a/b  ", "  /a", "b  "},
      {"/a/ /b", "/a/ ", "b"},
      {"a/ /b", "a/ ", "b"},
      {"a/b/ ", "a/b", " "},
  };
  for (const auto& c : cases) {
    auto [dir, file] = splitPathAndFile(c.path);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}

// Each test gets its own TempDir, so files made through Sub never leak between tests.
class LocalFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// For a plain file, path and realPath are the same. mtime is whole seconds as stat reports them,
// gtime comes from the callback, and key stays empty for a local entry.
TEST_F(LocalFileTest, FileMateDescribesTheEntryItself) {
  const std::string file = dir_.Sub("f.bin");
  test::WriteFile(file, std::string(1234, 'x'));
  // The expected mtime is read back with stat afterwards, so only the seconds have to agree.
  fs::last_write_time(file, fs::file_time_type::clock::now());  // any time; compared with stat below
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);

  // The callback is the only source of gtime here; returning 42 shows the field is taken from it.
  auto mate = getFileMate(file, [] { return int64_t{42}; });
  ASSERT_TRUE(mate) << mate.error().text();
  EXPECT_EQ(mate->path, file);
  EXPECT_EQ(mate->realPath, file);
  EXPECT_EQ(mate->size, 1234);
  EXPECT_EQ(mate->mtime, st.st_mtim.tv_sec);
  EXPECT_EQ(mate->gtime, 42);
  EXPECT_FALSE(mate->isDir);
  EXPECT_TRUE(mate->key.empty());

  // Without the callback, getFileMate still succeeds and reports the folder as a folder.
  auto folder = getFileMate(dir_.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->isDir);

  const std::string link = dir_.Sub("link");
  // The link points at a folder, yet isDir is false: the entry is described as the link, not its
  // target.
  ASSERT_EQ(::symlink(dir_.path().c_str(), link.c_str()), 0);
  auto linked = getFileMate(link);
  ASSERT_TRUE(linked);
  EXPECT_FALSE(linked->isDir) << "the link itself, not its target";
}

TEST_F(LocalFileTest, MissingFileIsTheNotExistError) {
  auto mate = getFileMate(dir_.Sub("absent"));
  ASSERT_FALSE(mate);
  // Both helpers turn a missing file into the same recognisable error.
  EXPECT_TRUE(ErrIsNotExist(mate.error()));
  auto crc = getCrc32OfLocalFile(dir_.Sub("absent"));
  ASSERT_FALSE(crc);
  EXPECT_TRUE(ErrIsNotExist(crc.error()));
  // Matching text alone does not make a not-exist error, and neither does an empty Error.
  EXPECT_FALSE(ErrIsNotExist(Error::Message("no such file or directory")));
  EXPECT_FALSE(ErrIsNotExist(Error()));
}

// The checksum is written as unsigned decimal, so values of 2^31 and above stay positive. An empty
// file gives "0".
TEST_F(LocalFileTest, Crc32IsUnsignedDecimal) {
  struct Case {
    std::string content, want;
  };
  const Case cases[] = {
      {"", "0"},
      {"123456789", "3421780262"},  // the IEEE check value 0xCBF43926
      {std::string(200000, 'a'), "3764999067"},  // spans several reads
  };
  for (const auto& c : cases) {
    // Every row rewrites the same name, so the checksum must reflect only this row's content.
    const std::string file = dir_.Sub("crc");
    test::WriteFile(file, c.content);
    auto crc = getCrc32OfLocalFile(file);
    ASSERT_TRUE(crc) << crc.error().text();
    EXPECT_EQ(*crc, c.want) << c.content.size() << " bytes";
  }
}

// Reading a folder fails, but not as a missing file, so callers can tell the two apart.
TEST_F(LocalFileTest, Crc32OfAFolderFails) {
  auto crc = getCrc32OfLocalFile(dir_.path());
  ASSERT_FALSE(crc);
  EXPECT_FALSE(ErrIsNotExist(crc.error()));
}

// Both separator rules are checked explicitly on every host, and then the host's own rule through
// the two-argument call. "Outside" refusals cover "..", absolute paths, drives and NUL. "Shared"
// refusals cover keys with an empty or "." segment, such as "p//q", whose path would not be theirs
// alone.
TEST(LocalPathTest, OneLocalPathPerKey) {
  // Each system's rules, checked on every system: the path below "d", or the
  // refusal. Where "\\" separates paths it also has drives, and "/" in a
  // key becomes "\\".
  struct Case {
    std::string key;
    // Expected text per separator: either the joined path or the full refusal message.
    std::string posix, windows;
  };
  const std::string outside = " would lead outside d";
  const std::string shared = " has no local path of its own; it is not downloaded";
  // Builds the exact refusal message. The key with a NUL byte appears in it as backslash-zero, not
  // as the raw byte.
  auto refused = [](const std::string& key, const std::string& why) { return "object key " + key + why; };
  const Case cases[] = {
      {"a", "d/a", "d\\a"},
      {"a/b/c.txt", "d/a/b/c.txt", "d\\a\\b\\c.txt"},
      {"...", "d/...", "d\\..."},
      {".hidden/x", "d/.hidden/x", "d\\.hidden\\x"},
      {"a b/ c", "d/a b/ c", "d\\a b\\ c"},
      {"1:x", "d/1:x", "d\\1:x"},
      // A backslash: a name's own character, or a separator.
      {"back\\slash", "d/back\\slash", refused("back\\slash", shared)},
      {"..\\x", "d/..\\x", refused("..\\x", outside)},
      {"a\\..\\..\\x", "d/a\\..\\..\\x", refused("a\\..\\..\\x", outside)},
      {"\\abs", "d/\\abs", refused("\\abs", outside)},
      // A drive.
      {"C:x", "d/C:x", refused("C:x", outside)},
      {"c:/x", "d/c:/x", refused("c:/x", outside)},
      {"../x", refused("../x", outside), refused("../x", outside)},
      {"a/../../x", refused("a/../../x", outside), refused("a/../../x", outside)},
      {"a/..", refused("a/..", outside), refused("a/..", outside)},
      {"/abs", refused("/abs", outside), refused("/abs", outside)},
      {std::string("a\0b", 3), refused("a\\0b", outside), refused("a\\0b", outside)},
      {"p//q", refused("p//q", shared), refused("p//q", shared)},
      {"x/./y", refused("x/./y", shared), refused("x/./y", shared)},
      {"./y", refused("./y", shared), refused("./y", shared)},
      {"x/.", refused("x/.", shared), refused("x/.", shared)},
  };
  // Folds a result into one string, the path or the error text, so a single comparison covers both
  // outcomes.
  auto text = [](const Result<std::string>& got) { return got ? *got : got.error().text(); };
  // The host separator decides which column the call without a separator must match.
  const bool windows = util::OsPathSeparator() == "\\";
  for (const auto& c : cases) {
    EXPECT_EQ(text(joinKeyBelowFolder("d", c.key, "/")), c.posix) << c.key;
    EXPECT_EQ(text(joinKeyBelowFolder("d", c.key, "\\")), c.windows) << c.key;
    // isSafeRelativeKey is false only for "outside" refusals. Shared keys like "p//q" pass it and
    // are refused only by joinKeyBelowFolder.
    EXPECT_EQ(isSafeRelativeKey(c.key, "/"), !c.posix.ends_with(outside)) << c.key;
    EXPECT_EQ(isSafeRelativeKey(c.key, "\\"), !c.windows.ends_with(outside)) << c.key;
    // This system's own.
    EXPECT_EQ(text(joinKeyBelowFolder("d", c.key)), windows ? c.windows : c.posix) << c.key;
  }
  // A trailing separator on the folder is not doubled, and under "\\" the key's "/" becomes "\\".
  EXPECT_EQ(*joinKeyBelowFolder("d/", "a/b", "/"), "d/a/b");
  EXPECT_EQ(*joinKeyBelowFolder("d\\", "a/b", "\\"), "d\\a\\b");
}

// checkNoLinkBelow walks the parts of path below the folder and fails at the first one that is a
// link. The walk stops where a part does not exist, so "missing/dlink/x" passes. An empty text
// means no error.
TEST_F(LocalFileTest, NoLinkOnTheWayBelowTheFolder) {
  const std::string d = dir_.Sub("d");
  fs::create_directories(d + "/real/deeper");
  fs::create_directories(dir_.Sub("out"));
  // Links resolve relative to their own folder, so dlink and real/inner both lead to "out",
  // outside d.
  fs::create_directory_symlink("../out", d + "/dlink");
  fs::create_symlink("../out/f", d + "/flink");
  fs::create_directory_symlink("../../out", d + "/real/inner");
  // "named" is a link to d itself, used as the folder argument below.
  fs::create_directory_symlink("d", dir_.Sub("named"));
  const std::string tail = ": nothing below the destination is written or deleted through a link";
  struct Case {
    std::string path;
    std::string error;  // empty: no link on the way
  };
  const Case cases[] = {
      {d + "/new.txt", ""},
      {d + "/real/deeper/new.txt", ""},
      {d + "/missing/dlink/x", ""},
      {d + "/dlink", d + "/dlink is a link" + tail},
      {d + "/flink", d + "/flink is a link" + tail},
      {d + "/dlink/x", d + "/dlink/x passes through the link " + d + "/dlink" + tail},
      {d + "/real/inner/x/y", d + "/real/inner/x/y passes through the link " + d + "/real/inner" + tail},
  };
  // A link as the last part and a link partway along give different messages; the latter names the
  // link found.
  for (const auto& c : cases) EXPECT_EQ(checkNoLinkBelow(d, c.path).text(), c.error) << c.path;
  // The folder itself is the user's choice, link or not; a trailing separator changes nothing.
  EXPECT_FALSE(checkNoLinkBelow(dir_.Sub("named"), dir_.Sub("named/real/x")));
  // With "d/" the walk still starts below d and finds dlink.
  EXPECT_EQ(checkNoLinkBelow(d + "/", d + "/dlink/x").text(),
            d + "/dlink/x passes through the link " + d + "/dlink" + tail);
}

}  // namespace
}  // namespace rz::listing
