// Binds a typed operation to an MCP tool: derives both schemas from the records and wraps
// the operation in a handler that validates and decodes arguments, calls it and shapes the
// reply.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "binding/codec.h"
#include "binding/schema.h"
#include "binding/validate.h"
#include "mcp/json.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "util/error.h"

namespace larkhold::binding {

// A tool's operation. `stop` is the call's context; an Error without a JSON-RPC code becomes
// an error result the assistant reads, one with a code goes back as a protocol error.
template <class In, class Out>
using Operation = std::function<util::Result<Out>(const std::stop_token& stop, const In& input)>;

// The JSON text of a tool result carrying `structured` (the text of a JSON object) both as
// structuredContent and as its one text content item.
std::string toolResultText(std::string_view structured);
// The JSON text of an error result: one text content item with `message`, isError true.
std::string errorResultText(std::string_view message);

namespace detail {

// The schema pass over a call's arguments, up to validation. Returns the object to decode,
// or nullptr for JSON null, which decodes to a record left at its zero state.
// Errors carry -32602.
util::Result<const mcp::Json*> checkArguments(const PreparedSchema& schema,
                                              const mcp::Json* arguments);
// Validates the encoded output and answers with the tool result. Errors carry code 0.
util::Result<std::string> finishOutput(const PreparedSchema& schema, const mcp::Json& output);
util::Error invalidParams(const util::Error& cause);
util::Error marshalingOutput(const util::Error& cause);

template <class In, class Out>
struct Binding {
  PreparedSchema input;
  PreparedSchema output;
  Operation<In, Out> op;

  util::Result<std::string> call(const std::stop_token& stop, const mcp::ToolCall& call) const {
    util::Result<const mcp::Json*> arguments = checkArguments(input, call.arguments);
    if (!arguments) return arguments.error();
    In in{};
    if (*arguments != nullptr) {
      if (util::Status s = decode(**arguments, in); !s) return invalidParams(s.error());
    }
    util::Result<Out> out = op(stop, in);
    if (!out) {
      if (out.error().rpcCode()) return out.error();
      return errorResultText(out.error().message());
    }
    mcp::Json encoded;
    if (util::Status s = encode(*out, encoded); !s) return marshalingOutput(s.error());
    return finishOutput(output, encoded);
  }
};

}  // namespace detail

// A tool named `name` whose schemas come from the described records In and Out. Fails with
// "input schema: <cause>" or "output schema: <cause>" when a record has no valid schema.
template <class In, class Out>
util::Result<mcp::Tool> bindTool(std::string name, std::string description, Operation<In, Out> op) {
  util::Result<PreparedSchema> input = prepareSchema<In>();
  if (!input) return input.error().wrap("input schema");
  util::Result<PreparedSchema> output = prepareSchema<Out>();
  if (!output) return output.error().wrap("output schema");
  mcp::Tool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.input_schema = toWire(input->root());
  tool.output_schema = toWire(output->root());
  auto binding = std::make_shared<const detail::Binding<In, Out>>(
      detail::Binding<In, Out>{std::move(input).value(), std::move(output).value(), std::move(op)});
  tool.handler = [binding](const std::stop_token& stop, const mcp::ToolCall& call) {
    return binding->call(stop, call);
  };
  return tool;
}

// Binds the tool and registers it on `server`. Errors name the tool: "tool \"x\": ...".
template <class In, class Out>
util::Status registerTool(mcp::Server& server, std::string name, std::string description,
                          Operation<In, Out> op) {
  const std::string prefix = "tool " + util::quote(name);
  util::Result<mcp::Tool> tool =
      bindTool<In, Out>(std::move(name), std::move(description), std::move(op));
  if (!tool) return tool.error().wrap(prefix);
  if (util::Status s = server.addTool(std::move(tool).value()); !s) return s.error().wrap(prefix);
  return {};
}

}  // namespace larkhold::binding
