/*
 * Gives each node of a derived schema a path for messages, writes a schema in the form clients
 * read, and checks field descriptions. PreparedSchema sets all paths once, when it is built.
 */
#include "binding/schema.h"

#include <algorithm>

namespace larkhold::binding {

namespace {

void assignPaths(Schema& s, const std::string& path) {
  // The top schema is named "root" in messages but counts as the empty path for its children.
  s.path = path.empty() ? "root" : path;
  // Children extend the raw path, not "root", so a child of the top reads "/properties/title".
  if (s.items) assignPaths(*s.items, path + "/items");
  for (auto& [key, child] : s.properties) assignPaths(*child, path + "/properties/" + key);
  if (s.additional_schema) assignPaths(*s.additional_schema, path + "/additionalProperties");
}

}  // namespace

PreparedSchema::PreparedSchema(Schema root) : root_(std::move(root)) { assignPaths(root_, ""); }

mcp::OrderedJson toWire(const Schema& s) {
  // A schema that accepts anything is written as the bare boolean true, which JSON Schema reads as
  // allowing every value.
  if (s.accepts_anything) return mcp::OrderedJson(true);
  mcp::OrderedJson out = mcp::OrderedJson::object();
  if (s.types.size() == 1) {
    out["type"] = s.types.front();
  } else if (!s.types.empty()) {
    out["type"] = s.types;
  }
  if (s.description) out["description"] = *s.description;
  if (s.items) out["items"] = toWire(*s.items);
  if (s.min_items) out["minItems"] = *s.min_items;
  if (s.max_items) out["maxItems"] = *s.max_items;
  if (!s.required.empty()) out["required"] = s.required;
  if (!s.properties.empty()) {
    mcp::OrderedJson& properties = out["properties"] = mcp::OrderedJson::object();
    for (const auto& [key, child] : s.properties) properties[key] = toWire(*child);
  }
  if (s.additional == Schema::Additional::kFalse) {
    out["additionalProperties"] = false;
  } else if (s.additional == Schema::Additional::kSchema) {
    out["additionalProperties"] = toWire(*s.additional_schema);
  }
  return out;
}

util::Status checkDescription(std::string_view description) {
  if (description.empty()) return util::Error("empty description");
  // With no blank, find_first_of gives npos and substr takes the whole text as the first word;
  // "a=b rest" is refused, but "rest a=b" passes.
  const std::string_view first_word = description.substr(0, description.find_first_of(" \t\n"));
  if (first_word.find('=') != std::string_view::npos) {
    return util::Error("description " + util::quote(description) +
                       " must not start with a word holding \"=\"");
  }
  return {};
}

}  // namespace larkhold::binding
