// Test support: a man page as man shows it, rendered by groff at a given
// width, and the columns a rendered line takes on a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::test {

struct RenderedPage {
  std::vector<std::string> lines;  // plain text, no bold or underline
  std::string diagnostics;         // groff's warnings and errors
};

// The page at `columns` columns, as MANWIDTH=columns gives it; nothing when
// groff cannot be run (it comes with the build's packages, see scripts/install-deps).
std::optional<RenderedPage> RenderManPage(const std::string& roff, int columns);

// Columns on a terminal: two for East Asian wide and full-width characters.
size_t TerminalColumnsOf(std::string_view line);

// The rendered lines that take more than `columns` columns, each with its width.
std::vector<std::string> LinesWiderThan(const RenderedPage& page, size_t columns);

}  // namespace rz::test
