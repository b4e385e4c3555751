// Paths are UTF-8 text everywhere in the program; std::filesystem must not
// read them in another code page (the system's own, on Windows).
#include <gtest/gtest.h>

#include <string>

#include "util/fs.h"

namespace rz::util {
namespace {

TEST(Utf8Paths, PartsOfAPathKeepTheirCharacters) {
  struct Case {
    std::string path, parent, name;
  };
  const Case cases[] = {
      {"back/\xc3\xa9t\xc3\xa9.txt/17/a", "back/\xc3\xa9t\xc3\xa9.txt/17", "a"},
      {"\xe4\xb8\xad\xe6\x96\x87/\xe6\x96\x87\xe4\xbb\xb6", "\xe4\xb8\xad\xe6\x96\x87", "\xe6\x96\x87\xe4\xbb\xb6"},
      {"plain/name", "plain", "name"},
      {"alone", "", "alone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextOf(PathOf(c.path)), c.path);
    EXPECT_EQ(TextOf(PathOf(c.path).parent_path()), c.parent) << c.path;
    EXPECT_EQ(TextOf(PathOf(c.path).filename()), c.name) << c.path;
    EXPECT_EQ(TextOf(PathOf(c.parent) / PathOf(c.name)), c.parent.empty() ? c.name : c.parent + OsPathSeparator() + c.name)
        << c.path;
  }
}

}  // namespace
}  // namespace rz::util
