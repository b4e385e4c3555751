// The local file name of what the download check fetches by URL.
#include "probe/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::probe {
namespace {

TEST(LastElement, Table) {
  struct Case {
    std::string path, want;
  };
  for (const auto& c : std::vector<Case>{{"/b/dir/k.txt", "k.txt"},
                                         {"k.txt", "k.txt"},
                                         {"dir/", "dir"},
                                         {"a//", "a"},
                                         {"", "."},
                                         {"/", "/"},
                                         {"///", "/"},
                                         {"a/..", ".."}}) {
    EXPECT_EQ(lastElement(c.path), c.want) << c.path;
  }
}

}  // namespace
}  // namespace rz::probe
