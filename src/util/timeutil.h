// Conversions between time texts and seconds since 1970-01-01 UTC. Layouts are
// strftime-style and limited to %Y %m %d %H %M %S %a %b %% and literal text;
// parsing is strict (fixed widths, whole text, real dates) and, as listings
// need, accepts fractional seconds right after %S.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace rz::util {

// 2018-03-01T08:00:00Z
inline constexpr std::string_view kLayoutUtc = "%Y-%m-%dT%H:%M:%SZ";
// 2018-03-01 16:00:00
inline constexpr std::string_view kLayoutPlain = "%Y-%m-%d %H:%M:%S";
// Thu, 01 Mar 2018 08:00:00 GMT (the weekday is read but not checked)
inline constexpr std::string_view kLayoutHttpDate = "%a, %d %b %Y %H:%M:%S GMT";

// Reads text with layout as a time in UTC.
Result<int64_t> TranUTCTimeStringToTimeStamp(std::string_view text, std::string_view layout);

// Reads text with in_layout as UTC and writes the instant in local time with out_layout.
Result<std::string> TranUTCtoLocalTime(std::string_view text, std::string_view in_layout, std::string_view out_layout);

// The instant written in local time with layout.
std::string TranTimestamptoLocalTime(int64_t seconds, std::string_view layout);

}  // namespace rz::util
