/*
 * Checks deriveSchema, which turns a Describe record into a JSON Schema. It covers the wire form
 * of every value kind, the kinds and cycles it refuses with a field path in the message, the rule
 * for field descriptions, the path each PreparedSchema node carries, and the input and output
 * schemas of the tool records. The small records below reach cases the tool records do not. wireOf
 * and errorOf reduce a derivation to text for comparison, and the last test pins the whole tools
 * listing to a golden file.
 */
#include "binding/schema.h"

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "binding/records.h"
#include "binding/tool.h"
#include "mcp/json.h"
#include "mcp/server.h"
#include "util/nullable.h"

namespace larkhold::binding {

// Records for the value kinds and failures that the tool records never use.
struct Inner {
  std::string name;
};

// Holds one field per kind that deriveSchema maps. The four optional() fields are the only ones
// left out of the required list.
struct AllKinds {
  std::string text;
  bool flag = false;
  int8_t small = 0;
  uint64_t big = 0;
  float ratio = 0;
  std::vector<int> list;
  std::optional<std::vector<std::string>> maybe_list;
  std::array<double, 3> triple{};
  std::map<std::string, bool> switches;
  Inner inner;
  std::vector<Inner> inners;
  // Nullable members widen the schema type to include null; std::optional appears only around a
  // list.
  util::Nullable<Inner> maybe_inner;
  util::Nullable<int32_t> maybe_number;
  util::Nullable<mcp::Json> maybe_any;
  mcp::Json any;
};

template <>
struct Describe<Inner> {
  static constexpr auto kDescription = record<Inner>("Inner", field("name", &Inner::name));
};

template <>
struct Describe<AllKinds> {
  using R = AllKinds;
  static constexpr auto kDescription = record<R>(
      "AllKinds", field("text", &R::text), field("flag", &R::flag), field("small", &R::small),
      field("big", &R::big), field("ratio", &R::ratio), field("list", &R::list),
      optional("maybe_list", &R::maybe_list), field("triple", &R::triple),
      field("switches", &R::switches), field("inner", &R::inner), field("inners", &R::inners),
      optional("maybe_inner", &R::maybe_inner), optional("maybe_number", &R::maybe_number),
      optional("maybe_any", &R::maybe_any), field("any", &R::any));
};

// Contains itself directly, through a list of Node.
struct Node {
  int value = 0;
  std::vector<Node> children;
};
template <>
struct Describe<Node> {
  static constexpr auto kDescription =
      record<Node>("Node", field("value", &Node::value), field("children", &Node::children));
};

// A cycle through a second record.
struct Loop;
struct Holder {
  std::vector<Loop> loops;
};
// Loop holds a Holder, which holds Loops, so the cycle runs through two records.
struct Loop {
  Holder holder;
};
template <>
struct Describe<Holder> {
  static constexpr auto kDescription = record<Holder>("Holder", field("loops", &Holder::loops));
};
template <>
struct Describe<Loop> {
  static constexpr auto kDescription = record<Loop>("Loop", field("holder", &Loop::holder));
};

// The same record twice side by side is no cycle.
struct Twice {
  // Inner appears twice but never inside itself, and the test expects this record to derive.
  Inner a;
  Inner b;
};
template <>
struct Describe<Twice> {
  static constexpr auto kDescription =
      record<Twice>("Twice", field("a", &Twice::a), field("b", &Twice::b));
};

// Wraps a single member of type M so each refused kind can be probed on its own. Every M gives the
// record name "One".
template <class M>
struct One {
  M value{};
};
template <class M>
struct Describe<One<M>> {
  static constexpr auto kDescription = record<One<M>>("One", field("value", &One<M>::value));
};

template <class T>
std::string wireOf() {
  util::Result<Schema> s = deriveSchema<T>();
  if (!s) return "error: " + s.error().message();
  // toWire gives the schema as it is sent to clients, here as JSON text.
  return mcp::toJsonText(toWire(*s));
}

template <class T>
std::string errorOf() {
  util::Result<Schema> s = deriveSchema<T>();
  return s ? std::string("derived") : s.error().message();
}

TEST(SchemaTest, DerivesEveryValueKind) {
  const mcp::Json wire = mcp::parseJson(wireOf<AllKinds>());
  ASSERT_TRUE(wire.is_object()) << wireOf<AllKinds>();
  struct Case {
    const char* key;
    const char* schema;
  };
  // triple's fixed length of 3 becomes minItems and maxItems, and a text-keyed map becomes
  // additionalProperties. A nested record is a closed object whose required list names its fields.
  // maybe_inner keeps the object keywords and only widens type to ["null","object"].
  const Case kCases[] = {
      {"text", R"({"type":"string"})"},
      {"flag", R"({"type":"boolean"})"},
      {"small", R"({"type":"integer"})"},
      {"big", R"({"type":"integer"})"},
      {"ratio", R"({"type":"number"})"},
      {"list", R"({"type":"array","items":{"type":"integer"}})"},
      {"maybe_list", R"({"type":"array","items":{"type":"string"}})"},
      {"triple", R"({"type":"array","items":{"type":"number"},"minItems":3,"maxItems":3})"},
      {"switches", R"({"type":"object","additionalProperties":{"type":"boolean"}})"},
      {"inner",
       R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"}},"additionalProperties":false})"},
      {"inners",
       R"({"type":"array","items":{"type":"object","required":["name"],"properties":{"name":{"type":"string"}},"additionalProperties":false}})"},
      {"maybe_inner",
       R"({"type":["null","object"],"required":["name"],"properties":{"name":{"type":"string"}},"additionalProperties":false})"},
      {"maybe_number", R"({"type":["null","integer"]})"},
      // The empty schema has no single type to widen, and admits null already.
      {"maybe_any", "true"},
      {"any", "true"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    // OrderedJson keeps the key order of the literal, so the needle "key":schema matches the full
    // wire text only if derivation writes keys in that same order.
    mcp::OrderedJson expected = mcp::OrderedJson::parse(c.schema);
    // Compare the written text so key order counts.
    const std::string full = wireOf<AllKinds>();
    const std::string needle = std::string("\"") + c.key + "\":" + mcp::toJsonText(expected);
    EXPECT_NE(full.find(needle), std::string::npos) << full;
  }
  // required follows the order of the description, with the optional() fields dropped.
  EXPECT_EQ(wire["required"],
            mcp::Json::parse(R"(["text","flag","small","big","ratio","list","triple","switches",
                                 "inner","inners","any"])"));
}

TEST(SchemaTest, RefusesKindsWithoutSchema) {
  struct Case {
    const char* name;
    std::string message;
  };
  // Each case wraps one member in One, so every message starts with field "value". A bad list
  // element reports the element's kind and adds no path segment.
  const Case kCases[] = {
      {"function pointer", errorOf<One<void (*)(int)>>()},
      {"raw pointer", errorOf<One<int*>>()},
      {"complex number", errorOf<One<std::complex<double>>>()},
      {"map with integer keys", errorOf<One<std::map<int, std::string>>>()},
      {"optional that is not a list", errorOf<One<std::optional<int>>>()},
      {"element of a list", errorOf<One<std::vector<std::complex<float>>>>()},
  };
  // Matched to kCases by index, not by name.
  const char* kWanted[] = {
      "field \"value\": no schema for a function",
      "field \"value\": no schema for a raw pointer",
      "field \"value\": no schema for a complex number",
      "field \"value\": no schema for a map whose key is not text",
      "field \"value\": no schema for an optional other than a list (use util::Nullable for a "
      "value that may be null)",
      "field \"value\": no schema for a complex number",
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(kCases[i].message, kWanted[i]);
  }
}

TEST(SchemaTest, RefusesCycles) {
  // Each record field on the path adds its own prefix, so the Holder cycle names loops and then
  // holder. The list between them adds nothing.
  EXPECT_EQ(errorOf<Node>(), "field \"children\": record \"Node\" contains itself");
  EXPECT_EQ(errorOf<Holder>(),
            "field \"loops\": field \"holder\": record \"Holder\" contains itself");
  // Repeating a record without nesting it is accepted.
  EXPECT_EQ(errorOf<Twice>(), "derived");
}

TEST(SchemaTest, ChecksDescriptions) {
  struct Case {
    const char* name;
    const char* description;
    bool ok;
  };
  // A description must not be empty, and its first word, which ends at the first blank, tab or
  // line feed, must not hold "=". A lone "=" is such a word.
  const Case kCases[] = {
      {"prose", "short title for the knowledge item", true},
      {"equals after the first blank", "set x=1 to enable", true},
      {"equals after a tab", "set\tx=1", true},
      {"equals after a line feed", "set\nx=1", true},
      {"empty", "", false},
      {"equals in the only word", "key=value", false},
      {"equals in the first word", "key=value then prose", false},
      {"equals before a tab", "a=b\tc", false},
      {"equals before a line feed", "a=b\nc", false},
      {"leading equals", "=", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkDescription(c.description).has_value(), c.ok);
  }
  EXPECT_EQ(checkDescription("").error().message(), "empty description");
  // The refused text is quoted in the message.
  EXPECT_EQ(checkDescription("a=b c").error().message(),
            "description \"a=b c\" must not start with a word holding \"=\"");
}

struct EmptyDescription {
  std::string value;
};
template <>
struct Describe<EmptyDescription> {
  // The third argument to field() is the description, which is checked when the schema is derived.
  static constexpr auto kDescription =
      record<EmptyDescription>("EmptyDescription", field("value", &EmptyDescription::value, ""));
};
struct SettingDescription {
  std::string value;
};
template <>
struct Describe<SettingDescription> {
  // optional() takes a description the same way; "default=3" is one word holding "=".
  static constexpr auto kDescription = record<SettingDescription>(
      "SettingDescription", optional("value", &SettingDescription::value, "default=3"));
};

TEST(SchemaTest, RefusedDescriptionNamesTheFieldAndTheSide) {
  // The operation only needs the right types, because binding fails during derivation.
  const Operation<EmptyDescription, store::UpdateOutput> in_op =
      [](const std::stop_token&, const EmptyDescription&) { return store::UpdateOutput{}; };
  util::Result<mcp::Tool> in = bindTool("t", "d", in_op);
  ASSERT_FALSE(in);
  // A fault in the input record is prefixed with "input schema: ".
  EXPECT_EQ(in.error().message(), "input schema: field \"value\": empty description");

  const Operation<store::StatsInput, SettingDescription> out_op =
      [](const std::stop_token&, const store::StatsInput&) { return SettingDescription{}; };
  util::Result<mcp::Tool> out = bindTool("t", "d", out_op);
  ASSERT_FALSE(out);
  // The same rule applied to the output record names the output side.
  EXPECT_EQ(out.error().message(),
            "output schema: field \"value\": description \"default=3\" must not start with a "
            "word holding \"=\"");

  const Operation<store::StatsInput, Node> cyclic = [](const std::stop_token&,
                                                       const store::StatsInput&) { return Node{}; };
  mcp::Server server("larkhold", "0.1.0");
  // registerTool puts the tool name before the side. On failure the tool is not registered, as the
  // findTool check shows.
  const util::Status registered = registerTool(server, "knowledge_tree", "d", cyclic);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message(),
            "tool \"knowledge_tree\": output schema: field \"children\": record \"Node\" "
            "contains itself");
  EXPECT_EQ(server.findTool("knowledge_tree"), nullptr);
}

TEST(SchemaTest, PreparedSchemaKnowsEachPath) {
  util::Result<PreparedSchema> p = prepareSchema<AllKinds>();
  ASSERT_TRUE(p);
  const Schema& root = p->root();
  // The root node is named "root"; every other node carries its JSON Pointer from the root. List
  // elements and map values appear as the items and additionalProperties segments.
  EXPECT_EQ(root.path, "root");
  EXPECT_EQ(root.properties.at("text")->path, "/properties/text");
  EXPECT_EQ(root.properties.at("list")->items->path, "/properties/list/items");
  EXPECT_EQ(root.properties.at("switches")->additional_schema->path,
            "/properties/switches/additionalProperties");
  EXPECT_EQ(root.properties.at("inners")->items->properties.at("name")->path,
            "/properties/inners/items/properties/name");
}

template <class In, class Out>
std::string toolWire(const char* side) {
  // The operation just returns an empty Out; only its types matter for the schemas.
  const Operation<In, Out> op = [](const std::stop_token&, const In&) { return Out{}; };
  util::Result<mcp::Tool> tool = bindTool("t", "d", op);
  if (!tool) return tool.error().message();
  // "in" selects the input schema, and any other side gives the output schema.
  return mcp::toJsonText(std::string(side) == "in" ? tool->input_schema : tool->output_schema);
}

TEST(SchemaTest, ToolRecordsGiveTheirWireSchemas) {
  // The full listing is pinned by the golden file below; these are the shapes most easily
  // broken by a change to derivation.
  EXPECT_EQ((toolWire<store::StatsInput, store::StatsOutput>("in")),
            R"({"type":"object","additionalProperties":false})");
  // A record with no fields gives only type and additionalProperties, as the line above shows. For
  // UpdateInput, properties come out sorted by name and each description follows its type. tags is
  // not in the required list, and the Nullable title and content admit null while the optional
  // list tags does not.
  EXPECT_EQ((toolWire<store::UpdateInput, store::UpdateOutput>("in")),
            R"({"type":"object","required":["id"],"properties":{)"
            R"("content":{"type":["null","string"],"description":"new content"},)"
            R"("id":{"type":"integer","description":"knowledge text item id"},)"
            R"("tags":{"type":"array","description":"new tags","items":{"type":"string"}},)"
            R"("title":{"type":["null","string"],"description":"new title"}},)"
            R"("additionalProperties":false})");
  // Both add operations answer with records whose derived output schemas are identical.
  EXPECT_EQ((toolWire<store::AddTextInput, store::AddTextOutput>("out")),
            (toolWire<store::AddFactInput, store::AddFactOutput>("out")));
  // Only kind, id and content are required in each search result.
  EXPECT_EQ((toolWire<retrieval::SearchInput, retrieval::SearchOutput>("out")),
            R"({"type":"object","required":["results"],"properties":{"results":{"type":"array",)"
            R"("items":{"type":"object","required":["kind","id","content"],"properties":{)"
            R"("content":{"type":"string"},"id":{"type":"integer"},"kind":{"type":"string"},)"
            R"("source":{"type":"string"},"tags":{"type":"string"},"title":{"type":"string"}},)"
            R"("additionalProperties":false}}},"additionalProperties":false})");
}

template <class In, class Out>
void addTool(mcp::Server& server, const char* name, const char* description) {
  const Operation<In, Out> op = [](const std::stop_token&, const In&) { return Out{}; };
  // ASSERT_TRUE here ends only this helper on failure, not the calling test.
  ASSERT_TRUE(registerTool(server, name, description, op));
}

TEST(SchemaTest, ListingMatchesGoldenFile) {
  mcp::Server server("larkhold", "0.1.0");
  addTool<store::AddTextInput, store::AddTextOutput>(
      server, "knowledge_add_text",
      "Store a text knowledge item. Use only when the user explicitly wants information "
      "persisted.");
  addTool<store::AddFactInput, store::AddFactOutput>(
      server, "knowledge_add_fact",
      "Store a structured fact as subject/predicate/value. Use only when the user explicitly "
      "wants information persisted.");
  addTool<retrieval::SearchInput, retrieval::SearchOutput>(
      server, "knowledge_search", "Search stored personal knowledge using SQLite FTS5.");
  addTool<store::UpdateInput, store::UpdateOutput>(
      server, "knowledge_update",
      "Update the title, content, or tags of a stored text item by ID.");
  addTool<store::DeleteInput, store::DeleteOutput>(server, "knowledge_delete",
                                                   "Delete a stored text item or fact by ID.");
  addTool<store::StatsInput, store::StatsOutput>(server, "knowledge_stats",
                                                 "Return counts and database path.");
  // Joins the listing_json of each registered tool with commas, in the order listing() returns
  // them, and ends with a line feed to match the file.
  std::string tools = "[";
  for (const mcp::Server::Listed& listed : server.listing()) {
    if (tools.size() > 1) tools += ',';
    tools += listed.listing_json;
  }
  tools += "]\n";

  // Binary mode keeps the bytes as stored, so the comparison is byte for byte.
  std::ifstream file(LARKHOLD_TESTDATA "/tools_list.json", std::ios::binary);
  ASSERT_TRUE(file) << "missing tools_list.json";
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(tools, golden.str());
}

}  // namespace larkhold::binding
