// Running mox-emulator and talking to it on POSIX systems.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/emulator.h"

namespace rz::test {

void Emulator::Start() {
#ifndef RZ_EMULATOR_BIN
  // Without RZ_EMULATOR_BIN set at build time, every Start throws, so constructing an Emulator
  // does too.
  throw std::runtime_error("mox-emulator is not part of this build");
#else
  // Already running: keeps the process and its ports.
  if (pid_ > 0) return;
  std::vector<std::string> args = Arguments(RZ_EMULATOR_BIN);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child's stdout goes into the pipe. Both original ends are closed here, and the parent
    // closes the write end, so the parent's read sees end of file once the child exits.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execv does not search PATH, so the program must be a path. _exit on failure skips the
    // parent's exit handlers in the child.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  pid_ = pid;

  std::string text;
  bool started = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!started && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    // A 200 ms poll timeout lets the 20-second deadline be rechecked while the child stays silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[1024];
    ssize_t n = read(out[0], buf, sizeof buf);
    // End of file or a read error means the child closed its output, so there is no point waiting
    // further.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    started = TakePorts(text);
  }
  close(out[0]);
  if (!started) {
    // Stop before throwing, so a failed start leaves no process behind.
    Stop();
    throw std::runtime_error("mox-emulator did not start; it printed: " + text);
  }
#endif
}

void Emulator::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  // Polls every 20 ms for up to 15 s after SIGTERM, then kills and reaps with a blocking wait so
  // no zombie remains.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reset so a second Stop, including from the destructor, does nothing.
  pid_ = -1;
}

Emulator::Answer HttpExchange(int port, const std::string& method, const std::string& target,
                              const std::string& body) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  const std::string request = HttpRequestText(port, method, target, body);
  for (size_t done = 0; done < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE ending the
    // test program.
    ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return ParseHttpAnswer(answer);
}

}  // namespace rz::test
