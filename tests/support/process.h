// Test support: temporary folders and running a program with given arguments,
// standard input and environment, capturing its output and exit status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rz::test {

// A fresh folder under $TMPDIR (or /tmp; on Windows the user's temporary
// folder), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // An entry below it, written the system's way ("\\" between the names on
  // Windows), as the program under test prints paths.
  std::string Sub(const std::string& name) const;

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
  // On Windows only SIGKILL and SIGTERM, both as TerminateProcess.
  void Signal(int signal_number);
  void CloseInput();
  // Waits for the end and returns everything it wrote.
  RunResult Wait();
  int pid() const { return pid_; }

 private:
  std::string program_;
  int pid_ = -1;
#ifdef _WIN32
  friend RunResult Run(const std::string&, const std::vector<std::string>&, const RunOptions&);
  struct Io;
  std::shared_ptr<Io> io_;  // shared with the threads that drain the pipes
#else
  void Pump(int timeout_ms);
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
#endif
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

// The variable that names the user's home folder to the program: HOME, on
// Windows USERPROFILE.
const char* HomeVariable();

// Sets a variable of this process's environment (seen by the code under test
// and by the programs it starts) and puts the old value back when it goes,
// unsetting it if it was not set.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace rz::test
