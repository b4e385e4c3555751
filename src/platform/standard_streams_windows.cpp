#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/standard_streams.h"

namespace rz::platform {

void PrepareStandardStreams() {
  // Text mode would turn every "\n" into "\r\n" on the way out, and on the way
  // in drop "\r" and stop at the first 0x1A of a piped upload. Answers typed at
  // the console end in "\r\n" then; the prompts trim the "\r".
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace rz::platform
