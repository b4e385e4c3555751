#include <ctime>

#include "platform/clock.h"

namespace rz::platform {

std::tm UtcCalendar(int64_t seconds) {
  const __time64_t t = seconds;
  std::tm tm{};
  _gmtime64_s(&tm, &t);
  return tm;
}

std::tm LocalCalendar(int64_t seconds) {
  const __time64_t t = seconds;
  std::tm tm{};
  _localtime64_s(&tm, &t);
  return tm;
}

int64_t SecondsOfUtcCalendar(std::tm fields) { return static_cast<int64_t>(_mkgmtime64(&fields)); }

LocalZone LocalZoneAt(int64_t seconds) {
  std::tm local = LocalCalendar(seconds);
  const bool summer = local.tm_isdst > 0;
  // The local fields read as UTC are ahead of the instant by the offset.
  const long offset = static_cast<long>(SecondsOfUtcCalendar(local) - seconds);
  _tzset();
  return {offset, _tzname[summer ? 1 : 0]};
}

}  // namespace rz::platform
