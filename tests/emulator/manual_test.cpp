// mox-emulator(1): every option of the usage has its entry, and the page is
// roff that a man reader takes as it is.
#include "manual.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "args.h"
#include "support/man_render.h"

namespace emu {
namespace {

std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> names;
  static const std::regex kOption("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

TEST(Manual, EveryOptionOfTheUsageIsDescribedAndNoOther) {
  std::set<std::string> described;
  for (const auto& h : OptionHelps()) {
    EXPECT_FALSE(h.meaning.empty()) << h.option;
    described.insert(h.option.substr(0, h.option.find(' ')));
  }
  std::set<std::string> usage = OptionsIn(kUsage);
  usage.insert("--help");  // accepted, not in the usage line
  EXPECT_EQ(described, usage);
  // Each option is accepted by the parser; a value-taking one is refused without its value.
  for (const auto& name : usage) {
    if (name == "--help") continue;
    auto parsed = ParseArgs({name});
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text().find("unknown argument"), std::string::npos) << name;
  }
}

TEST(Manual, PageHasItsSectionsAndEscapesDashes) {
  const std::string page = ManPage();
  EXPECT_TRUE(page.starts_with(".TH \"mox-emulator\" 1")) << page;
  size_t at = 0;
  for (const std::string section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "FILES",
                                    "SEE ALSO"}) {
    const size_t next = page.find(".SH \"" + section + "\"\n", at);
    ASSERT_NE(next, std::string::npos) << section << "\n" << page;
    at = next;
  }
  EXPECT_NE(page.find(".SH \"SYNOPSIS\"\n.B mox\\-emulator\n\\-\\-data DIR \\-\\-region NAME=HOST:PORT [\\-\\-region ...]"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(".TP\n\\fB\\-\\-threads N\\fR\nRequests served at once per endpoint"), std::string::npos) << page;
  // No text line starts a request by accident, and no plain dash is left in running text.
  for (size_t start = 0; start < page.size();) {
    size_t nl = page.find('\n', start);
    const std::string line = page.substr(start, nl - start);
    if (!line.starts_with(".TH")) {
      EXPECT_EQ(std::regex_replace(line, std::regex(R"(\\-)"), "").find('-'), std::string::npos) << line;
    }
    start = nl + 1;
  }
}

// A fixed /usr/share/doc path was wrong for every install but the package's.
TEST(Manual, NamesTheReadmeBelowTheInstallPrefix) {
  const std::string page = ManPage();
  const size_t files = page.find(".SH \"FILES\"\n.TP\n.I ");
  ASSERT_NE(files, std::string::npos) << page;
  const size_t tag = files + std::string(".SH \"FILES\"\n.TP\n.I ").size();
  const std::string path = page.substr(tag, page.find('\n', tag) - tag);
  EXPECT_TRUE(path.starts_with("PREFIX/")) << path;
  EXPECT_TRUE(path.ends_with("/mox\\-emulator/README.md")) << path;
  EXPECT_NE(page.find("\\fIPREFIX\\fP is the folder the programs were installed below"), std::string::npos) << page;
  EXPECT_EQ(page.find("/usr/share"), std::string::npos) << page;
}

// Started with "&" as the README's quick start does, it runs on after the
// shell prompt returns; the page says how it ends.
TEST(Manual, SaysHowToStopIt) {
  const std::string page = ManPage();
  for (const std::string text : {"SIGINT or SIGTERM", "Ctrl+C stops it in the foreground", "\\fBkill %1\\fR",
                                 "\\fBkill $!\\fR", "\nkill %1\n.fi\n"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
}

TEST(Manual, FitsAnEightyColumnTerminal) {
  auto shown = rz::test::RenderManPage(ManPage(), 80);
  if (!shown) GTEST_SKIP() << "groff is not installed";
  EXPECT_EQ(shown->diagnostics, "");
  EXPECT_EQ(rz::test::LinesWiderThan(*shown, 80), std::vector<std::string>{});
  std::string text;
  for (const auto& line : shown->lines) text += line + "\n";
  EXPECT_NE(text.find("mox-emulator --data ~/mox-data --region bj=127.0.0.1:0 \\\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace emu
