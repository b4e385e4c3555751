#include "support/emulator.h"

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

namespace rz::test {

namespace {

int PortOfLine(const std::string& line) {
  size_t colon = line.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace

Emulator::Emulator(EmulatorOptions options) : options_(std::move(options)) {
  if (options_.data_dir.empty()) {
    temp_ = std::make_unique<TempDir>();
    data_dir_ = temp_->Sub("data");
  } else {
    data_dir_ = options_.data_dir;
  }
  for (const auto& r : options_.regions) ports_[r] = 0;
  Start();
}

Emulator::~Emulator() { Stop(); }

void Emulator::Start() {
#ifndef RZ_EMULATOR_BIN
  throw std::runtime_error("mox-emulator is not part of this build");
#else
  if (pid_ > 0) return;
  std::vector<std::string> args = {RZ_EMULATOR_BIN, "--data", data_dir_};
  for (const auto& r : options_.regions) {
    args.push_back("--region");
    args.push_back(r + "=127.0.0.1:" + std::to_string(ports_[r]));
  }
  for (const auto& [ak, sk] : options_.keys) {
    args.push_back("--key");
    args.push_back(ak + ":" + sk);
  }
  if (options_.admin) {
    args.push_back("--admin");
    args.push_back("127.0.0.1:" + std::to_string(admin_port_));
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  pid_ = pid;

  size_t expected = options_.regions.size() + (options_.admin ? 1 : 0);
  std::string text;
  size_t lines = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines < expected && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[1024];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  close(out[0]);
  if (lines < expected) {
    Stop();
    throw std::runtime_error("mox-emulator did not start; it printed: " + text);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    for (const auto& r : options_.regions) {
      if (line.starts_with("mox-emulator: region " + r + " on ")) ports_[r] = PortOfLine(line);
    }
    if (line.starts_with("mox-emulator: admin on ")) admin_port_ = PortOfLine(line);
  }
#endif
}

void Emulator::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

int Emulator::Port(const std::string& region) const {
  auto it = ports_.find(region);
  if (it == ports_.end()) throw std::runtime_error("no region " + region);
  return it->second;
}

std::string Emulator::HostPort(const std::string& region) const {
  return "127.0.0.1:" + std::to_string(Port(region));
}

Emulator::Answer Emulator::Admin(const std::string& method, const std::string& path, const std::string& body) const {
  return HttpExchange(admin_port_, method, path, body);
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
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t done = 0; done < request.size();) {
    ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  Emulator::Answer result;
  if (answer.starts_with("HTTP/1.")) result.status = std::atoi(answer.c_str() + 9);
  size_t head_end = answer.find("\r\n\r\n");
  if (head_end != std::string::npos) result.body = answer.substr(head_end + 4);
  return result;
}

}  // namespace rz::test
