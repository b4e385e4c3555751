#include "platform/terminal.h"

#include <io.h>

#include "platform/wide.h"

namespace rz::platform {

std::optional<int> TerminalColumns(int fd) {
  const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // Fails for anything that is not a console: a file, a pipe, NUL.
  if (!::GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
  // The visible window, not the (often much wider) scroll-back buffer.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (columns <= 0) return std::nullopt;
  return columns;
}

}  // namespace rz::platform
