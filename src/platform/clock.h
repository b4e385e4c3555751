// Calendar time on every system: seconds since the epoch to calendar fields
// and back, in UTC and in the user's own time zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace rz::platform {

// The calendar fields of seconds since the epoch, in UTC.
std::tm UtcCalendar(int64_t seconds);
// The same instant in the local time zone.
std::tm LocalCalendar(int64_t seconds);
// Seconds since the epoch of calendar fields read as UTC (fields out of range
// carry over, as in a normalising mktime).
int64_t SecondsOfUtcCalendar(std::tm fields);

// How far local time is ahead of UTC at that instant, in seconds, and the
// zone's short name there ("CST"; empty when the system does not say).
struct LocalZone {
  long utcOffsetSeconds = 0;
  std::string name;
};
LocalZone LocalZoneAt(int64_t seconds);

}  // namespace rz::platform
