/*
 * Holds the fixed table of known methods and applies it to each incoming message. findMethod scans
 * the table in a linear search; checkRequest looks the method up first and then tests the id and
 * params against its entry.
 */
#include "mcp/methods.h"

#include <string>

#include "util/text.h"

namespace larkhold::mcp {

namespace {

constexpr MethodInfo kMethods[] = {
    {"completion/complete", false, true},
    {"initialize", false, true},
    {"logging/setLevel", false, true},
    {"notifications/cancelled", true, true},
    {"notifications/initialized", true, false},
    {"notifications/progress", true, true},
    {"notifications/roots/list_changed", true, false},
    {"ping", false, false},
    {"prompts/list", false, false},
    {"resources/list", false, false},
    {"resources/templates/list", false, false},
    {"tools/call", false, true},
    {"tools/list", false, false},
};

}  // namespace

const MethodInfo* findMethod(std::string_view name) {
  for (const MethodInfo& info : kMethods) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

util::Status checkRequest(const Message& message) {
  // Responses carry no method, so they skip the table.
  if (message.kind == Message::Kind::kResponse) return {};
  const MethodInfo* info = findMethod(message.method);
  // An unknown method is reported before any id rule, with code 0, whether or not it has an id.
  if (info == nullptr) {
    return util::Error("JSON RPC not handled: " + util::quote(message.method) + " unsupported", 0);
  }
  if (info->notification && message.hasId()) {
    return util::Error("invalid request: unexpected id for " + util::quote(message.method),
                       kInvalidRequest);
  }
  if (!info->notification && !message.hasId()) {
    return util::Error("invalid request: missing id for " + util::quote(message.method),
                       kInvalidRequest);
  }
  // A params member given as null still counts as present, since only the optional is tested;
  // tools/call without params fails here.
  if (info->params_required && !message.params) {
    return util::Error("invalid request: missing required \"params\"", kInvalidRequest);
  }
  return {};
}

}  // namespace larkhold::mcp
