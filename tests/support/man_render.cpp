/*
 * Renders roff man source with groff into plain UTF-8 lines at a chosen width, and measures how
 * many terminal columns a line takes. RenderManPage sends the source on standard input and splits
 * the standard output at newlines into RenderedPage.lines, keeping standard error as diagnostics.
 * LinesWiderThan runs TerminalColumnsOf over each of those lines and keeps the ones over the
 * limit, each prefixed with its width.
 */
#include "support/man_render.h"

#include <exception>

#include "support/process.h"

namespace rz::test {

std::optional<RenderedPage> RenderManPage(const std::string& roff, int columns) {
  RunOptions options;
  options.stdin_data = roff;
  options.env = {{"LC_ALL", "C.UTF-8"}};
  // 80 gives "80n", which sets both the line length and the title length.
  const std::string width = std::to_string(columns) + "n";
  // -k: the page is UTF-8; -P-cbou: plain characters, no overstriking for bold or underline.
  RunResult r;
  try {
    r = Run("groff", {"-k", "-Kutf-8", "-man", "-Tutf8", "-ww", "-rLL=" + width, "-rLT=" + width, "-P-cbou"}, options);
  } catch (const std::exception&) {
    return std::nullopt;  // no groff to start (Windows says so by throwing)
  }
  // 127 is the exit status when the program cannot be started. A failing groff that still wrote
  // output yields a page, with its complaints in diagnostics.
  if (r.status == 127 || (r.status != 0 && r.out.empty())) return std::nullopt;
  RenderedPage page;
  page.diagnostics = r.err;
  // A final newline adds no empty line; "a\n\nb" gives "a", "", "b".
  for (size_t start = 0; start < r.out.size();) {
    size_t nl = r.out.find('\n', start);
    if (nl == std::string::npos) nl = r.out.size();
    page.lines.push_back(r.out.substr(start, nl - start));
    start = nl + 1;
  }
  return page;
}

size_t TerminalColumnsOf(std::string_view line) {
  size_t columns = 0;
  for (size_t i = 0; i < line.size();) {
    const unsigned char b = static_cast<unsigned char>(line[i]);
    // The sequence length comes from the lead byte; a stray continuation byte or an invalid lead
    // counts as one byte. For "é" (C3 A9), n is 2 and ch is (0x03 << 6) | 0x29 = 0xE9, one column.
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    char32_t ch = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < line.size(); ++k) ch = (ch << 6) | (line[i + k] & 0x3F);
    // U+4E2D falls in 0x2E80..0xA4CF and counts two columns.
    const bool wide = (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0xA4CF) ||
                      (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) ||
                      (ch >= 0xFE30 && ch <= 0xFE4F) || (ch >= 0xFF00 && ch <= 0xFF60) ||
                      (ch >= 0xFFE0 && ch <= 0xFFE6) || (ch >= 0x20000 && ch <= 0x3FFFD);
    columns += wide ? 2 : 1;
    i += n;
  }
  return columns;
}

std::vector<std::string> LinesWiderThan(const RenderedPage& page, size_t columns) {
  std::vector<std::string> wide;
  for (const auto& line : page.lines) {
    const size_t width = TerminalColumnsOf(line);
    // Each entry reads as width, ": ", then the line, e.g. "83: text".
    if (width > columns) wide.push_back(std::to_string(width) + ": " + line);
  }
  return wide;
}

}  // namespace rz::test
