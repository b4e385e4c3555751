// The exit path for real, in a forked child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "commands/abnormal_exit.h"
#include "service/errors.h"

namespace rz::commands {

using namespace rz::service;
namespace {

const std::string kClientHint = "客户端执行失败，请您检查你输入的参数是否正确，然后重试！";

// The real exit path, in a child process: the text reaches standard output
// before the process ends with status 1.
TEST(AbnormalExitTest, DefaultExitFlushesAndEndsWithStatusOne) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);  // else the child writes this process's pending text too
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::fputs("before ", stdout);  // buffered text must not be lost either
    zevcliAbnormalExistErr(Error::Client("refused"));
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out, "before \nError: refused\n提示: " + kClientHint + "\n\n");
}

}  // namespace
}  // namespace rz::commands
