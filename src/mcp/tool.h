// A tool as the protocol layer sees it: its listing and a handler for tools/call.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mcp/json.h"
#include "util/error.h"

namespace larkhold::mcp {

// One tools/call request as the session hands it to a tool.
struct ToolCall {
  std::string_view name;
  const Json* arguments = nullptr;  // the request's "arguments", or nullptr when absent
  const Json* params = nullptr;     // the whole "params" object
};

// Answers one call: the JSON text of the JSON-RPC result (a tool result, including an error
// result), or an Error that goes back as a protocol error with the error's code (0 when it
// carries none). `stop` is the call's context: it is requested when the client cancels.
// Thread safety: called concurrently from worker threads; must not keep state between calls.
using ToolHandler =
    std::function<util::Result<std::string>(const std::stop_token& stop, const ToolCall& call)>;

struct Tool {
  std::string name;
  std::string description;
  OrderedJson input_schema;   // wire form, keys in schema key order
  OrderedJson output_schema;  // wire form; null when the tool has none
  ToolHandler handler;
};

}  // namespace larkhold::mcp
