/*
 * Checks that `validate` accepts JSON values that fit a prepared schema, and that it rejects the
 * rest with one "validating <pointer>: " prefix for each nesting level. `Settings` is a record
 * local to this test, described through a `Describe` specialization so that `prepareSchema` can
 * build its schema. `schemaOf` prepares each type's schema once. `messageOf` parses the JSON text,
 * validates it and gives back either the error message or an empty string. Each test walks a table
 * of cases, and `SCOPED_TRACE` names the failing row.
 */
#include "binding/validate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "binding/records.h"
#include "mcp/json.h"

namespace larkhold::binding {

// Record that covers what the store records lack: a map, whose values are checked through
// `additionalProperties`, and an untyped field that takes any JSON.
struct Settings {
  std::map<std::string, bool> switches;
  mcp::Json extra;
};
// Both fields are optional, so the empty object also fits this schema.
template <>
struct Describe<Settings> {
  static constexpr auto kDescription = record<Settings>(
      "Settings", optional("switches", &Settings::switches), optional("extra", &Settings::extra));
};

// The schema is a function-local static, so it is prepared on the first call for each `T` and
// lives for the whole run; the case tables keep references to it.
template <class T>
const PreparedSchema& schemaOf() {
  static const PreparedSchema kSchema = std::move(prepareSchema<T>()).value();
  return kSchema;
}

// Returns an empty string on success, so the accepting table compares with "" and the failing
// table compares with the full message.
std::string messageOf(const PreparedSchema& schema, const char* json) {
  const mcp::Json value = mcp::parseJson(json);
  // Catches a malformed test literal; validation still runs on the discarded value.
  EXPECT_FALSE(value.is_discarded()) << json;
  const util::Status s = validate(schema, value);
  return s ? std::string() : s.error().message();
}

TEST(ValidateTest, AcceptsFittingValues) {
  struct Case {
    const char* name;
    const PreparedSchema& schema;
    const char* json;
  };
  // The integer check looks at whether the value is whole, not at how it is spelled: 3.0 and 1e300
  // pass as integers. An integer is also a valid "number", and null passes where the type list
  // includes it.
  const Case kCases[] = {
      {"required only", schemaOf<store::AddTextInput>(), R"({"title":"t","text":"x"})"},
      {"whole double as integer", schemaOf<retrieval::SearchInput>(),
       R"({"query":"q","limit":3.0})"},
      {"huge whole number as integer", schemaOf<retrieval::SearchInput>(),
       R"({"query":"q","limit":1e300})"},
      {"integer as number", schemaOf<store::AddFactInput>(),
       R"({"subject":"s","predicate":"p","value":"v","confidence":1})"},
      {"null in a type list", schemaOf<store::UpdateInput>(), R"({"id":1,"title":null})"},
      {"empty list", schemaOf<store::UpdateInput>(), R"({"id":1,"tags":[]})"},
      {"no fields, empty object", schemaOf<store::StatsInput>(), "{}"},
      {"map values", schemaOf<Settings>(), R"({"switches":{"a":true,"b":false}})"},
      {"anything", schemaOf<Settings>(), R"({"extra":[1,{"x":null},"s"]})"},
      {"nested records", schemaOf<retrieval::SearchOutput>(),
       R"({"results":[{"kind":"text","id":1,"content":"c"},{"kind":"fact","id":2,"content":""}]})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(c.schema, c.json), "");
  }
}

TEST(ValidateTest, ReportsFailuresWithEveryLevelPrefix) {
  struct Case {
    const char* name;
    const PreparedSchema& schema;
    const char* json;
    const char* message;
  };
  // Missing keys are listed in field order (kind before id), extra keys are sorted ("a" before
  // "x"), and key matching is case-sensitive. A property's own failure is reported before any
  // extras. Strings appear unquoted in messages and arrays appear as JSON. A type list reads as
  // "one of".
  const Case kCases[] = {
      {"not an object", schemaOf<store::AddTextInput>(), R"("text")",
       R"(validating root: type: text has type "string", want "object")"},
      {"missing keys in field order", schemaOf<store::DeleteInput>(), "{}",
       R"(validating root: required: missing properties: ["kind" "id"])"},
      {"one missing key", schemaOf<store::AddTextInput>(), R"({"text":"x"})",
       R"(validating root: required: missing properties: ["title"])"},
      {"letter case differs", schemaOf<store::AddTextInput>(),
       R"({"Title":"t","title":"t","text":"x"})",
       R"(validating root: unexpected additional properties ["Title"])"},
      {"extras reported together before missing keys", schemaOf<store::StatsInput>(),
       R"({"x":1,"a":2})", R"(validating root: unexpected additional properties ["a" "x"])"},
      {"property failure before extras", schemaOf<store::AddTextInput>(),
       R"({"a":1,"title":1,"text":"x"})",
       R"(validating root: validating /properties/title: type: 1 has type "integer", want "string")"},
      {"fraction for integer", schemaOf<retrieval::SearchInput>(), R"({"query":"q","limit":2.5})",
       R"(validating root: validating /properties/limit: type: 2.5 has type "number", want "integer")"},
      {"list element", schemaOf<store::AddTextInput>(), R"({"title":"t","text":"x","tags":[1]})",
       "validating root: validating /properties/tags: validating /properties/tags/items: type: 1 "
       R"(has type "integer", want "string")"},
      {"null for a list", schemaOf<store::UpdateInput>(), R"({"id":1,"tags":null})",
       R"(validating root: validating /properties/tags: type: null has type "null", want "array")"},
      {"type list", schemaOf<store::UpdateInput>(), R"({"id":1,"title":false})",
       "validating root: validating /properties/title: type: false has type \"boolean\", want "
       "one of \"null, string\""},
      {"array shown as JSON", schemaOf<store::DeleteInput>(), R"({"kind":["a"],"id":1})",
       R"(validating root: validating /properties/kind: type: ["a"] has type "array", want "string")"},
      {"record inside a list", schemaOf<retrieval::SearchOutput>(),
       R"({"results":[{"kind":"text","id":1,"content":"c"},{"kind":"text","id":1.5}]})",
       "validating root: validating /properties/results: validating /properties/results/items: "
       "validating /properties/results/items/properties/id: type: 1.5 has type \"number\", want "
       "\"integer\""},
      {"map value", schemaOf<Settings>(), R"({"switches":{"a":true,"b":"no"}})",
       "validating root: validating /properties/switches: validating "
       "/properties/switches/additionalProperties: type: no has type \"string\", want \"boolean\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(c.schema, c.json), c.message);
  }
}

}  // namespace larkhold::binding
