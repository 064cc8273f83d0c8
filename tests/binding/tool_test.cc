/*
 * Drives the handler that bindTool builds, through a Fake that records the input its operation
 * received and answers with a fixed result. Arguments are checked against the input schema and
 * then decoded into the input record. Any failure there is a -32602 protocol error, and the
 * operation does not run. A success is one text item holding the output JSON plus the same value
 * as structuredContent. An uncoded operation error becomes an isError result, and output that
 * cannot be encoded or validated is a protocol error with code 0.
 */
#include "binding/tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/records.h"
#include "mcp/json.h"

namespace larkhold::binding {

// Binds a fake operation that records the input it was given and answers with `output`.
template <class In, class Out>
struct Fake {
  // answer is captured by reference in a lambda that runs at once, before the constructor returns.
  // seen is declared before tool, so it is already built when this lambda copies it.
  explicit Fake(util::Result<Out> answer = Out{})
      : seen(std::make_shared<std::optional<In>>()), tool([&]() {
          auto seen_ref = seen;
          // Held in a shared_ptr so the copyable operation can return a copy of the same result on
          // every call.
          auto result = std::make_shared<util::Result<Out>>(std::move(answer));
          // Every call overwrites the recorded input, so seen shows only the latest call that
          // reached the operation.
          const Operation<In, Out> op = [seen_ref, result](const std::stop_token&, const In& in) {
            *seen_ref = in;
            return *result;
          };
          util::Result<mcp::Tool> t = bindTool("knowledge_fake", "fake", op);
          EXPECT_TRUE(t) << t.error().message();
          return std::move(t).value();
        }()) {}

  // Calls with `arguments` as JSON text, or with no arguments when nullptr.
  util::Result<std::string> call(const char* arguments) const {
    mcp::Json parsed;
    // nullptr leaves arguments absent in the ToolCall, which differs from the JSON text "null".
    if (arguments != nullptr) {
      parsed = mcp::parseJson(arguments);
      EXPECT_FALSE(parsed.is_discarded()) << arguments;
    }
    const mcp::ToolCall call{.name = tool.name, .arguments = arguments ? &parsed : nullptr};
    return tool.handler(std::stop_token(), call);
  }

  std::shared_ptr<std::optional<In>> seen;
  mcp::Tool tool;
};

std::string protocolError(const util::Result<std::string>& r) {
  if (r) return "answered " + *r;
  // A protocol error prints its rpc code, or 12345 when it has none, then its message. A success
  // prints "answered " followed by the text, so a mismatch stays readable.
  return std::to_string(r.error().rpcCode().value_or(12345)) + " " + r.error().message();
}

TEST(ToolTest, StatsAcceptsAbsentEmptyAndNullArguments) {
  store::StatsOutput out;
  out.text_items = 1;
  out.facts = 2;
  out.db_path = "/data/knowledge.db";
  const Fake<store::StatsInput, store::StatsOutput> fake(out);
  const std::string kAnswer =
      R"({"content":[{"type":"text","text":"{\"db_path\":\"/data/knowledge.db\",\"facts\":2,)"
      R"(\"text_items\":1}"}],"structuredContent":{"db_path":"/data/knowledge.db","facts":2,)"
      R"("text_items":1}})";
  // Absent, empty-object and null arguments all give the same answer, whose text item holds the
  // output with keys sorted by name.
  for (const char* arguments : {static_cast<const char*>(nullptr), "{}", "null"}) {
    SCOPED_TRACE(arguments ? arguments : "absent");
    const util::Result<std::string> r = fake.call(arguments);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, kAnswer);
  }
  // An unknown key fails the closed input schema.
  EXPECT_EQ(protocolError(fake.call(R"({"x":1})")),
            R"(-32602 invalid params: validating "arguments": validating root: unexpected )"
            R"(additional properties ["x"])");
}

TEST(ToolTest, RefusesArgumentsWithInvalidParams) {
  const Fake<store::AddTextInput, store::AddTextOutput> add;
  const Fake<retrieval::SearchInput, retrieval::SearchOutput> search;
  const Fake<store::UpdateInput, store::UpdateOutput> update;
  struct Case {
    const char* name;
    util::Result<std::string> result;
    const char* want;
  };
  // Missing keys are listed in field order, key case must match exactly, and a fraction or a null
  // list fails its type. 1e30 and 2^63-1 are whole numbers that pass the schema but fail decoding
  // into int64. 2^63-1 is held as a double and rounds to 2^63, the number the message shows.
  const Case kCases[] = {
      {"no arguments", add.call(nullptr),
       R"(-32602 invalid params: validating "arguments": validating root: required: missing )"
       R"(properties: ["title" "text"])"},
      {"not an object", add.call(R"(["title"])"),
       R"(-32602 invalid params: validating "arguments": unmarshaling arguments: cannot )"
       R"(unmarshal array into an object)"},
      {"key in other letter case", add.call(R"({"Title":"t","title":"t","text":"x"})"),
       R"(-32602 invalid params: validating "arguments": validating root: unexpected )"
       R"(additional properties ["Title"])"},
      {"fraction for integer", search.call(R"({"query":"q","limit":2.5})"),
       R"(-32602 invalid params: validating "arguments": validating root: validating )"
       R"(/properties/limit: type: 2.5 has type "number", want "integer")"},
      {"null for a list", update.call(R"({"id":1,"tags":null})"),
       R"(-32602 invalid params: validating "arguments": validating root: validating )"
       R"(/properties/tags: type: null has type "null", want "array")"},
      {"integer beyond int64", search.call(R"({"query":"q","limit":1e30})"),
       R"(-32602 invalid params: cannot decode number 1e+30 into "limit" of type int64)"},
      {"2 to the 63", search.call(R"({"query":"q","limit":9223372036854775807})"),
       R"(-32602 invalid params: cannot decode number 9223372036854775808 into "limit" of )"
       R"(type int64)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(protocolError(c.result), c.want);
  }
  // None of the refused calls reached an operation.
  EXPECT_FALSE(add.seen->has_value()) << "the operation must not run";
  EXPECT_FALSE(search.seen->has_value());
  EXPECT_FALSE(update.seen->has_value());
}

TEST(ToolTest, DecodesArgumentsIntoTheInputRecord) {
  const Fake<retrieval::SearchInput, retrieval::SearchOutput> search;
  // 3.0 is a whole number, so it passes as an integer and decodes to 3.
  ASSERT_TRUE(search.call(R"({"query":"cats","limit":3.0})"));
  EXPECT_EQ((*search.seen)->query, "cats");
  EXPECT_EQ((*search.seen)->limit, 3);
  // -2^63 is exact as a double and is the lowest int64.
  ASSERT_TRUE(search.call(R"({"query":"q","limit":-9223372036854775808})"));
  EXPECT_EQ((*search.seen)->limit, std::numeric_limits<int64_t>::min());

  const Fake<store::AddFactInput, store::AddFactOutput> fact;
  // The integer 1 decodes into the double confidence, and the absent tags and source keep their
  // empty defaults.
  ASSERT_TRUE(fact.call(R"({"subject":"s","predicate":"p","value":"v","confidence":1})"));
  EXPECT_EQ((*fact.seen)->confidence, 1.0);
  EXPECT_TRUE((*fact.seen)->tags.empty());
  EXPECT_EQ((*fact.seen)->source, "");

  const Fake<store::UpdateInput, store::UpdateOutput> update;
  // Null makes the Nullable title absent, while an empty content or an empty tags list is present.
  ASSERT_TRUE(update.call(R"({"id":4,"title":null,"content":"","tags":[]})"));
  EXPECT_EQ((*update.seen)->id, 4);
  EXPECT_FALSE((*update.seen)->title.has_value());
  ASSERT_TRUE((*update.seen)->content.has_value());
  EXPECT_EQ(*(*update.seen)->content, "");
  ASSERT_TRUE((*update.seen)->tags.has_value());
  EXPECT_TRUE((*update.seen)->tags->empty());

  ASSERT_TRUE(update.call(R"({"id":4,"title":"t","tags":["a","b"]})"));
  EXPECT_EQ((*update.seen)->title, std::optional<std::string>("t"));
  EXPECT_FALSE((*update.seen)->content.has_value());
  EXPECT_EQ((*update.seen)->tags, std::optional<std::vector<std::string>>({"a", "b"}));

  // Leaving tags out gives an absent list, unlike the empty list sent before.
  ASSERT_TRUE(update.call(R"({"id":4})"));
  EXPECT_FALSE((*update.seen)->tags.has_value()) << "absent differs from empty";

  // Null arguments fail the required keys of every other tool, so only stats can show that
  // they decode to a zero record; the record has nothing to look at, so check it ran.
  const Fake<store::StatsInput, store::StatsOutput> stats;
  ASSERT_TRUE(stats.call("null"));
  EXPECT_TRUE(stats.seen->has_value());
}

TEST(ToolTest, AnswersWithOneTextItemEqualToStructuredContent) {
  retrieval::SearchOutput out;
  out.results.push_back(
      {.kind = "text", .id = 1, .title = "", .content = "a < b & c > d", .source = "", .tags = ""});
  out.results.push_back({.kind = "fact",
                         .id = 1,
                         .title = "sky",
                         .content = "color: blue",
                         .source = "s",
                         .tags = "x,y"});
  const Fake<retrieval::SearchInput, retrieval::SearchOutput> search(out);
  const util::Result<std::string> r = search.call(R"({"query":"q"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(
      *r, R"({"content":[{"type":"text","text":"{\"results\":[{\"content\":\"a \\u003c b \\u0026 )"
          R"(c \\u003e d\",\"id\":1,\"kind\":\"text\"},{\"content\":\"color: blue\",\"id\":1,)"
          R"(\"kind\":\"fact\",\"source\":\"s\",\"tags\":\"x,y\",\"title\":\"sky\"}]}"}],)"
          R"("structuredContent":{"results":[{"content":"a \u003c b \u0026 c \u003e d","id":1,)"
          R"("kind":"text"},{"content":"color: blue","id":1,"kind":"fact","source":"s",)"
          R"("tags":"x,y","title":"sky"}]}})");

  const Fake<store::DeleteInput, store::DeleteOutput> del(store::DeleteOutput{.deleted = true});
  const util::Result<std::string> deleted = del.call(R"({"kind":"text","id":1})");
  ASSERT_TRUE(deleted);
  const mcp::Json answer = mcp::parseJson(*deleted);
  EXPECT_EQ(answer["content"][0]["text"], R"({"deleted":true})");
  EXPECT_EQ(answer["structuredContent"], mcp::Json::parse(R"({"deleted":true})"));
  // A successful answer carries no isError key.
  EXPECT_FALSE(answer.contains("isError"));

  // Required fields are written even when empty; optional ones are left out.
  const Fake<store::AddTextInput, store::AddTextOutput> add(
      store::AddTextOutput{.id = 7, .already_exists = false, .message = ""});
  const util::Result<std::string> added = add.call(R"({"title":"t","text":"x"})");
  ASSERT_TRUE(added);
  // already_exists false is still written, while the empty message is left out.
  EXPECT_EQ(mcp::parseJson(*added)["content"][0]["text"], R"({"already_exists":false,"id":7})");
}

TEST(ToolTest, OperationErrorBecomesErrorResult) {
  // An error without an rpc code becomes a normal answer with isError set and the message as the
  // only text item. The blank title reaches the fake, which does not check it.
  const Fake<store::AddTextInput, store::AddTextOutput> add(
      util::Error("title and text are required"));
  const util::Result<std::string> r = add.call(R"({"title":" ","text":"x"})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r,
            R"({"content":[{"type":"text","text":"title and text are required"}],"isError":true})");

  // A coded error is a protocol error and goes back unchanged.
  const Fake<store::AddTextInput, store::AddTextOutput> coded(util::Error("busy", -32001));
  // The code -32001 and the message come back as a protocol error.
  EXPECT_EQ(protocolError(coded.call(R"({"title":"t","text":"x"})")), "-32001 busy");
}

// items is declared with field(), so it is required and written even when absent.
struct BadOutput {
  std::optional<std::vector<int>> items;
  double ratio = 0;
};
template <>
struct Describe<BadOutput> {
  static constexpr auto kDescription = record<BadOutput>(
      "BadOutput", field("items", &BadOutput::items), field("ratio", &BadOutput::ratio));
};

TEST(ToolTest, OutputFailuresAreProtocolErrorsWithCodeZero) {
  // An absent list that must be written is null, which its schema refuses.
  const Fake<store::StatsInput, BadOutput> absent_list(BadOutput{});
  // The operation succeeds, but its output encodes items as null, which output validation refuses.
  // The code prints as 0, not the 12345 used when there is no code.
  EXPECT_EQ(protocolError(absent_list.call(nullptr)),
            R"(0 validating tool output: validating root: validating /properties/items: type: )"
            R"(null has type "null", want "array")");

  const Fake<store::StatsInput, BadOutput> not_a_number(
      BadOutput{.items = std::vector<int>{}, .ratio = std::nan("")});
  // NaN cannot be written as JSON, so this failure comes from marshaling rather than from
  // validation.
  EXPECT_EQ(protocolError(not_a_number.call(nullptr)),
            "0 marshaling output: json: unsupported value: NaN");

  const Fake<store::StatsInput, BadOutput> fine(
      BadOutput{.items = std::vector<int>{1, 2}, .ratio = 0.5});
  const util::Result<std::string> r = fine.call(nullptr);
  ASSERT_TRUE(r);
  // With items present and a finite ratio, the output is accepted.
  EXPECT_EQ(mcp::parseJson(*r)["content"][0]["text"], R"({"items":[1,2],"ratio":0.5})");
}

}  // namespace larkhold::binding
