// The flush period a test may name through the process environment.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "transfer/environment.h"

namespace rz::transfer::test {
namespace {

// One table row: the suffix that names the test, the environment text (nullopt stands for an unset
// variable) and the period in milliseconds that ParseFlushPeriod must return for it.
struct FlushPeriodCase {
  const char* name;
  std::optional<std::string> text;
  int64_t ms;
};

class FlushPeriodText : public ::testing::TestWithParam<FlushPeriodCase> {};

TEST_P(FlushPeriodText, NamesAShorterPeriodOrKeepsTheDefault) {
  EXPECT_EQ(ParseFlushPeriod(GetParam().text).count(), GetParam().ms);
}

// The rows pin the rule: only a bare decimal from 1 to 20000 is taken as given. Zero, a negative,
// a unit suffix, an empty string, a value above the default and one too large for int64 all fall
// back to the 20000 ms default, as an unset variable does.
INSTANTIATE_TEST_SUITE_P(Table, FlushPeriodText,
                         ::testing::Values(FlushPeriodCase{"Unset", std::nullopt, 20000},
                                           FlushPeriodCase{"OneSecond", "1000", 1000},
                                           FlushPeriodCase{"Shortest", "1", 1},
                                           FlushPeriodCase{"TheDefault", "20000", 20000},
                                           FlushPeriodCase{"LongerThanTheDefault", "20001", 20000},
                                           FlushPeriodCase{"Zero", "0", 20000},
                                           FlushPeriodCase{"Negative", "-5", 20000},
                                           FlushPeriodCase{"WithAUnit", "500ms", 20000},
                                           FlushPeriodCase{"Empty", "", 20000},
                                           FlushPeriodCase{"TooLarge", "99999999999999999999", 20000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rz::transfer::test
