/*
 * Tests the usage text, long help and man page of the Tool fixture's application and of small
 * Applications built inside the tests. The checks cover the usage line, required flags listed
 * apart, hidden commands and flags left out, and wrapping to the width given by SetWidth.
 * Overflowing checks wrapping without pinning every line break. The parameterized cases send a
 * help request and compare the error stream with Usage for the expected command path, so they test
 * which context was chosen, not how it is laid out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_fixture.h"

namespace rz::cli::test {
namespace {

// Calls FindCommand on the command found for the previous word, starting at the application
// itself, and keeps each command along the way as the context path that Usage takes.
std::vector<const Command*> PathOf(const Application& app, std::vector<std::string> words) {
  std::vector<const Command*> path;
  const Command* at = &app;
  for (const auto& w : words) path.push_back(at = at->FindCommand(w));
  return path;
}

TEST(Usage, CommandLayout) {
  Tool tool;
  tool.app.SetWidth(100);  // wide enough that no line breaks
  // The usage line puts required flags before [<flags>]. A flag whose value is optional shows as
  // [=CONF], and short names sit in a column before the long ones.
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
  // Only one level of commands is listed at the top; fam's subcommands appear only in fam's own
  // usage.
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
  // Help with line breaks keeps each line as given, trailing blanks and tabs included, and indents
  // continuation lines to the help column. A blank line stays empty, with no indent. A flag that
  // holds many strings shows " ..." after its value name.
  app.AddFlag("pattern", "first line \nsecond\twith tab\n\nlast ").Strings(&many);
  app.AddCommand("two", "line one\nline two");
  std::string usage = app.Usage({});
  EXPECT_NE(usage.find("      --pattern=PATTERN ...  first line \n"
                       "                             second\twith tab\n"
                       "\n"
                       "                             last \n"),
            std::string::npos)
      << usage;
  // Command help sits four columns in, under the command name, one line at a time.
  EXPECT_NE(usage.find("  two\n    line one\n    line two\n"), std::string::npos) << usage;
}

// Lines wider than the width that hold more than one word.
std::vector<std::string> Overflowing(const std::string& text, size_t width) {
  std::vector<std::string> wide;
  for (size_t start = 0; start < text.size();) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(start, nl - start);
    const size_t first = line.find_first_not_of(' ');
    // For a line of only blanks, first is npos and the search from npos finds nothing, so such a
    // line is never reported. A single long word cannot be broken and may run past the width.
    if (line.size() > width && line.find(' ', first) != std::string::npos) wide.push_back(line);
    start = nl + 1;
  }
  return wide;
}

TEST(Usage, HelpWrapsToTheWidthUnderItsColumn) {
  Application app("t", "A tool whose description is long enough to wrap.");
  std::string name;
  app.AddFlag("name", "the name that the thing gets when it is made").String(&name);

  app.SetWidth(50);
  std::string usage = app.Usage({});
  // At width 50 the help starts in column 19, after the flag names, and breaks between words.
  EXPECT_NE(usage.find("      --name=NAME  the name that the thing gets\n"
                       "                   when it is made\n"),
            std::string::npos)
      << usage;
  EXPECT_EQ(Overflowing(usage, 50), std::vector<std::string>{}) << usage;

  // Too little room beside the names: the help goes under them.
  app.SetWidth(40);
  usage = app.Usage({});
  EXPECT_TRUE(usage.starts_with("usage: t [<flags>]\n\nA tool whose description is long enough\nto wrap.\n\n"))
      << usage;
  // At width 40 the help moves to lines of its own, indented by ten. The description under the
  // usage line wraps too.
  EXPECT_NE(usage.find("      --name=NAME\n"
                       "          the name that the thing gets\n"
                       "          when it is made\n"),
            std::string::npos)
      << usage;
  EXPECT_EQ(Overflowing(usage, 40), std::vector<std::string>{}) << usage;
}

TEST(Usage, UsageLineContinuesUnderItsArguments) {
  Tool tool;
  tool.app.SetWidth(30);
  // Continuation lines are indented by seven, the length of "usage: ".
  EXPECT_TRUE(tool.app.Usage(PathOf(tool.app, {"fam", "make"}))
                  .starts_with("usage: tool fam make\n"
                               "       --owner=OWNER [<flags>]\n"
                               "       <NAME>\n\n"))
      << tool.app.Usage(PathOf(tool.app, {"fam", "make"}));
}

TEST(Help, LongHelpFitsTheWidth) {
  for (size_t width : {40u, 60u, 120u}) {
    // A new Tool for each width, because the width and the captured streams belong to the Tool.
    Tool tool;
    tool.app.SetWidth(width);
    EXPECT_EQ(tool.Run({"--help-long"}).exit, 0);
    // --help-long writes to the error stream, so that is the text checked.
    EXPECT_EQ(Overflowing(tool.err.str(), width), std::vector<std::string>{}) << width << "\n" << tool.err.str();
  }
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

// "help fam ls" resolves the alias to list's context, and "help" alone gives the top-level usage;
// neither runs a pre-action.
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
  // Every word after help must name a command, and the message quotes the first one that does not.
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
  // --help-man writes to standard output, unlike the usage texts, which go to the error stream.
  Outcome o = tool.Run({"--help-man"});
  EXPECT_EQ(o.exit, 0);
  const std::string page = tool.out.str();
  EXPECT_TRUE(page.starts_with(".TH \"tool\" 1")) << page;
  EXPECT_NE(page.find(".SH \"NAME\"\ntool \\- A tool for tests.\n"), std::string::npos) << page;
  // Dashes are escaped as \- and flag names are set in bold between \fB and \fR.
  EXPECT_NE(page.find(".TP\n\\fB\\-\\-owner=OWNER\\fR\nWho owns it.\n"), std::string::npos) << page;
  EXPECT_NE(page.find(".SS \"fam list [<flags>] [<PATH>]\"\nList things.\n"), std::string::npos) << page;
  EXPECT_EQ(page.find("secret"), std::string::npos) << page;
}

TEST(Help, ManPageAddsItsSectionsAfterTheReference) {
  Tool tool;
  tool.app.AddManSection("FILES", ".TP\n.I ~/.tool\nThe folder.\n");
  tool.app.AddManSection("DESCRIPTION", "More about the tool.\n");
  tool.app.AddManSection("EXIT STATUS", "0 or 1.\n");
  const std::string page = tool.app.ManPage();
  // A DESCRIPTION given through AddManSection joins the built-in description after .PP instead of
  // starting a second section.
  EXPECT_NE(page.find(".SH \"DESCRIPTION\"\nA tool for tests.\n.PP\nMore about the tool.\n.SH \"OPTIONS\"\n"),
            std::string::npos)
      << page;
  // One synopsis line per command family.
  EXPECT_NE(page.find(".SH \"SYNOPSIS\"\n.B tool\n[<flags>] <command> [<args> ...]\n.br\n.B tool\nhelp [<command>...]\n"
                      ".br\n.B tool\nfam <command> [<args> ...]\n.SH"),
            std::string::npos)
      << page;
  // The other added sections follow COMMANDS, in the order they were added.
  const size_t commands = page.find(".SH \"COMMANDS\"");
  const size_t files = page.find(".SH \"FILES\"\n.TP\n.I ~/.tool\nThe folder.\n");
  const size_t exit = page.find(".SH \"EXIT STATUS\"\n0 or 1.\n");
  ASSERT_NE(commands, std::string::npos) << page;
  EXPECT_LT(commands, files) << page;
  EXPECT_LT(files, exit) << page;
  EXPECT_NE(exit, std::string::npos) << page;
}

TEST(Help, ManPageEscapesRoffControlCharacters) {
  Application app("t", "Top.");
  app.AddFlag("dir", ".hidden start\nC:\\path").Bool(nullptr);
  const std::string page = app.ManPage();
  // A leading '.' would start a roff request, so \& goes before it. A backslash becomes \e, and a
  // line break inside help becomes .br.
  EXPECT_NE(page.find("\\&.hidden start\n.br\nC:\\epath\n"), std::string::npos) << page;
}

// Set without filling, a hand-made line too long for the page ran past its
// edge, and Chinese text, which has no blanks, could not break at all.
TEST(Help, ManPageKeepsHandMadeLinesButLetsThemBreak) {
  Application app("t", "Top.");
  app.AddFlag("pattern", "first line \n  indented\n\nafter a blank line\nlast").Bool(nullptr);
  app.AddFlag("where", "指定文件（可选）").Bool(nullptr);
  const std::string page = app.ManPage();
  EXPECT_NE(page.find("\\fB\\-\\-pattern\\fR\nfirst line \n.br\n  indented\n.sp\nafter a blank line\n.br\nlast\n"),
            std::string::npos)
      << page;
  // \: marks a place where a line may break between Chinese characters. None is put after an
  // opening bracket or before a closing one.
  EXPECT_NE(page.find("\\fB\\-\\-where\\fR\n指\\:定\\:文\\:件\\:（可\\:选）\n"), std::string::npos) << page;
  // Text stays in fill mode, with no .nf, so long lines break at the page edge.
  EXPECT_EQ(page.find(".nf"), std::string::npos) << page;
}

}  // namespace
}  // namespace rz::cli::test
