// The system's own network tools, as the connectivity probe runs them: ping, a
// route tracer and a name look-up. Each is found by name on PATH (so tests can
// put fakes first), run with this system's options, and waited for at most a
// time limit; its standard output comes back as UTF-8.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace rz::platform {

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
};

// The only place that knows each system's options: "ping -n COUNT HOST",
// "tracert -h HOPS HOST" on Windows; "ping -c COUNT HOST", "traceroute -m HOPS
// HOST" elsewhere; "nslookup HOST" everywhere.
ToolCommand PingCommand(const std::string& host, const std::string& count);
ToolCommand TracertCommand(const std::string& host, const std::string& maxHops);
ToolCommand NslookupCommand(const std::string& host);

struct ToolRun {
  std::string output;  // standard output gathered, as UTF-8
  std::string error;   // empty when the tool started and ended with status 0
  bool missing = false;  // the tool could not be started: not installed, not executable
};

// One argument as the Microsoft C runtime reads it back from a command line:
// as it is when it holds no blank, tab, line break or quote and is not empty,
// else in quotes with its quotes and the backslashes before them escaped.
// No argument can split into two or join the next one.
std::string QuoteArgument(const std::string& arg);

// The command line CreateProcess gets for the command: each word quoted.
std::string CommandLineOf(const ToolCommand& command);

// A route trace over 15 silent hops can take minutes; nothing may hang the probe.
inline constexpr std::chrono::seconds kToolTimeLimit{180};

// Runs the program with empty standard input. On Windows the program is the
// first PROGRAM.exe in a folder named by PATH (absolute folders only, never the
// current one); batch files are not run, because cmd.exe would read the
// arguments again by its own rules. The error tells a tool that is
// missing, could not start, ended with a non-zero status (with what it wrote
// on standard error), was killed, or ran past the limit (it is then killed).
ToolRun RunTool(const ToolCommand& command, std::chrono::milliseconds limit = kToolTimeLimit);

// A host that is empty, starts with "-" or holds blanks or control characters
// is refused without running anything, so it can never pass as an option.
ToolRun Ping(const std::string& host, const std::string& count);
ToolRun Tracert(const std::string& host, const std::string& maxHops);
ToolRun Nslookup(const std::string& host);

}  // namespace rz::platform
