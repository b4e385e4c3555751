/*
 * POSIX calendar conversions go through the reentrant gmtime_r, localtime_r and timegm, which fill
 * a std::tm owned by the caller rather than shared static storage.
 */
#include <ctime>

#include "platform/clock.h"

namespace rz::platform {

std::tm UtcCalendar(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

std::tm LocalCalendar(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

int64_t SecondsOfUtcCalendar(std::tm fields) { return static_cast<int64_t>(timegm(&fields)); }

LocalZone LocalZoneAt(int64_t seconds) {
  const std::tm tm = LocalCalendar(seconds);
  // tm_zone may be null, and a std::string built from null is undefined, so the name falls back to
  // empty.
  return {tm.tm_gmtoff, tm.tm_zone != nullptr ? tm.tm_zone : ""};
}

}  // namespace rz::platform
