// Stands in for ping, tracert and nslookup in the Windows tests: copied into
// a folder on PATH under the tool's name. Prints each argument it got as
// "[word]" on a line of its own (UTF-8), then does what the RZ_FAKE_*
// variables ask: RZ_FAKE_GBK prints GBK text, RZ_FAKE_FLOOD writes that many
// KiB to standard error first, RZ_FAKE_STDERR writes a complaint,
// RZ_FAKE_SLEEP_MS waits, RZ_FAKE_EXIT is the exit status.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wide.h"

namespace {

long Number(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? 0 : std::strtol(v, nullptr, 10);
}

}  // namespace

// wmain: the words as the C runtime splits the command line, the rules the
// quoting is written for.
int wmain(int argc, wchar_t** argv) {
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
  if (const long kib = Number("RZ_FAKE_FLOOD"); kib > 0) {
    const std::string block(1024, 'e');
    for (long i = 0; i < kib; ++i) std::fwrite(block.data(), 1, block.size(), stderr);
    std::fflush(stderr);
  }
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", rz::platform::WideToUtf8(argv[i]).c_str());
  if (Number("RZ_FAKE_GBK") != 0) std::fputs("\xC4\xE3\xBA\xC3 ok\n", stdout);
  std::fflush(stdout);
  if (const char* said = std::getenv("RZ_FAKE_STDERR")) std::fprintf(stderr, "%s\n", said);
  std::fflush(stderr);
  if (const long ms = Number("RZ_FAKE_SLEEP_MS"); ms > 0) ::Sleep(static_cast<DWORD>(ms));
  return static_cast<int>(Number("RZ_FAKE_EXIT"));
}
