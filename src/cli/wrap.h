// Breaks text into lines that fit a display width, for help and usage.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace rz::cli {

// Columns a character takes: 2 for East Asian wide and full-width ones, else 1.
size_t CharColumns(char32_t ch);

// Lays out text whose first line starts at column `start` of a display `width`
// columns wide. Each of its lines is broken where it would pass the width: at
// a run of blanks (which the break takes the place of) or between two wide
// characters (except before closing or after opening punctuation). Every line
// after the first, the text's own and the added ones, starts at column
// `indent`; the text's own empty lines stay empty. A word wider than the room
// stays whole on a line of its own. Nothing else of the text changes.
std::string WrapText(std::string_view text, size_t start, size_t indent, size_t width);

// The text with `mark` at each place where WrapText may break it between two
// wide characters, for a typesetter that breaks lines only at blanks.
std::string MarkWideBreaks(std::string_view text, std::string_view mark);

}  // namespace rz::cli
