/*
 * Checks the binding codec in both directions: decode fills C++ values from parsed JSON and
 * refuses numbers that do not fit the target type, and encode writes records back to JSON. Sample
 * holds one field of each value kind, and Sparse repeats it with every field optional. Their
 * Describe specializations give the codec the name and member of each field.
 */
#include "binding/codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json.h"
#include "util/nullable.h"

namespace larkhold::binding {

struct Sample {
  std::string text;
  bool flag = false;
  int32_t count = 0;
  double ratio = 0;
  std::vector<std::string> list;
  std::optional<std::vector<int>> maybe_list;
  std::array<int, 2> pair{};
  std::map<std::string, int> counts;
  util::Nullable<std::string> maybe_text;
  mcp::Json any;
};

template <>
struct Describe<Sample> {
  using R = Sample;
  // encode writes field() entries even when they are empty; only the optional() entries of Sparse
  // may be left out.
  static constexpr auto kDescription = record<R>(
      "Sample", field("text", &R::text), field("flag", &R::flag), field("count", &R::count),
      field("ratio", &R::ratio), field("list", &R::list), field("maybe_list", &R::maybe_list),
      field("pair", &R::pair), field("counts", &R::counts), field("maybe_text", &R::maybe_text),
      field("any", &R::any));
};

// The same fields, all optional.
struct Sparse : Sample {};
template <>
struct Describe<Sparse> {
  using R = Sparse;
  static constexpr auto kDescription =
      record<R>("Sparse", optional("text", &R::text), optional("flag", &R::flag),
                optional("count", &R::count), optional("ratio", &R::ratio),
                optional("list", &R::list), optional("maybe_list", &R::maybe_list),
                optional("pair", &R::pair), optional("counts", &R::counts),
                optional("maybe_text", &R::maybe_text), optional("any", &R::any));
};

template <class T>
std::string decodeError(const char* json) {
  // The target starts value-initialized, and only the status is reported, as "ok" or as the error
  // message.
  T value{};
  const util::Status s = decode(mcp::parseJson(json), value);
  return s ? std::string("ok") : s.error().message();
}

TEST(CodecTest, IntegerMustFitItsWidth) {
  struct Case {
    const char* name;
    std::string result;
    const char* want;
  };
  // Limits follow the target width; int8, for example, takes -128 to 127. The uint64 case reports
  // 18446744073709551616 because 2^64-1 held as a double rounds up to 2^64, one past the range.
  // 2^53 is exact as a double and fits.
  const Case kCases[] = {
      {"int8 lowest", decodeError<int8_t>("-128"), "ok"},
      {"int8 highest", decodeError<int8_t>("127"), "ok"},
      {"int8 above", decodeError<int8_t>("128"),
       "cannot decode number 128 into a value of type int8"},
      {"int8 below", decodeError<int8_t>("-129"),
       "cannot decode number -129 into a value of type int8"},
      {"uint8 highest", decodeError<uint8_t>("255"), "ok"},
      {"uint8 negative", decodeError<uint8_t>("-1"),
       "cannot decode number -1 into a value of type uint8"},
      {"uint16 above", decodeError<uint16_t>("65536"),
       "cannot decode number 65536 into a value of type uint16"},
      {"int32 highest", decodeError<int32_t>("2147483647"), "ok"},
      {"int32 above", decodeError<int32_t>("2147483648"),
       "cannot decode number 2147483648 into a value of type int32"},
      {"uint32 highest", decodeError<uint32_t>("4294967295"), "ok"},
      {"uint64 beyond", decodeError<uint64_t>("18446744073709551615"),
       "cannot decode number 18446744073709551616 into a value of type uint64"},
      {"uint64 2 to the 53", decodeError<uint64_t>("9007199254740992"), "ok"},
      {"fraction", decodeError<int64_t>("1.5"),
       "cannot decode number 1.5 into a value of type int64"},
      {"float32 overflow", decodeError<float>("1e39"),
       "cannot decode number 1e+39 into a value of type float32"},
      {"text for integer", decodeError<int64_t>("\"1\""),
       "cannot decode string into a value, want number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, c.want);
  }
}

TEST(CodecTest, DecodesEveryKindAndNullLeavesZero) {
  Sample s;
  // The first decode sets every field. maybe_list [] is present and empty, not absent.
  ASSERT_TRUE(decode(mcp::parseJson(R"({"text":"t","flag":true,"count":-3,"ratio":0.25,)"
                                    R"("list":["a"],"maybe_list":[],"pair":[4,5],)"
                                    R"("counts":{"x":1},"maybe_text":"m","any":{"n":2}})"),
                     s));
  EXPECT_EQ(s.text, "t");
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.count, -3);
  EXPECT_EQ(s.ratio, 0.25);
  EXPECT_EQ(s.list, std::vector<std::string>{"a"});
  ASSERT_TRUE(s.maybe_list.has_value());
  EXPECT_TRUE(s.maybe_list->empty());
  EXPECT_EQ(s.pair, (std::array<int, 2>{4, 5}));
  EXPECT_EQ(s.counts, (std::map<std::string, int>{{"x", 1}}));
  EXPECT_EQ(s.maybe_text, std::optional<std::string>("m"));
  // Generic values carry numbers as doubles, as the schema pass sees them.
  EXPECT_TRUE(s.any["n"].is_number_float());

  // The second decode reuses s. Null resets a plain field to its zero value, clearing the "t" and
  // -3 left by the first decode, and makes an optional or Nullable field absent.
  ASSERT_TRUE(decode(mcp::parseJson(R"({"text":null,"maybe_list":null,"maybe_text":null,)"
                                    R"("count":null,"any":null})"),
                     s));
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.maybe_list.has_value());
  EXPECT_FALSE(s.maybe_text.has_value());
  EXPECT_TRUE(s.any.is_null());

  std::vector<bool> bits;
  // std::vector<bool> is checked on its own, since the standard library specializes it to pack
  // bits.
  ASSERT_TRUE(decode(mcp::parseJson("[true,false,true]"), bits));
  EXPECT_EQ(bits, (std::vector<bool>{true, false, true}));
}

TEST(CodecTest, EncodesInFieldOrderAndOmitsOnlyEmptyOptionalFields) {
  mcp::Json all;
  ASSERT_TRUE(encode(Sample{}, all));
  // Every Sample field is written. The expected text lists keys in name order, the absent
  // maybe_list and maybe_text become null, and pair keeps its two zeros.
  EXPECT_EQ(mcp::toJsonText(all),
            R"({"any":null,"count":0,"counts":{},"flag":false,"list":[],"maybe_list":null,)"
            R"("maybe_text":null,"pair":[0,0],"ratio":0,"text":""})");

  mcp::Json sparse;
  ASSERT_TRUE(encode(Sparse{}, sparse));
  // A fixed-length array is never empty unless its length is 0.
  EXPECT_EQ(mcp::toJsonText(sparse), R"({"pair":[0,0]})");

  Sparse present;
  // Optional fields that are set but empty, and a count of 5 that differs from the zero default.
  present.maybe_list = std::vector<int>{};
  present.maybe_text = "";
  present.any = mcp::Json::parse(R"({"n":[1,2]})");
  present.count = 5;
  mcp::Json encoded;
  ASSERT_TRUE(encode(present, encoded));
  // A present list or text is written even when empty; every number becomes a double.
  EXPECT_EQ(mcp::toJsonText(encoded),
            R"({"any":{"n":[1,2]},"count":5,"maybe_list":[],"maybe_text":"","pair":[0,0]})");
  // The text shows 5, but the held value is a double.
  EXPECT_TRUE(encoded["count"].is_number_float());
  EXPECT_TRUE(encoded["any"]["n"][0].is_number_float());

  Sample infinite;
  // -1.0 / 0.0 is negative infinity, which JSON cannot hold, so encode returns a failing status
  // instead of writing a value.
  infinite.ratio = -1.0 / 0.0;
  mcp::Json refused;
  const util::Status s = encode(infinite, refused);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "json: unsupported value: -Inf");
}

}  // namespace larkhold::binding
