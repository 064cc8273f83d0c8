#include "binding/tool.h"

namespace larkhold::binding {

namespace {

constexpr int kInvalidParams = -32602;

const mcp::Json& emptyObject() {
  static const mcp::Json kEmpty = mcp::Json::object();
  return kEmpty;
}

}  // namespace

std::string toolResultText(std::string_view structured) {
  std::string out;
  out.reserve(structured.size() * 2 + 80);
  out += R"({"content":[{"type":"text","text":)";
  mcp::appendJsonString(out, structured);
  out += R"(}],"structuredContent":)";
  out += structured;
  out += '}';
  return out;
}

std::string errorResultText(std::string_view message) {
  std::string out = R"({"content":[{"type":"text","text":)";
  mcp::appendJsonString(out, message);
  out += R"(}],"isError":true})";
  return out;
}

namespace detail {

util::Error invalidParams(const util::Error& cause) {
  return cause.wrap("invalid params", kInvalidParams);
}

util::Error marshalingOutput(const util::Error& cause) {
  // Code 0 rather than -32603: clients see the same code for every uncoded failure.
  return cause.wrap("marshaling output", 0);
}

util::Result<const mcp::Json*> checkArguments(const PreparedSchema& schema,
                                              const mcp::Json* arguments) {
  // Absent arguments are an empty object; null validates like one but decodes to nothing.
  const mcp::Json* object = arguments == nullptr ? &emptyObject() : arguments;
  if (!object->is_object() && !object->is_null()) {
    return util::Error(std::string("invalid params: validating \"arguments\": unmarshaling "
                                   "arguments: cannot unmarshal ") +
                           object->type_name() + " into an object",
                       kInvalidParams);
  }
  if (util::Status s = validate(schema, object->is_null() ? emptyObject() : *object); !s) {
    return s.error().wrap("invalid params: validating \"arguments\"", kInvalidParams);
  }
  return object->is_null() ? nullptr : object;
}

util::Result<std::string> finishOutput(const PreparedSchema& schema, const mcp::Json& output) {
  if (util::Status s = validate(schema, output); !s) {
    return s.error().wrap("validating tool output", 0);
  }
  return mcp::toJsonText(output);
}

}  // namespace detail

}  // namespace larkhold::binding
