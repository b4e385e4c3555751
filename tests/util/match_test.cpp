// Wildcard matching: stars and "?" across separators, classes and ranges, the
// literal backslash, the last-chunk rule, and errors only where matching reaches.
#include "util/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::util {
namespace {

enum Want { No, Yes, Bad };

struct Case {
  std::string pattern, name;
  Want want;
};

TEST(Match, Table) {
  const std::vector<Case> cases = {
      // Stars reach into any depth and match the empty text.
      {"*", "", Yes},
      {"*", "a/b\\c", Yes},
      {"", "", Yes},
      {"", "a", No},
      {"a", "", No},
      {"***", "x", Yes},
      {"a**b", "a/x/b", Yes},
      {"D:\\data\\*", "D:\\data\\x", Yes},
      {"D:\\data\\*", "D:\\data\\sub\\deep\\file.txt", Yes},
      {"D:\\data\\*", "D:\\dat", No},
      {"*.jpg", "a.jpg", Yes},
      {"*.jpg", "dir/sub/a.jpg", Yes},
      {"*.jpg", "a.jpg.txt", No},
      {"*/file", "x/y/file", Yes},
      {"*/file", "file", No},
      {"/home/u/.svn/*", "/home/u/.svn/a/b", Yes},
      {"/home/u/.svn/*", "/home/u/.svnx/a", No},
      {"a*b*c", "abc", Yes},
      {"a*b*c", "a/bb/cc", Yes},
      {"a*b*c", "a/bb/cd", No},
      // The last chunk has to end the name: early starts are passed by.
      {"*a", "aaa", Yes},
      {"*a", "aab", No},
      {"*ab", "abab", Yes},
      // "?" is one whole character, separators and multi-byte letters included.
      {"a?c", "a/c", Yes},
      {"a?c", "abbc", No},
      {"?", "\xc3\xa9", Yes},            // é
      {"??", "\xc3\xa9", No},
      {"?", "\xe4\xb8\xad", Yes},        // 中
      {"?", "\xff", Yes},                // an invalid byte is one character
      // Classes, ranges, negation; "*" is an ordinary member inside.
      {"[a-c]x", "bx", Yes},
      {"[a-c]x", "dx", No},
      {"[^a-c]x", "dx", Yes},
      {"[^a-c]x", "bx", No},
      {"[abc]", "c", Yes},
      {"[a*]", "*", Yes},
      {"[a*]", "b", No},
      {"[*]x", "*x", Yes},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", Yes},  // à-ÿ holds é by code point
      {"[\xc3\xa0-\xc3\xbf]", "e", No},
      {"[^/]", "/", No},
      {"x[]]", "x]", Bad},
      // No escape: a backslash is that byte.
      {"a\\b", "a\\b", Yes},
      {"a\\b", "ab", No},
      {"a\\*", "a\\zzz", Yes},
      {"\\[a]", "\\a", Yes},
      // Broken classes: an error only once matching reads them.
      {"[]a]", "a", Bad},
      {"[-a]", "a", Bad},
      {"[a-]", "a", Bad},
      {"[^]", "a", Bad},
      {"[a", "a", Bad},
      {"[a-b", "a", Bad},
      {"[\xff]", "a", Bad},
      {"ab[", "xb", No},   // the first byte already differs
      {"ab[", "ab", No},   // the text ran out first
      {"ab[", "abc", Bad},
      {"x*[", "y", No},    // an earlier chunk failed
      {"a*[", "abc", Bad}, // tried at each start
      {"*[", "", No},
  };
  for (const auto& c : cases) {
    auto got = Match(c.pattern, c.name);
    const std::string where = "Match(\"" + c.pattern + "\", \"" + c.name + "\")";
    if (c.want == Bad) {
      ASSERT_FALSE(got.has_value()) << where << " gave " << (got.has_value() && *got);
      EXPECT_EQ(got.error().text(), "syntax error in pattern") << where;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << where << ": " << got.error().text();
    EXPECT_EQ(*got, c.want == Yes) << where;
  }
}

}  // namespace
}  // namespace rz::util
