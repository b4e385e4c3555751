/*
 * Checks the spelling suggestions: Nearest on its own against a fixed word list, and the 'Did you
 * mean' line the application adds after an error and its usage. Nearest returns a known word a few
 * slips from the typed one, ignoring case, and nothing when no word is close enough. The hint
 * cases run the fixture's Tool, print the error, and expect at most one extra line naming a
 * visible command or long flag.
 */
#include <gtest/gtest.h>

#include "cli/suggest.h"
#include "tool_fixture.h"

namespace rz::cli::test {
namespace {

struct NearestCase {
  const char* name;
  std::string word;
  std::vector<std::string> known;
  std::string want;  // empty: no suggestion
};

void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class NearestTest : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestTest, Suggests) {
  // value_or("") turns a missing suggestion into the empty string, so empty want means Nearest
  // must return nothing.
  EXPECT_EQ(Nearest(GetParam().word, GetParam().known).value_or(""), GetParam().want);
}

// Short and long spellings sit side by side, such as cp and copy, so ties between equally near
// words can be tried.
const std::vector<std::string> kMox = {"gen_signed_url", "ls", "list", "cp", "copy", "mb", "make-bucket",
                                       "rb", "remove-bucket", "rm", "remove-object", "sync"};

// cpy is one letter from both cp and copy and gets cp, the earlier one; remove-objet gets
// remove-object although remove-bucket comes first, because it is nearer; b gets nothing although
// mb is one letter away.
INSTANTIATE_TEST_SUITE_P(
    Words, NearestTest,
    ::testing::Values(NearestCase{"letter_added", "lss", kMox, "ls"},
                      NearestCase{"letters_swapped", "sycn", kMox, "sync"},
                      NearestCase{"letter_changed", "synk", kMox, "sync"},
                      NearestCase{"other_case", "SYNC", kMox, "sync"},
                      NearestCase{"first_of_equals", "cpy", kMox, "cp"},
                      NearestCase{"long_word_two_slips", "gen-signed-url", kMox, "gen_signed_url"},
                      NearestCase{"nearer_wins_over_earlier", "remove-objet", kMox, "remove-object"},
                      NearestCase{"three_slips_in_short_word", "xyz", kMox, ""},
                      NearestCase{"whole_word_replaced", "b", kMox, ""},
                      NearestCase{"far_from_all", "upload", kMox, ""},
                      NearestCase{"nothing_known", "ls", {}, ""}),
    [](const ::testing::TestParamInfo<NearestCase>& info) { return std::string(info.param.name); });

struct HintCase {
  const char* name;
  std::vector<std::string> args;
  std::string hint;  // the last line, empty when there is none
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class HintTest : public ::testing::TestWithParam<HintCase> {};

// The hint comes after the error line and the usage, which stay as they were.
TEST_P(HintTest, LastLineAfterErrorAndUsage) {
  Tool tool;
  Outcome o = tool.Run(GetParam().args);
  ASSERT_FALSE(o.error.empty());
  tool.app.PrintError(rz::Error::Message(o.error));
  // last_path() is the command path the failed parse reached, so the expected usage matches the
  // command the error arose under.
  const std::string plain = "tool: error: " + o.error + "\n" + tool.app.Usage(tool.app.last_path());
  // A case with no hint expects the output to end right after the usage.
  const std::string hint = GetParam().hint.empty() ? "" : GetParam().hint + "\n";
  EXPECT_EQ(tool.err.str(), plain + hint);
}

// Hidden commands and flags are never offered, nor are short flags or anything for a missing
// argument; a long flag's other name is offered as itself, and words after 'help' are matched
// against commands.
INSTANTIATE_TEST_SUITE_P(
    Lines, HintTest,
    ::testing::Values(HintCase{"top_command", {"fan", "list"}, "Did you mean \"fam\"?"},
                      HintCase{"subcommand", {"fam", "lst"}, "Did you mean \"list\"?"},
                      HintCase{"hidden_command_not_named", {"fam", "secrets"}, ""},
                      HintCase{"long_flag_of_command", {"fam", "list", "--recursiv"}, "Did you mean \"--recursive\"?"},
                      HintCase{"global_long_flag", {"fam", "list", "--verbos"}, "Did you mean \"--verbose\"?"},
                      HintCase{"other_name_of_flag", {"fam", "list", "--numbr=2"}, "Did you mean \"--number\"?"},
                      HintCase{"hidden_flag_not_named", {"--help-lon"}, ""},
                      HintCase{"help_command_word", {"help", "fam", "mak"}, "Did you mean \"make\"?"},
                      HintCase{"short_flag", {"fam", "list", "-x"}, ""},
                      HintCase{"nothing_close", {"fam", "zzzz"}, ""},
                      HintCase{"missing_argument", {"fam", "make", "--owner", "o"}, ""}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

TEST(Hint, NextParseStartsWithout) {
  Tool tool;
  // This run's error is never printed; only the second one is, and it must not pick up the hint
  // for 'lst'.
  tool.Run({"fam", "lst"});
  Outcome o = tool.Run({"fam", "make", "--owner", "o"});
  tool.app.PrintError(rz::Error::Message(o.error));
  EXPECT_EQ(tool.err.str().find("Did you mean"), std::string::npos);
}

}  // namespace
}  // namespace rz::cli::test
