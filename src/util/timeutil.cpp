/*
 * Parses and formats times with a small strftime-like layout, read one directive at a time. Parse
 * walks the layout, matching literal characters exactly and reading fixed-width numbers or
 * three-letter names for directives. It holds year and month apart from the std::tm until the end,
 * so the day can be checked against the real length of the month. The public conversions parse to
 * a std::tm and then call the platform clock functions, and Format writes a calendar back with the
 * same directives.
 */
#include "util/timeutil.h"

#include <fmt/printf.h>

#include <array>
#include <cctype>
#include <ctime>

#include "platform/clock.h"

namespace rz::util {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Compares byte by byte without regard to case, so "MAR" and "mar" both match the month name.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Index of the 3-letter name at the start of text, or -1.
template <size_t N>
int LookupName(const std::array<std::string_view, N>& names, std::string_view text) {
  if (text.size() < 3) return -1;
  for (size_t i = 0; i < N; ++i) {
    if (EqualFold(names[i], text.substr(0, 3))) return static_cast<int>(i);
  }
  return -1;
}

// Exactly width digits at the start of text.
bool TakeNumber(std::string_view& text, int width, int& out) {
  // Fails without touching text or out when there are too few characters or a non-digit inside the
  // width. "7" for width 2 is refused, so single-digit days must be written "07".
  if (text.size() < static_cast<size_t>(width)) return false;
  int value = 0;
  for (int i = 0; i < width; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  text.remove_prefix(static_cast<size_t>(width));
  return true;
}

// 1900 is not a leap year, since it divides by 100 but not by 400; 2000 is.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers pass month in 1..12, because %m rejects other values and %b yields only 1..12, so the
  // table index stays in range.
  return month == 2 && IsLeap(year) ? 29 : kDaysIn[month - 1];
}

Result<std::tm> Parse(std::string_view text, std::string_view layout) {
  const std::string_view whole = text;
  auto fail = [&](std::string_view why) -> Result<std::tm> {
    return std::unexpected(Error::Message(fmt::sprintf("parsing time \"%s\" as \"%s\": %s", whole, layout, why)));
  };
  auto cannot = [&](std::string_view rest) { return fail(fmt::sprintf("cannot parse \"%s\"", rest)); };

  std::tm tm{};
  // Defaults for fields the layout leaves out: the first of January 1970, at midnight from the
  // zeroed tm.
  tm.tm_mday = 1;
  tm.tm_year = 70;
  int year = 1970, month = 1;
  for (size_t i = 0; i < layout.size(); ++i) {
    // A '%' as the last layout character has no directive after it and is matched as a literal.
    if (layout[i] != '%' || i + 1 == layout.size()) {
      if (text.empty() || text.front() != layout[i]) return cannot(text);
      text.remove_prefix(1);
      continue;
    }
    const char directive = layout[++i];
    int v = 0;
    switch (directive) {
      case 'Y':
        if (!TakeNumber(text, 4, year)) return cannot(text);
        break;
      case 'm':
        if (!TakeNumber(text, 2, month)) return cannot(text);
        if (month < 1 || month > 12) return fail("month out of range");
        break;
      case 'd':
        if (!TakeNumber(text, 2, v)) return cannot(text);
        tm.tm_mday = v;
        break;
      case 'H':
        if (!TakeNumber(text, 2, v)) return cannot(text);
        if (v > 23) return fail("hour out of range");
        tm.tm_hour = v;
        break;
      case 'M':
        if (!TakeNumber(text, 2, v)) return cannot(text);
        if (v > 59) return fail("minute out of range");
        tm.tm_min = v;
        break;
      case 'S': {
        if (!TakeNumber(text, 2, v)) return cannot(text);
        if (v > 59) return fail("second out of range");
        tm.tm_sec = v;
        // A fraction the layout does not mention is accepted and dropped.
        const bool layout_has_fraction = i + 1 < layout.size() && layout[i + 1] == '.';
        // With kLayoutUtc, "08:00:00.123Z" drops ".123" and then matches "Z". A layout with '.'
        // right after %S leaves the fraction for its own literal text to match.
        if (!layout_has_fraction && text.size() > 1 && text[0] == '.' && std::isdigit(static_cast<unsigned char>(text[1]))) {
          text.remove_prefix(1);
          while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        }
        break;
      }
      case 'a':
        // The weekday only has to be a known name; it is not stored or compared with the date.
        if (v = LookupName(kDays, text); v < 0) return cannot(text);
        text.remove_prefix(3);
        break;
      case 'b':
        // LookupName returns -1 when nothing matches, so month becomes 0 and the check fails.
        if (month = LookupName(kMonths, text) + 1; month < 1) return cannot(text);
        text.remove_prefix(3);
        break;
      case '%':
        if (text.empty() || text.front() != '%') return cannot(text);
        text.remove_prefix(1);
        break;
      default:
        return fail(fmt::sprintf("unsupported layout element %%%c", directive));
    }
  }
  if (!text.empty()) return fail(fmt::sprintf("extra text \"%s\"", text));
  // Checked after the loop because day, month and year may come in any order. "2019-02-29" fails
  // here; "2020-02-29" passes.
  if (tm.tm_mday < 1 || tm.tm_mday > DaysIn(year, month)) return fail("day out of range");
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  return tm;
}

std::string Format(const std::tm& tm, std::string_view layout) {
  std::string out;
  for (size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      out += layout[i];
      continue;
    }
    switch (const char directive = layout[++i]) {
      case 'Y': out += fmt::sprintf("%04d", tm.tm_year + 1900); break;
      case 'm': out += fmt::sprintf("%02d", tm.tm_mon + 1); break;
      case 'd': out += fmt::sprintf("%02d", tm.tm_mday); break;
      case 'H': out += fmt::sprintf("%02d", tm.tm_hour); break;
      case 'M': out += fmt::sprintf("%02d", tm.tm_min); break;
      case 'S': out += fmt::sprintf("%02d", tm.tm_sec); break;
      // The modulo keeps any tm_wday or tm_mon value inside the name tables.
      case 'a': out += kDays[static_cast<size_t>(tm.tm_wday) % 7]; break;
      case 'b': out += kMonths[static_cast<size_t>(tm.tm_mon) % 12]; break;
      case '%': out += '%'; break;
      // An unknown directive is written back as it appears, so Format never fails.
      default: out += '%'; out += directive; break;
    }
  }
  return out;
}

}  // namespace

Result<int64_t> TranUTCTimeStringToTimeStamp(std::string_view text, std::string_view layout) {
  auto tm = Parse(text, layout);
  if (!tm) return std::unexpected(tm.error());
  // Errors from Parse pass through unchanged; a parsed calendar goes to
  // platform::SecondsOfUtcCalendar.
  return platform::SecondsOfUtcCalendar(*tm);
}

Result<std::string> TranUTCtoLocalTime(std::string_view text, std::string_view in_layout, std::string_view out_layout) {
  auto seconds = TranUTCTimeStringToTimeStamp(text, in_layout);
  if (!seconds) return std::unexpected(seconds.error());
  return TranTimestamptoLocalTime(*seconds, out_layout);
}

std::string TranTimestamptoLocalTime(int64_t seconds, std::string_view layout) {
  return Format(platform::LocalCalendar(seconds), layout);
}

}  // namespace rz::util
