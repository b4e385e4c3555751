// Console output of the command operations: the run-wide Quiet and DisableBar
// flags, printIfNotQuiet, and the one place where text reaches standard output
// and the process ends, so tests can capture both. Each call writes its text in
// one piece, so lines from worker threads never interleave.
#pragma once

#include <fmt/printf.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace rz::console {

// Set once at the start of an operation, before any worker starts.
inline std::atomic<bool> Quiet{false};
inline std::atomic<bool> DisableBar{false};

// Where console text goes; standard output unless replaced.
using ConsoleWriter = std::function<void(std::string_view text)>;
// How the process ends with a status; flushes standard output and error, then
// std::_Exit, unless replaced. A replacement must not return (tests throw).
using ProcessExit = std::function<void(int status)>;

// Each returns the previous one; an empty function restores the default.
// REQUIRES: no other thread writes or exits meanwhile.
ConsoleWriter SetConsoleWriter(ConsoleWriter writer);
ProcessExit SetProcessExit(ProcessExit exit);

void WriteConsole(std::string_view text);
[[noreturn]] void EndProcess(int status);

// The printf-style format filled with args, on standard output unless Quiet.
template <typename... Args>
void printIfNotQuiet(std::string_view format, const Args&... args) {
  if (Quiet.load(std::memory_order_relaxed)) return;
  WriteConsole(fmt::sprintf(format, args...));
}

}  // namespace rz::console
