#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace rz::cli::test {
namespace {

struct CompletionCase {
  const char* name;
  std::vector<std::string> words;  // the last one is the word being typed
  std::vector<std::string> want;
};

void PrintTo(const CompletionCase& c, std::ostream* os) { *os << c.name; }

class CompletionTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionTest, Candidates) {
  Tool tool;
  EXPECT_EQ(tool.app.Completions(GetParam().words), GetParam().want);
}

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
        CompletionCase{"no_match", {"zzz"}, {}}),
    [](const ::testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

TEST(Completion, FlagPrintsCandidatesWithoutRunningAnything) {
  Tool tool;
  Outcome o = tool.Run({"fam", "--completion-bash", ""});
  EXPECT_EQ(o.exit, 0);
  EXPECT_EQ(tool.out.str(), "list\nls\nmake\n");
  EXPECT_EQ(tool.err.str(), "");
  EXPECT_EQ(tool.LogText(), "");
}

TEST(Completion, ScriptsCallBackIntoTheProgram) {
  Tool bash;
  EXPECT_EQ(bash.Run({"--completion-script-bash"}).exit, 0);
  EXPECT_NE(bash.out.str().find("--completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\""), std::string::npos);
  EXPECT_NE(bash.out.str().find("complete -F _tool_bash_autocomplete -o default tool\n"), std::string::npos);

  Tool zsh;
  EXPECT_EQ(zsh.Run({"--completion-script-zsh"}).exit, 0);
  EXPECT_TRUE(zsh.out.str().starts_with("#compdef tool\n"));
  EXPECT_NE(zsh.out.str().find("--completion-bash \"${(@)words[2,CURRENT]}\""), std::string::npos);
  EXPECT_NE(zsh.out.str().find("compdef _tool tool\n"), std::string::npos);
  // Autoloaded from fpath the file runs as the function's body and must complete at once.
  EXPECT_NE(zsh.out.str().find("loadautofunc ]]; then\n    _tool \"$@\"\n"), std::string::npos);
}

}  // namespace
}  // namespace rz::cli::test
