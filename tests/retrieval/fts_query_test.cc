/*
 * Checks ftsQuery, which turns free search text into an FTS5 expression. The input is split on
 * Unicode white space and double quotes are deleted from each word. Words left empty are dropped,
 * and each remaining word is wrapped in double quotes and joined to the next with OR. The expected
 * outputs show that operators, column filters, parentheses and stars from the input end up inside
 * quoted phrases, and that repeated words are kept.
 */
#include "retrieval/fts_query.h"

#include <gtest/gtest.h>

#include <string>

namespace larkhold::retrieval {
namespace {

// Only characters that Unicode counts as white space split words, so the zero width space and the
// BOM stay inside their word. Invalid UTF-8 and U+0000 are passed through byte for byte rather
// than rejected, and typographic quotes are not treated as double quotes.
TEST(FtsQueryTest, BuildsOnePhrasePerWordJoinedByOr) {
  struct Case {
    const char* name;
    std::string query;
    std::string want;
  } const kCases[] = {
      {"plain words", "sqlite full text", R"q("sqlite" OR "full" OR "text")q"},
      {"runs and ends of blanks", "  fts5*   well-known ", R"q("fts5*" OR "well-known")q"},
      {"caller's phrase is split", R"q("machine learning")q", R"q("machine" OR "learning")q"},
      {"quotes inside a word close up", R"q(say"hi"there)q", R"q("sayhithere")q"},
      {"OR is a word", "cats OR dogs", R"q("cats" OR "OR" OR "dogs")q"},
      {"column filter and parentheses", "title:notes (new)", R"q("title:notes" OR "(new)")q"},
      {"repeats kept", "-- a a", R"q("--" OR "a" OR "a")q"},
      {"one word", "SQLite", R"q("SQLite")q"},
      {"empty", "", ""},
      {"white space only", " \t\n\u00a0\u3000", ""},
      {"one quote", "\"", ""},
      {"quotes and blanks only", "\"\" \"\"", ""},
      {"quote-only word dropped between words", "a \"\" b", R"q("a" OR "b")q"},
      {"tab, line feed, carriage return", "a\tb\nc\rd", R"q("a" OR "b" OR "c" OR "d")q"},
      {"no-break space splits", "a\u00a0b", R"q("a" OR "b")q"},
      {"ideographic space splits", "a\u3000b", R"q("a" OR "b")q"},
      {"U+0085, U+2028, U+205F split", "a\u0085b\u2028c\u205fd", R"q("a" OR "b" OR "c" OR "d")q"},
      {"zero width space does not", "a\u200bb", "\"a\u200bb\""},
      {"BOM does not", "a\ufeffb", "\"a\ufeffb\""},
      {"typographic quotes stay", "\u201chi\u201d it's", "\"\u201chi\u201d\" OR \"it's\""},
      {"operators stay inside", "a* ^b +c NEAR(d)", R"q("a*" OR "^b" OR "+c" OR "NEAR(d)")q"},
      {"invalid UTF-8 passes through", "a\xff b", "\"a\xff\" OR \"b\""},
      {"U+0000 stays in its phrase", std::string("a\0b", 3), std::string("\"a\0b\"", 5)},
  };
  for (const Case& c : kCases) {
    // SCOPED_TRACE tags any failure with the case name, so a failing row of the table can be told
    // apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ftsQuery(c.query), c.want);
  }
}

}  // namespace
}  // namespace larkhold::retrieval
