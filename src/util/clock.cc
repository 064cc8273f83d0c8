#include "util/clock.h"

#include <cstdio>
#include <ctime>

namespace larkhold::util {

std::string timestampText(std::chrono::system_clock::time_point when) {
  // floor, not a cast: a cast truncates toward zero, which rounds times before 1970 upward.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

}  // namespace larkhold::util
