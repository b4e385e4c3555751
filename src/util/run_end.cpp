#include "util/run_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace rz::util {

void EndRun(int status, std::string_view out, std::string_view err) {
  // Never unlocked: the process ends while it is held.
  static std::mutex ending;
  ending.lock();
  std::cout.flush();
  std::cerr.flush();
  // An empty view may hold no pointer at all, which fwrite must not be given.
  if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (!err.empty()) std::fwrite(err.data(), 1, err.size(), stderr);
  // Not fflush(nullptr): that would wait for stdin's lock while the main
  // thread is blocked reading an answer.
  std::fflush(stderr);
  std::_Exit(status);
}

std::string FailureLine(std::string_view what) { return "Error: " + std::string(what) + "!\n"; }

void EndRunWithFailure(std::string_view what, std::string_view detail) {
  std::string text = FailureLine(what);
  if (!detail.empty()) {
    text += detail;
    if (!detail.ends_with('\n')) text += '\n';
  }
  EndRun(1, text);
}

}  // namespace rz::util
