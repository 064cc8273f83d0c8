/*
 * Checks the Server's tool registry. addTool accepts a tool only when its input schema, and its
 * output schema if given, declares the type "object"; a refused tool is neither findable nor
 * listed. The listing is ordered by tool name in byte order, and a tool added under a name already
 * held replaces the earlier one. Each listing entry carries the JSON text shown to clients and
 * points at the same Tool that findTool returns.
 */
#include "mcp/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/json.h"

namespace larkhold::mcp {

// A null schema pointer leaves that schema as a default, null OrderedJson, which stands for no
// schema in the cases below. The handler always answers "{}" because these tests only register and
// list tools.
Tool makeTool(std::string name, const char* input, const char* output) {
  Tool tool;
  tool.name = std::move(name);
  tool.description = "does <things>";
  tool.input_schema = input ? OrderedJson::parse(input) : OrderedJson();
  tool.output_schema = output ? OrderedJson::parse(output) : OrderedJson();
  tool.handler = [](const std::stop_token&, const ToolCall&) -> util::Result<std::string> {
    return std::string("{}");
  };
  return tool;
}

TEST(ServerTest, RefusesToolsWithoutObjectSchemas) {
  struct Case {
    const char* name;
    const char* input;
    const char* output;
    const char* message;
  };
  // type must be the single string "object": a type list that contains "object", the boolean
  // schema true and a schema with no type are all refused. The output schema may be absent, but
  // when it is present it follows the same rule.
  const Case kCases[] = {
      {"no input schema", nullptr, nullptr, "tool \"t\": missing input schema"},
      {"input of another type", R"({"type":"string"})", nullptr,
       "tool \"t\": input schema must have type \"object\""},
      {"input type list", R"({"type":["null","object"]})", nullptr,
       "tool \"t\": input schema must have type \"object\""},
      {"input empty schema", "true", nullptr, "tool \"t\": input schema must have type \"object\""},
      {"input without type", R"({"properties":{}})", nullptr,
       "tool \"t\": input schema must have type \"object\""},
      {"output of another type", R"({"type":"object"})", R"({"type":"array"})",
       "tool \"t\": output schema must have type \"object\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh server, so the empty listing and the null lookup show that the
    // refused tool alone left nothing behind.
    Server server("larkhold", "0.1.0");
    const util::Status s = server.addTool(makeTool("t", c.input, c.output));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.message);
    EXPECT_EQ(server.findTool("t"), nullptr);
    EXPECT_TRUE(server.listing().empty());
  }
}

TEST(ServerTest, ListsToolsByNameAndReplacesSameName) {
  Server server("larkhold", "0.1.0");
  ASSERT_TRUE(server.addTool(makeTool("b_tool", R"({"type":"object"})", R"({"type":"object"})")));
  ASSERT_TRUE(server.addTool(makeTool("a_tool", R"({"type":"object"})", nullptr)));
  ASSERT_TRUE(server.addTool(makeTool("B_tool", R"({"type":"object"})", nullptr)));
  Tool replacement =
      makeTool("b_tool", R"({"type":"object","additionalProperties":false})", nullptr);
  replacement.description = "second";
  ASSERT_TRUE(server.addTool(std::move(replacement)));

  // Byte order puts "B_tool" (0x42) before "a_tool" and "b_tool". The keys of each entry are
  // sorted, but the schema inside keeps its written order, with type before additionalProperties.
  std::vector<std::string> listed;
  for (const Server::Listed& entry : server.listing()) listed.push_back(entry.listing_json);
  EXPECT_EQ(
      listed,
      (std::vector<std::string>{
          R"({"description":"does \u003cthings\u003e","inputSchema":{"type":"object"},"name":"B_tool"})",
          R"({"description":"does \u003cthings\u003e","inputSchema":{"type":"object"},"name":"a_tool"})",
          R"({"description":"second","inputSchema":{"type":"object","additionalProperties":false},"name":"b_tool"})",
      }));
  const Tool* found = server.findTool("b_tool");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->description, "second");
  // The replacement sits in the third listing slot, and that slot points at the very Tool object
  // that findTool returns.
  EXPECT_EQ(server.listing()[2].tool, found);
  EXPECT_EQ(server.findTool("c_tool"), nullptr);
}

}  // namespace larkhold::mcp
