// The bar asks the terminal on standard output for its width when it is given
// no width function, as in every transfer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/bar.h"

namespace rz::console {
namespace {

// Standard output replaced by fd for one scope; nothing may be printed meanwhile.
class StdoutOn {
 public:
  explicit StdoutOn(int fd) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
  }
  ~StdoutOn() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

std::vector<std::string> DrawsWithStdoutOn(int fd) {
  std::vector<std::string> draws;
  StdoutOn redirected(fd);
  auto bar = Bar::NewBar(1001, "Retry Downloading", false, [&](std::string_view t) { draws.emplace_back(t); });
  if (!bar) return {};
  (*bar)->Finish(500);
  (void)(*bar)->Exit();
  return draws;
}

TEST(BarOnStandardOutput, TakesTheTerminalsWidth) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 40;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  const auto draws = DrawsWithStdoutOn(slave);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(draws, (std::vector<std::string>{"\rRetry Downloading |####      | 500/1001",
                                             "\rRetry Downloading |####      | 500/1001\n"}));
}

TEST(BarOnStandardOutput, WholeLineWhenNotATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const auto draws = DrawsWithStdoutOn(pipe_fds[1]);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_EQ(draws, (std::vector<std::string>{"\rRetry Downloading |##############                | 500/1001",
                                             "\rRetry Downloading |##############                | 500/1001\n"}));
}

}  // namespace
}  // namespace rz::console
