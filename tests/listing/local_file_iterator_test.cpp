// The local walker: key byte order (a folder sorts where its keys fall),
// unreadable entries reported and walked past, links to files followed or
// skipped, a folder link back into the tree walked once, a missing root, a
// single file as root, filters, and dropping the iterator mid-walk.
#include "listing/local_file_iterator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "listing/filter.h"

namespace rz::listing {

using namespace rz::service;
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

void WriteFile(const std::string& path, const std::string& content = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// One line per result: the key of a file, "ERR <path>" for an entry that could
// not be read (or was passed by), "FAIL <text>" for a failure of the walk.
Strings Drain(fileListIterator& it, Strings* errors = nullptr) {
  Strings seen;
  for (;;) {
    auto r = it.next();
    if (!r) {
      seen.push_back("FAIL " + r.error().text());
      return seen;
    }
    if (r->ended) return seen;
    if (r->err) {
      seen.push_back("FAIL " + r->err.text());
      continue;
    }
    if (r->file->err) {
      seen.push_back("ERR " + r->file->path);
      if (errors) errors->push_back(r->file->err.text());
      continue;
    }
    seen.push_back(r->file->key);
  }
}

// The keys of the entries that could not be read.
Strings FailedKeys(const std::string& root) {
  auto it = NewLocalFileIterator(root, nullptr, true);
  Strings keys;
  for (;;) {
    auto r = it->next();
    if (!r || r->ended || r->err) return keys;
    if (r->file->err) keys.push_back(r->file->key);
  }
}

Strings Walk(const std::string& root, std::shared_ptr<const moxFilter> filter = nullptr, bool follow = true,
             Strings* errors = nullptr) {
  auto it = NewLocalFileIterator(root, std::move(filter), follow);
  return Drain(*it, errors);
}

TEST(LocalFileIterator, KeysComeInByteOrder) {
  test::TempDir dir;
  const Strings files = {"a/x",     "a-b",        "a.txt",      "a0",         "b/c/d",   "b/c-d",     "b/c.e/f",
                         "b c",     "B",          "%41",        "#h",         "q?",      "plus+",     "\xc3\xa9t\xc3\xa9",
                         "z/",      "m/n/o/p",    "m/n-/o",     "m/n/o-",     "empty",   "x/y z/w"};
  Strings keys;
  for (const auto& f : files) {
    if (f.ends_with('/')) {
      fs::create_directories(dir.Sub(f));  // an empty folder gives no key
      continue;
    }
    WriteFile(dir.Sub(f), f);
    keys.push_back(f);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(Walk(dir.path()), keys);
  // The case that plain name order gets wrong.
  const auto got = Walk(dir.path());
  EXPECT_LT(std::find(got.begin(), got.end(), "a-b"), std::find(got.begin(), got.end(), "a/x"));
  // A trailing separator on the root changes nothing.
  EXPECT_EQ(Walk(dir.path() + "/"), keys);
}

TEST(LocalFileIterator, FileDetailsOfAnEntry) {
  test::TempDir dir;
  WriteFile(dir.Sub("d/f"), "hello");
  struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.Sub("d/f").c_str(), times, 0), 0);
  auto it = NewLocalFileIterator(dir.path(), nullptr, true);
  EXPECT_EQ(it->localPathPrefixLen(), dir.path().size());
  auto r = it->next();
  ASSERT_TRUE(r.has_value());
  ASSERT_NE(r->file, nullptr);
  EXPECT_EQ(r->file->path, dir.Sub("d/f"));
  EXPECT_EQ(r->file->realPath, dir.Sub("d/f"));
  EXPECT_EQ(r->file->key, "d/f");
  EXPECT_EQ(r->file->size, 5);
  EXPECT_EQ(r->file->mtime, 1500000000);
  EXPECT_GT(r->file->gtime, 1500000000);
  auto end = it->next();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->ended);
}

TEST(LocalFileIterator, RootsThatAreNotFolders) {
  test::TempDir dir;
  WriteFile(dir.Sub("sub/one.txt"), "1");
  // A missing root is an empty listing.
  auto missing = NewLocalFileIterator(dir.Sub("nope"), nullptr, true);
  EXPECT_EQ(missing->localPathPrefixLen(), 0u);
  EXPECT_EQ(Drain(*missing), Strings{});
  // A single file is a tree of one file, keyed by its name.
  auto single = NewLocalFileIterator(dir.Sub("sub/one.txt"), nullptr, true);
  EXPECT_EQ(single->localPathPrefixLen(), dir.Sub("sub").size());
  EXPECT_EQ(Drain(*single), Strings{"one.txt"});
}

TEST(LocalFileIterator, LinksToFilesFollowedOrSkipped) {
  test::TempDir dir;
  WriteFile(dir.Sub("t/target"), "12345");
  struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.Sub("t/target").c_str(), times, 0), 0);
  fs::create_directories(dir.Sub("w"));
  fs::create_symlink(dir.Sub("t/target"), dir.Sub("w/link"));
  WriteFile(dir.Sub("w/plain"), "p");

  auto it = NewLocalFileIterator(dir.Sub("w"), nullptr, true);
  auto r = it->next();
  ASSERT_TRUE(r.has_value());
  ASSERT_NE(r->file, nullptr);
  EXPECT_EQ(r->file->key, "link");
  EXPECT_EQ(r->file->size, 5);  // the target's, not the link's
  EXPECT_EQ(r->file->mtime, 1400000000);
  EXPECT_EQ(Drain(*it), Strings{"plain"});

  EXPECT_EQ(Walk(dir.Sub("w"), nullptr, false), Strings{"plain"});
  // A link to a folder is entered whatever the flag says.
  fs::create_directory_symlink(dir.Sub("t"), dir.Sub("w/tdir"));
  EXPECT_EQ(Walk(dir.Sub("w"), nullptr, false), (Strings{"plain", "tdir/target"}));
}

TEST(LocalFileIterator, LinksBelowTheRootPassedByWhenAsked) {
  test::TempDir dir;
  WriteFile(dir.Sub("out/secret"), "s");
  WriteFile(dir.Sub("d/real/f"), "f");
  WriteFile(dir.Sub("d/plain"), "p");
  WriteFile(dir.Sub("d/dlink-b"), "b");  // sorts the folder link as "dlink/"
  fs::create_directory_symlink("../out", dir.Sub("d/dlink"));
  fs::create_directory_symlink("..", dir.Sub("d/real/up"));
  fs::create_symlink("../out/secret", dir.Sub("d/flink"));
  fs::create_symlink(dir.Sub("gone"), dir.Sub("d/dangling"));
  fs::create_directory_symlink("d", dir.Sub("named"));
  // The root may itself be a link; nothing below it that is one is reported.
  for (const auto* root : {"d", "named"}) {
    auto it = NewLocalFileIterator(dir.Sub(root), nullptr, true, true);
    EXPECT_EQ(Drain(*it), (Strings{"dlink-b", "plain", "real/f"})) << root;
  }
  EXPECT_EQ(Walk(dir.Sub("d")), (Strings{"ERR " + dir.Sub("d/dangling"), "dlink-b", "dlink/secret", "flink", "plain",
                                         "real/f", "ERR " + dir.Sub("d/real/up/")}));
}

TEST(LocalFileIterator, UnreadableEntriesAreReportedAndWalkedPast) {
  test::TempDir dir;
  WriteFile(dir.Sub("a"), "a");
  fs::create_symlink("self", dir.Sub("self"));  // stat fails: too many levels of links
  fs::create_symlink(dir.Sub("gone"), dir.Sub("dangling"));
  WriteFile(dir.Sub("z"), "z");
  Strings errors;
  EXPECT_EQ(Walk(dir.path(), nullptr, true, &errors),
            (Strings{"a", "ERR " + dir.Sub("dangling"), "ERR " + dir.Sub("self"), "z"}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("No such file or directory"), std::string::npos) << errors[0];
  // A sync keeps what the destination holds under the name of an unread entry.
  EXPECT_EQ(FailedKeys(dir.path()), (Strings{"dangling", "self"}));
  EXPECT_NE(errors[1].find("Too many levels of symbolic links"), std::string::npos) << errors[1];

  // A folder that cannot be read; a privileged user reads it anyway.
  if (geteuid() == 0) return;
  WriteFile(dir.Sub("locked/inner"), "i");
  ASSERT_EQ(chmod(dir.Sub("locked").c_str(), 0), 0);
  EXPECT_EQ(Walk(dir.path()), (Strings{"a", "ERR " + dir.Sub("dangling"), "ERR " + dir.Sub("locked/"),
                                       "ERR " + dir.Sub("self"), "z"}));
  chmod(dir.Sub("locked").c_str(), 0755);
}

TEST(LocalFileIterator, ALinkBackIntoTheTreeIsWalkedOnce) {
  test::TempDir dir;
  WriteFile(dir.Sub("r/f"), "f");
  WriteFile(dir.Sub("r/sub/g"), "g");
  fs::create_directory_symlink("..", dir.Sub("r/sub/up"));   // back to the root
  fs::create_directory_symlink(".", dir.Sub("r/sub/here"));  // to itself
  fs::create_directories(dir.Sub("r/side"));
  fs::create_directory_symlink("../sub", dir.Sub("r/side/sub2"));  // elsewhere in the tree: no loop
  Strings errors;
  EXPECT_EQ(Walk(dir.Sub("r"), nullptr, true, &errors),
            (Strings{"f", "side/sub2/g", "ERR " + dir.Sub("r/side/sub2/here/"), "ERR " + dir.Sub("r/side/sub2/up/"),
                     "sub/g", "ERR " + dir.Sub("r/sub/here/"), "ERR " + dir.Sub("r/sub/up/")}));
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(FailedKeys(dir.Sub("r")), (Strings{"side/sub2/here/", "side/sub2/up/", "sub/here/", "sub/up/"}));
  EXPECT_EQ(errors[3], "directory link loop: " + dir.Sub("r/sub/up/") + " leads back to " + dir.Sub("r/") +
                           "; not walked again");
}

TEST(LocalFileIterator, PipesAreReportedNotRead) {
  test::TempDir dir;
  WriteFile(dir.Sub("a"), "a");
  ASSERT_EQ(mkfifo(dir.Sub("p").c_str(), 0600), 0);
  auto it = NewLocalFileIterator(dir.path(), nullptr, true);
  EXPECT_EQ(it->next()->file->key, "a");
  auto r = it->next();
  ASSERT_TRUE(r.has_value());
  ASSERT_NE(r->file, nullptr);
  EXPECT_TRUE(IsPassedByEntry(r->file->err)) << r->file->err.text();
  EXPECT_EQ(r->file->key, "p");
  EXPECT_FALSE(IsPassedByEntry(Error::FromErrno("stat", "x", ENOENT)));
  EXPECT_FALSE(IsPassedByEntry(Error::Message("not a regular file: x")));
}

TEST(LocalFileIterator, Filters) {
  test::TempDir dir;
  for (const auto* f : {"keep.jpg", "drop.tmp", "skip/a.jpg", "skip/b.txt", "skipper/c.jpg", "deep/x/y.jpg"}) {
    WriteFile(dir.Sub(f));
  }
  auto build = [](Strings exclude, Strings include) {
    auto f = newSyncFilter(exclude, include, {}, {}, true);
    EXPECT_TRUE(f.has_value());
    return std::shared_ptr<const moxFilter>(f.value_or(nullptr));
  };
  // A folder named without a separator is pruned, and only that folder.
  EXPECT_EQ(Walk(dir.path(), build({dir.Sub("skip"), "*.tmp"}, {})),
            (Strings{"deep/x/y.jpg", "keep.jpg", "skipper/c.jpg"}));
  // Include patterns never prune a folder; they pick files at any depth.
  EXPECT_EQ(Walk(dir.path(), build({}, {"*.jpg"})),
            (Strings{"deep/x/y.jpg", "keep.jpg", "skip/a.jpg", "skipper/c.jpg"}));
  // A pattern that breaks when matched ends the walk's usefulness with its error.
  EXPECT_EQ(Walk(dir.path(), build({}, {dir.Sub("[")}))[0], "FAIL syntax error in pattern");
}

TEST(LocalFileIterator, DroppingItMidWalkStopsTheWalk) {
  test::TempDir dir;
  for (int i = 0; i < 400; ++i) WriteFile(dir.Sub("d" + std::to_string(i % 4) + "/f" + std::to_string(i)));
  for (int round = 0; round < 20; ++round) {
    auto it = NewLocalFileIterator(dir.path(), nullptr, true);
    ASSERT_TRUE(it->next().has_value());
  }  // each iterator's walk thread is blocked on a full queue when it is dropped
}

}  // namespace
}  // namespace rz::listing
