// Console output of the command operations: the Console a run hands down
// (quiet and bar switches, printIfNotQuiet), and the one place where their text
// reaches standard output, so tests can capture it. Each call writes its text in
// one piece, so lines from worker threads never interleave.
#pragma once

#include <fmt/printf.h>

#include <functional>
#include <string>
#include <string_view>

namespace rz::console {

// Where console text goes; standard output unless replaced.
using ConsoleWriter = std::function<void(std::string_view text)>;

// Returns the previous one; an empty function restores the default.
// REQUIRES: no other thread writes meanwhile.
ConsoleWriter SetConsoleWriter(ConsoleWriter writer);

void WriteConsole(std::string_view text);

// What a run shows: the command sets it from its flags before any worker
// starts and hands it down to every routine that prints, so nothing reads a
// process-wide switch. Copies are cheap; it never changes during a run.
struct Console {
  bool quiet = false;       // no lines but the abnormal exit's
  bool disableBar = false;  // no progress bars

  bool showsBars() const { return !quiet && !disableBar; }

  // The printf-style format filled with args, on standard output unless quiet.
  template <typename... Args>
  void printIfNotQuiet(std::string_view format, const Args&... args) const {
    if (quiet) return;
    WriteConsole(fmt::sprintf(format, args...));
  }
};

}  // namespace rz::console
