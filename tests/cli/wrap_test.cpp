/*
 * Tests the text layout helpers: WrapText, which fills text up to a column width with a hanging
 * indent; CharColumns, which gives one character's screen width; and MarkWideBreaks, which inserts
 * a marker wherever a line may break between wide characters. The WrapText table covers where
 * breaks fall and which blanks survive them. It also covers existing newlines, words longer than
 * the width, tabs, wide-character punctuation and bytes that are not valid UTF-8.
 */
#include "cli/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rz::cli {
namespace {

// start is the column the text begins at and indent the column of each continuation line: with
// start 10 and width 20, 'one two' ends at column 17 and ' three' would reach 23, so it moves to a
// new line padded to column 10.
struct WrapCase {
  const char* name;
  std::string text;
  size_t start, indent, width;
  std::string want;
};

TEST(WrapText, BreaksOnlyWhereALineWouldPassTheWidth) {
  // A tab advances to column 8 in '\tab cd', so 'ab' ends at column 10 and ' cd' must break; in
  // 'abc   ' at width 5 only the blanks that fit are kept.
  for (const auto& c : std::vector<WrapCase>{
           {"fits", "short text", 0, 0, 20, "short text"},
           {"exactly_the_width", "aaaa bbbb", 0, 0, 9, "aaaa bbbb"},
           {"one_column_too_many", "aaaa bbbbb", 0, 0, 9, "aaaa\nbbbbb"},
           {"continuation_under_its_column", "one two three four", 10, 10, 20, "one two\n          three four"},
           {"hanging_indent", "usage: x --flag=FLAG <ARG>", 0, 9, 16, "usage: x\n         --flag=FLAG\n         <ARG>"},
           {"blank_run_at_a_break_goes", "a     b", 0, 0, 3, "a\nb"},
           {"blank_run_inside_a_line_stays", "a     b", 0, 0, 10, "a     b"},
           {"own_breaks_keep_their_layout", "first \n  second\n\nlast", 4, 4, 40,
            "first \n      second\n\n    last"},
           {"leading_blanks_of_a_line_stay", " --exclude 'x'", 2, 2, 40, " --exclude 'x'"},
           {"long_word_stays_whole", "see https://example.invalid/a/very/long/path now", 0, 2, 12,
            "see\n  https://example.invalid/a/very/long/path\n  now"},
           {"long_first_word_stays_whole", "abcdefghijkl x", 6, 6, 10, "abcdefghijkl\n      x"},
           {"trailing_blank_kept_when_it_fits", "a bucket. ", 0, 0, 20, "a bucket. "},
           {"trailing_blanks_cut_at_the_edge", "abc   ", 0, 0, 5, "abc  "},
           {"tab_counts_to_the_next_stop", "\tab cd", 0, 0, 10, "\tab\ncd"},
           // Wide characters take two columns; lines may break between two of them.
           {"wide_characters", "指定你要上传的文件", 0, 0, 10, "指定你要上\n传的文件"},
           {"no_break_before_closing_punctuation", "一二三四，五", 0, 0, 8, "一二三\n四，五"},
           {"no_break_after_opening_punctuation", "一二三（四五", 0, 0, 8, "一二三\n（四五"},
           {"no_break_between_wide_and_narrow", "一二100MB", 0, 0, 8, "一\n二100MB"},
           {"invalid_bytes_pass_through", "a\xff\xfe b", 0, 0, 3, "a\xff\xfe\nb"},
       }) {
    // The loop is not parameterised, so the case name is streamed into the failure message.
    EXPECT_EQ(WrapText(c.text, c.start, c.indent, c.width), c.want) << c.name;
  }
}

TEST(WrapText, CharacterColumns) {
  // An en dash takes one column, while CJK ideographs, fullwidth punctuation and Hangul take two.
  EXPECT_EQ(CharColumns(U'a'), 1u);
  EXPECT_EQ(CharColumns(U'–'), 1u);
  EXPECT_EQ(CharColumns(U'中'), 2u);
  EXPECT_EQ(CharColumns(U'（'), 2u);
  EXPECT_EQ(CharColumns(U'한'), 2u);
}

// The man page's typesetter breaks only at blanks unless told where else it may.
TEST(WrapText, MarksTheBreaksBetweenWideCharacters) {
  struct Case {
    std::string text, want;
  };
  for (const auto& c : std::vector<Case>{
           {"plain text, no marks", "plain text, no marks"},
           {"指定文件", "指|定|文|件"},
           {"一二，三（四）", "一|二，|三|（四）"},
           {"一二100MB三", "一|二100MB三"},
           {"a\xff\xfe 中文", "a\xff\xfe 中|文"},
       }) {
    // Marks go only between two wide characters, never before closing or after opening wide
    // punctuation, and never where wide meets narrow text.
    EXPECT_EQ(MarkWideBreaks(c.text, "|"), c.want) << c.text;
  }
}

}  // namespace
}  // namespace rz::cli
