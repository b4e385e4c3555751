/*
 * Tests for the progress bar, driven through a Capture writer that records each string the bar
 * emits, so every redraw can be compared character for character. In the table cases the bar has
 * min(total, 30) cells, holds floor(count × cells / total) marks capped at the cell count, and
 * redraws only when that mark count grows. Exit writes the latest state again with a trailing line
 * break, and later reports draw nothing. The later tests pass a width function, which shrinks or
 * drops parts of the line on narrow terminals and pads redraws with blanks. Further tests cover
 * the quiet bar, the id, the Finisher registry and concurrent reports.
 */
#include "console/bar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rz::console {
namespace {

// Collects every redraw a bar makes.
struct Capture {
  std::vector<std::string> draws;
  // The lambda captures this, so the Capture must outlive every call the bar makes to the writer.
  BarWriter writer() {
    return [this](std::string_view text) { draws.emplace_back(text); };
  }
};

std::shared_ptr<Bar> MakeBar(Capture& out, int64_t total, const std::string& prefix = "Uploading") {
  auto bar = Bar::NewBar(total, prefix, false, out.writer());
  EXPECT_TRUE(bar.has_value());
  return *bar;
}

struct DrawCase {
  const char* name;
  int64_t total;
  std::vector<int64_t> finishes;
  std::vector<std::string> draws;  // every redraw, in order
};

class BarDrawing : public ::testing::TestWithParam<DrawCase> {};

// Each case starts a fresh bar with prefix "P" and feeds the counts in order; a count that adds no
// mark must leave draws unchanged.
TEST_P(BarDrawing, DrawsExactlyTheseLines) {
  const auto& c = GetParam();
  Capture out;
  auto bar = MakeBar(out, c.total, "P");
  for (int64_t n : c.finishes) bar->Finish(n);
  EXPECT_EQ(out.draws, c.draws);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BarDrawing,
    ::testing::Values(
        DrawCase{"TenOneMarkPerUnit", 10, {3}, {"\rP |###       | 3/10"}},
        DrawCase{"TenEveryUnitDraws", 10, {1, 2}, {"\rP |#         | 1/10", "\rP |##        | 2/10"}},
        DrawCase{"SixtyOneNoMarkYet", 61, {1}, {}},
        DrawCase{"SixtyOneFirstMarkAtThree", 61, {1, 3}, {"\rP |#                             | 3/61"}},
        DrawCase{"SixtyOneFullBar", 61, {61}, {"\rP |##############################| 61/61"}},
        DrawCase{"SmallerCountNeitherDrawsNorRemoves", 10, {5, 2}, {"\rP |#####     | 5/10"}},
        // The count moves on, but the line shows it only with the next mark.
        DrawCase{"CountWithoutMarkWaitsForTheNextMark", 61, {3, 4, 5}, {"\rP |#                             | 3/61",
                                                                         "\rP |##                            | 5/61"}},
        DrawCase{"AboveTotalCapsMarksAndShowsCount", 10, {12}, {"\rP |##########| 12/10"}},
        // Past the width every report redraws the full bar.
        DrawCase{"AboveTotalRedrawsEachTime", 61, {70, 71}, {"\rP |##############################| 70/61",
                                                             "\rP |##############################| 71/61"}},
        DrawCase{"ExactTotalThenAboveItRedraws", 10, {10, 11}, {"\rP |##########| 10/10", "\rP |##########| 11/10"}},
        DrawCase{"OneUnit", 1, {0, 1}, {"\rP |#| 1/1"}},
        DrawCase{"HugeCountStaysDefined", 10, {INT64_MAX}, {"\rP |##########| 9223372036854775807/10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Finish(4) draws once, and each Exit adds one final line, so there are three draws, the last two
// identical; a falsy result from Exit means it succeeded.
TEST(Bar, ExitDrawsTheFinalLineEachTime) {
  Capture out;
  auto bar = MakeBar(out, 10, "Downloading");
  bar->Finish(4);
  EXPECT_FALSE(bar->Exit());
  EXPECT_FALSE(bar->Exit());
  ASSERT_EQ(out.draws.size(), 3u);
  EXPECT_EQ(out.draws[1], "\rDownloading |####      | 4/10\n");
  EXPECT_EQ(out.draws[2], out.draws[1]);
}

// An interrupt closes the bar while workers still report parts: the final
// line must stay the last thing printed, or the next output shares its line.
TEST(Bar, NothingIsDrawnAfterTheFinalLine) {
  // Once Exit has run, Finish(4) and even Finish(10) add nothing, so the final line of 3/10 stays
  // the last draw.
  Capture out;
  auto bar = MakeBar(out, 10, "Downloading");
  bar->Finish(3);
  EXPECT_FALSE(bar->Exit());
  bar->Finish(4);
  bar->Finish(10);
  ASSERT_EQ(out.draws.size(), 2u);
  EXPECT_EQ(out.draws.back(), "\rDownloading |###       | 3/10\n");
}

// 4 × 30 / 61 = 1 mark, the same as for 3, so Finish(4) draws nothing, yet the final line already
// shows 4/61.
TEST(Bar, ExitShowsTheLatestCountEvenWithoutANewMark) {
  Capture out;
  auto bar = MakeBar(out, 61, "P");
  bar->Finish(3);
  bar->Finish(4);
  EXPECT_FALSE(bar->Exit());
  EXPECT_EQ(out.draws.back(), "\rP |#                             | 4/61\n");
}

// 1 × 30 / 61 = 0 marks, so the bar never drew, and Exit keeps it that way.
TEST(Bar, ExitOnABarThatNeverDrewPrintsNothing) {
  Capture out;
  auto bar = MakeBar(out, 61);
  bar->Finish(1);
  EXPECT_FALSE(bar->Exit());
  EXPECT_TRUE(out.draws.empty());
}

// A quiet bar accepts a total of 0 and has no id; the registry refuses it on Insert and Remove
// with the same error text that GetId returns.
TEST(Bar, QuietBarIgnoresEverythingAndHasNoId) {
  Capture out;
  auto bar = Bar::NewBar(0, "Uploading", true, out.writer());
  ASSERT_TRUE(bar.has_value()) << "a quiet bar does not check its total";
  (*bar)->Finish(5);
  EXPECT_FALSE((*bar)->Exit());
  EXPECT_TRUE(out.draws.empty());
  auto id = (*bar)->GetId();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().text(), "the id of bar is empty!");

  util::Finisher registry;
  EXPECT_EQ(registry.Insert(*bar).text(), "the id of bar is empty!");
  EXPECT_EQ(registry.Remove(**bar).text(), "the id of bar is empty!");
}

TEST(Bar, TotalBelowOneFails) {
  // Both zero and a negative total are refused; a bar with no writer is enough for this check.
  for (int64_t total : {0, -1}) {
    auto bar = Bar::NewBar(total, "P", false);
    ASSERT_FALSE(bar.has_value()) << total;
    EXPECT_EQ(bar.error().text(), "Bar Init: Invalid arguments!");
  }
}

// The two time samples bracket creation, because the clock may tick between them; the digits must
// start with one of the two.
TEST(Bar, IdIsPrefixTimeRandomAndTotal) {
  const auto before = std::time(nullptr);
  auto bar = Bar::NewBar(61, "Copying", false);
  const auto after = std::time(nullptr);
  ASSERT_TRUE(bar.has_value());
  auto id = (*bar)->GetId();
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(id->starts_with("Copying")) << *id;
  ASSERT_TRUE(id->ends_with("61")) << *id;
  // Drops "Copying" (7 characters) and the trailing "61" (2), leaving the time in seconds followed
  // by 1 to 5 random digits.
  const std::string digits = id->substr(7, id->size() - 7 - 2);
  const std::string t = std::to_string(before);
  ASSERT_TRUE(digits.starts_with(t) || digits.starts_with(std::to_string(after))) << *id;
  const std::string random = digits.substr(t.size());
  ASSERT_GE(random.size(), 1u);
  ASSERT_LE(random.size(), 5u);
  EXPECT_EQ(random.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Bar, RegisteredBarDrawsItsLastStateOnInterrupt) {
  Capture out;
  auto bar = MakeBar(out, 10, "Copying");
  util::Finisher registry;
  ASSERT_FALSE(registry.Insert(bar));
  bar->Finish(2);
  // Execute makes the registered bar write its final line, the path an interrupt takes.
  EXPECT_FALSE(registry.Execute());
  EXPECT_EQ(out.draws.back(), "\rCopying |##        | 2/10\n");
  EXPECT_FALSE(registry.Remove(*bar));
}

TEST(Bar, DefaultWriterCanBeReplaced) {
  Capture out;
  // SetBarWriter returns the previous default, and it is restored before Finish. The draw still
  // reaches out, so the bar holds the writer it was given at creation.
  auto previous = SetBarWriter(out.writer());
  auto bar = Bar::NewBar(2, "P", false);
  SetBarWriter(std::move(previous));
  ASSERT_TRUE(bar.has_value());
  (*bar)->Finish(1);
  // Total 2 gives 2 cells; 1 × 2 / 2 = 1 mark.
  EXPECT_EQ(out.draws, std::vector<std::string>{"\rP |# | 1/2"});
}

// Columns a drawn line takes on the screen, without its carriage return and line break.
int64_t Shown(std::string draw) {
  if (draw.starts_with('\r')) draw.erase(0, 1);
  if (draw.ends_with('\n')) draw.pop_back();
  // The size counts bytes, which equals columns only for the ASCII prefixes used here.
  return static_cast<int64_t>(draw.size());
}

// A line that reaches the last column wraps, and every redraw then starts a new
// line; at 50 columns the interrupt's final line came out twice.
TEST(Bar, NoDrawnLineReachesTheTerminalWidth) {
  struct Case {
    std::optional<int> width;
    const char* prefix;
  };
  const Case cases[] = {
      {80, "Retry Downloading"}, {50, "Retry Downloading"}, {50, "Uploading"}, {40, "Retry Downloading"},
      {40, "Copying"},           {20, "Retry Downloading"}, {20, "Uploading"}, {12, "Uploading"},
      {6, "Uploading"},          {1, "Uploading"},
  };
  for (const auto& c : cases) {
    Capture out;
    auto bar = Bar::NewBar(1001, c.prefix, false, out.writer(), [&] { return c.width; });
    ASSERT_TRUE(bar.has_value());
    // Every seventh count is reported, then the total, so both the partial bars and the full bar
    // are measured at each width.
    for (int64_t n = 0; n <= 1001; n += 7) (*bar)->Finish(n);
    (*bar)->Finish(1001);
    EXPECT_FALSE((*bar)->Exit());
    ASSERT_FALSE(out.draws.empty());
    for (const auto& d : out.draws) {
      // Strictly less than the width: a line that fills the last column wraps the cursor onto the
      // next line.
      EXPECT_LT(Shown(d), *c.width) << *c.width << " " << c.prefix << ": " << testing::PrintToString(d);
      EXPECT_TRUE(d.starts_with('\r')) << d;
    }
    EXPECT_TRUE(out.draws.back().ends_with('\n')) << *c.width;
  }
}

// Wide enough, or not a terminal, the line is the usual one, however long.
TEST(Bar, WholeLineWhenItFitsOrTheWidthIsUnknown) {
  // The widest line here, "Retry Downloading |…| 1001/1001", takes 17 + 2 + 30 + 2 + 9 = 60
  // columns, so 66 and 80 leave it whole, as does an unknown width.
  for (std::optional<int> width : {std::optional<int>(80), std::optional<int>(), std::optional<int>(66)}) {
    Capture out;
    auto bar = Bar::NewBar(1001, "Retry Downloading", false, out.writer(), [&] { return width; });
    ASSERT_TRUE(bar.has_value());
    (*bar)->Finish(100);
    (*bar)->Finish(1001);
    EXPECT_FALSE((*bar)->Exit());
    EXPECT_EQ(out.draws, (std::vector<std::string>{
                             "\rRetry Downloading |##                            | 100/1001",
                             "\rRetry Downloading |##############################| 1001/1001",
                             "\rRetry Downloading |##############################| 1001/1001\n"}))
        << width.value_or(0);
  }
}

// BarLine takes prefix, marks, cells, count, total and width, and leaves one column free. At width
// 50 the fixed parts "Downloading |", "| " and "500/1001" take 23 columns, so 50 − 1 − 23 = 26
// cells, and 15 marks of 30 scale to 13 of 26.
TEST(BarLine, NarrowTerminalsShrinkTheBarThenDropFields) {
  struct Case {
    int width;
    int64_t marks, cells, finish;
    std::string want;
  };
  // At width 29 the count 1001/1001 leaves 29 − 1 − 24 = 4 cells, the fewest a bar keeps. Below
  // that only prefix and count remain (21 columns, width 22 and up), then the count alone (9
  // columns, width 10 and up), then nothing.
  const Case cases[] = {
      {50, 15, 30, 500, "Downloading |#############             | 500/1001"},  // 26 cells
      {50, 30, 30, 1001, "Downloading |#########################| 1001/1001"},
      {40, 15, 30, 500, "Downloading |########        | 500/1001"},
      {29, 30, 30, 1001, "Downloading |####| 1001/1001"},  // the fewest cells a bar keeps
      {28, 30, 30, 1001, "Downloading 1001/1001"},
      {22, 30, 30, 1001, "Downloading 1001/1001"},
      {21, 30, 30, 1001, "1001/1001"},
      {10, 30, 30, 1001, "1001/1001"},
      {9, 30, 30, 1001, ""},
      {0, 30, 30, 1001, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BarLine("Downloading", c.marks, c.cells, c.finish, 1001, c.width), c.want) << c.width;
  }
}

// Redrawn in place, a shorter line must blank what the longer one left.
TEST(Bar, ShorterLineCoversTheOldTailOnATerminal) {
  std::optional<int> width = 80;
  Capture out;
  auto bar = Bar::NewBar(10, "P", false, out.writer(), [&] { return width; });
  ASSERT_TRUE(bar.has_value());
  (*bar)->Finish(10);
  (*bar)->Finish(9);  // no new mark: not drawn, but the final line shows it
  EXPECT_FALSE((*bar)->Exit());
  // The longest line drawn was "P |##########| 10/10" (20 columns), so the 19-column final line
  // gets one blank to cover the old tail.
  EXPECT_EQ(out.draws.back(), "\rP |##########| 9/10 \n");
  width = 10;  // the window narrowed: blanks only up to the new room
  EXPECT_FALSE((*bar)->Exit());
  // At width 10 there are 9 usable columns: no bar fits beside "P 9/10", so the 6-column text is
  // padded to 9.
  EXPECT_EQ(out.draws.back(), "\rP 9/10   \n");

  width.reset();  // not a terminal: the text stays exact
  Capture plain;
  auto other = Bar::NewBar(10, "P", false, plain.writer(), [&] { return width; });
  ASSERT_TRUE(other.has_value());
  (*other)->Finish(10);
  (*other)->Finish(9);
  EXPECT_FALSE((*other)->Exit());
  // With no width function result the final line carries no padding.
  EXPECT_EQ(plain.draws.back(), "\rP |##########| 9/10\n");
}

TEST(Bar, ConcurrentReportsNeverInterleaveOrDrawTooOften) {
  Capture out;  // the bar's lock serialises the writer calls
  auto bar = MakeBar(out, 1000, "P");
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      // Worker 0 reports 0, 4, …, 1000, so the count reaches the total; the order across workers
      // is left to the scheduler.
      for (int64_t n = w; n <= 1000; n += 4) bar->Finish(n);
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_FALSE(bar->Exit());
  // One draw per mark and the final line.
  ASSERT_LE(out.draws.size(), 31u);
  ASSERT_FALSE(out.draws.empty());
  for (const auto& d : out.draws) {
    ASSERT_TRUE(d.starts_with("\rP |")) << d;
    // The closing "| " at offset 34 proves exactly 30 cells followed "\rP |", so no two draws were
    // spliced together.
    EXPECT_EQ(d.find("| ", 4), 4u + 30u) << d;
    EXPECT_NE(d.find("/1000"), std::string::npos) << d;
  }
  EXPECT_TRUE(out.draws.back().starts_with("\rP |##############################| ")) << out.draws.back();
  EXPECT_TRUE(out.draws.back().ends_with("/1000\n")) << out.draws.back();
}

}  // namespace
}  // namespace rz::console
