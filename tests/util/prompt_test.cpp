/*
 * Tests for the yes/no prompt. PromptConfirmOn reads answers line by line from the given input and
 * writes the question and any re-prompts to the output. When input ends without an accepted
 * answer, it answers no and explains on the error stream how to skip the question. PromptConfirm
 * and PromptConfirmWithHint format the question printf-style, add " (Y/N)" and use std::cin,
 * std::cout and std::cerr. Their tests therefore swap those streams' buffers and restore them
 * before checking.
 */
#include "util/prompt.h"

#include <gtest/gtest.h>

#include <sstream>

namespace rz::util {
namespace {

constexpr const char* kAgain = "Only accept Y or N, please confirm:";

TEST(PromptConfirm, AcceptsOnlyTheListedWords) {
  struct Case {
    std::string input;
    bool want;
    int reprompts;
    bool unanswered = false;  // input ended before an accepted answer
  };
  // Only y, yes, n and no in the listed casings are accepted, with surrounding blanks ignored.
  // Each other line, including "yES", "Yes!" and an empty one, costs one re-prompt, so
  // "yES\nnO\nYes!\n\ny\n" gives 4 re-prompts and then true.
  const std::vector<Case> cases = {
      {"Y\n", true, 0},      {"y\n", true, 0},       {"YES\n", true, 0},    {"Yes\n", true, 0},
      {"yes\n", true, 0},    {"N\n", false, 0},      {"n\n", false, 0},     {"NO\n", false, 0},
      {"No\n", false, 0},    {"no\n", false, 0},     {"  yes \t\r\n", true, 0},
      {"yES\nnO\nYes!\n\ny\n", true, 4},
      {"maybe\nno\n", false, 1},
      {"yes", true, 0},  // last line without a line break still counts
      {"no", false, 0},
      {"", false, 0, true},  // end of input answers no
      {"what\n", false, 1, true},
      {"what", false, 1, true},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(PromptConfirmOn(in, out, err, "Go on? (Y/N)", "--go answers it"), c.want)
        << testing::PrintToString(c.input);
    std::string want_out = "Go on? (Y/N)";
    // Each re-prompt is appended without a line break.
    for (int i = 0; i < c.reprompts; ++i) want_out += kAgain;
    // Whatever the run prints next must not share the question's line.
    if (c.unanswered) want_out += "\n";
    EXPECT_EQ(out.str(), want_out) << testing::PrintToString(c.input);
    EXPECT_EQ(err.str(), c.unanswered ? "No answer could be read from standard input, so the answer is no: "
                                        "--go answers it.\n"
                                      : "")
        << testing::PrintToString(c.input);
  }
}

TEST(PromptConfirm, FormatsTheQuestionOnStandardStreams) {
  std::istringstream in("n\n");
  std::ostringstream out;
  // Swapping rdbuf redirects std::cin and std::cout without touching the prompt's code. They are
  // restored before the checks so test failures print normally.
  auto* old_in = std::cin.rdbuf(in.rdbuf());
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  const bool answer = PromptConfirm("remove %d objects of %s?", 3, "b");
  std::cin.rdbuf(old_in);
  std::cout.rdbuf(old_out);
  EXPECT_FALSE(answer);
  EXPECT_EQ(out.str(), "remove 3 objects of b? (Y/N)");
}

TEST(PromptConfirm, UnansweredQuestionSaysOnStandardErrorHowToSkipIt) {
  struct Case {
    bool withHint;
    std::string said;
  };
  // Without a hint the note names "--yes (-y)"; with a hint, the hint text is used in its place.
  const Case cases[] = {
      {false, "--yes (-y) answers it without asking"},
      {true, "--yes answers it without asking"},
  };
  for (const auto& c : cases) {
    std::istringstream in("");
    std::ostringstream out;
    std::ostringstream err;
    auto* old_in = std::cin.rdbuf(in.rdbuf());
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    const bool answer = c.withHint ? PromptConfirmWithHint("--yes answers it without asking", "drop %s?", "b")
                                   : PromptConfirm("drop %s?", "b");
    std::cin.rdbuf(old_in);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_FALSE(answer);
    EXPECT_EQ(out.str(), "drop b? (Y/N)\n");
    EXPECT_EQ(err.str(), "No answer could be read from standard input, so the answer is no: " + c.said + ".\n");
  }
}

}  // namespace
}  // namespace rz::util
