/*
 * Drives the fixture's Tool through whole command lines and checks what parsing produced: the
 * returned error text, the order in which pre-actions and actions logged themselves, and the bound
 * fields. A parameterised table covers defaults, value kinds, command selection and error
 * messages, each case on a fresh Tool. The plain tests add commands to the tool's application
 * before running it. They check the selected path, how an action's or pre-action's error ends the
 * parse, what an action's context holds, the error-and-usage output, Finish and help's exit
 * status.
 */
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace rz::cli::test {
namespace {

// One command line and everything the parse must leave behind it; error cases and cases that only
// check order leave fields empty.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::string error;   // expected error message, empty for success
  std::string log;     // pre-actions and actions in the order they ran
  std::string fields;  // every bound field after parsing
};

// Fields of a line that selects "fam list" and gives nothing else.
const std::string kListDefaults =
    "conf= verbose=0 path=root:/ recursive=0 color=1 tags= count=0 name= region= owner=";

// gtest prints a parameter through this overload in failure messages, so a failing case shows its
// name instead of a dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, AppliesTheLine) {
  const ParseCase& c = GetParam();
  Tool tool;
  // Run stores the selected path or the error text, and sets exit only when an ExitRequest escapes
  // Parse.
  Outcome o = tool.Run(c.args);
  // No line in the table asks to terminate, so every case must leave exit at its -1 default.
  EXPECT_EQ(o.exit, -1);
  // In error cases after 'fam' the log holds only 'pre fam': the pre-action has already run, and
  // the failing word stops the parse before list's or make's action.
  EXPECT_EQ(o.error, c.error);
  // Log entries are joined with ';', so 'pre fam;conf;list' means fam's pre-action ran first, even
  // though -c came before fam on the line, and -c's action ran before list's.
  EXPECT_EQ(tool.LogText(), c.log);
  if (!c.fields.empty()) {
    EXPECT_EQ(tool.Fields(), c.fields);
  }
}

// The lambda turns each case's name into its test name, so names must stay unique and use only
// letters, digits and underscores. In later_flag_wins_over_earlier the fixture binds --path and
// --conf to the same conf field, and -c takes no value from the command word 'fam', so it leaves
// conf at its empty default. In optional_value_taken no command is chosen, so list's defaults
// never apply: path stays empty and color 0, while the -c action still logs.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTest,
    ::testing::Values(
        // Defaults, values in line order, the later of two flags on one field.
        ParseCase{"defaults", {"fam", "list"}, "", "pre fam;list", kListDefaults},
        ParseCase{"later_flag_wins_over_earlier", {"--path", "X", "-c", "fam", "list"}, "", "pre fam;conf;list",
                  kListDefaults},
        ParseCase{"optional_value_then_other_flag", {"-c", "--path", "X", "fam", "list"}, "", "pre fam;conf;list",
                  "conf=X verbose=0 path=root:/ recursive=0 color=1 tags= count=0 name= region= owner="},
        ParseCase{"optional_value_taken", {"-c", "D:\\conf"}, "command not specified", "conf",
                  "conf=D:\\conf verbose=0 path= recursive=0 color=0 tags= count=0 name= region= owner="},
        ParseCase{"optional_value_glued", {"-cD", "fam", "list"}, "", "pre fam;conf;list",
                  "conf=D verbose=0 path=root:/ recursive=0 color=1 tags= count=0 name= region= owner="},
        ParseCase{"optional_value_with_equals_may_name_a_command", {"--conf=fam", "fam", "list"}, "",
                  "pre fam;conf;list",
                  "conf=fam verbose=0 path=root:/ recursive=0 color=1 tags= count=0 name= region= owner="},
        ParseCase{"optional_value_does_not_take_a_command_word", {"-c", "fam", "list"}, "", "pre fam;conf;list",
                  kListDefaults},
        ParseCase{"optional_value_at_end", {"fam", "list", "-c"}, "", "pre fam;list;conf", kListDefaults},
        // Actions in line order, pre-actions before all of them.
        ParseCase{"global_flag_before_command_acts_first", {"-v", "fam", "list"}, "", "pre fam;verbose;list",
                  "conf= verbose=1 path=root:/ recursive=0 color=1 tags= count=0 name= region= owner="},
        ParseCase{"global_flag_after_command_acts_after", {"fam", "list", "--verbose"}, "", "pre fam;list;verbose",
                  ""},
        ParseCase{"global_flag_between_command_words", {"fam", "-v", "list"}, "", "pre fam;verbose;list", ""},
        ParseCase{"negated_switch_sets_false_and_does_not_act", {"--no-verbose", "fam", "list", "--no-color"}, "",
                  "pre fam;list",
                  "conf= verbose=0 path=root:/ recursive=0 color=0 tags= count=0 name= region= owner="},
        // Value kinds.
        ParseCase{"list_flag_appends_in_order", {"fam", "list", "--tag", "b", "--tag=a", "--tag", "c"}, "",
                  "pre fam;list",
                  "conf= verbose=0 path=root:/ recursive=0 color=1 tags=b,a,c count=0 name= region= owner="},
        ParseCase{"negative_integer", {"fam", "list", "--count", "-5"}, "", "pre fam;list",
                  "conf= verbose=0 path=root:/ recursive=0 color=1 tags= count=-5 name= region= owner="},
        ParseCase{"flag_by_its_other_name", {"fam", "list", "--number=7"}, "", "pre fam;list",
                  "conf= verbose=0 path=root:/ recursive=0 color=1 tags= count=7 name= region= owner="},
        ParseCase{"other_name_counts_as_the_same_flag", {"fam", "list", "--count", "1", "--number", "2"},
                  "flag '--count' cannot be repeated", "pre fam", ""},
        ParseCase{"integer_zero_with_equals", {"fam", "list", "--count=0"}, "", "pre fam;list", kListDefaults},
        ParseCase{"text_where_integer_expected", {"fam", "list", "--count", "12x"},
                  "invalid value '12x' for flag '--count': expected an integer", "pre fam", ""},
        ParseCase{"empty_integer", {"fam", "list", "--count="},
                  "invalid value '' for flag '--count': expected an integer", "pre fam", ""},
        ParseCase{"value_flag_takes_a_dash_word", {"fam", "make", "n", "--owner", "-x"}, "", "pre fam;make",
                  "conf= verbose=0 path= recursive=0 color=0 tags= count=0 name=n region= owner=-x"},
        ParseCase{"combined_switches", {"fam", "list", "-rv"}, "", "pre fam;list;verbose",
                  "conf= verbose=1 path=root:/ recursive=1 color=1 tags= count=0 name= region= owner="},
        ParseCase{"positional_and_dash", {"fam", "ls", "-"}, "", "pre fam;list",
                  "conf= verbose=0 path=- recursive=0 color=1 tags= count=0 name= region= owner="},
        ParseCase{"double_dash_ends_flags", {"fam", "make", "--owner", "o", "--", "-n"}, "", "pre fam;make",
                  "conf= verbose=0 path= recursive=0 color=0 tags= count=0 name=-n region= owner=o"},
        // Commands: aliases, hidden ones, per-command short letters.
        ParseCase{"alias_selects_command", {"fam", "ls", "p"}, "", "pre fam;list",
                  "conf= verbose=0 path=p recursive=0 color=1 tags= count=0 name= region= owner="},
        ParseCase{"hidden_command_is_selectable", {"fam", "secret"}, "", "pre fam;secret", ""},
        ParseCase{"short_r_is_recursive_in_list", {"fam", "list", "-r"}, "", "pre fam;list",
                  "conf= verbose=0 path=root:/ recursive=1 color=1 tags= count=0 name= region= owner="},
        ParseCase{"short_r_is_region_in_make", {"fam", "make", "-r", "eu", "n", "--owner=o"}, "", "pre fam;make",
                  "conf= verbose=0 path= recursive=0 color=0 tags= count=0 name=n region=eu owner=o"},
        // Errors.
        ParseCase{"no_command", {}, "command not specified", "", ""},
        ParseCase{"missing_subcommand_after_pre_action", {"fam"}, "must select a subcommand of 'fam'", "pre fam",
                  ""},
        ParseCase{"unknown_command", {"nope"}, "expected command but got 'nope'", "", ""},
        ParseCase{"unknown_long_flag", {"fam", "list", "--bogus"}, "unknown long flag '--bogus'", "pre fam", ""},
        ParseCase{"unknown_short_flag", {"fam", "list", "-x"}, "unknown short flag '-x'", "pre fam", ""},
        ParseCase{"command_flag_before_its_command", {"-r", "fam", "list"}, "unknown short flag '-r'", "", ""},
        ParseCase{"negating_a_value_flag", {"fam", "list", "--no-count"}, "unknown long flag '--no-count'",
                  "pre fam", ""},
        ParseCase{"switch_given_a_value", {"fam", "list", "--recursive=yes"},
                  "flag '--recursive' does not take a value", "pre fam", ""},
        ParseCase{"switch_given_twice", {"fam", "list", "-r", "--recursive"}, "flag '--recursive' cannot be repeated",
                  "pre fam", ""},
        ParseCase{"text_flag_given_twice", {"--path", "a", "--path", "b", "fam", "list"},
                  "flag '--path' cannot be repeated", "pre fam", ""},
        ParseCase{"unexpected_argument", {"fam", "list", "a", "b"}, "unexpected argument 'b'", "pre fam", ""},
        ParseCase{"value_flag_without_value", {"fam", "make", "n", "--owner"}, "expected argument for flag '--owner'",
                  "pre fam", ""},
        ParseCase{"missing_required_flag", {"fam", "make", "n"}, "required flag --owner not provided", "pre fam", ""},
        ParseCase{"missing_required_argument", {"fam", "make", "--owner", "o"},
                  "required argument 'NAME' not provided", "pre fam", ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseResult, NamesTheSelectedCommandPath) {
  Tool tool;
  // The alias 'ls' resolves to the command's own name, and the path is the command names from the
  // top, joined by single spaces.
  EXPECT_EQ(tool.Run({"fam", "ls"}).selected, "fam list");
}

TEST(ParseResult, ActionErrorEndsParsing) {
  Tool tool;
  // A top-level command whose action fails; its message is the error Parse returns.
  tool.app.AddCommand("broken", "Fails.").Action([](ParseContext&) { return rz::Error::Message("it broke"); });
  EXPECT_EQ(tool.Run({"broken", "-v"}).error, "it broke");
  EXPECT_EQ(tool.LogText(), "");  // the flag after the failing command never acts
}

TEST(ParseResult, PreActionErrorStopsBeforeActions) {
  Tool tool;
  Command& guarded = tool.app.AddCommand("guarded", "Checked first.");
  guarded.PreAction([](ParseContext&) { return rz::Error::Message("not allowed"); });
  guarded.AddCommand("go", "Go.").Action([&](ParseContext&) -> rz::Error {
    tool.log.push_back("go");
    return {};
  });
  // guarded's pre-action fails, so neither -v's action, though given first on the line, nor go's
  // action runs: every pre-action finishes before any action starts.
  EXPECT_EQ(tool.Run({"-v", "guarded", "go"}).error, "not allowed");
  EXPECT_EQ(tool.LogText(), "");
}

// What actions may rely on about the context they are given.
TEST(ParseResult, ActionSeesSelectedPath) {
  Tool tool;
  std::string seen;
  // path() holds one entry per selected command, here outer and inner, so the size shown is 2 and
  // the application itself is not counted.
  tool.app.AddCommand("outer", "Outer.").AddCommand("inner", "Inner.").Action([&](ParseContext& ctx) -> rz::Error {
    seen = ctx.SelectedCommand() + "/" + std::to_string(ctx.path().size());
    return {};
  });
  tool.Run({"outer", "inner"});
  EXPECT_EQ(seen, "outer inner/2");
}

TEST(Terminate, ErrorLineAndUsage) {
  Tool tool;
  // Missing --owner is reported after make is chosen, so the usage expected below is for the path
  // fam make.
  Outcome o = tool.Run({"fam", "make", "n"});
  EXPECT_EQ(o.exit, -1);
  // PrintError writes 'tool: error: ', the message and a newline, then the usage of the command
  // path, to the err stream the fixture set up.
  tool.app.PrintError(rz::Error::Message(o.error));
  EXPECT_EQ(tool.err.str(), "tool: error: required flag --owner not provided\n" +
                                tool.app.Usage({tool.app.FindCommand("fam"),
                                                tool.app.FindCommand("fam")->FindCommand("make")}));
}

// An action that finishes the run is the last one: a flag's action after the
// command words does not run, and the next parse starts afresh.
TEST(Terminate, FinishStopsTheLaterActions) {
  Tool tool;
  tool.app.AddCommand("stop", "Stops.").Action([](ParseContext& ctx) -> rz::Error {
    // Finish records the status and text for ended() and does not throw, so Run still reports exit
    // -1 and the selected path 'stop'.
    ctx.app().Finish({2, "bye\n"});
    return {};
  });
  Outcome o = tool.Run({"stop", "--verbose"});
  EXPECT_EQ(o.selected, "stop");
  EXPECT_EQ(o.exit, -1);
  ASSERT_TRUE(tool.app.ended().has_value());
  EXPECT_EQ(tool.app.ended()->status, 2);
  EXPECT_EQ(tool.app.ended()->text, "bye\n");
  EXPECT_EQ(tool.LogText(), "");
  // ended() is cleared when a new parse begins.
  tool.Run({"fam", "list"});
  EXPECT_FALSE(tool.app.ended().has_value());
}

TEST(Terminate, HelpEndsTheRunWithStatusZero) {
  Tool tool;
  // --help and --help-long both end the run by throwing ExitRequest with status 0, which Run
  // catches into exit.
  EXPECT_EQ(tool.Run({"--help"}).exit, 0);
  EXPECT_EQ(tool.Run({"fam", "list", "--help-long"}).exit, 0);
}

}  // namespace
}  // namespace rz::cli::test
