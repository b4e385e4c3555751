// URLs of the download check: what parses, the parts a plain GET needs, and
// the last element of a path.
#include "probe/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::probe {
namespace {

TEST(ParseUrl, Table) {
  struct Case {
    std::string url;
    std::string scheme, host, path, query;
    std::string error;  // non-empty: the URL is refused with this text
  };
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.1:9000/b/k.txt", "http", "127.0.0.1:9000", "/b/k.txt", "", ""},
           {"HTTPS://h/a%20b/c?x=1&y=%2F#frag", "https", "h", "/a b/c", "x=1&y=%2F", ""},
           {"http://user:pw@h:80", "http", "h:80", "", "", ""},
           {"http://[::1]:8080/x", "http", "[::1]:8080", "/x", "", ""},
           {"bucket/object", "", "", "bucket/object", "", ""},
           {"", "", "", "", "", ""},
           {"::x", "", "", "", "", "parse \"::x\": missing protocol scheme"},
           {"http://h:port/x", "", "", "", "", "parse \"http://h:port/x\": invalid port \":port\" after host"},
           {"http://[::1/x", "", "", "", "", "parse \"http://[::1/x\": missing ']' in host"},
           {"1a:b/c", "", "", "", "", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
           {"http://h/%zz", "", "", "", "", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
           {"http://h/a\nb", "", "", "", "", "parse \"http://h/a\nb\": net/url: invalid control character in URL"},
       }) {
    auto parsed = ParseUrl(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed) << c.url;
      EXPECT_EQ(parsed.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error().text();
    EXPECT_EQ(parsed->scheme, c.scheme) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->path, c.path) << c.url;
    EXPECT_EQ(parsed->rawQuery, c.query) << c.url;
  }
}

TEST(ParseQuery, DecodesPairsAndKeepsTheLastOfAName) {
  auto params = ParseQuery("a=1&b=x%2Fy&c&d=p+q&&a=2");
  EXPECT_EQ(params, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x/y"}, {"c", ""}, {"d", "p q"}}));
  EXPECT_TRUE(ParseQuery("").empty());
}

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
