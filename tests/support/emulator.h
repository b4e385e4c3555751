// Test fixture: runs the real mox-emulator as a child process on free loopback
// ports with its own data folder, tells where each region and the admin endpoint
// listen, talks to the admin endpoint, and stops the process when it goes away.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace rz::test {

struct EmulatorOptions {
  std::string data_dir;  // empty: a fresh temporary folder, removed with the fixture
  std::vector<std::string> regions = {"bj"};
  std::vector<std::pair<std::string, std::string>> keys = {{"AKIDTEST0001", "SECRETTEST0001"}};
  bool admin = true;
  std::vector<std::string> extra_args;
};

class Emulator {
 public:
  // Starts the emulator and waits until every endpoint listens; throws
  // std::runtime_error when it does not come up.
  explicit Emulator(EmulatorOptions options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // SIGTERM and wait; a no-op when not running.
  void Stop();
  // Starts again on the same ports and data folder (a restart).
  void Start();
  bool running() const { return pid_ > 0; }

  int Port(const std::string& region) const;
  // "127.0.0.1:PORT", the form a Domain setting takes.
  std::string HostPort(const std::string& region) const;
  std::string Endpoint(const std::string& region) const { return "http://" + HostPort(region); }
  int AdminPort() const { return admin_port_; }
  const std::string& DataDir() const { return data_dir_; }
  const EmulatorOptions& options() const { return options_; }

  struct Answer {
    int status = 0;
    std::string body;
  };
  // One request to the admin endpoint, e.g. Admin("POST", "/faults", R"({"action":"reset"})").
  Answer Admin(const std::string& method, const std::string& path, const std::string& body = "") const;

 private:
  // The command line of mox-emulator, program first.
  std::vector<std::string> Arguments(const std::string& program) const;
  // Takes the ports from what the emulator printed; false while lines are missing.
  bool TakePorts(const std::string& text);

  EmulatorOptions options_;
  std::unique_ptr<TempDir> temp_;
  std::string data_dir_;
  std::map<std::string, int> ports_;
  int admin_port_ = 0;
  pid_t pid_ = -1;
#ifdef _WIN32
  std::unique_ptr<TempDir> run_;  // what the Linux process writes and reads
  int starts_ = 0;
  std::string stop_file_, ended_file_;
#endif
};

// A minimal HTTP/1.1 exchange with Connection: close, for loopback test servers.
Emulator::Answer HttpExchange(int port, const std::string& method, const std::string& target,
                              const std::string& body);
// What HttpExchange sends and what it makes of the answer, the same on every system.
std::string HttpRequestText(int port, const std::string& method, const std::string& target, const std::string& body);
Emulator::Answer ParseHttpAnswer(const std::string& answer);

}  // namespace rz::test
