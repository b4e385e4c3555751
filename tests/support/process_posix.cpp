// Running programs and temporary folders on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "support/process.h"

// The current process's environment, copied by Spawn as the base for the program's.
extern char** environ;

namespace rz::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp rewrites the trailing XXXXXX in place, so tmpl ends up holding the created folder's
  // path.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rz-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

namespace {

// The program's pid and the parent's ends of its three pipes.
struct Spawned {
  int pid, in_fd, out_fd, err_fd;
};

Spawned Spawn(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  // A map sorts the names and lets a later assignment replace an earlier one. Unsets are applied
  // before overrides, so a name in both lists ends up set.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // argv[0] is the program exactly as given.
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these descriptors from surviving exec; the dup2 copies on 0, 1 and 2 do not
  // carry the flag, so only those reach the program.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The test runner may block signals; the program under test starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // 126 means the working folder could not be entered and 127 that exec failed. RenderManPage
    // reads 127 as "no groff".
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // A bare name is looked up on PATH, as a shell would.
    execvpe(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The parent ignores SIGPIPE, so writing to a program that has closed its input fails with an
  // error instead of killing the test process.
  signal(SIGPIPE, SIG_IGN);
  return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// A program killed by SIGKILL (9) gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  auto [pid, in_fd, out_fd, err_fd] = Spawn(program, args, options);
  RunResult result;
  size_t written = 0;
  // Without input data the pipe is closed at once, so the program sees end of input straight away.
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  // Runs until both output pipes reach end of file, feeding standard input in between so the
  // program is not stalled on a full pipe.
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    // The 200 ms poll time-out lets the deadline be checked even while the program is silent.
    int rc = poll(fds.data(), fds.size(), 200);
    // The kill is sent once; the loop then keeps reading until the dead program's pipes close.
    if (std::chrono::steady_clock::now() > deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (rc <= 0) continue;
    for (auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t n = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // A write error, or everything written, closes the input so the program sees its end.
        if (n < 0 || written == options.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
      } else {
        char buf[65536];
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n > 0) {
          (p.fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
          close(p.fd);
          if (p.fd == out_fd) out_fd = -1; else err_fd = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  // Reaped only after both pipes closed, so no output is lost.
  waitpid(pid, &status, 0);
  result.status = DecodeStatus(status);
  return result;
}

Child::Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  program_ = program;
  auto s = Spawn(program, args, options);
  pid_ = s.pid;
  in_fd_ = s.in_fd;
  out_fd_ = s.out_fd;
  err_fd_ = s.err_fd;
  // The whole input is written once, blocking, and the pipe stays open until CloseInput or Wait.
  if (!options.stdin_data.empty()) {
    ssize_t n = write(in_fd_, options.stdin_data.data(), options.stdin_data.size());
    (void)n;
  }
}

Child::~Child() {
  if (!done_) {
    // An unfinished program is killed and then reaped through Wait.
    kill(pid_, SIGKILL);
    Wait();
  }
}

// One poll round that reads at most one 64 KiB chunk per stream, closing a stream at end of file
// or on a hard error.
void Child::Pump(int timeout_ms) {
  std::vector<pollfd> fds;
  if (out_fd_ >= 0) fds.push_back({out_fd_, POLLIN, 0});
  if (err_fd_ >= 0) fds.push_back({err_fd_, POLLIN, 0});
  if (fds.empty()) return;
  if (poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
  for (auto& p : fds) {
    if (p.revents == 0) continue;
    char buf[65536];
    ssize_t n = read(p.fd, buf, sizeof buf);
    if (n > 0) {
      (p.fd == out_fd_ ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(p.fd);
      if (p.fd == out_fd_) out_fd_ = -1; else err_fd_ = -1;
    }
  }
}

bool Child::WaitForOutput(const std::string& text, int timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (result_.out.find(text) == std::string::npos) {
    // A closed standard output means the program has ended, and no more text can arrive.
    if (out_fd_ < 0 || std::chrono::steady_clock::now() > deadline) return false;
    Pump(100);
  }
  return true;
}

void Child::Signal(int signal_number) { kill(pid_, signal_number); }

void Child::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

RunResult Child::Wait() {
  if (done_) return result_;
  while (out_fd_ >= 0 || err_fd_ >= 0) Pump(200);
  CloseInput();
  int status = 0;
  waitpid(pid_, &status, 0);
  result_.status = DecodeStatus(status);
  // Paths are rewritten only for the rirazo binary, matching RunRirazo.
  if (UnderWine() && program_ == RirazoProgram()) {
    result_.out = LinuxPathsOf(std::move(result_.out));
    result_.err = LinuxPathsOf(std::move(result_.err));
  }
  done_ = true;
  return result_;
}

const char* HomeVariable() { return "HOME"; }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // saved_ stays empty only when the name was unset; a set but empty value is restored as empty.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace rz::test
