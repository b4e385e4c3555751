// Test support: temporary folders and running a program with given arguments,
// standard input and environment, capturing its output and exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rz::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunOptions {
  std::string stdin_data;  // written to the program, then its standard input is closed
  std::vector<std::pair<std::string, std::string>> env;  // overrides; empty value keeps the name set to ""
  std::vector<std::string> unset_env;
  std::string cwd;
  int timeout_seconds = 120;  // the program is killed after this
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A program left running with its standard input open, for tests that talk to
// it or signal it while it works. Output is collected until it ends.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Blocks until the collected standard output contains text (false if the
  // program ended or the time-out passed first).
  bool WaitForOutput(const std::string& text, int timeout_seconds = 60);
  void Signal(int signal_number);
  void CloseInput();
  // Waits for the end and returns everything it wrote.
  RunResult Wait();
  int pid() const { return pid_; }

 private:
  void Pump(int timeout_ms);
  std::string program_;
  int pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  RunResult result_;
  bool done_ = false;
};

// The program the end-to-end tests run: the rirazo of this build, or the one
// RZ_TEST_RIRAZO names (a wrapper that runs another build, such as the
// Windows one under wine, with the same arguments).
std::string RirazoProgram();

// True when the program under test is the Windows build run under wine
// (RZ_TEST_UNDER_WINE=1): it prints local paths the Windows way and keeps
// access rights in ACLs, which wine maps to Unix modes in its own way.
bool UnderWine();

// What a Windows build under wine prints, with its paths in the Linux form
// the tests expect: "Z:\tmp\a b\c" as "/tmp/a b/c", "src\" as "src/".
// Output holding a NUL byte is data, not text, and is left alone.
std::string LinuxPathsOf(std::string text);

// Runs the built rirazo with HOME set to home.
RunResult RunRirazo(const std::string& home, const std::vector<std::string>& args, RunOptions options = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace rz::test
