/*
 * Picks the width for laying out text: a valid COLUMNS value first, then the terminal's own width,
 * then 80.
 */
#include "platform/terminal.h"

#include <charconv>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace rz::platform {

namespace {

constexpr int kDefaultWidth = 80;

std::optional<int> PositiveNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s(*text);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole value must parse as a positive int: "120x", " 120", "-5", "0" and numbers past int
  // range all fall through.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

int DisplayWidth(int fd) {
  if (auto columns = PositiveNumber(EnvironmentVariable("COLUMNS"))) return *columns;
  if (auto columns = TerminalColumns(fd)) return *columns;
  return kDefaultWidth;
}

}  // namespace rz::platform
