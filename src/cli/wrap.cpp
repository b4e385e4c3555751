/*
 * Decodes UTF-8 into characters that keep their own input bytes, splits each line into pieces at
 * runs of blanks and between wide characters, and lets WrapText place the pieces greedily. Columns
 * are counted with CharColumns, and a tab counts to the next multiple of 8. MarkWideBreaks uses
 * the same BreakBetween rule as the wrapper, so a typesetter breaks where WrapText would. Output
 * is built only from input bytes, blanks and newlines, so invalid bytes pass through unchanged.
 */
#include "cli/wrap.h"

#include <vector>

namespace rz::cli {

namespace {

// bytes is a view into the decoded text, so a Char is valid only while that text lives.
struct Char {
  std::string_view bytes;
  char32_t code;
};

// Invalid bytes are taken one at a time, as one column each.
std::vector<Char> Decode(std::string_view text) {
  std::vector<Char> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is
    // 4; a stray continuation byte or another lead gives 0.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds its low six bits.
    char32_t code = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n != 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if ((c >> 6) != 0x2) ok = false;
      code = (code << 6) | (c & 0x3F);
    }
    // A truncated sequence or a byte without the 10xxxxxx continuation pattern becomes one byte
    // with U+FFFD, which is one column wide, and decoding resumes at the next byte.
    if (!ok) {
      n = 1;
      code = 0xFFFD;
    }
    out.push_back({text.substr(i, n), code});
    i += n;
  }
  return out;
}

bool IsOpening(char32_t ch) {
  return ch == U'（' || ch == U'「' || ch == U'『' || ch == U'【' || ch == U'《' || ch == U'〈' || ch == U'［' ||
         ch == U'｛';
}

bool IsClosing(char32_t ch) {
  return ch == U'，' || ch == U'。' || ch == U'、' || ch == U'：' || ch == U'；' || ch == U'！' || ch == U'？' ||
         ch == U'）' || ch == U'」' || ch == U'』' || ch == U'】' || ch == U'》' || ch == U'〉' || ch == U'］' ||
         ch == U'｝' || ch == U'．';
}

bool BreakBetween(char32_t before, char32_t after) {
  // Breaks only between two wide characters, and never after an opening bracket or before closing
  // punctuation; two ideographs side by side may break, but an ideograph followed by a full-width
  // comma may not.
  return CharColumns(before) == 2 && CharColumns(after) == 2 && !IsOpening(before) && !IsClosing(after);
}

// The column after text placed at col; a tab goes to the next multiple of 8.
size_t Advance(size_t col, const std::vector<Char>& chars) {
  // Example: a tab at column 5 moves to 8, and a tab at column 8 moves to 16.
  for (const auto& c : chars) col = c.code == U'\t' ? (col / 8 + 1) * 8 : col + CharColumns(c.code);
  return col;
}

struct Piece {
  size_t blanks = 0;         // blanks before it, dropped where the line breaks
  std::vector<Char> chars;   // empty for blanks that end the line
};

// One line of the text as pieces between break opportunities; the line's
// leading blanks belong to its first piece, so they are always kept.
std::vector<Piece> Pieces(std::string_view line) {
  // Piece 0 collects the leading blanks as real characters, together with the first non-blank one.
  // A line of only blanks stays entirely in piece 0.
  std::vector<Piece> pieces(1);
  size_t blanks = 0;
  bool seenText = false;
  for (const auto& c : Decode(line)) {
    if (!seenText) {
      seenText = c.code != U' ';
      pieces[0].chars.push_back(c);
      continue;
    }
    if (c.code == U' ') {
      ++blanks;
      continue;
    }
    // Each later run of blanks is counted, not stored, and it opens a new piece, as does a
    // wide-character break with no blanks.
    if (blanks > 0 || BreakBetween(pieces.back().chars.back().code, c.code)) {
      pieces.push_back(Piece{blanks, {}});
      blanks = 0;
    }
    pieces.back().chars.push_back(c);
  }
  // Trailing blanks become a piece with no characters, so WrapText can keep or drop them.
  if (blanks > 0) pieces.push_back(Piece{blanks, {}});
  return pieces;
}

void Append(std::string& out, const std::vector<Char>& chars) {
  for (const auto& c : chars) out += c.bytes;
}

}  // namespace

size_t CharColumns(char32_t ch) {
  const bool wide = (ch >= 0x1100 && ch <= 0x115F) || (ch >= 0x2E80 && ch <= 0x303E) || (ch >= 0x3041 && ch <= 0x33FF) ||
                    (ch >= 0x3400 && ch <= 0x4DBF) || (ch >= 0x4E00 && ch <= 0x9FFF) || (ch >= 0xA000 && ch <= 0xA4CF) ||
                    (ch >= 0xAC00 && ch <= 0xD7A3) || (ch >= 0xF900 && ch <= 0xFAFF) || (ch >= 0xFE30 && ch <= 0xFE4F) ||
                    (ch >= 0xFF00 && ch <= 0xFF60) || (ch >= 0xFFE0 && ch <= 0xFFE6) || (ch >= 0x20000 && ch <= 0x3FFFD);
  return wide ? 2 : 1;
}

std::string WrapText(std::string_view text, size_t start, size_t indent, size_t width) {
  std::string out;
  size_t col = start;
  bool firstLine = true;
  for (size_t begin = 0;;) {
    const size_t nl = text.find('\n', begin);
    const std::string_view line = text.substr(begin, nl == std::string_view::npos ? text.size() - begin : nl - begin);
    // The text's own newlines restart at column 0, and only non-empty lines are indented, so empty
    // lines stay empty.
    if (!firstLine) {
      out += '\n';
      col = 0;
      if (!line.empty()) {
        out.append(indent, ' ');
        col = indent;
      }
    }
    firstLine = false;
    auto pieces = Pieces(line);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      const size_t after = Advance(col + p.blanks, p.chars);
      // The first piece is always placed, even if it is too wide; this is how an overlong word
      // stays whole. Example: with width 10, "aaaa bbbbbb" puts "aaaa" at column 4, then "bbbbbb"
      // would end at 11, so it moves to a new line at indent.
      if (i == 0 || after <= width) {
        out.append(p.blanks, ' ');
        Append(out, p.chars);
        col = after;
      } else if (!p.chars.empty()) {
        out += '\n';
        out.append(indent, ' ');
        Append(out, p.chars);
        col = Advance(indent, p.chars);
      } else if (col < width) {
        out.append(width - col, ' ');  // blanks ending the line, as far as they fit
        col = width;
      }
    }
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  return out;
}

std::string MarkWideBreaks(std::string_view text, std::string_view mark) {
  std::string out;
  const auto chars = Decode(text);
  for (size_t i = 0; i < chars.size(); ++i) {
    // The mark goes before a character that may start a new line.
    if (i > 0 && BreakBetween(chars[i - 1].code, chars[i].code)) out += mark;
    out += chars[i].bytes;
  }
  return out;
}

}  // namespace rz::cli
