/*
 * Tests that UTC timestamp text ignores the local time zone and drops fractions of a second toward
 * the earlier second.
 */
#include "util/clock.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace larkhold::util {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(ClockTest, TimestampIsUtcWithWholeSecondsNeverRoundedUp) {
  // Whatever the machine's zone, the text is UTC.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  const system_clock::time_point t{seconds(1741944413) + milliseconds(999)};
  EXPECT_EQ(timestampText(t), "2025-03-14T09:26:53Z");
  // One millisecond before the epoch floors to the previous second rather than truncating toward
  // zero.
  EXPECT_EQ(timestampText(system_clock::time_point{} - milliseconds(1)), "1969-12-31T23:59:59Z");
  // The format YYYY-MM-DDThh:mm:ssZ is 20 characters.
  EXPECT_EQ(timestampNow().size(), 20u);
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace larkhold::util
