// JSON values and the one JSON writer for everything sent to clients.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "util/error.h"

namespace larkhold::mcp {

// A generic JSON value: objects keep their members in ascending byte order of the keys,
// which is the order in which generic objects (structured content among them) go out.
using Json = nlohmann::json;
// A JSON value whose objects keep insertion order: records and protocol messages, whose
// keys go out in a fixed order.
using OrderedJson = nlohmann::ordered_json;

// Parses one JSON text; nullopt-like: returns a discarded value on malformed input.
// Never throws.
Json parseJson(std::string_view text);

// Writes compact JSON: no white space; <, > and & as \u003c, \u003e and \u0026; U+2028 and
// U+2029 as \u2028 and \u2029; invalid UTF-8 as \ufffd; whole doubles below 1e21 without
// fraction or exponent, others in their shortest round-trip form. A non-finite number,
// which JSON cannot carry, is written as null; use encodeJson to have it refused instead.
void writeJson(std::string& out, const Json& value);
void writeJson(std::string& out, const OrderedJson& value);
std::string toJsonText(const Json& value);
std::string toJsonText(const OrderedJson& value);

// As toJsonText, but refuses a non-finite number with "json: unsupported value: NaN" (or
// +Inf, -Inf).
util::Result<std::string> encodeJson(const Json& value);
util::Result<std::string> encodeJson(const OrderedJson& value);

// Appends `text` as a JSON string literal with the escaping above.
void appendJsonString(std::string& out, std::string_view text);
// Appends a double as described above. REQUIRES: the value is finite.
void appendJsonNumber(std::string& out, double value);

}  // namespace larkhold::mcp
