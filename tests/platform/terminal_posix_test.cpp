/*
 * Checks how the POSIX build finds the layout width. TerminalColumns reads a descriptor's terminal
 * size, and DisplayWidth takes a usable COLUMNS first, then that size, then 80. PseudoTerminal
 * opens a master/slave pair: the test sets the window size through the master and reads it through
 * the slave. ColumnsVariable sets or clears COLUMNS for one case and restores it afterward, and a
 * pipe stands in for output that is not a terminal.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace rz::platform {
namespace {

// Sets or clears COLUMNS for one test and puts the old value back.
class ColumnsVariable {
 public:
  explicit ColumnsVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv("COLUMNS")) saved_ = old;
    if (value) setenv("COLUMNS", value->c_str(), 1);
    else unsetenv("COLUMNS");
  }
  ~ColumnsVariable() {
    if (saved_) setenv("COLUMNS", saved_->c_str(), 1);
    else unsetenv("COLUMNS");
  }

 private:
  std::optional<std::string> saved_;
};

// A pseudo-terminal whose size the test sets; -1 descriptors when the system has none.
struct PseudoTerminal {
  // Each step must succeed before the next one runs: grantpt and unlockpt prepare the slave side,
  // and ptsname names it. On any failure slave stays -1, and the tests skip.
  PseudoTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name != nullptr) slave = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // Only the width is examined, so the row count is a fixed value. A size set on the master is
  // what the slave side reports.
  void Resize(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(master, TIOCSWINSZ, &size);
  }
  int master = -1;
  int slave = -1;
};

TEST(Terminal, ColumnsOfATerminalAndOfSomethingElse) {
  PseudoTerminal pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this system";
  pty.Resize(123);
  EXPECT_EQ(TerminalColumns(pty.slave), 123);
  pty.Resize(0);  // a terminal that does not know its size
  EXPECT_EQ(TerminalColumns(pty.slave), std::nullopt);

  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  EXPECT_EQ(TerminalColumns(pipes[1]), std::nullopt);
  ::close(pipes[0]);
  ::close(pipes[1]);
}

TEST(Terminal, DisplayWidthTakesColumnsThenTheTerminalThenEighty) {
  PseudoTerminal pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal on this system";
  pty.Resize(97);
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  struct Case {
    std::optional<std::string> columns;
    int terminalWidth;  // on the terminal
    int otherWidth;     // on a pipe
  };
  // COLUMNS counts only when it is wholly a positive number. Empty, zero, negative, trailing text
  // and plain words all fall through: to the terminal's 97 on the pty and to 80 on the pipe.
  for (const auto& c : std::vector<Case>{{std::nullopt, 97, 80},
                                         {"60", 60, 60},
                                         {"120", 120, 120},
                                         {"", 97, 80},
                                         {"0", 97, 80},
                                         {"-5", 97, 80},
                                         {"72x", 97, 80},
                                         {"wide", 97, 80}}) {
    ColumnsVariable columns(c.columns);
    EXPECT_EQ(DisplayWidth(pty.slave), c.terminalWidth) << c.columns.value_or("(unset)");
    EXPECT_EQ(DisplayWidth(pipes[1]), c.otherWidth) << c.columns.value_or("(unset)");
  }
  ::close(pipes[0]);
  ::close(pipes[1]);
}

}  // namespace
}  // namespace rz::platform
