/*
 * The tool is started with posix_spawnp, which searches PATH, with standard input from /dev/null
 * and standard output and error on two pipes. The parent polls both pipes until each reaches end
 * of file or the deadline passes, and kills the tool on timeout. It then reaps the tool with
 * waitpid and turns its exit status and standard error into the error text.
 */
#include "platform/net_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text_encoding.h"

extern char** environ;

namespace rz::platform {

namespace {

// Owns both ends of a pipe. Close marks an end -1, so an end closed early is not closed again by
// the destructor.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { CloseBoth(); }
  void CloseBoth() {
    Close(0);
    Close(1);
  }
  void Close(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::string TrimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

ToolRun RunTool(const ToolCommand& command, std::chrono::milliseconds limit) {
  ToolRun run;
  Pipe out, err;
  // O_CLOEXEC keeps these ends out of any other program started meanwhile; in the child, dup2 onto
  // 1 and 2 gives copies without the flag.
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) {
    run.error = "pipe: " + std::string(std::strerror(errno));
    return run;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err.fd[1], 2);
  // The program blocks interrupt and terminate for its signal watcher; the
  // tool must still stop on Ctrl+C like any other.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // The parent drops its write ends at once, whether or not the spawn worked; otherwise the read
  // ends never see end of file and the loop runs to the deadline.
  out.Close(1);
  err.Close(1);
  if (rc != 0) {
    run.missing = true;
    if (rc == ENOENT) {
      run.error = "exec: \"" + command.program + "\": executable file not found in $PATH";
    } else {
      run.error = "fork/exec " + command.program + ": " + std::strerror(rc);
    }
    return run;
  }

  std::string stdout_bytes, stderr_bytes;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  std::string* sinks[2] = {&stdout_bytes, &stderr_bytes};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll waits at most a second at a time: with 2500 ms left it waits 1000 ms, then the time
    // left is worked out again.
    int ready = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[8192];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;  // poll skips negative descriptors; the Pipe closes it
      }
    }
  }
  // Killing the tool on timeout lets waitpid return instead of waiting for the tool to end.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  run.output = ToUtf8(stdout_bytes);
  if (timed_out) {
    const auto ms = limit.count();
    // A limit in whole seconds prints as seconds, any other in milliseconds: 180000 gives 180
    // seconds and 1500 gives 1500 ms.
    run.error = command.program + ": still running after " +
                (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms") + ", stopped";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    run.error = "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    run.error = "signal: " + std::string(strsignal(WTERMSIG(status)));
  }
  std::string said = TrimEnd(ToUtf8(stderr_bytes));
  // Standard error is added only to a failure, after a colon, as in exit status 2 followed by what
  // the tool wrote.
  if (!run.error.empty() && !said.empty()) run.error += ": " + said;
  return run;
}

}  // namespace rz::platform
