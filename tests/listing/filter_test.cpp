// Sync filters: how patterns are stored for each side, the codes of
// newSyncFilter, and which paths PatternFilter, ExcludePatternFilter and
// TimeFilter leave out.
#include "listing/filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rz::listing {

using namespace rz::service;
namespace {

using Strings = std::vector<std::string>;

// Relative local patterns are stored as absolute paths under the working directory, so the
// expected values are built from it.
std::string Cwd() { return std::filesystem::current_path().string(); }

TEST(SyncFilter, NewSyncFilterCodesAndStoredPatterns) {
  const std::string cwd = Cwd();
  // If HOME is unset, an empty string is used, so the expected pattern can still be built.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    std::string name;
    Strings exclude, include, excludeTime, includeTime;
    bool local;
    std::string code;
    Strings patterns;  // as stored, when the code is moxcliSuccess
    bool include_mode = false;
    bool enabled = true;
  };
  const std::vector<Case> cases = {
      {"local star pattern unchanged", {"*.jpg"}, {}, {}, {}, true, "moxcliSuccess", {"*.jpg"}},
      {"local relative made absolute", {".svn/*"}, {}, {}, {}, true, "moxcliSuccess", {cwd + "/.svn/*"}},
      {"local dot-slash cleaned", {"./a/../b/file"}, {}, {}, {}, true, "moxcliSuccess", {cwd + "/b/file"}},
      {"local absolute unchanged", {"/x//y/*"}, {}, {}, {}, true, "moxcliSuccess", {"/x//y/*"}},
      {"local tilde is home", {}, {"~/docs/*"}, {}, {}, true, "moxcliSuccess", {home + "/docs/*"}, true},
      {"mox schemes removed alike", {"mox://b/p/*", "mox:/b/p/*", "b/q"}, {}, {}, {}, false, "moxcliSuccess",
       {"b/p/*", "b/p/*", "b/q"}},
      {"mox include", {}, {"mox:/bucket/path/*"}, {}, {}, false, "moxcliSuccess", {"bucket/path/*"}, true},
      {"nothing given", {}, {}, {}, {}, true, "moxcliSuccess", {}, false, false},
      {"exclude and include", {"a"}, {"b"}, {}, {}, true, "moxcliSyncEcludeIncludeTog", {}},
      {"both time lists", {}, {}, {"1"}, {"2"}, false, "moxcliSyncExcludeIncludeTimeTog", {}},
  };
  for (const auto& c : cases) {
    auto got = newSyncFilter(c.exclude, c.include, c.excludeTime, c.includeTime, c.local);
    // A failure carries its code as a string; success is shown here as "moxcliSuccess" so both
    // outcomes compare against one field.
    EXPECT_EQ(got ? std::string("moxcliSuccess") : got.error().code, c.code) << c.name;
    if (!got) {
      // These usage errors carry no underlying error, only the code.
      EXPECT_FALSE(got.error().err) << c.name;
      continue;
    }
    const auto& filter = *got;
    ASSERT_NE(filter, nullptr) << c.name;
    EXPECT_EQ(filter->patterns, c.patterns) << c.name;
    EXPECT_EQ(filter->pathFilterIsInclude, c.include_mode) << c.name;
    EXPECT_EQ(filter->pathFilterEnabled, c.enabled) << c.name;
    // The path separator is set only when path filtering is enabled.
    EXPECT_EQ(filter->pathSeparator, c.enabled ? "/" : "") << c.name;
  }
}

TEST(SyncFilter, TimeListsOnlySetTheMode) {
  auto inc = newSyncFilter({}, {}, {}, {"x"}, true);
  ASSERT_TRUE(inc.has_value());
  EXPECT_TRUE((*inc)->timeFilterIsInclude);
  EXPECT_TRUE((*inc)->timeFilterEnabled);
  EXPECT_TRUE((*inc)->TimeFilter(100));  // no range holds it
  auto exc = newSyncFilter({}, {}, {"x"}, {}, true);
  ASSERT_TRUE(exc.has_value());
  EXPECT_FALSE((*exc)->TimeFilter(100));

  // Time ranges include both ends, so 10 and 20 are left out and the one-point range {30, 30}
  // leaves out 30.
  moxFilter ranged;
  ranged.timeRanges = {{10, 20}, {30, 30}};
  for (auto [t, excluded] : std::vector<std::pair<int64_t, bool>>{{9, false}, {10, true}, {20, true}, {25, false},
                                                                   {30, true}}) {
    EXPECT_EQ(ranged.TimeFilter(t), excluded) << t;
  }
  // Include mode flips the result: 25, outside every range, is left out, and 15, inside one, is
  // kept.
  ranged.timeFilterIsInclude = true;
  EXPECT_TRUE(ranged.TimeFilter(25));
  EXPECT_FALSE(ranged.TimeFilter(15));
}

TEST(SyncFilter, WhatIsLeftOut) {
  // Bad means the call must fail with the pattern syntax error.
  enum Want { Keep, Out, Bad };
  struct Case {
    Strings exclude, include;
    bool local;
    std::string path;
    Want pattern;       // PatternFilter
    Want excludeOnly;   // ExcludePatternFilter
  };
  const std::vector<Case> cases = {
      // Exclude mode: the first fitting pattern leaves the path out.
      {{"*.jpg"}, {}, true, "/d/x/a.jpg", Out, Out},
      {{"*.jpg"}, {}, true, "/d/x/a.png", Keep, Keep},
      {{"*.tmp", "*.log"}, {}, true, "/d/b.log", Out, Out},
      // A pattern naming a folder without the separator also names the folder path.
      {{"/d/skip"}, {}, true, "/d/skip/", Out, Out},
      {{"/d/skip"}, {}, true, "/d/skipper/", Keep, Keep},
      // A trailing star leaves the folder itself in; only what lies below fits.
      {{"/d/skip/*"}, {}, true, "/d/skip/", Keep, Keep},
      {{"/d/skip/*"}, {}, true, "/d/skip/deep/", Out, Out},
      {{"/d/skip/*"}, {}, true, "/d/skip/deep/f", Out, Out},
      {{"*/file"}, {}, true, "/d/x/file", Out, Out},
      {{"*/file"}, {}, true, "/d/x/file2", Keep, Keep},
      // Include mode: only fitting paths stay; folders are never pruned.
      {{}, {"*.jpg"}, true, "/d/a.jpg", Keep, Keep},
      {{}, {"*.jpg"}, true, "/d/a.png", Out, Keep},
      {{}, {"*.jpg"}, true, "/d/sub/", Out, Keep},
      // Object paths: the scheme of the path is dropped as well.
      {{}, {"mox:/bucket/path/*"}, false, "bucket/path/a/b", Keep, Keep},
      {{}, {"mox:/bucket/path/*"}, false, "bucket/other/a", Out, Keep},
      {{}, {"mox:/bucket/path/*"}, false, "mox://bucket/path/x", Keep, Keep},
      {{"mox://bucket/*.bak"}, {}, false, "mox:/bucket/k/v.bak", Out, Out},
      {{"mox://bucket/*.bak"}, {}, false, "other/k/v.bak", Keep, Keep},
      // A broken pattern is an error once matching reaches it, and not before.
      {{"/d/[a"}, {}, true, "/d/b", Bad, Bad},
      {{"/d/[a"}, {}, true, "/e/b", Keep, Keep},
      {{}, {"b/[^]"}, false, "b/x", Bad, Keep},
      {{"*.jpg", "/d/[a"}, {}, true, "/d/a.jpg", Out, Out},  // an earlier pattern decides first
  };
  for (const auto& c : cases) {
    auto built = newSyncFilter(c.exclude, c.include, {}, {}, c.local);
    ASSERT_TRUE(built.has_value());
    // Each case gives at least one pattern in the list it uses, so index 0 is always present.
    const std::string where = (c.include.empty() ? "exclude " : "include ") +
                              (c.include.empty() ? c.exclude[0] : c.include[0]) + " on " + c.path;
    // A value of true means the path is left out; a Bad case must fail and carry the syntax error
    // text.
    auto check = [&](const Result<bool>& got, Want want, const char* fn) {
      if (want == Bad) {
        ASSERT_FALSE(got.has_value()) << fn << ": " << where;
        EXPECT_EQ(got.error().text(), "syntax error in pattern") << fn << ": " << where;
        return;
      }
      ASSERT_TRUE(got.has_value()) << fn << ": " << where << ": " << got.error().text();
      EXPECT_EQ(*got, want == Out) << fn << ": " << where;
    };
    check((*built)->PatternFilter(c.path), c.pattern, "PatternFilter");
    // ExcludePatternFilter ignores include patterns, so every include-mode case expects Keep here,
    // even one with a broken pattern.
    check((*built)->ExcludePatternFilter(c.path), c.excludeOnly, "ExcludePatternFilter");
  }
}

}  // namespace
}  // namespace rz::listing
