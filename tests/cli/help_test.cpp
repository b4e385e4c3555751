#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace rz::cli::test {
namespace {

std::vector<const Command*> PathOf(const Application& app, std::vector<std::string> words) {
  std::vector<const Command*> path;
  const Command* at = &app;
  for (const auto& w : words) path.push_back(at = at->FindCommand(w));
  return path;
}

TEST(Usage, CommandLayout) {
  Tool tool;
  EXPECT_EQ(tool.app.Usage(PathOf(tool.app, {"fam", "make"})),
            "usage: tool fam make --owner=OWNER [<flags>] <NAME>\n"
            "\n"
            "Make a thing.\n"
            "\n"
            "Required flags:\n"
            "      --owner=OWNER    Who owns it.\n"
            "\n"
            "Optional flags:\n"
            "      --help           Show context-sensitive help (also try --help-long and --help-man).\n"
            "  -c, --conf[=CONF]    Configure a folder.\n"
            "      --path=PATH      Folder path.\n"
            "  -v, --verbose        Talk more.\n"
            "  -r, --region=REGION  Where.\n"
            "\n"
            "Args:\n"
            "  <NAME>  Its name.\n"
            "\n");
}

TEST(Usage, TopLevelListsCommandsOneLevelDeep) {
  Tool tool;
  std::string usage = tool.app.Usage({});
  EXPECT_TRUE(usage.starts_with("usage: tool [<flags>] <command> [<args> ...]\n\nA tool for tests.\n\n")) << usage;
  EXPECT_NE(usage.find("Commands:\n"
                       "  help [<command>...]\n"
                       "    Show help.\n"
                       "\n"
                       "  fam <command> [<args> ...]\n"
                       "    Family of commands.\n"
                       "\n"),
            std::string::npos)
      << usage;
  EXPECT_EQ(usage.find("fam list"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("Required flags:"), std::string::npos) << usage;
  // Hidden flags stay out of the usage.
  EXPECT_EQ(usage.find("  --help-long"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("--completion-bash"), std::string::npos) << usage;
}

TEST(Usage, SubcommandsWithoutHiddenOnes) {
  Tool tool;
  std::string usage = tool.app.Usage(PathOf(tool.app, {"fam"}));
  EXPECT_TRUE(usage.starts_with("usage: tool fam <command> [<args> ...]\n")) << usage;
  EXPECT_NE(usage.find("Subcommands:\n"
                       "  fam list [<flags>] [<PATH>]\n"
                       "    List things.\n"
                       "\n"
                       "  fam make --owner=OWNER [<flags>] <NAME>\n"
                       "    Make a thing.\n"
                       "\n"),
            std::string::npos)
      << usage;
  EXPECT_EQ(usage.find("secret"), std::string::npos) << usage;
}

TEST(Usage, MultiLineHelpStaysVerbatimUnderItsColumn) {
  Application app("t", "");
  std::vector<std::string> many;
  app.AddFlag("pattern", "first line \nsecond\twith tab\n\nlast ").Strings(&many);
  app.AddCommand("two", "line one\nline two");
  std::string usage = app.Usage({});
  EXPECT_NE(usage.find("      --pattern=PATTERN ...  first line \n"
                       "                             second\twith tab\n"
                       "\n"
                       "                             last \n"),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("  two\n    line one\n    line two\n"), std::string::npos) << usage;
}

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> path;  // context whose usage is expected on the error stream
  std::string log;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, WritesUsageAndEndsWithZero) {
  const HelpCase& c = GetParam();
  Tool tool;
  Outcome o = tool.Run(c.args);
  EXPECT_EQ(o.exit, 0) << o.error;
  EXPECT_EQ(tool.err.str(), tool.app.Usage(PathOf(tool.app, c.path)));
  EXPECT_EQ(tool.out.str(), "");
  EXPECT_EQ(tool.LogText(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Help, HelpTest,
    ::testing::Values(HelpCase{"top_flag", {"--help"}, {}, ""},
                      // Pre-actions of the selected commands have run; their actions have not.
                      HelpCase{"flag_after_command", {"fam", "list", "--help"}, {"fam", "list"}, "pre fam"},
                      HelpCase{"flag_despite_missing_argument", {"fam", "make", "--help"}, {"fam", "make"}, "pre fam"},
                      HelpCase{"command", {"help", "fam", "ls"}, {"fam", "list"}, ""},
                      HelpCase{"command_without_words", {"help"}, {}, ""}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.name); });

TEST(Help, CommandRejectsUnknownWord) {
  Tool tool;
  EXPECT_EQ(tool.Run({"help", "fam", "nope"}).error, "expected command but got 'nope'");
}

TEST(Help, LongHelpShowsEveryVisibleCommandWithItsFlags) {
  Tool tool;
  Outcome o = tool.Run({"--help-long"});
  EXPECT_EQ(o.exit, 0);
  const std::string text = tool.err.str();
  EXPECT_NE(text.find("  fam list [<flags>] [<PATH>]\n    List things.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    --tag=TAG ...  Only these tags.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  fam make --owner=OWNER [<flags>] <NAME>\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST(Help, ManPageIsRoffOnStandardOutput) {
  Tool tool;
  Outcome o = tool.Run({"--help-man"});
  EXPECT_EQ(o.exit, 0);
  const std::string page = tool.out.str();
  EXPECT_TRUE(page.starts_with(".TH \"tool\" 1")) << page;
  EXPECT_NE(page.find(".SH \"NAME\"\ntool \\- A tool for tests.\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".TP\n\\fB\\-\\-owner=OWNER\\fR\nWho owns it.\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".SS \"fam list [<flags>] [<PATH>]\"\nList things.\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("secret"), std::string::npos) << page;
}

TEST(Help, ManPageEscapesRoffControlCharacters) {
  Application app("t", "Top.");
  app.AddFlag("dir", ".hidden start\nC:\\path").Bool(nullptr);
  const std::string page = app.ManPage();
  EXPECT_NE(page.find(".nf\n\\&.hidden start\nC:\\epath\n.fi\n"), std::string::npos) << page;
}

}  // namespace
}  // namespace rz::cli::test
