#include "platform/net_tools.h"

namespace rz::platform {

ToolCommand PingCommand(const std::string& host, const std::string& count) {
#ifdef _WIN32
  return {"ping", {"-n", count, host}};
#else
  return {"ping", {"-c", count, host}};
#endif
}

ToolCommand TracertCommand(const std::string& host, const std::string& maxHops) {
#ifdef _WIN32
  return {"tracert", {"-h", maxHops, host}};
#else
  return {"traceroute", {"-m", maxHops, host}};
#endif
}

ToolCommand NslookupCommand(const std::string& host) { return {"nslookup", {host}}; }

std::string QuoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there they double,
    // and the quote itself gets one more.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote they double too, or they would escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string CommandLineOf(const ToolCommand& command) {
  std::string line = QuoteArgument(command.program);
  for (const auto& arg : command.args) line += " " + QuoteArgument(arg);
  return line;
}

namespace {

// A host that the tool would read as an option (or as nothing) is not run at all.
bool UsableHost(const std::string& host) {
  if (host.empty() || host.front() == '-') return false;
  for (unsigned char c : host) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

ToolRun Refused(const std::string& host) { return {"", "invalid host name \"" + host + "\""}; }

}  // namespace

ToolRun Ping(const std::string& host, const std::string& count) {
  if (!UsableHost(host)) return Refused(host);
  return RunTool(PingCommand(host, count));
}

ToolRun Tracert(const std::string& host, const std::string& maxHops) {
  if (!UsableHost(host)) return Refused(host);
  return RunTool(TracertCommand(host, maxHops));
}

ToolRun Nslookup(const std::string& host) {
  if (!UsableHost(host)) return Refused(host);
  return RunTool(NslookupCommand(host));
}

}  // namespace rz::platform
