/*
 * Asks the terminal driver for a descriptor's width; a non-terminal, a failed query or a zero
 * width all give nothing.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace rz::platform {

std::optional<int> TerminalColumns(int fd) {
  if (::isatty(fd) == 0) return std::nullopt;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

}  // namespace rz::platform
