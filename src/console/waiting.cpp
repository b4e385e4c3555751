#include "console/waiting.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace rz::console {

namespace {

void ToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void PrintWaiting(std::string_view text, util::Channel<bool>& done, const ConsoleText& write) {
  const ConsoleText& out = write ? write : ConsoleText(ToStdout);
  const std::string frames[2] = {"\r" + std::string(text) + " /", "\r" + std::string(text) + " \\"};
  // Waiting on the queue rather than sleeping lets the caller go on at once.
  for (int turn = 0;; turn ^= 1) {
    out(frames[turn]);
    if (done.ReceiveFor(std::chrono::milliseconds(500)).status != util::RecvStatus::NotReady) break;
  }
  out("\r" + std::string(text) + " ");
}

}  // namespace rz::console
