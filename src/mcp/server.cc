/*
 * Checks each tool as it is registered and keeps a ready-written listing beside the table. addTool
 * checks the schemas, stores the tool by name and rebuilds the whole listing, which pairs pointers
 * into the map with each tool's JSON. findTool looks tools up by name without building a string.
 */
#include "mcp/server.h"

#include <utility>

#include "util/text.h"

namespace larkhold::mcp {

namespace {

// Checks the written schema rather than how it was built, since that is what clients read.
bool isObjectSchema(const OrderedJson& schema) {
  if (!schema.is_object()) return false;
  const auto type = schema.find("type");
  // A type given as an array, even one that contains "object", is refused.
  return type != schema.end() && type->is_string() &&
         type->get_ref<const std::string&>() == "object";
}

std::string listingJson(const Tool& tool) {
  std::string out = "{\"description\":";
  appendJsonString(out, tool.description);
  out += ",\"inputSchema\":";
  writeJson(out, tool.input_schema);
  out += ",\"name\":";
  appendJsonString(out, tool.name);
  // outputSchema is left out entirely when the tool has none.
  if (!tool.output_schema.is_null()) {
    out += ",\"outputSchema\":";
    writeJson(out, tool.output_schema);
  }
  out += '}';
  return out;
}

}  // namespace

util::Status Server::addTool(Tool tool) {
  if (tool.input_schema.is_null()) {
    return util::Error("tool " + util::quote(tool.name) + ": missing input schema");
  }
  if (!isObjectSchema(tool.input_schema)) {
    return util::Error("tool " + util::quote(tool.name) +
                       ": input schema must have type \"object\"");
  }
  if (!tool.output_schema.is_null() && !isObjectSchema(tool.output_schema)) {
    return util::Error("tool " + util::quote(tool.name) +
                       ": output schema must have type \"object\"");
  }
  // The name is copied before the tool is moved, so the key never comes from a moved-from tool.
  std::string name = tool.name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
  // Map nodes never move, so the pointers survive later registrations.
  listing_.clear();
  listing_.reserve(tools_.size());
  for (const auto& [key, registered] : tools_) {
    listing_.push_back(Listed{&registered, listingJson(registered)});
  }
  return {};
}

const Tool* Server::findTool(std::string_view name) const {
  const auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second;
}

}  // namespace larkhold::mcp
