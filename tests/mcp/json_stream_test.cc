/*
 * Checks JsonValueScanner, which finds where the first complete JSON value in a buffer ends. The
 * scanner keeps its position between calls, so a caller can rescan a growing buffer and get
 * kNeedMore until the value closes. finish() is the end-of-input counterpart, which completes a
 * value that scan() would leave open.
 */
#include "mcp/json_stream.h"

#include <string>

#include <gtest/gtest.h>

namespace larkhold::mcp {
namespace {

using State = JsonValueScanner::State;

TEST(JsonValueScannerTest, FindsTheEndOfOneValue) {
  struct Case {
    const char* name;
    std::string buffer;
    State want;
    size_t end;
  };
  // end is one past the value's last byte: in the object case the value is 19 bytes and the
  // trailing " {" is never read. A bare number stays kNeedMore until white space follows it,
  // because more digits could still arrive.
  const Case kCases[] = {
      {"object", R"({"a":[1,{"b":"}"}]} {)", State::kComplete, 19},
      {"escaped quote in string", R"({"a":"\"}"}x)", State::kComplete, 11},
      {"array", "[1,2]\n", State::kComplete, 5},
      {"bare string", R"("x\"y" )", State::kComplete, 6},
      {"scalar ends at white space", "123\n", State::kComplete, 3},
      {"unfinished object", R"({"a":)", State::kNeedMore, 0},
      {"unfinished scalar", "12", State::kNeedMore, 0},
      {"mismatched bracket", R"({"a":1])", State::kMalformed, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    JsonValueScanner scanner;
    EXPECT_EQ(scanner.scan(c.buffer, 0), c.want);
    if (c.want == State::kComplete) {
      EXPECT_EQ(scanner.end(), c.end);
    }
  }
}

TEST(JsonValueScannerTest, ResumesAcrossPieces) {
  const std::string whole = R"({"text":"a{b[c\"d"})";
  JsonValueScanner scanner;
  std::string buffer;
  // The same scanner is reused while the buffer grows by one byte at a time, so this checks that
  // braces and brackets inside the string, and the escaped quote, never end the value early.
  for (size_t i = 0; i + 1 < whole.size(); ++i) {
    buffer += whole[i];
    ASSERT_EQ(scanner.scan(buffer, 0), State::kNeedMore) << i;
  }
  buffer += whole.back();
  EXPECT_EQ(scanner.scan(buffer, 0), State::kComplete);
  EXPECT_EQ(scanner.end(), whole.size());
}

TEST(JsonValueScannerTest, ScalarEndsWithTheStream) {
  JsonValueScanner scanner;
  // "true" with no byte after it would be kNeedMore under scan(); finish() treats the end of input
  // as its end.
  EXPECT_EQ(scanner.finish("true", 0), State::kComplete);
  EXPECT_EQ(scanner.end(), 4u);
}

}  // namespace
}  // namespace larkhold::mcp
