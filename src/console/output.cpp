#include "console/output.h"

#include <cstdio>
#include <utility>

namespace rz::console {

namespace {

void WriteStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Process-wide: standard output is one per process, and lines from every
// thread go through this one sink to stay whole (tests put their own in).
ConsoleWriter& Writer() {
  static ConsoleWriter writer = WriteStdout;
  return writer;
}

}  // namespace

ConsoleWriter SetConsoleWriter(ConsoleWriter writer) {
  if (!writer) writer = WriteStdout;
  return std::exchange(Writer(), std::move(writer));
}

void WriteConsole(std::string_view text) { Writer()(text); }

}  // namespace rz::console
