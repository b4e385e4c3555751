#include "console/output.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace rz::console {

namespace {

void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Worker threads may still run: no static destructors.
[[noreturn]] void ExitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

ConsoleWriter& Writer() {
  static ConsoleWriter writer = WriteStdout;
  return writer;
}

ProcessExit& Exit() {
  static ProcessExit exit = ExitNow;
  return exit;
}

}  // namespace

ConsoleWriter SetConsoleWriter(ConsoleWriter writer) {
  if (!writer) writer = WriteStdout;
  return std::exchange(Writer(), std::move(writer));
}

ProcessExit SetProcessExit(ProcessExit exit) {
  if (!exit) exit = ExitNow;
  return std::exchange(Exit(), std::move(exit));
}

void WriteConsole(std::string_view text) { Writer()(text); }

void EndProcess(int status) {
  Exit()(status);
  ExitNow(status);  // a replacement that returned still must not let the caller go on
}

}  // namespace rz::console
