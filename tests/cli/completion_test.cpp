/*
 * Tests shell completion for the command-line application that the Tool fixture builds. A table of
 * word lists checks Application::Completions directly: command and subcommand names with aliases,
 * long and short flags of the current context together with global ones, fixed flag values, and
 * the argument completer. Other tests run the program with --completion-bash, check
 * detail::ShellUnquote against bash quoting forms, and look for the callback lines in the
 * generated bash and zsh scripts.
 */
#include <gtest/gtest.h>

#include "cli/scan.h"
#include "tool_fixture.h"

namespace rz::cli::test {
namespace {

struct CompletionCase {
  const char* name;
  std::vector<std::string> words;  // the last one is the word being typed
  std::vector<std::string> want;
};

// Makes gtest print only the case name when it shows a parameter, not the vectors.
void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionTest, Candidates) {
  Tool tool;
  EXPECT_EQ(tool.app.Completions(GetParam().words), GetParam().want);
}

// An empty last word asks for everything in the context. After a flag that takes a value, nothing
// is offered unless the flag has fixed values, and after "--side=" each candidate keeps the
// "--side=" prefix. A prefix that matches only another name of a flag, such as "--n", yields
// nothing. The case names become the test names, so each must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Words, CompletionTest,
    ::testing::Values(
        CompletionCase{"nothing_typed", {}, {"help", "fam"}},
        CompletionCase{"empty_word", {""}, {"help", "fam"}},
        CompletionCase{"command_prefix", {"f"}, {"fam"}},
        CompletionCase{"subcommands_and_aliases_without_hidden", {"fam", ""}, {"list", "ls", "make"}},
        CompletionCase{"subcommand_prefix", {"fam", "m"}, {"make"}},
        CompletionCase{"prefix_of_name_and_alias", {"fam", "l"}, {"list", "ls"}},
        CompletionCase{"prefix_of_alias_only", {"fam", "ls"}, {"ls"}},
        CompletionCase{"after_global_flag", {"-v", "fam", "l"}, {"list", "ls"}},
        CompletionCase{"global_flags_at_top", {"--"}, {"--help", "--conf", "--path", "--verbose"}},
        CompletionCase{"flags_of_context", {"fam", "make", "--r"}, {"--region"}},
        CompletionCase{"flags_include_globals", {"fam", "list", "--c"}, {"--conf", "--color", "--count"}},
        CompletionCase{"flag_value_is_free_text", {"fam", "make", "--owner", ""}, {}},
        CompletionCase{"short_flag_value_is_free_text", {"fam", "make", "-r", ""}, {}},
        CompletionCase{"argument_is_free_text", {"fam", "list", ""}, {}},
        CompletionCase{"no_match", {"zzz"}, {}},
        CompletionCase{"short_flags_beside_long_ones", {"fam", "list", "-"},
                       {"--help", "--conf", "-c", "--path", "--verbose", "-v", "--recursive", "-r", "--color", "--tag",
                        "--count", "--side", "-s"}},
        CompletionCase{"short_flag_typed", {"fam", "make", "-r"}, {"-r"}},
        CompletionCase{"other_name_of_flag_not_offered", {"fam", "list", "--n"}, {}},
        CompletionCase{"fixed_values_of_flag", {"fam", "list", "--side", ""}, {"north", "south"}},
        CompletionCase{"fixed_values_by_prefix", {"fam", "list", "--side", "s"}, {"south"}},
        CompletionCase{"fixed_values_after_short_flag", {"fam", "list", "-s", "n"}, {"north"}},
        CompletionCase{"fixed_values_after_equals", {"fam", "list", "--side=s"}, {"--side=south"}},
        CompletionCase{"equals_of_flag_without_values", {"fam", "make", "--owner=x"}, {}},
        CompletionCase{"argument_completer_by_prefix", {"fam", "list", "root:/t"}, {"root:/two"}},
        CompletionCase{"argument_completer_drops_what_does_not_fit", {"fam", "ls", "root:"},
                       {"root:/one/", "root:/two", "root:/my file"}},
        CompletionCase{"argument_completer_sees_flags_before", {"--path", "x", "fam", "list", "-r", "root:/p"},
                       {"root:/path=x"}},
        CompletionCase{"argument_completer_after_flag_value", {"fam", "list", "--count", "3", "root:/o"},
                       {"root:/one/"}},
        CompletionCase{"no_argument_left", {"fam", "list", "root:/a", "root:"}, {}}),
    [](const ::testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

TEST(Completion, FlagPrintsCandidatesWithoutRunningAnything) {
  Tool tool;
  // With --completion-bash the program prints candidates one per line and exits 0. The empty log
  // shows that no pre-action ran.
  Outcome o = tool.Run({"fam", "--completion-bash", ""});
  EXPECT_EQ(o.exit, 0);
  EXPECT_EQ(tool.out.str(), "list\nls\nmake\n");
  EXPECT_EQ(tool.err.str(), "");
  EXPECT_EQ(tool.LogText(), "");
}

// The shell hands over the words as typed; the candidates are for the words
// the program would get.
TEST(Completion, FlagUnquotesTheTypedWords) {
  Tool tool;
  // The open single quote is removed before matching, and the candidate is printed unquoted.
  EXPECT_EQ(tool.Run({"fam", "list", "--completion-bash", "'root:/my f"}).exit, 0);
  EXPECT_EQ(tool.out.str(), "root:/my file\n");
  Tool escaped;
  // The earlier word "'a b'" is unquoted as well, and the backslash-escaped blank becomes a plain
  // blank, so the prefix "root:/my " matches.
  EXPECT_EQ(escaped.Run({"--path", "'a b'", "fam", "list", "--completion-bash", "root:/my\\ "}).exit, 0);
  EXPECT_EQ(escaped.out.str(), "root:/my file\n");
}

struct UnquoteCase {
  const char* name;
  std::string typed;
  std::string want;
};

void PrintTo(const UnquoteCase& c, std::ostream* os) { *os << c.name; }

class UnquoteTest : public ::testing::TestWithParam<UnquoteCase> {};

// Each row is a word as typed; want is what bash would pass on, with quotes removed and escapes
// resolved by quoting style. An open quote runs to the end of the word.
TEST_P(UnquoteTest, AsTheShellWouldPassIt) { EXPECT_EQ(detail::ShellUnquote(GetParam().typed), GetParam().want); }

// Inside double quotes only \" is resolved and \n stays two characters. $'...' resolves \t, the
// hex \x41 and the octal \101 (both 'A'), and \'.
INSTANTIATE_TEST_SUITE_P(
    Words, UnquoteTest,
    ::testing::Values(UnquoteCase{"plain", "mox:/b/k", "mox:/b/k"},
                      UnquoteCase{"backslash_blank", "a\\ b", "a b"},
                      UnquoteCase{"backslash_quote", "it\\'s", "it's"},
                      UnquoteCase{"trailing_backslash", "a\\", "a"},
                      UnquoteCase{"single_quotes_keep_backslash", "'a\\ b'c", "a\\ bc"},
                      UnquoteCase{"open_single_quote", "x'a b", "xa b"},
                      UnquoteCase{"double_quotes", "\"a \\\"b\\n\"", "a \"b\\n"},
                      UnquoteCase{"open_double_quote", "\"a b", "a b"},
                      UnquoteCase{"ansi_c_quotes", "$'a\\tb\\x41\\101\\''", "a\tbAA'"},
                      UnquoteCase{"dollar_alone", "a$b", "a$b"}),
    [](const ::testing::TestParamInfo<UnquoteCase>& info) { return std::string(info.param.name); });

TEST(Completion, ScriptsCallBackIntoTheProgram) {
  Tool bash;
  EXPECT_EQ(bash.Run({"--completion-script-bash"}).exit, 0);
  // The bash script passes every word after the program name back through --completion-bash.
  EXPECT_NE(bash.out.str().find("--completion-bash \"${words[@]:1}\""), std::string::npos);
  EXPECT_NE(bash.out.str().find("complete -F _tool_bash_autocomplete -o default tool\n"), std::string::npos);

  Tool zsh;
  EXPECT_EQ(zsh.Run({"--completion-script-zsh"}).exit, 0);
  EXPECT_TRUE(zsh.out.str().starts_with("#compdef tool\n"));
  // zsh arrays start at 1, so words 2 through CURRENT are the same words that bash passes from
  // index 1.
  EXPECT_NE(zsh.out.str().find("--completion-bash \"${(@)words[2,CURRENT]}\""), std::string::npos);
  EXPECT_NE(zsh.out.str().find("compdef _tool tool\n"), std::string::npos);
  // Autoloaded from fpath the file runs as the function's body and must complete at once.
  EXPECT_NE(zsh.out.str().find("loadautofunc ]]; then\n    _tool \"$@\"\n"), std::string::npos);
}

}  // namespace
}  // namespace rz::cli::test
