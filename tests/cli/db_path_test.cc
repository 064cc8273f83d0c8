/*
 * Table checks of the purely lexical `cleanPath`, and of `resolveDBPath` keeping absolute paths
 * while cleaning them.
 */
#include "cli/db_path.h"

#include <gtest/gtest.h>

namespace larkhold::cli {
namespace {

// A leading ".." survives on a relative path because nothing precedes it to cancel, but at the
// root it is dropped ("/../a" becomes "/a"). An empty path becomes ".".
TEST(DbPathTest, CleanPathIsLexical) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"", "."},          {"a//b/", "a/b"},     {"./a/./b", "a/b"},    {"a/../b", "b"},
      {"../a", "../a"},   {"a/../../b", "../b"}, {"/../a", "/a"},      {"/", "/"},
      {"//x//y/..", "/x"}, {"a/b/..", "a"},     {"..", ".."},          {"data/kb/knowledge.db", "data/kb/knowledge.db"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
  }
}

// A directory argument gets knowledge.db appended and wins over the second argument. An empty
// first argument falls back to the second, which is used as a file path.
TEST(DbPathTest, AbsolutePathsStayAsTheyAreButCleaned) {
  EXPECT_EQ(resolveDBPath("/srv//kb/", "/ignored.db").value(), "/srv/kb/knowledge.db");
  EXPECT_EQ(resolveDBPath("", "/var/lib/./x.sqlite").value(), "/var/lib/x.sqlite");
}

}  // namespace
}  // namespace larkhold::cli
