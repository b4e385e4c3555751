// The layout width on what is not a terminal, on every system.
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "scratch.h"

namespace rz::platform {
namespace {

TEST(Terminal, AFileHasNoColumnsAndTakesColumnsOrEightyTable) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  EXPECT_EQ(TerminalColumns(fd), std::nullopt);
  struct Case {
    std::optional<std::string> columns;
    int width;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, 80}, {"60", 60}, {"", 80}, {"0", 80}, {"72x", 80}}) {
    test::ScopedEnv env("COLUMNS", c.columns);
    EXPECT_EQ(DisplayWidth(fd), c.width) << c.columns.value_or("(unset)");
  }
  std::fclose(file);
}

}  // namespace
}  // namespace rz::platform
