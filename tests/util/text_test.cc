/*
 * Table-driven tests of the UTF-8 text helpers: trimming, splitting on white space, and quoting
 * names for messages.
 */
#include "util/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace larkhold::util {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Only code points that Unicode classes as white space are trimmed. Zero width space and the
  // byte order mark count as content, and invalid bytes are left in place.
  const Case kCases[] = {
      {"ascii", " \t\n\v\f\r a b \r\n", "a b"},
      {"nel and nbsp", "\u0085\u00a0x\u00a0", "x"},
      {"ideographic and thin spaces", "\u3000\u2009x\u202f\u205f", "x"},
      {"line and paragraph separators", "\u2028x\u2029", "x"},
      {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
      {"byte order mark is not white space", "\ufeffx", "\ufeffx"},
      {"only white space", " \u3000 ", ""},
      {"invalid utf-8 kept", "\xff x \xc3", "\xff x \xc3"},
      {"a multi-byte letter at the end", " caf\u00e9 ", "caf\u00e9"},
  };
  // SCOPED_TRACE labels any failure with the case name, since all cases share one assertion.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimWhiteSpace(c.in), c.want);
  }
}

TEST(TextTest, SplitAtRunsOfWhiteSpace) {
  // A run of mixed white space counts as one separator, and the leading and trailing runs yield no
  // empty pieces.
  EXPECT_EQ(splitWhiteSpace("  a\u00a0\u3000b\tc  "), (std::vector<std::string_view>{"a", "b", "c"}));
  // Zero width space is not a separator, so the text stays one piece.
  EXPECT_EQ(splitWhiteSpace("a\u200bb"), (std::vector<std::string_view>{"a\u200bb"}));
  EXPECT_TRUE(splitWhiteSpace(" \n ").empty());
}

TEST(TextTest, QuoteEscapesLikeMessagesShowNames) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Printable non-ASCII characters are kept as they are. Controls, invisible code points and
  // invalid bytes are escaped so the quoted text shows every byte.
  const Case kCases[] = {
      {"plain", "tools/list", "\"tools/list\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"controls", std::string("\n\t\x01\x7f", 4), R"("\n\t\x01\x7f")"},
      {"printable unicode kept", "caf\u00e9 \u65e5", "\"caf\u00e9 \u65e5\""},
      {"invisible unicode escaped", "\u200b\u2028", R"("\u200b\u2028")"},
      {"invalid utf-8", "\xff", R"("\xff")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote(c.in), c.want);
  }
  // List items are quoted, joined by single spaces and wrapped in brackets; an empty list gives
  // just the brackets.
  EXPECT_EQ(quoteList({"title", "text"}), R"(["title" "text"])");
  EXPECT_EQ(quoteList({}), "[]");
}

}  // namespace
}  // namespace larkhold::util
