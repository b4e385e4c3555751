/*
 * System-independent half of the emulator fixture: it chooses the data folder, builds the command
 * line, records the ports the emulator announces, and holds the text side of a one-shot HTTP
 * exchange. Starting, stopping and the socket calls live in per-system files. The constructor sets
 * every region's port to 0 before the first Start, so the first command line asks for port 0.
 * TakePorts then stores the reported ports, and a restart passes those same numbers again.
 */
#include "support/emulator.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace rz::test {

namespace {

int PortOfLine(const std::string& line) {
  size_t colon = line.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

}  // namespace

// temp_ owns the temporary folder so it is removed with the fixture. Start runs inside the
// constructor, so a failed start throws from here, having already stopped the process.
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

std::vector<std::string> Emulator::Arguments(const std::string& program) const {
  std::vector<std::string> args = {program, "--data", data_dir_};
  for (const auto& r : options_.regions) {
    args.push_back("--region");
    // ports_ holds every configured region from the constructor, so at() finds each one.
    args.push_back(r + "=127.0.0.1:" + std::to_string(ports_.at(r)));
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
  return args;
}

bool Emulator::TakePorts(const std::string& text) {
  size_t expected = options_.regions.size() + (options_.admin ? 1 : 0);
  // Readiness gate only: no parsing happens until at least one line per announced endpoint has
  // arrived.
  if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < expected) return false;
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
  return true;
}

int Emulator::Port(const std::string& region) const {
  auto it = ports_.find(region);
  // An unconfigured region throws rather than yielding a port of 0.
  if (it == ports_.end()) throw std::runtime_error("no region " + region);
  return it->second;
}

std::string Emulator::HostPort(const std::string& region) const {
  return "127.0.0.1:" + std::to_string(Port(region));
}

Emulator::Answer Emulator::Admin(const std::string& method, const std::string& path, const std::string& body) const {
  // admin_port_ stays 0 when options_.admin is false.
  return HttpExchange(admin_port_, method, path, body);
}

std::string HttpRequestText(int port, const std::string& method, const std::string& target, const std::string& body) {
  // Connection: close lets the reader treat end of stream as end of answer. Content-Length is
  // always sent, 0 for an empty body.
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Emulator::Answer ParseHttpAnswer(const std::string& answer) {
  Emulator::Answer result;
  // The status code starts at offset 9, after "HTTP/1.x ", so "HTTP/1.1 404 Not Found" gives 404.
  // Any other start leaves status 0. The body is everything after the first blank line, not
  // de-chunked.
  if (answer.starts_with("HTTP/1.")) result.status = std::atoi(answer.c_str() + 9);
  const size_t head_end = answer.find("\r\n\r\n");
  if (head_end != std::string::npos) result.body = answer.substr(head_end + 4);
  return result;
}

}  // namespace rz::test
