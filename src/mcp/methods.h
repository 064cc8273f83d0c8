// The methods this server has, and the check every request passes before it is handled.
#pragma once

#include <string_view>

#include "mcp/jsonrpc.h"
#include "util/error.h"

namespace larkhold::mcp {

struct MethodInfo {
  std::string_view name;
  bool notification;     // sent without an id
  bool params_required;  // refused without "params"
};

// nullptr for a method the server does not have.
const MethodInfo* findMethod(std::string_view name);

// Refuses a request or notification the server cannot take:
//   "JSON RPC not handled: %q unsupported"                 (code 0) unknown method
//   "invalid request: unexpected id for %q"                (-32600) notification with an id
//   "invalid request: missing id for %q"                   (-32600) request without an id
//   "invalid request: missing required \"params\""         (-32600)
// Responses pass.
util::Status checkRequest(const Message& message);

}  // namespace larkhold::mcp
