#include "binding/tool.h"

namespace larkhold::binding {

namespace {

constexpr int kInvalidParams = -32602;
constexpr size_t kKeptBufferBytes = 1 << 20;

const mcp::Json& emptyObject() {
  static const mcp::Json kEmpty = mcp::Json::object();
  return kEmpty;
}

}  // namespace

std::string toolResultText(std::string_view structured) {
  // Sized up front: a reply of a few hundred kilobytes that grows by doubling costs more in
  // copies and fresh pages than the writing itself.
  size_t escapes = 0;
  for (const char c : structured) {
    const unsigned char b = static_cast<unsigned char>(c);
    escapes += b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&';
  }
  std::string out;
  out.reserve(2 * structured.size() + 5 * escapes + 64);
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
  // The structured text is only an intermediate, so each worker thread keeps one buffer for
  // it instead of allocating a large string per call.
  thread_local std::string text;
  text.clear();
  mcp::writeJson(text, output);
  std::string result = toolResultText(text);
  if (text.capacity() > kKeptBufferBytes) std::string().swap(text);
  return result;
}

}  // namespace detail

}  // namespace larkhold::binding
