// The ending for real, in forked child processes: what a run ends with reaches
// its streams before the process goes, with the status asked for.
#include "util/run_end.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rz::util {
namespace {

struct Child {
  std::string out;  // standard output and error, in the order written
  int status = -1;  // exit status; -1 when it did not exit (a signal, an abort)
};

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

Child RunChild(const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::fflush(stdout);  // else the child writes this process's pending text too
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    std::_Exit(99);  // the body was to end the process itself
  }
  ::close(fds[1]);
  Child got;
  got.out = ReadAll(fds[0]);
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFEXITED(status)) got.status = WEXITSTATUS(status);
  return got;
}

TEST(RunEnd, TextReachesTheStreamsBeforeTheStatus) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"buffered text is not lost",
       [] {
         std::fputs("before ", stdout);
         EndRun(1, "last\n");
       },
       "before last\n", 1},
      {"standard output, then standard error", [] { EndRun(0, "out\n", "err\n"); }, "out\nerr\n", 0},
      {"nothing to show", [] { EndRun(3); }, "", 3},
      {"a failure", [] { EndRunWithFailure("it broke, 100%"); }, "Error: it broke, 100%!\n", 1},
  };
  for (const auto& c : cases) {
    Child got = RunChild(c.body);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.status, c.status) << c.name;
  }
}

// What a thread's entry throws ends the run with the failure line and status
// 1, however many threads fail at once; the one line is whole.
TEST(RunEnd, AFailureOnAnotherThreadEndsTheRun) {
  struct Case {
    const char* name;
    int threads;
  };
  const Case cases[] = {{"one thread", 1}, {"several at once", 4}};
  for (const auto& c : cases) {
    Child got = RunChild([&] {
      std::vector<std::thread> threads;
      for (int i = 0; i < c.threads; ++i) {
        threads.emplace_back(Guarded([] { throw std::runtime_error("cannot load the crypto library"); }));
      }
      for (auto& t : threads) t.join();
    });
    EXPECT_EQ(got.out, "Error: cannot load the crypto library!\n") << c.name;
    EXPECT_EQ(got.status, 1) << c.name;
  }
}

TEST(RunEnd, AnEntryThatReturnsEndsNothing) {
  Child got = RunChild([] {
    int ran = 0;
    std::thread(Guarded([&ran] { ran = 7; })).join();
    std::fputs(ran == 7 ? "ran" : "did not run", stdout);
    std::fflush(stdout);
  });
  EXPECT_EQ(got.out, "ran");
  EXPECT_EQ(got.status, 99);
}

}  // namespace
}  // namespace rz::util
