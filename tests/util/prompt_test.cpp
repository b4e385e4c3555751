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
  };
  const std::vector<Case> cases = {
      {"Y\n", true, 0},      {"y\n", true, 0},       {"YES\n", true, 0},    {"Yes\n", true, 0},
      {"yes\n", true, 0},    {"N\n", false, 0},      {"n\n", false, 0},     {"NO\n", false, 0},
      {"No\n", false, 0},    {"no\n", false, 0},     {"  yes \t\r\n", true, 0},
      {"yES\nnO\nYes!\n\ny\n", true, 4},
      {"maybe\nno\n", false, 1},
      {"yes", true, 0},  // last line without a line break still counts
      {"", false, 0},    // end of input answers no
      {"what\n", false, 1},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(PromptConfirmOn(in, out, "Go on? (Y/N)"), c.want) << testing::PrintToString(c.input);
    std::string want_out = "Go on? (Y/N)";
    for (int i = 0; i < c.reprompts; ++i) want_out += kAgain;
    EXPECT_EQ(out.str(), want_out) << testing::PrintToString(c.input);
  }
}

TEST(PromptConfirm, FormatsTheQuestionOnStandardStreams) {
  std::istringstream in("n\n");
  std::ostringstream out;
  auto* old_in = std::cin.rdbuf(in.rdbuf());
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  const bool answer = PromptConfirm("remove %d objects of %s?", 3, "b");
  std::cin.rdbuf(old_in);
  std::cout.rdbuf(old_out);
  EXPECT_FALSE(answer);
  EXPECT_EQ(out.str(), "remove 3 objects of b? (Y/N)");
}

}  // namespace
}  // namespace rz::util
