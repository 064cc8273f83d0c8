#include "mcp/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace larkhold::mcp {

// Wraps appendJsonString so that a case can compare the whole literal, quotes included.
std::string stringLiteral(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

std::string number(double value) {
  std::string out;
  appendJsonNumber(out, value);
  return out;
}

TEST(JsonTest, EscapesStrings) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case kCases[] = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other control characters", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
      {"html characters", "<a href=\"x\">&amp;</a>",
       R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"other non-ASCII unchanged", "\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},
      {"invalid byte",
       "a\xff"
       "b",
       R"("a\ufffdb")"},
      {"truncated sequence", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"lone continuation byte", "\x80", R"("\ufffd")"},
      {"overlong encoding", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stringLiteral(c.text), c.want);
  }
}

TEST(JsonTest, WritesNumbersInShortestPlainForm) {
  struct Case {
    double value;
    const char* want;
  };
  // Digits are the shortest that read back to the same double. A plain decimal is used from 1e-6
  // up to 1e20, and exponent form outside that range. 123456789012345678.0 is not exactly
  // representable, so the nearest double prints as ...680.
  const Case kCases[] = {
      {1, "1"},
      {3.0, "3"},
      {-0.0, "-0"},
      {0, "0"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {2.5e-10, "2.5e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(number(c.value), c.want);
  }
}

TEST(JsonTest, WritesGenericObjectsSortedAndOrderedOnesInInsertionOrder) {
  // Keys are sorted by bytes, so "B" (0x42) comes before "a" and "b". The 2.0 read from the input
  // is written as 2.
  const Json generic = Json::parse(R"({"b":1,"a":[true,null,{"d":2.0,"c":"<"}],"B":0.5})");
  EXPECT_EQ(toJsonText(generic), R"({"B":0.5,"a":[true,null,{"c":"\u003c","d":2}],"b":1})");

  // OrderedJson keeps the order of insertion and writes the full uint64 and int64 extremes
  // exactly.
  OrderedJson ordered = OrderedJson::object();
  ordered["type"] = "object";
  ordered["additionalProperties"] = false;
  ordered["big"] = uint64_t{18446744073709551615u};
  ordered["negative"] = int64_t{-9223372036854775807 - 1};
  EXPECT_EQ(toJsonText(ordered),
            R"({"type":"object","additionalProperties":false,"big":18446744073709551615,)"
            R"("negative":-9223372036854775808})");

  // Keys are escaped like any other text, and sorted by their bytes.
  const Json keys = Json::parse(R"({"\u00e9":1,"z":2,"<":3})");
  // In UTF-8, "<" is 0x3C, "z" is 0x7A and é starts with 0xC3, which gives this order. The sorting
  // uses the raw key, and only the output is escaped.
  EXPECT_EQ(toJsonText(keys), R"({"\u003c":3,"z":2,"é":1})");
}

TEST(JsonTest, EncodeRefusesNonFiniteNumbers) {
  struct Case {
    double value;
    const char* message;
  };
  const Case kCases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    Json value = Json::object();
    value["list"] = Json::array({1, c.value});
    // The non-finite number sits inside an array inside an object, so the check has to reach
    // nested values.
    const util::Result<std::string> encoded = encodeJson(value);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().message(), c.message);
    // The plain writer puts null in its place rather than failing.
    EXPECT_EQ(toJsonText(value), R"({"list":[1,null]})");
  }
  const util::Result<std::string> fine = encodeJson(Json::parse(R"({"a":1.5})"));
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, R"({"a":1.5})");
}

TEST(JsonTest, ParseNeverThrows) {
  // Each bad input gives a discarded value rather than an exception.
  EXPECT_TRUE(parseJson("{").is_discarded());
  EXPECT_TRUE(parseJson("").is_discarded());
  EXPECT_TRUE(parseJson("[1,]").is_discarded());
  EXPECT_EQ(parseJson(R"({"a":1,"a":2})")["a"], 2) << "the last of a repeated key counts";
}

}  // namespace larkhold::mcp
