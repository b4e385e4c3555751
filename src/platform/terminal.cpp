#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace rz::platform {

namespace {

constexpr int kDefaultWidth = 80;

std::optional<int> PositiveNumber(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> TerminalColumns(int fd) {
  if (::isatty(fd) == 0) return std::nullopt;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return static_cast<int>(size.ws_col);
}

int DisplayWidth(int fd) {
  if (auto columns = PositiveNumber(std::getenv("COLUMNS"))) return *columns;
  if (auto columns = TerminalColumns(fd)) return *columns;
  return kDefaultWidth;
}

}  // namespace rz::platform
