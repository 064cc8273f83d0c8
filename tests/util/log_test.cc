/*
 * Checks that a log line carries a date and time prefix and ends in exactly one line feed.
 */
#include "util/log.h"

#include <regex>

#include <gtest/gtest.h>

namespace larkhold::util {
namespace {

TEST(LogTest, LineHasLocalDateTimeAndOneLineFeed) {
  const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} boom\n)");
  EXPECT_TRUE(std::regex_match(formatLogLine("boom"), line));
  // `regex_match` must cover the whole text, so a doubled line feed fails.
  EXPECT_TRUE(std::regex_match(formatLogLine("boom\n"), line)) << "no second line feed";
}

}  // namespace
}  // namespace larkhold::util
