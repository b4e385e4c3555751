// Writes mox-emulator(1) on standard output; the build installs what it writes.
#include <cstdio>

#include "manual.h"

int main() {
  const std::string page = emu::ManPage();
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
