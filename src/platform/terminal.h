// How wide the user's display is, for laying out help text.
#pragma once

#include <optional>

namespace rz::platform {

// Columns of the terminal on the descriptor; nothing when it is not a
// terminal or does not say.
std::optional<int> TerminalColumns(int fd);

// The width to lay text out for on the descriptor: COLUMNS when it holds a
// positive number (the usual way to ask for a width, and the way tests set
// one), else the terminal's columns, else 80. COLUMNS decides only this width.
int DisplayWidth(int fd);

}  // namespace rz::platform
